#include "tray/guithreadcall.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QThread>

namespace FHX {

void GuiThreadCall::run(QObject *requester, const Work &work, const Receiver &receive)
{
    // Made and connected on the requester's thread, where the requester is
    // sure to live for the length of this call.
    auto *call = new GuiThreadCall;
    connect(call, &GuiThreadCall::answered, requester, [receive](const QVariant &value) { receive(value); });
    call->moveToThread(QCoreApplication::instance()->thread());
    QMetaObject::invokeMethod(call, [call, work] { work(call); }, Qt::QueuedConnection);
}

void GuiThreadCall::answer(const QVariant &value)
{
    Q_EMIT answered(value);
    deleteLater();
}

} // namespace FHX

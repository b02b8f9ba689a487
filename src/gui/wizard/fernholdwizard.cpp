#include "wizard/fernholdwizard.h"

#include "common/vfs.h"
#include "common/vfspluginloader.h"

#include <QtCore/QPointer>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>

namespace FHX {

void FernholdWizard::confirmVirtualFilesMode(QWidget *receiver, std::function<void(bool)> callback)
{
    const auto bestVfsMode = bestAvailableVfsMode();
    switch (bestVfsMode) {
    case Vfs::WindowsCfApi:
        callback(true);
        return;
    case Vfs::WithSuffix: {
        auto *msgBox = new QMessageBox(QMessageBox::Warning, tr("Enable experimental feature?"),
            tr("When the \"virtual files\" mode is enabled no files will be downloaded initially. Instead, a tiny "
               "\"%1\" file will be created for each file that exists on the server. The contents can be downloaded "
               "by running these files or by using their context menu.\n\nThe virtual files mode is mutually "
               "exclusive with selective sync. Currently unselected folders will be translated to online-only "
               "folders and your selective sync settings will be reset.\n\nSwitching to this mode will abort any "
               "currently running synchronization.\n\nThis is a new, experimental mode. If you decide to use it, "
               "please report any issues that come up.")
                .arg(QStringLiteral(".tessarine")),
            QMessageBox::NoButton, receiver);
        auto *enableButton = msgBox->addButton(tr("Enable experimental placeholder mode"), QMessageBox::AcceptRole);
        msgBox->addButton(tr("Stay safe"), QMessageBox::RejectRole);
        QPointer<QAbstractButton> enable(enableButton);
        // "Stay safe" rejects the box: the caller hears a no as well.
        connect(msgBox, &QMessageBox::finished, receiver, [callback, msgBox, enable] {
            callback(msgBox->clickedButton() == enable);
            msgBox->deleteLater();
        });
        msgBox->open();
        return;
    }
    case Vfs::Off:
    case Vfs::XAttr:
        // Callers offer virtual files only when a plug-in is there.
        callback(false);
        return;
    }
}

} // namespace FHX

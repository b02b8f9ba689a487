// The tray's small dialog windows.

#include "tray/systray.h"

#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickWindow>

namespace FHX {

void Systray::createEditFileLocallyLoadingDialog(const QString &fileName)
{
    if (_editLocallyDialog) {
        return;
    }
    qCDebug(lcSystray) << "Opening a file local editing dialog...";
    if (!_dialogEngine) {
        _dialogEngine = new QQmlEngine(this);
    }
    QQmlComponent component(_dialogEngine, QUrl(QStringLiteral("qrc:/qml/tray/EditFileLocallyLoadingDialog.qml")));
    QObject *object = component.createWithInitialProperties({{QStringLiteral("fileName"), fileName}});
    if (component.isError() || !object) {
        qCWarning(lcSystray) << component.errorString();
        delete object;
        return;
    }
    _editLocallyDialog = qobject_cast<QQuickWindow *>(object);
    if (!_editLocallyDialog) {
        delete object;
    }
}

void Systray::destroyEditFileLocallyLoadingDialog()
{
    if (!_editLocallyDialog) {
        return;
    }
    qCDebug(lcSystray) << "Closing a file local editing dialog...";
    _editLocallyDialog->deleteLater();
    _editLocallyDialog = nullptr;
}

} // namespace FHX

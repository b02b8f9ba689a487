// The tray's small dialog windows.

#include "tray/systray.h"

#include "app/fernholdgui.h"
#include "dialogs/resolveconflictsdialog.h"
#include "dialogs/syncconflictsmodel.h"

#include "platform/soundoutput.h"

#include <QtCore/QCoreApplication>

#include <QtQml/QQmlApplicationEngine>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickWindow>

namespace FHX {

namespace {

    // The ring of an incoming call, or nothing where no sound output is
    // there to play it on; that is said once, not at every call.
    QString callRingtone()
    {
        // A compiled-in resource path: the dialog receives only this text and has to load the
        // sound itself.
        if (Platform::soundOutputAvailable()) {
            return QStringLiteral("qrc:///client/theme/call-notification.wav");
        }
        // The flag lives as long as the process, so the second and later calls without sound
        // output skip the warning.
        static bool told = false;
        if (!told) {
            told = true;
            qCWarning(lcSystray) << "No sound output: incoming calls do not ring aloud";
        }
        // The empty string reaches the dialog as its ringtonePath.
        return {};
    }

} // namespace

// Opens one window per notification id. The C++ structs are flattened into variant maps first, so
// that QML can read their fields by key.
void Systray::createCallDialog(const Activity &callNotification, const AccountStatePtr &accountState)
{
    qCDebug(lcSystray) << "Starting a new call dialog for notification with id: " << callNotification.id
                       << "with text: " << callNotification.subject;
    if (!ensureTrayEngine()) {
        return;
    }
    // A notification may be reported repeatedly while its call lasts; an id already in the set has
    // had its window and gets no second one.
    if (_notifiedCallIds.contains(callNotification.id)) {
        return;
    }

    const ParloNotificationData &data = callNotification.parloNotificationData;
    const QVariantMap parloNotificationData{
        {QStringLiteral("conversationToken"), data.conversationToken},
        {QStringLiteral("messageId"), data.messageId},
        {QStringLiteral("messageSent"), data.messageSent},
        {QStringLiteral("userAvatar"), data.userAvatar},
    };
    QVariantList links;
    for (const ActivityLink &link : callNotification.links) {
        links.append(QVariantMap{
            {QStringLiteral("imageSource"), link.imageSource},
            {QStringLiteral("imageSourceHovered"), link.imageSourceHovered},
            {QStringLiteral("label"), link.label},
            {QStringLiteral("link"), link.link},
            {QStringLiteral("primary"), link.primary},
            {QStringLiteral("verb"), QString::fromUtf8(link.verb)},
        });
    }
    // The account state goes in as a plain pointer, so the window gets no share in its ownership.
    // Initial properties are set before the QML object completes, so its bindings and completion
    // handlers already see them.
    const QVariantMap properties{
        {QStringLiteral("accountState"), QVariant::fromValue(accountState.data())},
        {QStringLiteral("parloNotificationData"), parloNotificationData},
        {QStringLiteral("links"), links},
        {QStringLiteral("subject"), callNotification.subject},
        {QStringLiteral("link"), callNotification.link.toString()},
        {QStringLiteral("ringtonePath"), callRingtone()},
    };

    QQmlComponent component(_trayEngine.data(), QUrl(QStringLiteral("qrc:/qml/tray/CallNotificationDialog.qml")));
    // A qrc URL is loaded synchronously, so load errors are known here, before anything is
    // created.
    if (component.isError()) {
        qCWarning(lcSystray) << component.errorString();
        return;
    }
    // The window places, shows and in the end destroys itself.
    QObject *window = component.createWithInitialProperties(properties);
    if (!window) {
        qCWarning(lcSystray) << component.errorString();
        return;
    }
    // Recorded only after the window exists: a failed load leaves the id out, and the next
    // notification with that id tries again.
    _notifiedCallIds.insert(callNotification.id);
}

// Needs the tray engine, made on demand, and turns every conflict into the form the model
// understands before the dialog is created.
void Systray::createResolveConflictsDialog(const ActivityList &allConflicts)
{
    if (!ensureTrayEngine()) {
        qCWarning(lcSystray) << "Could not open the conflicts dialog as no tray engine was available";
        return;
    }
    // The window's model reads each conflict by its folder and its file.
    QVariantList conflicts;
    for (const Activity &conflict : allConflicts) {
        conflicts.append(SyncConflictsModel::conflictActivity(conflict.folder, conflict.file));
    }
    // It belongs to the application and ends itself once solved or
    // cancelled.
    ResolveConflictsDialog::create(_trayEngine.data(), conflicts, QCoreApplication::instance());
}

// At most one loading dialog is tracked. A second call while it exists changes nothing, so the
// first file name stays on display.
void Systray::createEditFileLocallyLoadingDialog(const QString &fileName)
{
    if (_editLocallyDialog) {
        return;
    }
    qCDebug(lcSystray) << "Opening a file local editing dialog...";
    // The engine is made on first use and kept for later dialogs; as a child of the tray object it
    // goes with it.
    if (!_dialogEngine) {
        // It may open before the tray window's engine exists.
        fernHoldGui::registerQmlTypes();
        _dialogEngine = new QQmlEngine(this);
    }
    QQmlComponent component(_dialogEngine, QUrl(QStringLiteral("qrc:/qml/tray/EditFileLocallyLoadingDialog.qml")));
    QObject *object = component.createWithInitialProperties({{QStringLiteral("fileName"), fileName}});
    // Checked after creation, because setting the initial properties can fail too. The delete
    // covers an object that came with errors and does nothing on null.
    if (component.isError() || !object) {
        qCWarning(lcSystray) << component.errorString();
        delete object;
        return;
    }
    _editLocallyDialog = qobject_cast<QQuickWindow *>(object);
    // The root object was not a window: it is dropped and nothing is tracked, so the next call
    // starts afresh.
    if (!_editLocallyDialog) {
        delete object;
    }
}

void Systray::destroyEditFileLocallyLoadingDialog()
{
    // Closing without an open dialog is allowed, so callers need not know whether opening
    // succeeded.
    if (!_editLocallyDialog) {
        return;
    }
    qCDebug(lcSystray) << "Closing a file local editing dialog...";
    // Deletion waits for the event loop, but the pointer is cleared at once: a create call
    // straight afterwards opens a new dialog instead of finding the dying one.
    _editLocallyDialog->deleteLater();
    _editLocallyDialog = nullptr;
}

} // namespace FHX

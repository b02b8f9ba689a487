/*
 * Loads the conflict window from its QML resource, hands it the conflicts and brings it to the
 * front. Its finished signal is declared in QML, so it is connected by name.
 */
#include "dialogs/resolveconflictsdialog.h"

#include <QtCore/QLoggingCategory>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickWindow>

namespace FHX {

Q_LOGGING_CATEGORY(lcResolveConflictsDialog, "stratovel.gui.resolveconflictsdialog", QtInfoMsg)

QString ResolveConflictsDialog::qmlUrl()
{
    return QStringLiteral("qrc:/qml/dialogs/ResolveConflictsDialog.qml");
}

QQuickWindow *ResolveConflictsDialog::create(QQmlEngine *engine, const QVariantList &conflicts, QObject *parent)
{
    QQmlComponent component(engine, QUrl(qmlUrl()));
    // The conflicts are set before the component completes, so its first bindings already see
    // them.
    QObject *object = component.createWithInitialProperties({{QStringLiteral("allConflicts"), conflicts}});
    if (component.isError() || !object) {
        qCWarning(lcResolveConflictsDialog) << component.errorString();
        // Deleting null does nothing, so this covers both ways to get here.
        delete object;
        return nullptr;
    }
    object->setParent(parent);
    // Accept, Cancel and the frame's close all end the window.
    QObject::connect(object, SIGNAL(finished()), object, SLOT(deleteLater()));
    auto *window = qobject_cast<QQuickWindow *>(object);
    if (window) {
        window->show();
        window->raise();
        window->requestActivate();
    }
    return window;
}

} // namespace FHX

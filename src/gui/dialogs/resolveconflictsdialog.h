#pragma once

#include <QtCore/QVariantList>

class QObject;
class QQmlEngine;
class QQuickWindow;

namespace FHX {

// Opens the window that resolves many sync conflicts at once on a QML
// engine, with the given conflict activities (see SyncConflictsModel). The
// window belongs to `parent` and ends itself when the user is done. Null,
// with a warning, when the window cannot be built.
class ResolveConflictsDialog
{
public:
    static QQuickWindow *create(QQmlEngine *engine, const QVariantList &conflicts, QObject *parent);
    static QString qmlUrl();
};

} // namespace FHX

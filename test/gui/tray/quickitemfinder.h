#pragma once

// Finds a window's items by object name, as the tray's view tests click them.

#include <QtQuick/QQuickItem>

// The first visible item of that name below `from`, itself included; hidden
// branches are not searched.
inline QQuickItem *findItem(QQuickItem *from, const QString &name)
{
    if (!from || !from->isVisible()) {
        return nullptr;
    }
    if (from->objectName() == name) {
        return from;
    }
    for (QQuickItem *child : from->childItems()) {
        if (QQuickItem *found = findItem(child, name)) {
            return found;
        }
    }
    return nullptr;
}

#pragma once

// Reading a selective-sync tree in a test: its items by path, their check
// states, and waiting for listings to arrive.

#include "folderwizard/selectivesyncwidget.h"

#include <QtCore/QStringList>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QTreeWidget>

namespace SelectiveSyncFixture {

inline QTreeWidget *tree(const QWidget *widget)
{
    return widget->findChild<QTreeWidget *>(QStringLiteral("folderTree"));
}

inline QLabel *loadingLabel(const QWidget *widget)
{
    return widget->findChild<QLabel *>(QStringLiteral("loadingLabel"));
}

// The item of a folder-relative path ("" for the root, "A/A1" below).
inline QTreeWidgetItem *item(const QWidget *widget, const QString &path)
{
    QTreeWidgetItem *current = tree(widget)->topLevelItem(0);
    if (!current || path.isEmpty()) {
        return current;
    }
    for (const QString &name : path.split(QLatin1Char('/'))) {
        QTreeWidgetItem *next = nullptr;
        for (int i = 0; current && i < current->childCount(); ++i) {
            if (current->child(i)->text(0) == name) {
                next = current->child(i);
            }
        }
        current = next;
    }
    return current;
}

inline QStringList childNames(const QWidget *widget, const QString &path)
{
    QStringList names;
    if (QTreeWidgetItem *parent = item(widget, path)) {
        for (int i = 0; i < parent->childCount(); ++i) {
            names << parent->child(i)->text(0);
        }
    }
    return names;
}

// "path=state" with 0 unticked, 1 partly, 2 ticked; "?" for a missing item.
inline QString stateOf(const QWidget *widget, const QString &path)
{
    QTreeWidgetItem *found = item(widget, path);
    return path + QLatin1Char('=') + (found ? QString::number(found->checkState(0)) : QStringLiteral("?"));
}

// Until the shown folder's first level is in the tree.
inline bool waitFilled(const QWidget *widget)
{
    return QTest::qWaitFor([&] { return tree(widget)->topLevelItemCount() > 0; }, 30000);
}

// Expands a folder and waits until its sub-folders are there.
inline bool expand(const QWidget *widget, const QString &path, int children)
{
    QTreeWidgetItem *folder = item(widget, path);
    if (!folder) {
        return false;
    }
    folder->setExpanded(true);
    return QTest::qWaitFor([&] { return folder->childCount() >= children; }, 30000);
}

} // namespace SelectiveSyncFixture

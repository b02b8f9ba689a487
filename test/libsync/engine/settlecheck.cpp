/*
 * Runs a sync folder until it is quiet and compares what is left with an expected tree.
 * checkSettlesAs ties the helpers together: syncUntilSettled goes first, then both trees are
 * compared, then both trashes are looked into, and one more sync comes last. The trash readers and
 * joined sort what they return, so the order in which files are found does not matter.
 */
#include "settlecheck.h"

#include <QtCore/QDirIterator>
#include <QtCore/QStandardPaths>
#include <QtTest/QTest>

namespace EngineFixture {

bool syncUntilSettled(SyncFolder &folder, QList<SyncFileItemPtr> *completed, int maxRuns)
{
    for (int runs = 0; runs < maxRuns; ++runs) {
        const auto run = folder.sync();
        // Appended before the result is checked, so the caller also gets the items of a failed
        // run.
        if (completed) {
            *completed += run.completed;
        }
        if (!run.ended || !run.success) {
            qWarning() << "run failed:" << run.errors;
            for (const auto &item : run.completed) {
                qWarning() << item->_file << item->_instruction << item->_status << item->_errorString;
            }
            return false;
        }
        if (folder.engine->isAnotherSyncNeeded() != FollowUpImmediate) {
            return true;
        }
    }
    // Also reached when maxRuns is used up while the engine still asks for another run; true says
    // only that no run failed.
    return true;
}

QStringList desktopTrash()
{
    QStringList out;
    const QString trash = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash/files");
    // A trash folder that does not exist gives no entries, and so an empty list.
    QDirIterator it(trash, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        QFile file(it.filePath());
        file.open(QIODevice::ReadOnly);
        out << it.fileName() + QLatin1Char('=') + QString::fromUtf8(file.readAll());
    }
    out.sort();
    return out;
}

void emptyDesktopTrash()
{
    QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash")).removeRecursively();
}

QStringList serverTrash(SyncFolder &folder)
{
    QStringList out;
    // A std::function, since the lambda has to call itself to go down into folders.
    std::function<void(const Emulator::FileNode *)> collect = [&](const Emulator::FileNode *node) {
        if (!node->isDirectory) {
            out << QString::fromUtf8(node->content);
        }
        for (const auto &child : node->children) {
            collect(child.second.get());
        }
    };
    for (const auto &entry : folder.remote().trash()) {
        collect(entry.node.get());
    }
    out.sort();
    return out;
}

QString joined(QStringList list)
{
    list.sort();
    return list.join(QLatin1Char(' '));
}

void checkSettlesAs(SyncFolder &folder, const QString &expected, const std::function<QStringList(QStringList)> &shown, int maxRuns)
{
    const auto show = [&shown](const QStringList &tree) { return shown ? shown(tree) : tree; };
    QVERIFY(syncUntilSettled(folder, nullptr, maxRuns));
    QCOMPARE(joined(show(folder.localTree())), joined(entries(expected)));
    QCOMPARE(joined(show(folder.remoteTree())), joined(entries(expected)));
    QCOMPARE(joined(desktopTrash()), QString());
    // With A/a1=one expected, a trashed file holding "one" is looked up as "=one" and fails the
    // check, whatever its name was.
    for (const QString &content : serverTrash(folder)) {
        QVERIFY2(!expected.contains(QLatin1Char('=') + content), qPrintable(content));
    }

    const auto again = folder.sync();
    QVERIFY(again.success);
    QCOMPARE(again.filesActedOnBesidesConflictCopies(), QString());
}

} // namespace EngineFixture

/*
 * Checks the query that lists which processes keep a given file open, by starting real shell
 * children that hold a file and comparing the reported ids and names with those of the children. A
 * child may be running before it has opened its file, so the tests poll the query until the holder
 * shows up. The children live in _holders, and cleanup() ends them after each test function or
 * data row, so no holder carries over into the next one.
 */
#include "common/utility.h"

#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

using namespace FHX;

namespace {

// A child that keeps the file open on descriptor 3 while it sleeps; the shell
// replaces itself, so the holder is the "sleep" program.
std::unique_ptr<QProcess> startHolder(const QString &file)
{
    auto process = std::make_unique<QProcess>();
    // With "sh -c", the first argument after the command text becomes $0, so the path arrives as
    // plain data and needs no escaping. exec keeps the process id, which is why processId() later
    // matches the listed "sleep".
    process->start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exec 3<\"$0\"; exec sleep 30"), file});
    if (!process->waitForStarted()) {
        return nullptr;
    }
    return process;
}

// Gives one text per record, such as "4711 sleep", so a failed comparison prints readable lists
// and the order of the records counts too.
QStringList describe(const QList<Utility::ProcessInfosForOpenFile> &processes)
{
    QStringList text;
    for (const auto &process : processes) {
        text.append(QStringLiteral("%1 %2").arg(process.processId).arg(process.processName));
    }
    return text;
}

} // namespace

class TestProcesses : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    std::vector<std::unique_ptr<QProcess>> _holders;

    QString makeFile(const QString &name)
    {
        const QString file = _dir.filePath(name);
        QFile f(file);
        f.open(QIODevice::WriteOnly);
        f.write("content");
        return file;
    }

private Q_SLOTS:
    void cleanup()
    {
        for (auto &holder : _holders) {
            holder->kill();
            // Waiting after the kill makes sure the child has ended, and its descriptor is closed,
            // before the QProcess is destroyed.
            holder->waitForFinished();
        }
        _holders.clear();
    }

    void childHoldingTheFileIsListed()
    {
        const QString file = makeFile(QStringLiteral("held.txt"));
        _holders.push_back(startHolder(file));
        QVERIFY(_holders.back());
        const QStringList expected = {QStringLiteral("%1 sleep").arg(_holders.back()->processId())};
        QTRY_COMPARE_WITH_TIMEOUT(describe(Utility::queryProcessInfosKeepingFileOpen(file)), expected, 30000);
    }

    void twoInstancesGiveTwoRecordsInIdOrder()
    {
        const QString file = makeFile(QStringLiteral("shared.txt"));
        _holders.push_back(startHolder(file));
        _holders.push_back(startHolder(file));
        QVERIFY(_holders.at(0) && _holders.at(1));
        QList<qint64> ids = {_holders.at(0)->processId(), _holders.at(1)->processId()};
        // Ids need not rise in the order of starting. They are sorted as numbers, so 999 comes
        // before 1000, which a sort of the texts would turn round.
        std::sort(ids.begin(), ids.end());
        const QStringList expected = {QStringLiteral("%1 sleep").arg(ids.at(0)), QStringLiteral("%1 sleep").arg(ids.at(1))};
        QTRY_COMPARE_WITH_TIMEOUT(describe(Utility::queryProcessInfosKeepingFileOpen(file)), expected, 30000);
    }

    void filesNobodyHoldsGiveNothing_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("create");

        QTest::newRow("a file no process has open") << QStringLiteral("idle.txt") << true;
        QTest::newRow("a missing file") << QStringLiteral("missing.txt") << false;
        QTest::newRow("an empty path") << QString() << false;
    }

    void filesNobodyHoldsGiveNothing()
    {
        QFETCH(QString, name);
        QFETCH(bool, create);

        // Another file held open must not be reported for these.
        const QString other = makeFile(QStringLiteral("other.txt"));
        _holders.push_back(startHolder(other));
        QVERIFY(_holders.back());
        // Only once the other file is known to be held does the empty result below prove anything.
        QTRY_VERIFY_WITH_TIMEOUT(!Utility::queryProcessInfosKeepingFileOpen(other).isEmpty(), 30000);
        // An empty name stays an empty path here, because joining it to the directory would give
        // the path of the directory itself.
        const QString file = name.isEmpty() ? QString() : (create ? makeFile(name) : _dir.filePath(name));
        QCOMPARE(describe(Utility::queryProcessInfosKeepingFileOpen(file)), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestProcesses)
#include "tst_processes.moc"

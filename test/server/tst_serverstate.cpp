// What the server keeps in memory stays bounded, whatever the traffic.

#include "serveremulator.h"

#include <QtTest/QtTest>

using namespace FHX::Emulator;

// Pushes more into the request log and the trash than they may hold, then checks both ends of what
// is left: the oldest entries go and the newest stay.
class TestServerState : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void requestLogKeepsTheLatestRequestsAndTheStartOfEachBody()
    {
        ServerState state;
        RecordedRequest large;
        large.method = "PUT";
        large.body = QByteArray(1024 * 1024, 'x');
        state.record(large);
        // Only the front part of the body is kept, up to maxRecordedBody.
        QCOMPARE(state.requests().first().body, QByteArray(ServerState::maxRecordedBody, 'x'));

        for (int i = 0; i < 2500; ++i) {
            RecordedRequest request;
            request.method = "GET";
            request.url = QUrl(QStringLiteral("http://127.0.0.1/%1").arg(i));
            state.record(request);
        }
        // 2501 requests went in and 2000 stay, so the oldest 501 are gone: the PUT and /0 to /499.
        // The first one left is /500.
        QCOMPARE(state.requests().size(), 2000);
        QCOMPARE(state.requests().first().url.path(), QStringLiteral("/500"));
        QCOMPARE(state.requests().last().url.path(), QStringLiteral("/2499"));
    }

    void trashKeepsTheLatestDeletions_data()
    {
        QTest::addColumn<int>("files");
        QTest::addColumn<int>("fileSize");
        QTest::addColumn<int>("kept");

        QTest::newRow("at most so many entries") << int(FileTree::maxTrashEntries) + 5 << 10 << int(FileTree::maxTrashEntries);
        // Rounding down lets three files of a third each fit the byte limit; a fourth exceeds it,
        // so five deletions leave three.
        QTest::newRow("at most so many bytes of content")
            << 5 << int(FileTree::maxTrashBytes / 3) << 3;
    }

    void trashKeepsTheLatestDeletions()
    {
        QFETCH(int, files);
        QFETCH(int, fileSize);
        QFETCH(int, kept);

        ServerEmulator server;
        FileTree &tree = server.addUser(QStringLiteral("alice"), "pw")->files();
        for (int i = 0; i < files; ++i) {
            const QString name = QStringLiteral("f%1").arg(i);
            QVERIFY(tree.remove(tree.writeFile(name, QByteArray(fileSize, 'x')), false));
        }
        QCOMPARE(int(tree.trash().size()), kept);
        // The newest deletion is at the back. With five files and three kept, the back is f4 and
        // the front f2.
        QCOMPARE(tree.trash().back().originalPath, QStringLiteral("f%1").arg(files - 1));
        QCOMPARE(tree.trash().front().originalPath, QStringLiteral("f%1").arg(files - kept));
    }
};

QTEST_GUILESS_MAIN(TestServerState)
#include "tst_serverstate.moc"

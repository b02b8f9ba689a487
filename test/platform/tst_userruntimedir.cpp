/*
 * Checks where makeUserRuntimeDir() puts the program's private folder and who can get into it.
 * Each row prepares a runtime folder in one condition, then asks for the folder: a private runtime
 * folder gives a fixed name inside it, and the others lead to a new, randomly named folder in the
 * temporary directory. Both outcomes must have mode 0700. The last test tries the folder from an
 * unprivileged user.
 */
#include "platform/userruntimedir.h"

#include "unprivileged.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace FHX;

namespace {

int mode(const QString &path)
{
    struct stat st;
    // lstat() looks at a link itself and not at its target, so a link returned in place of a
    // folder would not pass as 0700. The mask keeps the permission bits together with set-id and
    // sticky bits; -1 means the path could not be examined.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

bool setMode(const QString &path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

} // namespace

class TestUserRuntimeDir : public QObject
{
    Q_OBJECT

private:
    // The conditions a runtime folder can be in; the rows carry them as int, the type of their
    // column.
    enum Runtime {
        Private,
        PrivateWithLooseFolder,
        OpenToOthers,
        LinkAtTheName,
        Relative,
        None,
    };

private Q_SLOTS:
    void choice_data()
    {
        QTest::addColumn<int>("runtime");
        QTest::addColumn<bool>("inRuntime");

        QTest::newRow("a private runtime folder holds it") << int(Private) << true;
        QTest::newRow("a folder of ours there is made private") << int(PrivateWithLooseFolder) << true;
        QTest::newRow("a runtime folder others can enter is not used") << int(OpenToOthers) << false;
        QTest::newRow("a link at its name is not followed") << int(LinkAtTheName) << false;
        QTest::newRow("a relative runtime folder is not used") << int(Relative) << false;
        QTest::newRow("without a runtime folder it is made afresh") << int(None) << false;
    }

    void choice()
    {
        QFETCH(int, runtime);
        QFETCH(bool, inRuntime);

        QTemporaryDir xdg;
        QTemporaryDir temp;
        // The target of the planted link. It must still be empty at the end.
        QTemporaryDir elsewhere;
        // Sets the starting point explicitly, so that only the case chosen below departs from a
        // private folder.
        QVERIFY(setMode(xdg.path(), 0700));
        const QString inside = xdg.path() + QStringLiteral("/Tessarine");
        QString xdgPath = xdg.path();
        switch (runtime) {
        case PrivateWithLooseFolder:
            QVERIFY(QDir().mkdir(inside));
            // The folder exists with a mode too open. It is ours, so it is expected to be
            // tightened to 0700 and used.
            QVERIFY(setMode(inside, 0755));
            break;
        case OpenToOthers:
            // The mode of the runtime folder itself is what rules it out here; nothing inside it
            // is prepared.
            QVERIFY(setMode(xdg.path(), 0755));
            break;
        case LinkAtTheName:
            // The link sits exactly where the folder would be made, so following it would put
            // files into `elsewhere`.
            QVERIFY(QFile::link(elsewhere.path(), inside));
            break;
        case Relative:
            xdgPath = QStringLiteral("run/user");
            break;
        case None:
            xdgPath.clear();
            break;
        }

        const QString dir = Platform::makeUserRuntimeDir(xdgPath, temp.path());
        QVERIFY(!dir.isEmpty());
        QCOMPARE(mode(dir), 0700);
        if (inRuntime) {
            QCOMPARE(dir, inside);
            // A second call must accept the folder the first one made, so the path stays the same
            // between calls.
            QCOMPARE(Platform::makeUserRuntimeDir(xdgPath, temp.path()), inside);
            return;
        }
        // A folder of its own in the temporary directory, under a name nobody
        // could guess and take first.
        QCOMPARE(QFileInfo(dir).path(), temp.path());
        QVERIFY2(QFileInfo(dir).fileName().startsWith(QLatin1String("Tessarine-")), qPrintable(dir));
        // Outside the runtime folder a second call makes another folder instead of reusing the
        // first, which shows that the name is not fixed.
        const QString another = Platform::makeUserRuntimeDir(xdgPath, temp.path());
        QVERIFY(another != dir);
        QVERIFY(QDir(elsewhere.path()).isEmpty());
    }

    void anotherUserCannotEnter()
    {
        // Made in a place everybody can reach, as the system's temporary directory is.
        QTemporaryDir open;
        // Everybody may create entries here, and the sticky bit keeps users from removing those of
        // others.
        QVERIFY(setMode(open.path(), 01777));
        // An empty runtime path sends the call straight to the temporary directory.
        const QString dir = Platform::makeUserRuntimeDir(QString(), open.path());
        QVERIFY(!dir.isEmpty());
        QFile secret(dir + QStringLiteral("/Tessarine-crash.log"));
        QVERIFY(secret.open(QIODevice::WriteOnly));
        secret.write("last lines\n");
        // Closed first, so that the content is on the disk when the other user tries to read it.
        secret.close();

        // Three ways in are tried: listing the folder, reading a file whose name is known, and
        // creating something new. The first that works is returned as the failure text; an empty
        // text means all were refused.
        const QString failure = Fixtures::runUnprivileged([dir]() -> QString {
            const QByteArray path = QFile::encodeName(dir);
            if (DIR *listing = ::opendir(path.constData())) {
                ::closedir(listing);
                return QStringLiteral("another user can list the folder");
            }
            const QByteArray file = path + "/Tessarine-crash.log";
            if (::access(file.constData(), R_OK) == 0) {
                return QStringLiteral("another user can read a file in it");
            }
            const QByteArray planted = path + "/planted";
            if (::mkdir(planted.constData(), 0777) == 0) {
                return QStringLiteral("another user can create files in it");
            }
            return {};
        });
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }
};

QTEST_GUILESS_MAIN(TestUserRuntimeDir)
#include "tst_userruntimedir.moc"

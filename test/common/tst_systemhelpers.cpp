/*
 * Checks platform helpers against what the running system reports or against fixed tables: the
 * process owner's name, whether a folder accepts new files, conversion of Unix seconds to file
 * times, and the system tray theme read from a registry kept in a folder. Qt Test runs a slot once
 * per row of the slot whose name adds _data. Each test that needs files makes its own temporary
 * folder.
 */
#include "logcapture.h"
#include "unprivileged.h"
#include "common/utility.h"

#include <QtCore/QDir>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <sys/stat.h>

using namespace FHX;
using Platform::RegistryKey;

class TestSystemHelpers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void currentUserNameIsTheProcessOwner()
    {
        QProcess id;
        id.start(QStringLiteral("id"), {QStringLiteral("-un")});
        QVERIFY(id.waitForFinished());
        const QString expected = QString::fromLocal8Bit(id.readAllStandardOutput()).trimmed();
        QVERIFY(!expected.isEmpty());
        QCOMPARE(Utility::getCurrentUserName(), expected);
    }

    void canCreateFileInPath_data()
    {
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<bool>("expected");

        QTest::newRow("a folder without a trailing slash") << QString() << true;
        QTest::newRow("a folder with a trailing slash") << QStringLiteral("/") << true;
        QTest::newRow("a missing folder") << QStringLiteral("/missing") << false;
    }

    void canCreateFileInPath()
    {
        QFETCH(QString, suffix);
        QFETCH(bool, expected);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        {
            // The lookup object is held for the length of the call and is gone before the folder
            // is listed below.
            Utility::NtfsPermissionLookupRAII permissionLookup;
            QCOMPARE(Utility::canCreateFileInPath(dir.path() + suffix), expected);
        }
        // Asking must leave no trace, so the listing also covers hidden and system entries; a
        // leftover probe file would show up here.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot), QStringList());
    }

    void cannotCreateFileInWriteProtectedFolder()
    {
        // Root may write despite the mode bits, so the check runs without privileges. The lambda
        // reports by text: empty means success, anything else is the failure shown by the
        // comparison below.
        const QString failure = Fixtures::runUnprivileged([]() -> QString {
            QTemporaryDir dir;
            if (!dir.isValid() || ::chmod(QFile::encodeName(dir.path()).constData(), 0555) != 0) {
                return QStringLiteral("could not set up the folder");
            }
            // The mode is still 0555 here, which lacks write permission even for the owner. It
            // goes back to 0755 afterwards so that the temporary folder can be removed.
            const bool created = Utility::canCreateFileInPath(dir.path());
            ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
            return created ? QStringLiteral("a file could be created in a write-protected folder") : QString();
        });
        QCOMPARE(failure, QString());
    }

    void unixTimeToFiletime_data()
    {
        QTest::addColumn<qint64>("unixSeconds");
        QTest::addColumn<qint64>("filetime");

        // File times count steps of 100 ns from 1601, so one second is 10000000 steps. Second -1
        // gives 116444736000000000 - 10000000 = 116444735990000000.
        QTest::newRow("the Unix epoch") << qint64(0) << qint64(116444736000000000LL);
        QTest::newRow("one second later") << qint64(1) << qint64(116444736010000000LL);
        QTest::newRow("one second before the epoch") << qint64(-1) << qint64(116444735990000000LL);
        QTest::newRow("2023-11-14 22:13:20 UTC") << qint64(1700000000) << qint64(133444736000000000LL);
    }

    void unixTimeToFiletime()
    {
        QFETCH(qint64, unixSeconds);
        QFETCH(qint64, filetime);
        Platform::LargeInteger value;
        value.quadPart = 0;
        Utility::UnixTimeToLargeIntegerFiletime(unixSeconds, &value);
        QCOMPARE(value.quadPart, filetime);
    }

    void darkSystray_data()
    {
        QTest::addColumn<QVariant>("lightTheme");
        QTest::addColumn<bool>("dark");

        QTest::newRow("no theme setting is dark") << QVariant() << true;
        QTest::newRow("a light theme is not dark") << QVariant(1) << false;
        QTest::newRow("a dark theme is dark") << QVariant(0) << true;
        QTest::newRow("any other number is dark") << QVariant(2) << true;
    }

    void darkSystray()
    {
        QFETCH(QVariant, lightTheme);
        QFETCH(bool, dark);

        QTemporaryDir dir;
        Platform::setRegistryFolder(dir.path());
        // An invalid variant stands for a missing value: nothing is written, and the lookup must
        // still answer dark without logging a critical message.
        if (lightTheme.isValid()) {
            QVERIFY(Utility::registrySetKeyValue(RegistryKey::currentUser(), QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize"),
                QStringLiteral("SystemUsesLightTheme"), Platform::RegistryValueType::DWord, lightTheme));
        }
        Fixtures::LogCapture log;
        QCOMPARE(Utility::hasDarkSystray(), dark);
        Platform::setRegistryFolder(QString());
        QCOMPARE(log.messages(QtCriticalMsg), QStringList());
    }

    void taskbarIsUnknown() { QVERIFY(Utility::getTaskbarDimensions().isNull()); }
};

QTEST_GUILESS_MAIN(TestSystemHelpers)
#include "tst_systemhelpers.moc"

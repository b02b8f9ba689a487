// An account set up from the command line ("--serverurl", "--userid",
// "--apppassword"), the way an administrator scripts it: the program asks
// only what it must, whether to trust the server's certificate, and the
// set-up wizard never shows behind that question.

#include "journey.h"

#include "serveruser.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QSettings>
#include <QtTest/QtTest>

using namespace Journeys;

class TestCommandLineSetup : public QObject
{
    Q_OBJECT

    Journey _journey{QStringLiteral("commandlinesetup")};

private Q_SLOTS:
    void initTestCase()
    {
        if (!_journey.missing().isEmpty()) {
            QSKIP(qPrintable(_journey.missing()));
        }
        QVERIFY(_journey.prepare());
    }

    void cleanup()
    {
        const QStringList problems = _journey.qmlProblems();
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    }

    void theCertificateIsAskedAboutWithoutTheWizard()
    {
        _journey.alice()->appPasswords.append("command-line-app-password");
        const QString folder = _journey.home() + QStringLiteral("/Scripted");
        _journey.startProgram({QStringLiteral("--serverurl"), _journey.url().toString(), QStringLiteral("--userid"), QStringLiteral("alice"),
            QStringLiteral("--apppassword"), QStringLiteral("command-line-app-password"), QStringLiteral("--localdirpath"), folder});

        // The question about the certificate, and nothing of the wizard
        // before it or while it is open.
        const Path certificate{Find::name(QStringLiteral("FHX__SslErrorDialog"))};
        const Path wizard{Find::type(QStringLiteral("FHX::FernholdWizard"))};
        bool wizardSeen = false;
        bool asked = false;
        for (QDeadlineTimer deadline(60000); !asked && !deadline.hasExpired(); QTest::qWait(20)) {
            const auto shown = _journey.probe().find(wizard);
            wizardSeen = wizardSeen || (shown && shown->shown);
            const auto question = _journey.probe().find(certificate);
            asked = question && question->shown;
        }
        QVERIFY2(asked, _journey.logTail().constData());
        _journey.picture(QStringLiteral("certificate"));
        for (QDeadlineTimer deadline(3000); !deadline.hasExpired(); QTest::qWait(20)) {
            const auto shown = _journey.probe().find(wizard);
            wizardSeen = wizardSeen || (shown && shown->shown);
        }
        QVERIFY2(!wizardSeen, "the set-up wizard showed behind the certificate question");

        QVERIFY(_journey.click({Find::name(QStringLiteral("_cbTrustConnect"))}));
        QVERIFY(_journey.click({Find::name(QStringLiteral("_dialogButtonBox")), Find::type(QStringLiteral("QAbstractButton")).text(QStringLiteral("OK"))}));

        // Set up, the program ends, as a scripted set-up expects; the
        // account is in its configuration.
        QCOMPARE(_journey.program().waitForExit(), 0);
        QSettings settings(_journey.program().confDir() + QStringLiteral("/tessarine.cfg"), QSettings::IniFormat);
        QVERIFY2(settings.allKeys().filter(QStringLiteral("dav_user")).size() == 1, qPrintable(settings.allKeys().join(QLatin1Char(' '))));
    }
};

JOURNEY_MAIN(TestCommandLineSetup)
#include "tst_commandlinesetup.moc"

// The set-up wizard's proxy dialog: which choices may be accepted, the record
// it emits, the red borders and the localhost note.

#include "wizard/wizardproxysettingsdialog.h"

#include "placeholderroom.h"

#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>

using namespace FHX;
using Settings = WizardProxySettingsDialog::WizardProxySettings;

namespace {

// Compared with the fields' whole style sheet, so it must match the dialog's text character for
// character.
const QString red = QStringLiteral("border: 1px solid red");

// Finds a widget by type and object name. A wrong type gives null just as a wrong name does, and
// the callers do not check for it.
template<typename W>
W *child(QWidget *dialog, const char *name)
{
    return dialog->findChild<W *>(QLatin1String(name));
}

} // namespace

// Each test builds its own dialog and sets its widgets directly. Most dialogs here are not shown,
// as the checks need only the widgets' states.
class TestWizardProxySettingsDialog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void validation_data()
    {
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("auth");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("okEnabled");
        // The numbers are those of QNetworkProxy::ProxyType: 0 the system's default, 1 SOCKS5, 2
        // none, 3 HTTP. In rows with OK disabled the value is not looked at, because the test ends
        // before anything is emitted.
        QTest::addColumn<int>("proxyType");
        QTest::addColumn<QStringList>("redFields");

        QTest::newRow("no proxy is complete") << "none" << "" << "" << false << "" << "" << true << 2 << QStringList();
        QTest::newRow("the system's proxy is complete") << "system" << "" << "" << false << "" << "" << true << 0 << QStringList();
        QTest::newRow("a manual proxy without host is incomplete and marks the host")
            << "manual" << "HTTP(S) proxy" << "" << false << "" << "" << false << 2 << QStringList{"hostLineEdit"};
        QTest::newRow("a manual HTTP proxy with host") << "manual" << "HTTP(S) proxy" << "proxy.example" << false << "" << ""
                                                       << true << 3 << QStringList();
        QTest::newRow("a manual SOCKS5 proxy with host") << "manual" << "SOCKS5 proxy" << "proxy.example" << false << "" << ""
                                                         << true << 1 << QStringList();
        QTest::newRow("authentication without user is incomplete and marks the user")
            << "manual" << "HTTP(S) proxy" << "proxy.example" << true << "" << "pw" << false << 2 << QStringList{"userLineEdit"};
        QTest::newRow("authentication without password is incomplete and marks the password")
            << "manual" << "HTTP(S) proxy" << "proxy.example" << true << "bob" << "" << false << 2 << QStringList{"passwordLineEdit"};
        QTest::newRow("authentication with both is complete") << "manual" << "HTTP(S) proxy" << "proxy.example" << true << "bob"
                                                             << "pw" << true << 3 << QStringList();
    }

    // Sets the widgets as a user would, then checks the OK button and the borders, and only for
    // complete input the emitted record. Changes take effect at once, so nothing has to be waited
    // for.
    void validation()
    {
        QFETCH(QString, choice);
        QFETCH(QString, type);
        QFETCH(QString, host);
        QFETCH(bool, auth);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(bool, okEnabled);
        QFETCH(int, proxyType);
        QFETCH(QStringList, redFields);

        WizardProxySettingsDialog dialog(QUrl(QStringLiteral("https://cloud.example")), Settings());
        QSignalSpy accepted(&dialog, &WizardProxySettingsDialog::proxySettingsAccepted);
        // Turns the row's choice into the radio button's object name; whatever is neither "none"
        // nor "system" counts as manual.
        const char *button = choice == QLatin1String("none") ? "noProxyRadioButton"
            : choice == QLatin1String("system")               ? "systemProxyRadioButton"
                                                              : "manualProxyRadioButton";
        child<QRadioButton>(&dialog, button)->setChecked(true);
        if (!type.isEmpty()) {
            auto *types = child<QComboBox>(&dialog, "typeComboBox");
            // findText() gives -1 for a text the box does not hold, which would clear the
            // selection, so the rows must use the box's exact entries.
            types->setCurrentIndex(types->findText(type));
        }
        child<QLineEdit>(&dialog, "hostLineEdit")->setText(host);
        child<QCheckBox>(&dialog, "authRequiredcheckBox")->setChecked(auth);
        child<QLineEdit>(&dialog, "userLineEdit")->setText(user);
        child<QLineEdit>(&dialog, "passwordLineEdit")->setText(password);

        QPushButton *ok = child<QDialogButtonBox>(&dialog, "buttonBox")->button(QDialogButtonBox::Ok);
        QCOMPARE(ok->isEnabled(), okEnabled);
        // The manual fields are hidden for the other choices.
        for (const char *field : {"hostLineEdit", "userLineEdit", "passwordLineEdit"}) {
            if (choice != QLatin1String("manual")) {
                break;
            }
            // Checks both directions: a listed field must be red and an unlisted one must not.
            // Without a host only hostLineEdit is marked, for instance.
            QCOMPARE(child<QLineEdit>(&dialog, field)->styleSheet() == red, redFields.contains(QLatin1String(field)));
        }
        // A disabled button ignores click(), so for incomplete input there is no record to
        // examine.
        if (!okEnabled) {
            return;
        }
        ok->click();
        QCOMPARE(accepted.size(), 1);
        // The signal's argument is stored as a QVariant and has to be converted back to the record
        // type.
        const auto emitted = accepted.first().first().value<Settings>();
        QCOMPARE(emitted.proxyType, proxyType);
        QCOMPARE(emitted.host, host);
        // The record stores the requirement as a number in which 0 means that authentication is
        // needed and 1 that it is not.
        QCOMPARE(emitted.authRequirement, auth ? 0 : 1);
        // The test leaves the port alone, so the default must come through unchanged, even for the
        // choices without a manual proxy.
        QCOMPARE(emitted.port, 8080);
    }

    void localhostNote_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("shown");
        QTest::newRow("localhost") << "http://localhost:8080" << true;
        QTest::newRow("an address beginning with 127.") << "http://127.0.0.2/" << true;
        QTest::newRow("the IPv6 loopback address") << "http://[::1]:8080/" << true;
        QTest::newRow("localhost in capitals") << "http://LOCALHOST/" << true;
        QTest::newRow("a host that only begins with localhost") << "http://localhost.example/" << false;
        QTest::newRow("another host") << "https://cloud.example/" << false;
    }

    void localhostNote()
    {
        QFETCH(QString, url);
        QFETCH(bool, shown);
        // QUrl writes host names in lower case, as the comparison sees them.
        WizardProxySettingsDialog dialog{QUrl(url), Settings()};
        auto *note = child<QLabel>(&dialog, "labelLocalhost");
        // isHidden() reads the label's own flag. isVisible() would be false in any case here,
        // because the dialog itself is not shown.
        QVERIFY(note->isHidden());
        // Even for a local server the note appears only with a manual proxy, hence the check
        // before and after this choice.
        child<QRadioButton>(&dialog, "manualProxyRadioButton")->setChecked(true);
        QCOMPARE(!note->isHidden(), shown);
    }

    // The hints in the manual proxy's fields are read in full.
    void placeholdersAreNotCutOff()
    {
        WizardProxySettingsDialog dialog{QUrl(QStringLiteral("https://cloud.example/")), Settings()};
        child<QRadioButton>(&dialog, "manualProxyRadioButton")->setChecked(true);
        // The user and password fields belong to the authentication choice, so it is switched on
        // to have all three fields laid out.
        child<QCheckBox>(&dialog, "authRequiredcheckBox")->setChecked(true);
        dialog.show();
        // The fields get their final widths when the window is laid out and shown; measured
        // earlier, the room could be wrong.
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        for (const char *name : {"hostLineEdit", "userLineEdit", "passwordLineEdit"}) {
            auto *edit = child<QLineEdit>(&dialog, name);
            // On failure the message gives the room the field has and the width its hint needs,
            // both in pixels.
            QVERIFY2(Fixtures::placeholderFits(edit),
                qPrintable(QStringLiteral("%1: %2 of %3 pixels").arg(QLatin1String(name)).arg(Fixtures::textRoom(edit))
                        .arg(edit->fontMetrics().horizontalAdvance(edit->placeholderText()))));
        }
    }

    void newRecordsAreEqualAndCancelEmitsNothing()
    {
        // Two untouched records must compare equal, which would fail if a member were left without
        // a defined starting value.
        QCOMPARE(Settings(), Settings());
        QCOMPARE(Settings().port, 8080);
        // Braces are needed: with round brackets this line would declare a function taking two
        // functions, not create a dialog.
        WizardProxySettingsDialog dialog{QUrl(), Settings()};
        QSignalSpy accepted(&dialog, &WizardProxySettingsDialog::proxySettingsAccepted);
        child<QDialogButtonBox>(&dialog, "buttonBox")->button(QDialogButtonBox::Cancel)->click();
        QCOMPARE(accepted.size(), 0);
    }

    // Covers both ways settings enter the dialog: through the constructor, which must fill the
    // widgets, and through setProxySettings on a dialog the user has already typed into.
    void givenSettingsAreShownAndAnEqualRecordChangesNothing()
    {
        Settings given;
        given.proxyType = 3;
        given.host = QStringLiteral("proxy.example");
        given.user = QStringLiteral("bob");
        given.password = QStringLiteral("pw");
        // 0 means that authentication is required, so the check box has to be ticked below.
        given.authRequirement = 0;
        WizardProxySettingsDialog dialog(QUrl(), given);
        QVERIFY(child<QRadioButton>(&dialog, "manualProxyRadioButton")->isChecked());
        QCOMPARE(child<QLineEdit>(&dialog, "hostLineEdit")->text(), given.host);
        QVERIFY(child<QCheckBox>(&dialog, "authRequiredcheckBox")->isChecked());

        child<QLineEdit>(&dialog, "hostLineEdit")->setText(QStringLiteral("typed.example"));
        Settings current = given;
        current.host = QStringLiteral("typed.example");
        // The record now differs from the one given at the start but agrees with what the fields
        // show, so the typed host must still be there afterwards.
        dialog.setProxySettings(current);
        QCOMPARE(child<QLineEdit>(&dialog, "hostLineEdit")->text(), QStringLiteral("typed.example"));
    }
};

QTEST_MAIN(TestWizardProxySettingsDialog)
#include "tst_wizardproxysettingsdialog.moc"

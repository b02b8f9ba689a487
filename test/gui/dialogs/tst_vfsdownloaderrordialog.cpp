// The notices and small forms the program shows on its own: the download
// error of a virtual file and the client-certificate form.

#include "dialogs/addcertificatedialog.h"
#include "dialogs/vfsdownloaderrordialog.h"

#include "screenshot.h"

#include <QtCore/QTimer>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

using namespace FHX;

// Checks two dialogs as the user meets them, finding their widgets by object name and comparing
// texts, visibility and results, with no server or folder involved. The download error is shown
// without blocking, frees itself on OK, and may be open several times at once. The certificate
// form lives on the stack of its test and is filled, cancelled out of the file chooser, cleared
// and accepted in that order. Screenshots are taken on the way, at the states worth seeing.
class TestVfsDownloadErrorDialog : public QObject
{
    Q_OBJECT

private:
    static void screenshot(QWidget *widget, const QString &name)
    {
        Fixtures::saveScreenshot(widget, name);
    }

private Q_SLOTS:
    void detailsWaitBehindTheirButton()
    {
        // A file name with tags and an ampersand. A label that took it for rich text would show
        // "plan" in bold and lose the tags, so the checks below want the name verbatim and the
        // format plain.
        const QString name = QStringLiteral("<b>plan</b> & notes.odt");
        QPointer<VfsDownloadErrorDialog> dialog = VfsDownloadErrorDialog::showFor(name, QStringLiteral("Virtual file download failed with code \"2\""));
        QVERIFY(dialog->isVisible());
        QVERIFY(!(dialog->windowFlags() & Qt::WindowContextHelpButtonHint));
        auto *description = dialog->findChild<QLabel *>(QStringLiteral("descriptionLabel"));
        auto *explanation = dialog->findChild<QLabel *>(QStringLiteral("explanationLabel"));
        QCOMPARE(description->text(), QStringLiteral("Error downloading ") + name);
        QCOMPARE(explanation->text(), name + QStringLiteral(" could not be downloaded."));
        QCOMPARE(description->textFormat(), Qt::PlainText);
        QCOMPARE(explanation->textFormat(), Qt::PlainText);

        auto *details = dialog->findChild<QLabel *>(QStringLiteral("moreDetailsLabel"));
        auto *button = dialog->findChild<QPushButton *>(QStringLiteral("moreDetailsButton"));
        // Hidden at first; the button swaps places with the details, so after the click one is
        // visible and the other is not.
        QVERIFY(!details->isVisible());
        screenshot(dialog, QStringLiteral("download-error"));
        button->click();
        QVERIFY(details->isVisible());
        QVERIFY(!button->isVisible());
        QCOMPARE(details->text(), QStringLiteral("Virtual file download failed with code \"2\""));
        screenshot(dialog, QStringLiteral("download-error-details"));

        // A second failure has a window of its own; OK closes and frees one.
        QPointer<VfsDownloadErrorDialog> second = VfsDownloadErrorDialog::showFor(QStringLiteral("b.txt"), QString());
        QVERIFY(second != dialog);
        dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
        // Closing deletes the dialog through the event loop, not within the click, hence the wait
        // for the QPointer to become null.
        QTRY_VERIFY_WITH_TIMEOUT(!dialog, 30000);
        QVERIFY(second && second->isVisible());
        // OK was not pressed in this one, so it still exists and the test has to free it.
        delete second;
    }

    void certificateFormKeepsWhatTheUserTyped()
    {
        AddCertificateDialog dialog;
        QCOMPARE(dialog.windowModality(), Qt::ApplicationModal);
        auto *path = dialog.findChild<QLineEdit *>(QStringLiteral("lineEditCertificatePath"));
        auto *password = dialog.findChild<QLineEdit *>(QStringLiteral("lineEditPWDCertificate"));
        auto *error = dialog.findChild<QLabel *>(QStringLiteral("labelErrorCertif"));
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        path->setText(QStringLiteral("/home/anna/me.p12"));
        password->setText(QStringLiteral("pw"));

        // Cancelling the file chooser leaves the path as it was.
        QTimer::singleShot(0, this, [] {
            // Queued before the click below, because the click blocks in the chooser's own event
            // loop and only this timer can end it. The form is application modal itself, so the
            // class is checked before anything is rejected.
            QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeModalWidget() && QApplication::activeModalWidget()->inherits("QFileDialog"), 30000);
            qobject_cast<QDialog *>(QApplication::activeModalWidget())->reject();
        });
        dialog.show();
        dialog.findChild<QPushButton *>(QStringLiteral("pushButtonBrowseCertificate"))->click();
        QCOMPARE(dialog.certificateFilePath(), QStringLiteral("/home/anna/me.p12"));
        QCOMPARE(dialog.certificatePassword(), QStringLiteral("pw"));

        dialog.setErrorText(QStringLiteral("Could not load certificate. Maybe wrong password?"));
        QCOMPARE(error->text(), QStringLiteral("Could not load certificate. Maybe wrong password?"));
        // Asks for the active colour group by name, so the result does not depend on whether the
        // window has the focus.
        QCOMPARE(error->palette().color(QPalette::Active, QPalette::WindowText), QColor(255, 0, 0));
        screenshot(&dialog, QStringLiteral("client-certificate"));
        dialog.clearInputs();
        QVERIFY(error->text().isEmpty() && path->text().isEmpty() && password->text().isEmpty());

        // OK with empty fields still accepts: the form checks nothing.
        QSignalSpy accepted(&dialog, &QDialog::accepted);
        dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
        QCOMPARE(accepted.count(), 1);
    }
};

QTEST_MAIN(TestVfsDownloadErrorDialog)
#include "tst_vfsdownloaderrordialog.moc"

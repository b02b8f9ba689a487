// The dialog that makes a new sub-folder in a sync folder: the proposed free
// name, the live "exists" warning, creation on OK, and names that would
// leave the folder.
//
// With TESSARINE_TEST_SCREENSHOTS naming a folder and a real display, the
// dialog is saved there as a picture.

#include "folderwizard/foldercreationdialog.h"

#include "screenshot.h"
#include "windowanswerer.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>

using namespace FHX;

// Runs the dialog against real temporary directories, so names are judged by what is on disk. A
// case fills a directory, builds the dialog on it, puts a name into the edit field and, where
// creation matters, calls accept; then it compares the dialog's labels, its signal and the
// directory itself. The directory has to be filled before the dialog is constructed, because the
// proposed name is read right after construction. The cases share no members: the temporary
// directory is a local declared ahead of the dialog, so it is removed after the dialog is gone.
class TestFolderCreationDialog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void proposesAFreeName_data()
    {
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("proposed");

        QTest::newRow("an empty folder gets the plain name") << QStringList() << QStringLiteral("New folder");
        QTest::newRow("taken names get the first free number")
            << QStringList{QStringLiteral("New folder"), QStringLiteral("New folder (2)")}
            << QStringLiteral("New folder (3)");
        // The "file:" prefix is a convention of this table: proposesAFreeName() strips it and
        // makes a plain file instead of a directory.
        QTest::newRow("a file of that name does not count") << QStringList{QStringLiteral("file:New folder")}
                                                            << QStringLiteral("New folder");
    }

    void proposesAFreeName()
    {
        QFETCH(QStringList, existing);
        QFETCH(QString, proposed);
        QTemporaryDir destination;
        for (const QString &name : existing) {
            if (name.startsWith(QStringLiteral("file:"))) {
                // mid(5) cuts the five characters of "file:", so "file:New folder" becomes a file
                // called "New folder".
                QFile file(destination.filePath(name.mid(5)));
                QVERIFY(file.open(QIODevice::WriteOnly));
            } else {
                QVERIFY(QDir(destination.path()).mkdir(name));
            }
        }
        FolderCreationDialog dialog(destination.path());
        QCOMPARE(dialog.nameEdit()->text(), proposed);
        // The whole proposal is selected, so the first key typed replaces it.
        QCOMPARE(dialog.nameEdit()->selectedText(), proposed);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Create new folder"));
    }

    void warnsWhileTheTypedNameExists()
    {
        QTemporaryDir destination;
        QVERIFY(QDir(destination.path()).mkdir(QStringLiteral("Taken")));
        FolderCreationDialog dialog(destination.path());
        dialog.nameEdit()->setText(QStringLiteral("Taken"));
        // isHidden() reads the label's own flag. isVisible() would be false here in any case, as
        // the dialog has not been shown.
        QVERIFY(!dialog.errorLabel()->isHidden());
        Fixtures::saveScreenshot(&dialog, QStringLiteral("foldercreationdialog"));
        QCOMPARE(dialog.errorLabel()->text(), QStringLiteral("Folder already exists"));
        // An empty name would point at the destination, which does exist, yet it must not raise
        // the warning while typing.
        dialog.nameEdit()->clear();
        QVERIFY(dialog.errorLabel()->isHidden());
    }

    void okCreatesTheFolder_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("created");
        QTest::addColumn<bool>("staysOpen");

        QTest::newRow("a plain name is created") << QStringLiteral("Plans") << true << false;
        QTest::newRow("an existing name keeps the dialog open") << QStringLiteral("Taken") << false << true;
        // No row has both flags false: a name that creates nothing leaves the dialog open for
        // another try.
        QTest::newRow("an empty name is the destination itself") << QString() << false << true;
        QTest::newRow("a name that climbs out of the folder is refused") << QStringLiteral("../Outside") << false << true;
        QTest::newRow("a nested path is refused") << QStringLiteral("deep/er") << false << true;
        QTest::newRow("the parent folder is refused") << QStringLiteral("..") << false << true;
        QTest::newRow("the folder itself is refused") << QStringLiteral(".") << false << true;
    }

    void okCreatesTheFolder()
    {
        QFETCH(QString, name);
        QFETCH(bool, created);
        QFETCH(bool, staysOpen);
        QTemporaryDir root;
        // The destination sits one level below the temporary root, so "../Outside" would land in a
        // place the test can look at and that is removed afterwards.
        const QString destination = root.filePath(QStringLiteral("sync"));
        QVERIFY(QDir().mkpath(destination + QStringLiteral("/Taken")));
        // With "deep" in place a plain mkdir of "deep/er" would succeed, so that row passes only
        // if the name itself is refused.
        QVERIFY(QDir().mkpath(destination + QStringLiteral("/deep")));

        FolderCreationDialog dialog(destination);
        QSignalSpy made(&dialog, &FolderCreationDialog::folderCreated);
        // Without this isVisible() would be false from the start and the staysOpen comparison
        // would mean nothing.
        dialog.show();
        dialog.nameEdit()->setText(name);
        // Invoked by name in the same thread, this is a direct call, so the results can be read on
        // the next line.
        QMetaObject::invokeMethod(&dialog, "accept");
        QCOMPARE(dialog.isVisible(), staysOpen);
        QCOMPARE(made.size(), created ? 1 : 0);
        if (created) {
            QCOMPARE(made.first().first().toString(), destination + QLatin1Char('/') + name);
            QVERIFY(QDir(destination + QLatin1Char('/') + name).exists());
        } else if (staysOpen) {
            QVERIFY(!dialog.errorLabel()->isHidden());
        }
        // Checked for every row, so a folder made in the wrong place shows up whatever the dialog
        // reported.
        QVERIFY(!QDir(root.filePath(QStringLiteral("Outside"))).exists());
        QVERIFY(!QDir(destination + QStringLiteral("/deep/er")).exists());
    }

    void aFolderThatCannotBeMadeIsReportedAndTheDialogCloses()
    {
        QTemporaryDir root;
        // A file where the folder would go.
        {
            // Opening for writing creates the file, and the end of the block closes it before the
            // dialog looks at the directory.
            QFile file(root.filePath(QStringLiteral("New folder")));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        FolderCreationDialog dialog(root.path());
        // A file does not count as taken, so the plain name is proposed although mkdir is bound to
        // fail on it.
        QCOMPARE(dialog.nameEdit()->text(), QStringLiteral("New folder"));
        dialog.show();
        // The box is answered; the dialog itself is left alone.
        Fixtures::WindowAnswerer answerer({[](QDialog *window) {
            auto *box = qobject_cast<QMessageBox *>(window);
            if (!box) {
                return false;
            }
            box->buttons().first()->click();
            return true;
        }});
        QMetaObject::invokeMethod(&dialog, "accept");
        // value(0) yields an empty string when no box came up, so the comparison fails instead of
        // reading past the end of the list.
        QCOMPARE(answerer.titles().value(0), QStringLiteral("Error"));
        QCOMPARE(answerer.texts().value(0), QStringLiteral("Could not create a folder! Check your write permissions."));
        QVERIFY(!dialog.isVisible());
    }
};

QTEST_MAIN(TestFolderCreationDialog)
#include "tst_foldercreationdialog.moc"

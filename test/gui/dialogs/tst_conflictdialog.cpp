// One sync conflict at a time: the dialog over a conflict copy and its base
// file on disk, answered as the user would, and the solver behind it.

#include "dialogs/conflictdialog.h"
#include "dialogs/conflictsolver.h"
#include "common/utility.h"

#include "screenshot.h"
#include "tempfiles.h"
#include "windowanswerer.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtGui/QDesktopServices>
#include <QtTest/QtTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include <optional>
#include <utime.h>

using namespace FHX;
using Fixtures::WindowAnswerer;

namespace {

// Checks how one conflict between a local copy and the server's file is settled, on real files in
// a temporary directory made anew for each test row. Most tests open the dialog over the two files
// that init() writes, find its widgets by object name, set the ticks and click OK, then look at
// what is left on disk. A WindowAnswerer replies to the message boxes that come up during the
// click. Other tests skip the dialog and call the solver directly, and a URL handler records the
// files the dialog asks the desktop to open.
const QString conflictName = QStringLiteral("report (conflicted copy 2024-05-01 101010).txt");

// Takes the place of the desktop's file opener: while it is registered for the "file" scheme,
// QDesktopServices calls open() here and no program starts.
class OpenedUrls : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> urls;

public Q_SLOTS:
    void open(const QUrl &url) { urls.append(url); }
};

// A file that cannot be opened gives a marker text, so a failed comparison shows it and it is not
// mistaken for an empty file.
QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Sets the access time as well, since utime() takes both. A failed QCOMPARE marks the test as
// failed but returns only from this helper, so the caller runs on.
void setMtime(const QString &path, qint64 seconds)
{
    struct utimbuf times {};
    times.actime = times.modtime = seconds;
    QCOMPARE(::utime(QFile::encodeName(path).constData(), &times), 0);
}

} // namespace

class TestConflictDialog : public QObject
{
    Q_OBJECT

private:
    // Replaced by init() before each test row, which deletes the former directory with its files;
    // a path built for one row means nothing in the next.
    std::unique_ptr<QTemporaryDir> _dir;
    OpenedUrls _opened;

    QString path(const QString &name) const { return _dir->filePath(name); }

    // Writes the conflict copy `copy` ("mine") beside the server's `base`
    // ("server") and keeps both with the solver; false where any step failed.
    bool keepBoth(const QString &copy, const QString &base) const
    {
        if (!Fixtures::writeFile(path(copy), "mine") || !Fixtures::writeFile(path(base), "server")) {
            return false;
        }
        ConflictSolver solver;
        solver.setLocalVersionFilename(path(copy));
        solver.setRemoteVersionFilename(path(base));
        return solver.resolve(ConflictSolver::KeepBothVersions);
    }

    // The dialog as the tray opens it, and its parts.
    std::unique_ptr<ConflictDialog> open()
    {
        return std::unique_ptr<ConflictDialog>(ConflictDialog::create(path(conflictName), path(QStringLiteral("report.txt"))));
    }
    // The object names say "Radio", but these are check boxes, which is why both versions can be
    // ticked at once. A name the dialog lacks gives null, and the callers use the result
    // unchecked.
    static QCheckBox *box(ConflictDialog &dialog, const char *name) { return dialog.findChild<QCheckBox *>(QLatin1String(name)); }
    // Looks the button up by its role, because its text changes with the ticks.
    static QPushButton *ok(ConflictDialog &dialog)
    {
        return dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Ok);
    }

private Q_SLOTS:
    // The handler is found by the method name at run time, so "open" must remain an invokable
    // method of OpenedUrls that takes a QUrl. Renaming it would still compile.
    void initTestCase() { QDesktopServices::setUrlHandler(QStringLiteral("file"), &_opened, "open"); }
    // Qt holds a pointer to _opened, so the handler is removed while that object still exists.
    void cleanupTestCase() { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }

    void init()
    {
        _dir = std::make_unique<QTemporaryDir>();
        QVERIFY(_dir->isValid());
        QVERIFY(Fixtures::writeFile(path(QStringLiteral("report.txt")), "server"));
        // The two contents differ, so reading report.txt later tells which version won.
        QVERIFY(Fixtures::writeFile(path(conflictName), "local edit"));
        _opened.urls.clear();
    }

    void okFollowsTheTicks_data()
    {
        QTest::addColumn<bool>("local");
        QTest::addColumn<bool>("remote");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("text");
        QTest::newRow("both ticked keep both") << true << true << true << QStringLiteral("Keep both versions");
        QTest::newRow("local ticked keeps local") << true << false << true << QStringLiteral("Keep local version");
        QTest::newRow("server ticked keeps server") << false << true << true << QStringLiteral("Keep server version");
        QTest::newRow("nothing ticked offers nothing") << false << false << false << QStringLiteral("Keep selected version");
    }

    void okFollowsTheTicks()
    {
        QFETCH(bool, local);
        QFETCH(bool, remote);
        QFETCH(bool, enabled);
        QFETCH(QString, text);

        auto dialog = open();
        QVERIFY(!ok(*dialog)->isEnabled());
        // Through every other state first, so the last toggle decides.
        box(*dialog, "localVersionRadio")->setChecked(!local);
        box(*dialog, "remoteVersionRadio")->setChecked(!remote);
        // For the row that keeps local, the pair (local, remote) goes from (false, true) to (true,
        // true) here and to (true, false) on the next line, so OK has to step back from "both" to
        // "local".
        box(*dialog, "localVersionRadio")->setChecked(local);
        box(*dialog, "remoteVersionRadio")->setChecked(remote);
        QCOMPARE(ok(*dialog)->isEnabled(), enabled);
        QCOMPARE(ok(*dialog)->text(), text);
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("conflictMessage"))->text(), QStringLiteral("Conflicting versions of report.txt."));
    }

    void acceptCarriesOutTheChoice_data()
    {
        QTest::addColumn<bool>("local");
        QTest::addColumn<bool>("remote");
        // An empty answer means that the row expects no question at all.
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("accepted");
        // The names stand in the order of QDir::Name, as the lists are compared whole: the space
        // in the conflict name sorts before the dot of "report.txt", and the dot before the
        // underscore of "report_1.txt".
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QByteArray>("reportContent");
        QTest::newRow("keeping the local version replaces the server's")
            << true << false << QString() << true << QStringList{QStringLiteral("report.txt")} << QByteArray("local edit");
        QTest::newRow("keeping the server version deletes the local edit after a yes")
            << false << true << QStringLiteral("&Yes") << true << QStringList{QStringLiteral("report.txt")} << QByteArray("server");
        QTest::newRow("a no to the deletion leaves the dialog open and the files alone")
            << false << true << QStringLiteral("&No") << false << QStringList{conflictName, QStringLiteral("report.txt")} << QByteArray("server");
        // The server's file keeps the plain name and the local edit moves to report_1.txt, so
        // report.txt still reads "server".
        QTest::newRow("keeping both numbers the local version")
            << true << true << QString() << true << QStringList{QStringLiteral("report.txt"), QStringLiteral("report_1.txt")} << QByteArray("server");
    }

    void acceptCarriesOutTheChoice()
    {
        QFETCH(bool, local);
        QFETCH(bool, remote);
        QFETCH(QString, answer);
        QFETCH(bool, accepted);
        QFETCH(QStringList, files);
        QFETCH(QByteArray, reportContent);

        auto dialog = open();
        dialog->show();
        box(*dialog, "localVersionRadio")->setChecked(local);
        box(*dialog, "remoteVersionRadio")->setChecked(remote);
        // Only the question is answered; the dialog itself stays with the test.
        std::optional<WindowAnswerer> answerer;
        if (!answer.isEmpty()) {
            const auto leaveAlone = [](QDialog *) { return false; };
            // The conflict dialog is a visible QDialog too, so the answer takes only a QMessageBox
            // and returns false for other windows. The button text is captured by value because
            // the answerer keeps the function.
            answerer.emplace(QList<WindowAnswerer::Answer>{[answer](QDialog *window) {
                return qobject_cast<QMessageBox *>(window) && WindowAnswerer::clickButton(answer)(window);
            }, leaveAlone});
        }
        ok(*dialog)->click();
        // The question is answered; the answerer must not close the dialog too.
        const QStringList titles = answerer ? answerer->titles() : QStringList();
        const QStringList texts = answerer ? answerer->texts() : QStringList();
        answerer.reset();

        QCOMPARE(dialog->isVisible(), !accepted);
        // A dialog that was never closed also has the result Rejected, which is 0, so only the
        // visibility check above tells an open dialog from a rejected one.
        QCOMPARE(dialog->result(), accepted ? int(QDialog::Accepted) : int(QDialog::Rejected));
        QCOMPARE(QDir(_dir->path()).entryList(QDir::Files, QDir::Name), files);
        QCOMPARE(contentOf(path(QStringLiteral("report.txt"))), reportContent);
        if (!answer.isEmpty()) {
            QCOMPARE(titles, QStringList{QStringLiteral("Confirm deletion")});
            QCOMPARE(texts.first(), QStringLiteral("Do you want to delete the file <i>%1</i> permanently?").arg(conflictName));
        }
    }

    void theNewerVersionIsBold_data()
    {
        QTest::addColumn<qint64>("localSeconds");
        QTest::addColumn<qint64>("remoteSeconds");
        QTest::newRow("a newer local version is bold on the left") << qint64(2000000000) << qint64(1900000000);
        QTest::newRow("a newer server version is bold on the right") << qint64(1900000000) << qint64(2000000000);
        // Neither side is newer, so a comparison that let equal times count as newer would fail
        // here.
        QTest::newRow("equal times are both normal") << qint64(1900000000) << qint64(1900000000);
    }

    void theNewerVersionIsBold()
    {
        QFETCH(qint64, localSeconds);
        QFETCH(qint64, remoteSeconds);
        // init() writes both files moments apart, so the times are set by hand, and before the
        // dialog is made to show them.
        setMtime(path(conflictName), localSeconds);
        setMtime(path(QStringLiteral("report.txt")), remoteSeconds);

        auto dialog = open();
        // Only one of the three rows passes this test, so the screenshot is taken once.
        if (localSeconds > remoteSeconds) {
            dialog->show();
            Fixtures::saveScreenshot(dialog.get(), QStringLiteral("conflict-dialog"));
        }
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("localVersionMtime"))->font().bold(), localSeconds > remoteSeconds);
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("remoteVersionMtime"))->font().bold(), remoteSeconds > localSeconds);
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("remoteVersionSize"))->text(), QStringLiteral("6 B"));
    }

    void theIconsOpenTheirFiles()
    {
        auto dialog = open();
        dialog->findChild<QToolButton *>(QStringLiteral("localVersionButton"))->click();
        dialog->findChild<QToolButton *>(QStringLiteral("remoteVersionButton"))->click();
        // Comparing the whole list checks the order and also that each click opened one file and
        // no more. The extra parentheses keep the commas in the braces from splitting the macro's
        // arguments.
        QCOMPARE(_opened.urls, (QList<QUrl>{QUrl::fromLocalFile(path(conflictName)), QUrl::fromLocalFile(path(QStringLiteral("report.txt")))}));
    }

    void withoutABaseFileNothingIsOffered()
    {
        // The caller found no base file: the remote path is the folder itself.
        std::unique_ptr<ConflictDialog> dialog(ConflictDialog::create(path(conflictName), _dir->path() + QLatin1Char('/')));
        dialog->show();
        // With a base file this tick alone would enable OK, as okFollowsTheTicks shows.
        box(*dialog, "localVersionRadio")->setChecked(true);
        QVERIFY(!ok(*dialog)->isEnabled());
        // Calls accept() directly, past the disabled button: the dialog must refuse by itself,
        // stay open and leave the copy where it is.
        dialog->accept();
        QVERIFY(dialog->isVisible());
        QVERIFY(QFile::exists(path(conflictName)));
    }

    // The copy of a long name holds only the start of it: keeping both
    // numbers the whole name the caller gives as the base.
    void keepingBothOfALongNameNumbersTheWholeName()
    {
        const QString base = QString(240, QLatin1Char('r')) + QStringLiteral(".txt");
        const QString copy = Utility::makeConflictFileName(base, QDateTime::fromSecsSinceEpoch(1900000000, Qt::UTC), QString());
        // Makes sure the case is the intended one. The base has 244 characters, and a tag like the
        // one in conflictName adds 36, which is more than the usual limit of 255 bytes, so the
        // copy's stem must have been cut.
        QVERIFY2(!copy.startsWith(QString(240, QLatin1Char('r'))), qPrintable(copy));
        QVERIFY(keepBoth(copy, base));
        QCOMPARE(contentOf(path(QString(240, QLatin1Char('r')) + QStringLiteral("_1.txt"))), QByteArray("mine"));
        QCOMPARE(contentOf(path(base)), QByteArray("server"));
    }

    // Keeping both numbers the base's own name, built as it is: a name
    // that holds "%1" keeps it, and one at the longest length a name may
    // have gives up the end of its stem, never its extension, to fit.
    void keepingBothNumbersAnyBaseName_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("kept");

        // Text put through QString::arg() has its %1 and %2 replaced, so a new name built by
        // filling the base into a pattern in several steps could lose them.
        QTest::newRow("a name with %1 in it")
            << QStringLiteral("100%1 done %2.txt") << QStringLiteral("100%1 done %2_1.txt");
        QTest::newRow("a name with %1 and no extension") << QStringLiteral("notes %1") << QStringLiteral("notes %1_1");
        // Adding "_1" to 254 bytes would give 256, so the stem shrinks from 250 to 248: 248 and
        // the 6 of "_1.txt" make 254. The next row, one byte longer, ends at the same name.
        QTest::newRow("a name of 254 bytes") << QString(250, QLatin1Char('r')) + QStringLiteral(".txt")
                                            << QString(248, QLatin1Char('r')) + QStringLiteral("_1.txt");
        QTest::newRow("a name of 255 bytes") << QString(251, QLatin1Char('r')) + QStringLiteral(".txt")
                                            << QString(248, QLatin1Char('r')) + QStringLiteral("_1.txt");
        // Here 85 characters of 3 bytes make 255. Dropping one whole character leaves 252, and
        // "_1" brings it to 254; a cut counted in bytes must not split a character.
        QTest::newRow("a name of 255 bytes of three-byte characters, without extension")
            << QStringLiteral("日").repeated(85) << QStringLiteral("日").repeated(84) + QStringLiteral("_1");
    }

    void keepingBothNumbersAnyBaseName()
    {
        QFETCH(QString, base);
        QFETCH(QString, kept);

        const QString copy = Utility::makeConflictFileName(base, QDateTime::fromSecsSinceEpoch(1900000000, Qt::UTC), QString());
        QVERIFY(keepBoth(copy, base));
        QCOMPARE(contentOf(path(kept)), QByteArray("mine"));
        QCOMPARE(contentOf(path(base)), QByteArray("server"));
        // The copy is moved to its new name, not duplicated.
        QVERIFY(!QFile::exists(path(copy)));
    }

    // A file saved after the conflict was shown is not the one the user
    // chose to drop: it stays, nothing is done, and the user is told.
    void aFileSavedAfterItWasShownStays_data()
    {
        QTest::addColumn<bool>("keepLocal");
        QTest::addColumn<QString>("saved");

        QTest::newRow("keeping the local version leaves a server version saved since") << true << QStringLiteral("report.txt");
        QTest::newRow("keeping the server version leaves a local version saved since") << false << conflictName;
    }

    void aFileSavedAfterItWasShownStays()
    {
        QFETCH(bool, keepLocal);
        QFETCH(QString, saved);

        // The dialog is opened before the file is changed, so what it has shown is the earlier
        // version.
        auto dialog = open();
        dialog->show();
        box(*dialog, "localVersionRadio")->setChecked(keepLocal);
        box(*dialog, "remoteVersionRadio")->setChecked(!keepLocal);
        // Saved with the size and time it had: only the file itself tells.
        const QByteArray before = contentOf(path(saved));
        QFile file(path(saved));
        // ReadWrite does not truncate, so the same number of bytes is written over the old ones:
        // "server" becomes "Xerver", and the size cannot give the change away.
        QVERIFY(file.open(QIODevice::ReadWrite));
        QByteArray edited = before;
        edited[0] = 'X';
        QCOMPARE(file.write(edited), edited.size());
        // Closing flushes the buffered bytes, so the change is on disk before OK is clicked.
        file.close();

        const auto click = [](const QString &button) -> WindowAnswerer::Answer {
            return [button](QDialog *window) { return qobject_cast<QMessageBox *>(window) && WindowAnswerer::clickButton(button)(window); };
        };
        QList<WindowAnswerer::Answer> answers;
        // Keeping the server version first asks about deleting the local one, so a yes comes
        // before the OK to the notice. Keeping the local version goes straight to the notice.
        if (!keepLocal) {
            answers << click(QStringLiteral("&Yes"));
        }
        // The last answer declines every window, which leaves the conflict dialog open for the
        // checks below.
        answers << click(QStringLiteral("&OK")) << [](QDialog *) { return false; };
        WindowAnswerer answerer(answers);
        ok(*dialog)->click();
        const QStringList texts = answerer.texts();

        QVERIFY(dialog->isVisible());
        QCOMPARE(contentOf(path(saved)), edited);
        QCOMPARE(QDir(_dir->path()).entryList(QDir::Files, QDir::Name), (QStringList{conflictName, QStringLiteral("report.txt")}));
        // Searches all texts, because the row that keeps the server version also has the deletion
        // question among them.
        QVERIFY2(texts.contains(QStringLiteral("%1 has changed since it was shown. Nothing was done; look at it again.").arg(saved)),
            qPrintable(texts.join(QLatin1Char('|'))));
    }

    void keepingBothOfANameWithoutConflictTagMovesNothing()
    {
        QVERIFY(Fixtures::writeFile(path(QStringLiteral("plain.txt")), "mine"));
        ConflictSolver solver;
        solver.setLocalVersionFilename(path(QStringLiteral("plain.txt")));
        solver.setRemoteVersionFilename(path(QStringLiteral("report.txt")));
        // "plain.txt" carries no conflict tag, so the solver refuses although a valid base file is
        // given.
        QVERIFY(!solver.resolve(ConflictSolver::KeepBothVersions));
        QCOMPARE(contentOf(path(QStringLiteral("plain.txt"))), QByteArray("mine"));
        // This path is relative, so it looks in the working directory, where a bare "_1" built
        // from an empty base name would land.
        QVERIFY(!QFile::exists(QStringLiteral("_1")));
    }
};

// Both classes with Q_OBJECT are defined in this source file, so their generated code has to be
// included below, after the definitions.
QTEST_MAIN(TestConflictDialog)
#include "tst_conflictdialog.moc"

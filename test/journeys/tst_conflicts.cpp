// A file changed on both sides becomes a conflict; the user settles it from
// the tray window, through the activity's "Resolve conflict" or the
// header's "Resolve conflicts", and each choice leaves the files it says:
// the local version, the server version, or both (the local one under a
// numbered name).

#include "journey.h"

#include "serveruser.h"

#include <QtCore/QDeadlineTimer>
#include <QtTest/QtTest>

using namespace Journeys;

namespace {

const QByteArray localEdit = "the local edit";
const QByteArray serverEdit = "the server's edit";

} // namespace

class TestConflicts : public QObject
{
    Q_OBJECT

    Journey _journey{QStringLiteral("conflicts")};

    // The local conflict copies of `name` ("a.txt" has "a (conflicted copy ...).txt").
    QStringList conflictCopies(const QString &name) const
    {
        const QString stem = QFileInfo(name).completeBaseName();
        return QDir(_journey.syncFolder()).entryList({stem + QStringLiteral(" (conflicted copy*")}, QDir::Files);
    }

    // The sync folder's run log, kept in the program's configuration
    // folder: the lines of the items that `name` names, split at "|".
    QList<QStringList> syncLogItemLines(const QString &name)
    {
        QList<QStringList> lines;
        QFile log(_journey.program().confDir() + QStringLiteral("/Tessarine_sync.log"));
        if (!log.open(QIODevice::ReadOnly)) {
            return lines;
        }
        for (const QByteArray &line : log.readAll().split('\n')) {
            const QStringList fields = QString::fromUtf8(line).split(QLatin1Char('|'));
            if (fields.size() > 3 && fields.at(2) == name) {
                lines.append(fields);
            }
        }
        return lines;
    }

    Path headerButton() const { return {Find::name(QStringLiteral("trayWindowMainItem")), Find::name(QStringLiteral("resolveConflictsButton"))}; }
    static Path conflictsDialog() { return {Find::name(QStringLiteral("resolveConflictsDialog"))}; }

    // Clicks the button until the dialog shows: a sync that starts meanwhile
    // looks at the conflict again and takes the offer away until it ends,
    // and the user clicks again.
    bool clickUntilShown(const Path &button, const Path &dialog)
    {
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (!_journey.click(button)) {
                return false;
            }
            if (_journey.waitShown(dialog, {}, 10000)) {
                return true;
            }
        }
        return false;
    }

    // The conflicts dialog from the tray window's header, once its header
    // line reads `header`.
    bool openConflictsDialog(const QString &header)
    {
        return clickUntilShown(headerButton(), conflictsDialog())
            && _journey.waitUntil(Path(conflictsDialog()) << Find::name(QStringLiteral("conflictsHeader")),
                [&header](const Seen &seen) { return seen.text() == header; }, {QStringLiteral("text")});
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (!_journey.missing().isEmpty()) {
            QSKIP(qPrintable(_journey.missing()));
        }
        QVERIFY(_journey.prepare());
        for (const char *name : {"local.txt", "server.txt", "both.txt"}) {
            _journey.alice()->files().writeFile(QString::fromLatin1(name), "the first version");
        }
        QVERIFY2(_journey.startInTrayWindow(), _journey.logTail().constData());
    }

    void cleanup()
    {
        const QStringList problems = _journey.qmlProblems();
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    }

    void eachChoiceLeavesItsFiles_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("fromActivity");
        QTest::addColumn<bool>("keepLocal");
        QTest::addColumn<bool>("keepServer");
        QTest::newRow("local version, from the activity") << QStringLiteral("local.txt") << true << true << false;
        QTest::newRow("server version, from the header") << QStringLiteral("server.txt") << false << false << true;
        QTest::newRow("both, from the header") << QStringLiteral("both.txt") << false << true << true;
    }

    void eachChoiceLeavesItsFiles()
    {
        QFETCH(QString, name);
        QFETCH(bool, fromActivity);
        QFETCH(bool, keepLocal);
        QFETCH(bool, keepServer);
        const QString step = QFileInfo(name).completeBaseName();

        // Both sides change the file before the program looks again: the
        // server answers from this process, so the sync the local change
        // starts sees the server's change as well.
        QVERIFY(_journey.waitGone(headerButton()));
        _journey.alice()->files().writeFile(name, serverEdit);
        {
            QFile file(_journey.syncFolder() + QLatin1Char('/') + name);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(file.write(localEdit), localEdit.size());
        }
        QTRY_COMPARE_WITH_TIMEOUT(conflictCopies(name).size(), 1, 30000);
        // The run that kept the local edit aside logged the download (its
        // instruction is the conflict's, 16).
        const auto conflictLogged = [&] {
            const QList<QStringList> lines = syncLogItemLines(name);
            return std::any_of(lines.cbegin(), lines.cend(), [](const QStringList &fields) { return fields.at(3) == QLatin1String("16"); });
        };
        QTRY_VERIFY_WITH_TIMEOUT(conflictLogged(), 30000);
        // The tray window closes when another window takes the focus.
        QVERIFY(_journey.openTrayWindow());
        const bool offered = _journey.waitShown(headerButton()).has_value();
        _journey.picture(step + QStringLiteral("-conflict"));
        QVERIFY(offered);

        if (fromActivity) {
            const Path dialog{Find::type(QStringLiteral("FHX::ConflictDialog"))};
            QVERIFY(clickUntilShown({Find::name(QStringLiteral("activityActionButton_Resolve conflict"))}, dialog));
            if (keepLocal) {
                QVERIFY(_journey.click(Path(dialog) << Find::name(QStringLiteral("localVersionRadio"))));
            }
            if (keepServer) {
                QVERIFY(_journey.click(Path(dialog) << Find::name(QStringLiteral("remoteVersionRadio"))));
            }
            _journey.picture(step + QStringLiteral("-chosen"));
            QVERIFY(_journey.click(Path(dialog) << Find::name(QStringLiteral("buttonBox")) << Find::type(QStringLiteral("QPushButton")).prop(QStringLiteral("default"), true)));
        } else {
            const Path dialog = conflictsDialog();
            QVERIFY(openConflictsDialog(QStringLiteral("1 file in conflict")));
            if (keepLocal) {
                QVERIFY(_journey.click(Path(dialog) << Find::name(QStringLiteral("localVersion")) << Find::name(QStringLiteral("selectVersion"))));
            }
            if (keepServer) {
                QVERIFY(_journey.click(Path(dialog) << Find::name(QStringLiteral("serverVersion")) << Find::name(QStringLiteral("selectVersion"))));
            }
            _journey.picture(step + QStringLiteral("-chosen"));
            QVERIFY(_journey.click(Path(dialog) << Find::name(QStringLiteral("resolveConflictsButton"))));
        }
        if (!keepLocal) {
            // Dropping the local version deletes a file: the user confirms.
            const Path box{Find::type(QStringLiteral("QMessageBox"))};
            QVERIFY(_journey.waitShown(box));
            _journey.picture(step + QStringLiteral("-confirm"));
            QVERIFY(_journey.click(Path(box) << Find::type(QStringLiteral("QAbstractButton")).text(QStringLiteral("Yes"))));
        }

        // The files the choice says, here and, once synced, on the server.
        const QByteArray kept = keepLocal && !keepServer ? localEdit : serverEdit;
        QTRY_COMPARE_WITH_TIMEOUT(conflictCopies(name), QStringList(), 30000);
        QCOMPARE(_journey.localFile(name), kept);
        const QString numbered = step + QStringLiteral("_1.txt");
        QCOMPARE(_journey.localFile(numbered), keepLocal && keepServer ? localEdit : QByteArray());
        QTRY_COMPARE_WITH_TIMEOUT(_journey.serverFile(name), kept, 30000);
        if (keepLocal && keepServer) {
            QTRY_COMPARE_WITH_TIMEOUT(_journey.serverFile(numbered), localEdit, 30000);
        }
        QVERIFY(_journey.waitGone(headerButton()));
        _journey.picture(step + QStringLiteral("-resolved"));
    }

    // Several conflicts at once: the dialog is as large as its rows need,
    // up to most of the screen, and scrolls beyond; no text of a row is cut
    // or lies over another part of it.
    void manyConflictsAllShowWhole_data()
    {
        QTest::addColumn<int>("count");
        QTest::newRow("two conflicts show at once") << 2;
        QTest::newRow("twelve conflicts scroll") << 12;
    }

    void manyConflictsAllShowWhole()
    {
        QFETCH(int, count);
        const QString step = QStringLiteral("many-%1").arg(count);
        QStringList names;
        for (int i = 0; i < count; ++i) {
            names.append(QStringLiteral("many %1 of %2.txt").arg(i + 1, 2, 10, QLatin1Char('0')).arg(count));
        }
        // A name wider than the row: it reads whole too, on more lines.
        if (count == 2) {
            names.last() = QStringLiteral("many 02 of 2, the minutes of the meeting on the northern region's quarterly figures and what follows from them.txt");
        }
        for (const QString &name : std::as_const(names)) {
            _journey.alice()->files().writeFile(name, "the first version");
        }
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(names.cbegin(), names.cend(), [this](const QString &name) { return !_journey.localFile(name).isNull(); }), 60000);
        QVERIFY(_journey.waitGone(headerButton()));
        for (const QString &name : std::as_const(names)) {
            _journey.alice()->files().writeFile(name, serverEdit);
            QFile file(_journey.syncFolder() + QLatin1Char('/') + name);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(file.write(localEdit), localEdit.size());
        }
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(names.cbegin(), names.cend(), [this](const QString &name) { return conflictCopies(name).size() == 1; }), 60000);

        QVERIFY(_journey.openTrayWindow());
        const Path dialog = conflictsDialog();
        QVERIFY(_journey.click(headerButton()));
        // A few rows fit: while the dialog opens and grows to them, no
        // scroll bar flashes over the list.
        const Path scrollBar = Path(dialog) << Find::name(QStringLiteral("conflictScrollBar"));
        bool barFlashed = false;
        for (QDeadlineTimer deadline(3000); count == 2 && !deadline.hasExpired(); QTest::qWait(10)) {
            const auto bar = _journey.probe().find(scrollBar, {QStringLiteral("policy")});
            const QJsonValue policy = bar ? bar->props.value(QStringLiteral("policy")) : QJsonValue();
            barFlashed = barFlashed || (bar && bar->shown && (policy.toInt() == 2 || policy.toString() == QLatin1String("AlwaysOn")));
        }
        QVERIFY2(!barFlashed, "a scroll bar showed while the dialog opened");
        QVERIFY(_journey.waitShown(dialog).has_value() || openConflictsDialog(QStringLiteral("%1 files in conflict").arg(count)));
        QVERIFY(_journey.waitUntil(Path(dialog) << Find::name(QStringLiteral("conflictsHeader")),
            [count](const Seen &seen) { return seen.text() == QStringLiteral("%1 files in conflict").arg(count); }, {QStringLiteral("text")}));
        _journey.picture(step + QStringLiteral("-dialog"));

        // Every row shown, whole, scrolling down with the wheel as needed.
        const Path rows = Path(dialog) << Find::name(QStringLiteral("conflictListView"));
        const auto list = _journey.waitShown(rows);
        QVERIFY(list);
        QStringList seenNames;
        for (int scrolls = 0; scrolls < 30 && seenNames.size() < count; ++scrolls) {
            QVERIFY(_journey.probe().settle());
            for (const QString &name : std::as_const(names)) {
                const Path row = Path(rows) << Find::name(QStringLiteral("conflictRow_") + name);
                const auto seen = _journey.probe().find(row, {QStringLiteral("height")});
                // Only rows the list shows entirely count as seen.
                if (seenNames.contains(name) || !seen || !seen->shown || seen->rect.height() < qFloor(seen->props.value(QStringLiteral("height")).toDouble())) {
                    continue;
                }
                for (const char *side : {"localVersion", "serverVersion"}) {
                    const QString problem = rowProblem(Path(row) << Find::name(QString::fromLatin1(side)));
                    QVERIFY2(problem.isEmpty(), qPrintable(name + QStringLiteral(": ") + problem));
                }
                // The name whole, and the folder it is in.
                const QString problem = textProblem(Path(row) << Find::name(QStringLiteral("conflictFileName")), name);
                QVERIFY2(problem.isEmpty(), qPrintable(problem));
                const QString folderProblem = textProblem(Path(row) << Find::name(QStringLiteral("conflictFolder")),
                    QStringLiteral("In ") + QDir::toNativeSeparators(_journey.syncFolder()));
                QVERIFY2(folderProblem.isEmpty(), qPrintable(folderProblem));
                seenNames.append(name);
            }
            if (seenNames.size() < count) {
                // Rows out of sight: a scroll bar says so, and the wheel
                // brings them.
                const auto bar = _journey.probe().find(Path(dialog) << Find::name(QStringLiteral("conflictScrollBar")), {QStringLiteral("policy")});
                const QJsonValue policy = bar ? bar->props.value(QStringLiteral("policy")) : QJsonValue();
                const bool alwaysOn = policy.toInt() == 2 || policy.toString() == QLatin1String("AlwaysOn");
                QVERIFY2(bar && bar->shown && alwaysOn, qPrintable(QStringLiteral("rows are out of sight and no scroll bar shows (%1)").arg(policy.toVariant().toString())));
                QVERIFY(UserInput::moveTo(list->centre()) && UserInput::scrollDown());
            }
        }
        _journey.picture(step + QStringLiteral("-scrolled"));
        seenNames.sort();
        QCOMPARE(seenNames, names);

        // Both versions of all of them, kept.
        QVERIFY(_journey.click(Path(dialog) << Find::name(QStringLiteral("allLocalVersions"))));
        QVERIFY(_journey.click(Path(dialog) << Find::name(QStringLiteral("allServerVersions"))));
        QVERIFY(_journey.click(Path(dialog) << Find::name(QStringLiteral("resolveConflictsButton"))));
        for (const QString &name : std::as_const(names)) {
            QTRY_COMPARE_WITH_TIMEOUT(conflictCopies(name), QStringList(), 30000);
        }
        QVERIFY(_journey.waitGone(headerButton()));
    }

private:
    // What is wrong with a text of a row: another text, or one cut.
    QString textProblem(const Path &label, const QString &expected)
    {
        const auto text = _journey.probe().find(label, {QStringLiteral("text"), QStringLiteral("truncated"), QStringLiteral("implicitHeight")});
        if (!text || !text->shown) {
            return QStringLiteral("\"%1\" is not shown").arg(expected);
        }
        if (text->text() != expected) {
            return QStringLiteral("\"%1\" shows in place of \"%2\"").arg(text->text(), expected);
        }
        if (text->props.value(QStringLiteral("truncated")).toBool()
            || text->rect.height() < qFloor(text->props.value(QStringLiteral("implicitHeight")).toDouble())) {
            return QStringLiteral("\"%1\" is cut").arg(expected);
        }
        return {};
    }

    // What is wrong with a version shown in a row: a text cut, or lying over
    // the check box.
    QString rowProblem(const Path &version)
    {
        const auto box = _journey.probe().find(Path(version) << Find::name(QStringLiteral("selectVersion")));
        if (!box || !box->shown) {
            return QStringLiteral("no check box");
        }
        for (const char *label : {"versionLabel", "dateLabel", "fileSizeLabel"}) {
            const auto text = _journey.probe().find(Path(version) << Find::name(QString::fromLatin1(label)),
                {QStringLiteral("text"), QStringLiteral("implicitWidth"), QStringLiteral("implicitHeight"), QStringLiteral("truncated")});
            if (!text || !text->shown) {
                return QStringLiteral("%1 is not shown").arg(QString::fromLatin1(label));
            }
            const QString what = QStringLiteral("%1 \"%2\"").arg(QString::fromLatin1(label), text->text());
            if (text->rect.intersects(box->rect)) {
                return what + QStringLiteral(" lies over the check box");
            }
            if (text->props.value(QStringLiteral("truncated")).toBool() || text->rect.width() < qFloor(text->props.value(QStringLiteral("implicitWidth")).toDouble())
                || text->rect.height() < qFloor(text->props.value(QStringLiteral("implicitHeight")).toDouble())) {
                return what + QStringLiteral(" is cut");
            }
        }
        return {};
    }
};

JOURNEY_MAIN(TestConflicts)
#include "tst_conflicts.moc"

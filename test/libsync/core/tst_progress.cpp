/*
 * Checks the user-visible texts and status checks of the Progress functions against tables of
 * expected values. One table pairs an instruction, a direction and an item type with an action
 * text and a result text; another pairs a status with two flags. For each row, Qt Test runs the
 * matching test, which builds its input from the row and compares the answers. A separate test
 * installs a translator that marks what it is given, to tell translated text from inserted text.
 */
#include "core/progress.h"

#include <QtCore/QTranslator>
#include <QtTest/QtTest>

using namespace FHX;

namespace {

// Marks every text it translates with its context, so a test sees which
// texts go through the translator and under which context.
class MarkingTranslator : public QTranslator
{
public:
    // The two-argument arg() fills both places in one pass, so a place marker inside the source
    // text survives for the caller to fill. A source text "Moving" in context "progress" comes
    // back as "[progress] Moving".
    QString translate(const char *context, const char *sourceText, const char *, int) const override
    {
        return QStringLiteral("[%1] %2").arg(QString::fromLatin1(context), QString::fromUtf8(sourceText));
    }
    // The base class reports empty until a translation is loaded, and installTranslator() returns
    // false for an empty translator, so without this override the test's QVERIFY on it would fail.
    bool isEmpty() const override { return false; }
};

} // namespace

class TestProgress : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test pairs this with texts() through the _data suffix. Values in a row must follow the
    // order and exact types of the columns, which is why the enums are cast to int here and cast
    // back in texts().
    void texts_data()
    {
        QTest::addColumn<int>("instruction");
        QTest::addColumn<int>("direction");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("result");

        const int up = SyncFileItem::Up;
        const int down = SyncFileItem::Down;
        const int none = SyncFileItem::None;
        const int file = ItemTypeFile;

        QTest::newRow("a deletion") << int(REZIR_INSTRUCTION_REMOVE) << up << file << "Deleting" << "Deleted";
        QTest::newRow("a move names its target") << int(REZIR_INSTRUCTION_RENAME) << up << file << "Moving" << "Moved to b/target.txt";
        QTest::newRow("a rename still being evaluated is a move") << int(REZIR_INSTRUCTION_EVAL_RENAME) << down << file << "Moving" << "Moved to b/target.txt";
        QTest::newRow("a new file going up") << int(REZIR_INSTRUCTION_NEW) << up << file << "Uploading" << "Uploaded";
        QTest::newRow("a new file coming down") << int(REZIR_INSTRUCTION_NEW) << down << file << "Downloading" << "Downloaded";
        // Only Up counts as an upload for this instruction: None gives the same pair of texts as
        // Down.
        QTest::newRow("a change without direction reads as a download") << int(REZIR_INSTRUCTION_SYNC) << none << file << "Downloading" << "Downloaded";
        QTest::newRow("a type change going up") << int(REZIR_INSTRUCTION_TYPE_CHANGE) << up << file << "Uploading" << "Uploaded";
        QTest::newRow("a new placeholder")
            << int(REZIR_INSTRUCTION_NEW) << down << int(ItemTypeVirtualFile) << "Downloading" << "Virtual file created";
        // For virtual file types coming down, the type alters the result text while the action
        // stays "Downloading".
        QTest::newRow("a dehydration")
            << int(REZIR_INSTRUCTION_SYNC) << down << int(ItemTypeVirtualFileDehydration) << "Downloading" << "Replaced by virtual file";
        QTest::newRow("a hydration is a download")
            << int(REZIR_INSTRUCTION_SYNC) << down << int(ItemTypeVirtualFileDownload) << "Downloading" << "Downloaded";
        // Direction outweighs type here: the same type and instruction coming down give "Virtual
        // file created".
        QTest::newRow("an uploaded placeholder is an upload")
            << int(REZIR_INSTRUCTION_NEW) << up << int(ItemTypeVirtualFile) << "Uploading" << "Uploaded";
        QTest::newRow("a conflict") << int(REZIR_INSTRUCTION_CONFLICT) << down << file << "Downloading"
                                    << "Server version downloaded, copied changed local file into conflict file";
        QTest::newRow("a case-clash conflict") << int(REZIR_INSTRUCTION_CASE_CLASH_CONFLICT) << down << file << "Downloading"
                                               << "Server version downloaded, copied changed local file into case conflict conflict file";
        // The action follows the direction, but the result does not: it is the same text as for a
        // conflict coming down.
        QTest::newRow("a conflict going up") << int(REZIR_INSTRUCTION_CONFLICT) << up << file << "Uploading"
                                             << "Server version downloaded, copied changed local file into conflict file";
        QTest::newRow("an ignored file") << int(REZIR_INSTRUCTION_IGNORE) << none << file << "Ignoring" << "Ignored";
        QTest::newRow("a file that cannot be read") << int(REZIR_INSTRUCTION_STAT_ERROR) << none << file << "Error" << "Filesystem access error";
        QTest::newRow("an error") << int(REZIR_INSTRUCTION_ERROR) << none << file << "Error" << "Error";
        QTest::newRow("a metadata update") << int(REZIR_INSTRUCTION_UPDATE_METADATA) << down << file
                                           << "Updating local metadata" << "Updated local metadata";
        QTest::newRow("a virtual-file metadata update") << int(REZIR_INSTRUCTION_UPDATE_VFS_METADATA) << down << file
                                                        << "Updating local virtual files metadata" << "Updated local virtual files metadata";
        QTest::newRow("an encryption metadata update") << int(REZIR_INSTRUCTION_UPDATE_ENCRYPTION_METADATA) << up << file
                                                       << "Updating end-to-end encryption metadata" << "Updated end-to-end encryption metadata";
        // A plain evaluation has no action text, unlike the rename evaluation above, which already
        // reads as a move.
        QTest::newRow("an item still being evaluated has no action") << int(REZIR_INSTRUCTION_EVAL) << none << file << "" << "Unknown";
        QTest::newRow("nothing to do has no action") << int(REZIR_INSTRUCTION_NONE) << none << file << "" << "Unknown";
        // Instructions must match as whole values. Testing single bits would report this one as a
        // deletion or an upload.
        QTest::newRow("combined instructions are unknown")
            << int(REZIR_INSTRUCTION_NEW | REZIR_INSTRUCTION_REMOVE) << up << file << "" << "Unknown";
    }

    void texts()
    {
        QFETCH(int, instruction);
        QFETCH(int, direction);
        QFETCH(int, type);

        SyncFileItem item;
        item._file = QStringLiteral("a/source.txt");
        // Set for every row, so the rows that are not moves also prove that the target stays out
        // of their result.
        item._renameTarget = QStringLiteral("b/target.txt");
        item._instruction = static_cast<SyncInstructions>(instruction);
        item._direction = static_cast<SyncFileItem::Direction>(direction);
        item._type = static_cast<ItemType>(type);

        // QTEST compares with the named column of the current row and leaves the function on a
        // mismatch, so a wrong action hides the result check for that row.
        QTEST(Progress::asActionString(item), "action");
        QTEST(Progress::asResultString(item), "result");
    }

    void textsGoThroughTheTranslator()
    {
        MarkingTranslator translator;
        // From here until removal, translated texts in the whole application carry the mark. If a
        // comparison fails and returns early, the QTranslator destructor still uninstalls it.
        QVERIFY(QCoreApplication::installTranslator(&translator));

        SyncFileItem item;
        // The marker in the name catches a second arg() call after the target is inserted, which
        // would replace that %1.
        item._renameTarget = QStringLiteral("b/%1 target");
        item._instruction = REZIR_INSTRUCTION_RENAME;
        // The target is put into the translated text, never translated itself.
        QCOMPARE(Progress::asResultString(item), QStringLiteral("[progress] Moved to b/%1 target"));
        QCOMPARE(Progress::asActionString(item), QStringLiteral("[progress] Moving"));

        item._instruction = REZIR_INSTRUCTION_EVAL;
        // A missing action must bypass the translator: an empty source text sent through it would
        // return as "[progress] " and fail here.
        QCOMPARE(Progress::asActionString(item), QString());
        QCOMPARE(Progress::asResultString(item), QStringLiteral("[progress] Unknown"));

        QVERIFY(QCoreApplication::removeTranslator(&translator));
    }

    void statusKinds_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("warning");
        QTest::addColumn<bool>("ignored");

        QTest::newRow("no status is no warning") << int(SyncFileItem::NoStatus) << false << false;
        QTest::newRow("success is no warning") << int(SyncFileItem::Success) << false << false;
        QTest::newRow("a fatal error") << int(SyncFileItem::FatalError) << true << false;
        QTest::newRow("a normal error") << int(SyncFileItem::NormalError) << true << false;
        QTest::newRow("a soft error") << int(SyncFileItem::SoftError) << true << false;
        QTest::newRow("a conflict") << int(SyncFileItem::Conflict) << true << false;
        // The two flags are not exclusive, so code that handles ignored items separately must test
        // for them before the wider warning check.
        QTest::newRow("an ignored file is both") << int(SyncFileItem::FileIgnored) << true << true;
        QTest::newRow("a locked file") << int(SyncFileItem::FileLocked) << true << false;
        QTest::newRow("a restoration") << int(SyncFileItem::Restoration) << true << false;
        QTest::newRow("an invalid name") << int(SyncFileItem::FileNameInvalid) << true << false;
        QTest::newRow("a name invalid on the server") << int(SyncFileItem::FileNameInvalidOnServer) << true << false;
        QTest::newRow("a name clash") << int(SyncFileItem::FileNameClash) << true << false;
        QTest::newRow("a detail error") << int(SyncFileItem::DetailError) << true << false;
        QTest::newRow("a blacklisted item") << int(SyncFileItem::BlacklistedError) << true << false;
    }

    void statusKinds()
    {
        QFETCH(int, status);
        QTEST(Progress::isWarningKind(static_cast<SyncFileItem::Status>(status)), "warning");
        QTEST(Progress::isIgnoredKind(static_cast<SyncFileItem::Status>(status)), "ignored");
    }
};

// Creates a QCoreApplication, which installTranslator() needs, without requiring a display. The
// moc include below is needed because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestProgress)
#include "tst_progress.moc"

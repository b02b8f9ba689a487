/*
 * Runs a folder-listing job, its XML parser and its property conversion, and compares what they
 * report with known server content or hand-written bodies. Network tests queue a fault on a shared
 * emulated server or start a scripted one, run a job until it deletes itself, and judge what its
 * signals left in a Listing. The parser tests skip the network and feed bytes straight in; the
 * conversion tests start from a finished property map. The emulated server, its files and its
 * account are set up once, so a test that alters them has to put them back. Values that the job
 * itself holds are read inside its signals, because the object is gone afterwards.
 */
#include "account/lscoljob.h"

#include "accountfixture.h"
#include "logcapture.h"
#include "common/protocolconstants.h"
#include "jobfixture.h"
#include "peakmemory.h"
#include "scriptedhttpserver.h"
#include "threadedscriptedhttpserver.h"

#include "creds/dummycredentials.h"

#include <QtTest/QtTest>

#include <zlib.h>

using namespace FHX;
using namespace AccountFixture;
using FHX::Emulator::Fault;
using FHX::Emulator::ServerEmulator;

// Test data columns are stored by meta type, so a Fault can be a column, as in
// lengthsOfAListingThatCannotHold_data(), only with this declaration. It has to stand outside any
// namespace and before the first use.
Q_DECLARE_METATYPE(FHX::Emulator::Fault)

namespace {

// Prefixes for property names handed to setProperties(): a name outside the DAV: namespace is
// written as its namespace, a colon and the local name, while a bare name such as "getetag" is
// taken as DAV:. The map of a listed entry drops the namespace again and keeps the local name
// alone.
const QByteArray fh = QByteArray(fhNamespace) + ':';
const QByteArray sv = QByteArray(svNamespace) + ':';
using PropertyMap = QMap<QString, QString>;
// Without a slash at the end, because entries are reported that way even when they are folders.
// The list of subfolders keeps the slash, so expectations for it append one.
const QString davRoot = QStringLiteral("/remote.php/dav/files/alice");

// Everything a listing reported, gathered from its signals.
struct Listing
{
    // Runs parallel to properties: index i of both belongs to the same entry, in the order in
    // which the entries arrived. Both are appended to in one slot, which keeps them in step.
    QStringList names;
    QList<QMap<QString, QString>> properties;
    QStringList subfolders;
    // Keyed by the decoded path as the href writes it, so a folder is found under "/Photos/Sub/"
    // with its slash and a file under its plain path. This differs from names, which has no slash
    // for either.
    QHash<QString, ExtraFolderInfo> folderInfos;
    // Counts rather than flags, so that an end signalled twice, or both ways, fails a comparison
    // with 1 or 0.
    int succeeded = 0;
    int failed = 0;
    // Stays 0 both when no failure was reported and when the failure came without an HTTP answer,
    // such as a dropped connection; failed tells the two apart.
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;

    // Gives the properties of the first entry of that name. For an unknown name indexOf() is -1
    // and value() returns an empty map, which looks like an entry without properties; a test that
    // expects an empty map has to check names as well.
    QMap<QString, QString> of(const QString &name) const { return properties.value(names.indexOf(name)); }
};

// Collects the signals of a parser or a job.
template <typename Source>
void collect(Source *source, Listing *listing)
{
    // Works for both the parser and the job because they share these signal names and signatures.
    // The source is the context object, so the connections end with it, but the listing is held by
    // plain pointer and must live as long as the source can still emit.
    QObject::connect(source, &Source::directoryListingIterated, source,
        [listing](const QString &name, const QMap<QString, QString> &properties) {
            listing->names.append(name);
            listing->properties.append(properties);
        });
    // Assigned, not appended: the signal carries the complete list. A listing that fails before it
    // is emitted leaves subfolders empty, which failures() relies on.
    QObject::connect(source, &Source::directoryListingSubfolders, source,
        [listing](const QStringList &items) { listing->subfolders = items; });
    QObject::connect(source, &Source::finishedWithoutError, source, [listing] { ++listing->succeeded; });
}

// Connects first and then runs the job to its end, so callers set properties and time-out
// beforehand and do not start the job themselves. The job deletes itself when it is done; a caller
// must not use the pointer afterwards and takes what it needs from the returned listing or from a
// slot of its own.
Listing runJob(LsColJob *job)
{
    Listing listing;
    collect(job, &listing);
    // The table is a member of the job, so it is copied while the job still exists. The subfolder
    // signal is the moment for it; a listing that ends without that signal has an empty table
    // here.
    QObject::connect(job, &LsColJob::directoryListingSubfolders, job, [&listing, job] { listing.folderInfos = job->folderInfos; });
    QObject::connect(job, &LsColJob::finishedWithError, job, [&listing](QNetworkReply *reply) {
        ++listing.failed;
        // An absent attribute converts to 0, which is how a failure without any HTTP answer shows
        // up in the rows that expect a status of 0.
        listing.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        listing.error = reply->error();
    });
    if (!JobFixture::runUntilGone(job)) {
        qWarning() << "the listing did not end";
    }
    return listing;
}

// Parses a body held in memory, with no job or network. The parser emits its signals from within
// parse(), and the slots run directly in the same thread, so the listing is full when the call
// returns. The verdict goes to `ok`, apart from the listing, because entries that came before an
// error are still reported.
Listing parse(const QByteArray &body, const QString &expectedPath, bool *ok)
{
    Listing listing;
    LsColXMLParser parser;
    collect(&parser, &listing);
    *ok = parser.parse(body, &listing.folderInfos, expectedPath);
    return listing;
}

// Declares the prefixes d and fh but not sv. A body that uses an sv element has to declare that
// prefix on the element itself, as the ones below do.
QByteArray multistatus(const QByteArray &responses)
{
    return "<?xml version=\"1.0\"?>\n<d:multistatus xmlns:d=\"DAV:\" xmlns:fh=\"http://fernhold.org/ns\">" + responses
        + "</d:multistatus>";
}

// Builds an entry with a single property block. Both href and props are inserted as they are, so
// the caller writes them percent-encoded and XML-escaped already, for instance "/dav/my%20folder/"
// or "&quot;e1&quot;". A status other than 200 makes the entry one whose only block failed.
QByteArray response(const QByteArray &href, const QByteArray &props, const QByteArray &status = "HTTP/1.1 200 OK")
{
    return "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop>" + props + "</d:prop><d:status>" + status
        + "</d:status></d:propstat></d:response>";
}

// A file entry as a server writes it for a folder listing: about a kilobyte,
// a successful block and one of the properties it does not have.
QByteArray realisticEntry(const QByteArray &href)
{
    return "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop><d:resourcetype/>"
           "<d:getlastmodified>Tue, 14 Nov 2023 22:13:20 GMT</d:getlastmodified><d:getcontentlength>2457600</d:getcontentlength>"
           "<d:getetag>\"6553f1a0c1e2d\"</d:getetag><fh:id>00012345ocabcdef1234</fh:id><fh:fileid>12345</fh:fileid>"
           "<fh:downloadURL></fh:downloadURL><fh:dDC></fh:dDC><fh:permissions>RGDNVW</fh:permissions>"
           "<fh:checksums><fh:checksum>SHA1:aaf4c61ddcc5e8a2dabede0f3b482cd9aea9434d MD5:5d41402abc4b2a76b9719d911017c592"
           "</fh:checksum></fh:checksums><sv:is-encrypted xmlns:sv=\"http://stratovel.org/ns\">0</sv:is-encrypted>"
           "<fh:share-types/><sv:is-mount-root xmlns:sv=\"http://stratovel.org/ns\">false</sv:is-mount-root></d:prop>"
           "<d:status>HTTP/1.1 200 OK</d:status></d:propstat><d:propstat><d:prop><d:quota-available-bytes/>"
           "<d:quota-used-bytes/><fh:size/><sv:metadata-files-live-photo xmlns:sv=\"http://stratovel.org/ns\"/>"
           "<sv:share-attributes xmlns:sv=\"http://stratovel.org/ns\"/><sv:lock xmlns:sv=\"http://stratovel.org/ns\"/></d:prop>"
           "<d:status>HTTP/1.1 404 Not Found</d:status></d:propstat></d:response>";
}

// Pieces of gzip that unpack to `prefix`, then `blocks` MiB of blanks: the
// stream's head, one flushed block of a MiB that repeats as it is, and
// nothing after it (a bomb never gets to its end).
struct GzipBomb
{
    // Sent once, before any block: it holds the gzip header and the compressed prefix.
    QByteArray head;
    // Can follow the head any number of times, since it refers to nothing that was sent before it.
    // Empty when no usable block could be made.
    QByteArray block;
};

// Compresses the prefix and a MiB of blanks as separate pieces of one stream, so that an endless
// answer needs only these few bytes in memory. On failure it returns a bomb with an empty block,
// which the caller has to check before use. The stream is never finished, so the pieces hold no
// gzip trailer.
GzipBomb gzipBomb(const QByteArray &prefix)
{
    GzipBomb bomb;
    z_stream stream{};
    // Adding 16 to the window bits asks zlib for a gzip wrapper instead of its own, to match the
    // header "Content-Encoding: gzip"; 15 is the largest window. The zeroed stream above makes
    // zlib use its default allocators.
    if (deflateInit2(&stream, 9, Z_DEFLATED, 16 + 15, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
        return bomb;
    }
    const auto deflatePiece = [&stream](const QByteArray &input) {
        // Sized for the whole input plus some bytes for the flush, so that one call to deflate()
        // is enough and no loop is needed.
        QByteArray output(int(deflateBound(&stream, uLong(input.size())) + 64), Qt::Uninitialized);
        stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(input.constData()));
        stream.avail_in = uInt(input.size());
        stream.next_out = reinterpret_cast<Bytef *>(output.data());
        stream.avail_out = uInt(output.size());
        // A full flush writes out all pending input up to a byte boundary and resets the
        // compressor's history. Without the reset, a later block could point back into an earlier
        // one and could not be repeated on its own; without the byte boundary, the pieces could
        // not be joined.
        deflate(&stream, Z_FULL_FLUSH);
        // avail_out is now the room left over, so the difference is what was written.
        output.truncate(output.size() - qsizetype(stream.avail_out));
        return output;
    };
    const QByteArray blanks(1024 * 1024, ' ');
    bomb.head = deflatePiece(prefix);
    // The order matters: the prefix goes through the stream first, so the gzip header ends up in
    // the head and not in the block that is repeated.
    bomb.block = deflatePiece(blanks);
    // After a full flush the compressor starts afresh: the same input gives
    // the same bytes, so one block stands for every other.
    if (deflatePiece(blanks) != bomb.block) {
        // The empty block is the signal for failure; largeAnswersAreReadInBoundedMemory_data()
        // verifies that it is not empty before it builds a row from it.
        bomb.block.clear();
    }
    deflateEnd(&stream);
    return bomb;
}

// Pieces of a listing of the folder Big and `entries` files, each with
// `perEntry` empty properties whose names no other property has.
std::function<QByteArray()> listingOfDistinctNames(qint64 entries, int perEntry)
{
    // The position lives behind a shared pointer because the lambda is not mutable and a
    // std::function may be copied: all copies then go on from the same place. It starts at -1 for
    // the opening piece, runs from 0 to entries - 1 for the files, and at `entries` gives the
    // closing tag. Later calls return an empty piece.
    auto next = std::make_shared<qint64>(-1);
    return [=]() -> QByteArray {
        qint64 &entry = *next;
        QByteArray piece;
        if (entry < 0) {
            piece = "<?xml version=\"1.0\"?>\n<d:multistatus xmlns:d=\"DAV:\" xmlns:fh=\"http://fernhold.org/ns\">"
                + response("/remote.php/dav/files/alice/Big/", "<d:resourcetype><d:collection/></d:resourcetype>");
        } else if (entry < entries) {
            QByteArray properties;
            for (int i = 0; i < perEntry; ++i) {
                // The running number entry * perEntry + i never repeats, because i stays below
                // perEntry. With 1000 properties each, the last one of entry 8 is number 8999,
                // which is 6xz in base 36, so the element is fh:p6xz.
                properties += "<fh:p" + QByteArray::number(entry * perEntry + i, 36) + "/>";
            }
            piece = response("/remote.php/dav/files/alice/Big/f" + QByteArray::number(entry), properties);
        } else if (entry == entries) {
            piece = "</d:multistatus>";
        }
        ++entry;
        return piece;
    };
}

} // namespace

// The slots share one server, one account and one file tree, and Qt Test runs them in the order of
// their declaration. Each slot therefore has to leave the tree, the options and the queued faults
// as it found them; only the request log is cleared for it. Tests with bodies the emulator does
// not produce by itself start a server and an account of their own.
class TestLsColJob : public QObject
{
    Q_OBJECT

private:
    ServerEmulator *_server = nullptr;
    QUrl _url;
    AccountPtr _account;

    // Finds a node in alice's tree by a path relative to her root. The pointer leads to the
    // server's own node: what a test writes through it shows in the next listing, and stays there
    // for later tests unless it is undone.
    Emulator::FileNode *node(const QString &path) const { return _server->user(QStringLiteral("alice"))->files().find(path); }

private Q_SLOTS:
    void initTestCase()
    {
        // Fixes the default locale, so that nothing formatted or parsed by locale depends on the
        // machine the test runs on.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        _server = ServerFixture::startAliceServer(this, &_url);
        QVERIFY(_server);
        auto &files = _server->user(QStringLiteral("alice"))->files();
        // The contents are chosen for their lengths, which listsAFolderIntoRecords() expects:
        // "hello" is 5 bytes, "with a blank" 12 and "below" 5, the last also being the size of the
        // folder Sub. The checksum is the real SHA-1 of "hello". The blank in "b c.txt" makes its
        // href need percent-encoding.
        files.writeFile(QStringLiteral("Photos/a.txt"), "hello", 1700000000, "SHA1:aaf4c61ddcc5e8a2dabede0f3b482cd9aea9434d");
        files.writeFile(QStringLiteral("Photos/b c.txt"), "with a blank", 1700000100);
        files.writeFile(QStringLiteral("Photos/Sub/x.txt"), "below", 1700000200);
        files.mkdir(QStringLiteral("Empty"));
        _account = makeAccount(*_server, _url, QStringLiteral("alice"), QStringLiteral("secret"));
        // The locking capability matters to the tests that use defaultProperties(): without it the
        // lock properties are not asked for, and lockedFilesComeWithTheirLock() would find none.
        setUpAccount(_account, {.serverVersion = QStringLiteral("30.0.5"),
            .capabilities = QVariantMap{{QStringLiteral("files"), QVariantMap{{QStringLiteral("locking"), QStringLiteral("1.0")}}}}});
    }

    // Qt Test calls this before each test function and each data row, so a test can compare the
    // number of requests exactly and look at the first one without filtering out those of its
    // predecessors.
    void init() { _server->state().clearRequests(); }

    void requestBodyAndHeaders()
    {
        auto *job = new LsColJob(_account, QStringLiteral("Photos"));
        // One property from each of the three namespaces, because each is written differently:
        // DAV: and fh use prefixes declared on the root element, while sv gets its namespace on
        // the element itself.
        job->setProperties({"getetag", fh + "size", sv + "lock"});
        const Listing listing = runJob(job);
        QCOMPARE(listing.succeeded, 1);

        const auto sent = requestsTo(*_server, QStringLiteral("/Photos"));
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().method, QByteArray("PROPFIND"));
        // Depth 1 asks for the folder and its direct children; with 0 the children would be
        // missing, and with infinity the whole tree below would come.
        QCOMPARE(sent.first().header("Depth"), QByteArray("1"));
        // Compared byte for byte, blanks and line ends included. The properties appear in the
        // order in which they were set.
        QCOMPARE(sent.first().body,
            QByteArray("<?xml version=\"1.0\" ?>\n"
                       "<d:propfind xmlns:d=\"DAV:\" xmlns:fh=\"http://fernhold.org/ns\">\n"
                       "  <d:prop>\n"
                       "    <d:getetag />\n"
                       "    <fh:size />\n"
                       "    <lock xmlns=\"http://stratovel.org/ns\" />\n"
                       "  </d:prop>\n"
                       "</d:propfind>\n"));
    }

    // A job without properties logs a warning but sends its request all the same, with an empty
    // prop element. Whether that listing then succeeds is deliberately not compared.
    void emptyPropertyListStillAsks()
    {
        // Created before the job runs, since only what is logged during its lifetime can be
        // matched.
        Fixtures::LogCapture log;
        auto *job = new LsColJob(_account, QStringLiteral("Photos"));
        const Listing listing = runJob(job);
        QCOMPARE(log.matching(QStringLiteral("Propfind with no properties!")).size(), 1);
        const auto sent = requestsTo(*_server, QStringLiteral("/Photos"));
        QCOMPARE(sent.size(), 1);
        QVERIFY(sent.first().body.contains("  <d:prop>\n  </d:prop>\n"));
        Q_UNUSED(listing)
    }

    // Follows an ordinary listing through all its results: the entries in order, the subfolders,
    // the conversion of a file and of a folder into a RemoteInfo, and the table of numeric ids and
    // sizes. The expected etags, ids and permissions are read from the server's nodes, because the
    // server makes them up itself.
    void listsAFolderIntoRecords()
    {
        auto *job = new LsColJob(_account, QStringLiteral("Photos"));
        job->setProperties(LsColJob::defaultProperties(LsColJob::ChildFolder, _account));
        const Listing listing = runJob(job);

        QCOMPARE(listing.failed, 0);
        QCOMPARE(listing.succeeded, 1);
        // The folder itself first, then its children.
        QCOMPARE(listing.names,
            QStringList({davRoot + QStringLiteral("/Photos"), davRoot + QStringLiteral("/Photos/Sub"), davRoot + QStringLiteral("/Photos/a.txt"),
                davRoot + QStringLiteral("/Photos/b c.txt")}));
        // The listed folder counts as one of its own subfolders and comes first. Unlike the names
        // above, these keep their trailing slash.
        QCOMPARE(listing.subfolders, QStringList({davRoot + QStringLiteral("/Photos/"), davRoot + QStringLiteral("/Photos/Sub/")}));

        RemoteInfo file;
        LsColJob::propertyMapToRemoteInfo(listing.of(davRoot + QStringLiteral("/Photos/a.txt")),
            RemotePermissions::MountedPermissionAlgorithm::DeriveMountedSub, file);
        const auto *a = node(QStringLiteral("Photos/a.txt"));
        QCOMPARE(file.isDirectory, false);
        QCOMPARE(file.etag, a->etag);
        // The long id goes into the RemoteInfo, while the table checked further down holds the
        // short numeric one. The two come from different properties, id and fileid, and must not
        // be mixed up.
        QCOMPARE(file.fileId, _server->state().longFileId(a->fileId).toUtf8());
        QCOMPARE(file.size, 5);
        QCOMPARE(file.modtime, 1700000000);
        QCOMPARE(file.checksumHeader, QByteArray("SHA1:aaf4c61ddcc5e8a2dabede0f3b482cd9aea9434d"));
        // The expectation goes through the same conversion with the same algorithm and an empty
        // property map, so it holds for an entry that is neither shared nor a mount root.
        QCOMPARE(file.remotePerm.toString(), RemotePermissions::fromServerString(a->permissions,
            RemotePermissions::MountedPermissionAlgorithm::DeriveMountedSub, QMap<QString, QString>()).toString());
        QCOMPARE(file.locked, SyncFileItemEnums::LockStatus::UnlockedItem);

        RemoteInfo folder;
        LsColJob::propertyMapToRemoteInfo(listing.of(davRoot + QStringLiteral("/Photos/Sub")),
            RemotePermissions::MountedPermissionAlgorithm::DeriveMountedSub, folder);
        QCOMPARE(folder.isDirectory, true);
        // Sub holds only x.txt with its 5 bytes, so the size of the folder and its used quota are
        // both 5.
        QCOMPARE(folder.folderSize, 5);
        QCOMPARE(folder.folderQuota.bytesUsed, 5);

        // The entry table has every entry's numeric id and size, by href.
        const ExtraFolderInfo info = listing.folderInfos.value(davRoot + QStringLiteral("/Photos/b c.txt"));
        QCOMPARE(info.fileId, QByteArray::number(node(QStringLiteral("Photos/b c.txt"))->fileId));
        QCOMPARE(info.size, 12);
        QCOMPARE(listing.folderInfos.value(davRoot + QStringLiteral("/Photos/Sub/")).size, 5);
    }

    void lockedFilesComeWithTheirLock()
    {
        // Writes the lock straight into the server's node, so no lock request is needed. Each
        // field has a value of its own, so that a mix-up between owner, display name and token
        // would show.
        auto *a = node(QStringLiteral("Photos/a.txt"));
        a->lock.locked = true;
        a->lock.owner = QStringLiteral("bob");
        a->lock.ownerDisplayName = QStringLiteral("Bob Builder");
        a->lock.ownerType = Emulator::LockInfo::UserLock;
        a->lock.time = _server->state().now();
        a->lock.timeout = 1800;
        a->lock.token = QStringLiteral("token-1");
        // QCOMPARE leaves the function when it fails, so the unlocking is tied to the scope and
        // not to the last line. Otherwise later listings of Photos would still report the lock.
        auto unlock = qScopeGuard([a] { a->lock = Emulator::LockInfo(); });

        auto *job = new LsColJob(_account, QStringLiteral("Photos"));
        job->setProperties(LsColJob::defaultProperties(LsColJob::ChildFolder, _account));
        const Listing listing = runJob(job);
        RemoteInfo file;
        LsColJob::propertyMapToRemoteInfo(listing.of(davRoot + QStringLiteral("/Photos/a.txt")),
            RemotePermissions::MountedPermissionAlgorithm::DeriveMountedSub, file);
        QCOMPARE(file.locked, SyncFileItemEnums::LockStatus::LockedItem);
        QCOMPARE(file.lockOwnerId, QStringLiteral("bob"));
        QCOMPARE(file.lockOwnerDisplayName, QStringLiteral("Bob Builder"));
        QCOMPARE(file.lockOwnerType, SyncFileItemEnums::LockOwnerType::UserLock);
        QCOMPARE(file.lockTimeout, 1800);
        QCOMPARE(file.lockToken, QStringLiteral("token-1"));
    }

    // A status of 0 queues no answer, so the emulator replies by itself unless `dropped` is set.
    // `reported` is the status the listener must see, and `entries` the number of entries that
    // were reported before the failure. An empty `logged` asks nothing of the log.
    void failures_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<bool>("dropped");
        QTest::addColumn<int>("reported");
        QTest::addColumn<int>("entries");
        QTest::addColumn<QString>("logged");

        const QByteArray xml = "application/xml; charset=utf-8";
        const QByteArray valid = multistatus(response("/remote.php/dav/files/alice/Photos/", "<d:getetag>x</d:getetag>"));
        // This row and the three after it vary the header, the body or the status of an answer
        // that would otherwise be a listing. The charset is compared literally, so "UTF-8" is
        // refused where "utf-8" passes, and the status must be 207 even when the body is a valid
        // listing.
        QTest::newRow("a content type without charset fails") << "Photos" << 207 << valid << QByteArray("application/xml") << false << 207 << 0 << QString();
        QTest::newRow("a charset in capitals fails") << "Photos" << 207 << valid << QByteArray("application/xml; charset=UTF-8") << false << 207 << 0 << QString();
        QTest::newRow("an HTML page fails") << "Photos" << 207 << QByteArray("<html></html>") << QByteArray("text/html; charset=utf-8") << false << 207 << 0 << QString();
        QTest::newRow("a status other than 207 fails") << "Photos" << 200 << valid << xml << false << 200 << 0 << QString();
        QTest::newRow("a refused listing fails") << "Photos" << 403 << QByteArray() << QByteArray() << false << 403 << 0 << QString();
        // No fault is queued here: the folder does not exist in the emulator, which answers 404 on
        // its own. The status of 0 in the row and the 404 reported are therefore no contradiction.
        QTest::newRow("a missing folder fails") << "Nowhere" << 0 << QByteArray() << QByteArray() << false << 404 << 0 << QString();
        QTest::newRow("a locked folder fails") << "Photos" << 423 << QByteArray() << QByteArray() << false << 423 << 0 << QString();
        QTest::newRow("a failed precondition fails") << "Photos" << 412 << QByteArray() << QByteArray() << false << 412 << 0 << QString();
        QTest::newRow("a full server fails") << "Photos" << 507 << QByteArray() << QByteArray() << false << 507 << 0 << QString();
        QTest::newRow("a dropped connection fails") << "Photos" << 0 << QByteArray() << QByteArray() << true << 0 << 0 << QString();
        // The closing tags of propstat, response and multistatus take 13, 13 and 16 bytes, 42 in
        // all. Cutting 40 leaves just "</" of the first, so the second response never ends. Only
        // the first entry is complete, hence 1 entry.
        QTest::newRow("a broken document fails after the entries before the break")
            << "Photos" << 207
            << QByteArray(multistatus(response("/remote.php/dav/files/alice/Photos/", "<d:getetag>x</d:getetag>")
                   + response("/remote.php/dav/files/alice/Photos/a", "<d:getetag>y</d:getetag>"))
                   .chopped(40))
            << xml << false << 207 << 1 << QStringLiteral("ERROR");
        QTest::newRow("a document that is no listing fails")
            << "Photos" << 207 << QByteArray("<?xml version=\"1.0\"?><d:error xmlns:d=\"DAV:\"/>") << xml << false << 207 << 0
            << QStringLiteral("ERROR no WebDAV response?");
        // The folder's own entry passes and is reported; the second href lies beside the folder,
        // not below it, and ends the parse. Entries are handed on as they are read, so a listener
        // can have received some before it learns that the listing failed.
        QTest::newRow("an entry outside the folder fails")
            << "Photos" << 207
            << multistatus(response("/remote.php/dav/files/alice/Photos/", "") + response("/remote.php/dav/files/alice/Other/", ""))
            << xml << false << 207 << 1 << QStringLiteral("Invalid href");
    }

    // Runs each kind of failure through the same checks: one failure signal, no success, no list
    // of subfolders, and the expected number of entries before the end. A listener can thus take
    // the subfolder list as a sign that the listing was complete.
    void failures()
    {
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentType);
        QFETCH(bool, dropped);
        QFETCH(int, reported);
        QFETCH(int, entries);
        QFETCH(QString, logged);

        const QString glob = QStringLiteral("*/") + path;
        if (dropped) {
            // The network layer tries a dropped request once more by itself.
            _server->addFault(Fault::on("PROPFIND", glob).dropped());
        } else if (status != 0) {
            _server->addFault(Fault::on("PROPFIND", glob).withStatus(status, body, contentType).once());
        }
        Fixtures::LogCapture log;
        auto *job = new LsColJob(_account, path);
        job->setProperties({"getetag"});
        const Listing listing = runJob(job);
        // The dropped fault was queued without once() and would otherwise hit the next row as
        // well.
        _server->state().faults().clear();

        QCOMPARE(listing.failed, 1);
        QCOMPARE(listing.succeeded, 0);
        QCOMPARE(listing.names.size(), entries);
        QVERIFY(listing.subfolders.isEmpty());
        QCOMPARE(listing.status, reported);
        if (!logged.isEmpty()) {
            // On failure the whole captured log is printed, since the bare result would not tell
            // what was logged instead.
            QVERIFY2(!log.matching(logged).isEmpty(), qPrintable(log.messages().join(QLatin1Char('\n'))));
        }
    }

    // The answer to a refused listing stays for the listener, which shows
    // the server's own message.
    void theServersMessageOfARefusedListingStaysReadable()
    {
        // The text to be shown sits in the message element of the second namespace; the exception
        // element next to it must not be taken for it.
        const QByteArray body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<d:error xmlns:d=\"DAV:\" xmlns:s=\"http://sabredav.org/ns\">"
                                "<s:exception>Forbidden</s:exception><s:message>Listing this folder is not allowed</s:message></d:error>";
        _server->addFault(Fault::on("PROPFIND", QStringLiteral("*/Photos")).withStatus(403, body, "application/xml; charset=utf-8").once());
        auto *job = new LsColJob(_account, QStringLiteral("Photos"));
        job->setProperties({"getetag"});
        QString message;
        // The body can be read only while the job and its reply exist, so the message is fetched
        // inside the slot. It is also the proof that the job did not consume the body of the
        // refused answer itself.
        connect(job, &LsColJob::finishedWithError, this, [&message, job] { message = job->errorStringParsingBody(); });
        const Listing listing = runJob(job);
        _server->state().faults().clear();
        QCOMPARE(listing.failed, 1);
        QCOMPARE(message, QStringLiteral("Listing this folder is not allowed"));
    }

    // Counterpart to the refused content types in failures_data(): quotes around the charset and
    // the type text/xml are both accepted. The fault supplies the whole listing, so the folder's
    // own entry is the only one.
    void quotedCharsetIsAccepted()
    {
        const QByteArray body = multistatus(response("/remote.php/dav/files/alice/Photos/", "<d:getetag>x</d:getetag>"));
        _server->addFault(Fault::on("PROPFIND", QStringLiteral("*/Photos")).withStatus(207, body, "text/xml; charset=\"utf-8\"").once());
        auto *job = new LsColJob(_account, QStringLiteral("Photos"));
        job->setProperties({"getetag"});
        const Listing listing = runJob(job);
        QCOMPARE(listing.succeeded, 1);
        QCOMPARE(listing.names, QStringList(davRoot + QStringLiteral("/Photos")));
    }

    void timeOutFails()
    {
        // The answer is held back for 3000 ms while the job waits 200, so the time-out comes first
        // by a wide margin. As no header has arrived by then, the status stays 0, and the abort
        // shows as a cancelled operation.
        _server->addFault(Fault::on("PROPFIND", QStringLiteral("*/Photos")).withDelay(3000).once());
        auto *job = new LsColJob(_account, QStringLiteral("Photos"));
        job->setProperties({"getetag"});
        job->setTimeout(200);
        const Listing listing = runJob(job);
        QCOMPARE(listing.failed, 1);
        QCOMPARE(listing.succeeded, 0);
        QCOMPARE(listing.status, 0);
        QCOMPARE(listing.error, QNetworkReply::OperationCanceledError);
    }

    // A listing is taken only as the listing of the folder asked: a redirect
    // to another folder of the same server would have that folder's entries
    // placed here, and this folder's taken for removed.
    void redirectsOfTheListing_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("followed");

        // The targets are relative to alice's root. The slash is the one difference allowed
        // between the folder asked for and the target; Sub lies below the folder and the empty
        // target is the root above it, and both count as other folders.
        QTest::newRow("a redirect to the folder with a trailing slash is followed") << QStringLiteral("Photos/") << true;
        QTest::newRow("a redirect to another folder of the server fails the listing") << QStringLiteral("Photos/Sub/") << false;
        QTest::newRow("a redirect to the folder above fails the listing") << QString() << false;
    }

    void redirectsOfTheListing()
    {
        QFETCH(QString, target);
        QFETCH(bool, followed);

        const QString targetUrl = ServerEmulator::davUrl(_url, QStringLiteral("alice")).toString() + target;
        // Status 307 keeps the method and the body, so a redirect that is followed is still a
        // PROPFIND with its property list.
        _server->addFault(Fault::on("PROPFIND", QStringLiteral("*/Photos")).redirected(targetUrl, 307).once());
        auto *job = new LsColJob(_account, QStringLiteral("Photos"));
        job->setProperties({"getetag"});
        QString error;
        connect(job, &LsColJob::finishedWithError, this, [&error, job] { error = job->errorString(); });
        const Listing listing = runJob(job);
        _server->state().faults().clear();

        QCOMPARE(listing.succeeded, followed ? 1 : 0);
        QCOMPARE(listing.failed, followed ? 0 : 1);
        if (followed) {
            // A child is looked for, not just the success, to show that the entries came from the
            // redirected request.
            QVERIFY(listing.names.contains(davRoot + QStringLiteral("/Photos/a.txt")));
            return;
        }
        QVERIFY(listing.names.isEmpty());
        // The message names the folder asked for by its path and the target by its full URL,
        // exactly as the server sent it.
        QCOMPARE(error,
            QStringLiteral("The server redirected the listing of the folder \"%1\" to \"%2\", another folder. The listing was not taken from there.")
                .arg(davRoot + QStringLiteral("/Photos"), targetUrl));
        // Nothing was asked of the other folder.
        QCOMPARE(_server->state().requests().size(), 1);
    }

    // A listing that trickles in keeps the time-out from firing; it ends all
    // the same, with a reason, once a stretch as long as the time-out brings
    // less than the least a listing must bring.
    void aListingThatTricklesEndsWithItsReason()
    {
        _server->addFault(Fault::on("PROPFIND", QStringLiteral("*/Photos")).trickled(2, 250).once());
        auto *job = new LsColJob(_account, QStringLiteral("Photos"));
        job->setProperties(LsColJob::defaultProperties(LsColJob::ChildFolder, _account));
        QString error;
        connect(job, &LsColJob::finishedWithError, this, [&error, job] { error = job->errorString(); });
        QElapsedTimer clock;
        clock.start();
        // Does by hand what runJob() does, since the time-out is set on the running job here.
        // Connecting after the start loses nothing: the answer is handled in the event loop, which
        // turns only in waitUntilGone().
        job->start();
        job->setTimeout(1000);
        Listing listing;
        collect(job, &listing);
        QVERIFY(JobFixture::waitUntilGone(job, 30000));
        _server->state().faults().clear();

        QCOMPARE(listing.succeeded, 0);
        // Only the two ends of the message are compared, because the number of bytes between them
        // depends on timing. The 1 s is the time-out of 1000 ms set above.
        QVERIFY2(error.startsWith(QStringLiteral("The server sent its answer too slowly (")), qPrintable(error));
        QVERIFY2(error.endsWith(QStringLiteral(" bytes in 1 s); the transfer was stopped.")), qPrintable(error));
        QVERIFY(clock.elapsed() < 30000);
    }

    // A collection's href need not end in a slash: a folder whose own entry
    // is written without one is listed, and the entry is known as its own.
    void theFoldersOwnEntryWithoutItsSlash_data()
    {
        // The job is asked for the folder in three spellings, while the server always writes the
        // folder's entry without a slash. All three must recognise it.
        QTest::addColumn<QString>("path");
        QTest::newRow("the root") << QString();
        QTest::newRow("a folder asked with a trailing slash") << QStringLiteral("Photos/");
        QTest::newRow("a folder asked without one") << QStringLiteral("Photos");
    }

    void theFoldersOwnEntryWithoutItsSlash()
    {
        QFETCH(QString, path);

        _server->state().options().folderHrefWithoutSlash = true;
        // The option belongs to the shared server, so it is reset even when a comparison below
        // leaves the function early.
        const auto restore = qScopeGuard([this] { _server->state().options().folderHrefWithoutSlash = false; });
        auto *job = new LsColJob(_account, path);
        job->setProperties({"getetag"});
        QStringList own;
        // isListedFolder() is asked while the entry is being reported, as a listener would do it;
        // after the run there is no job left to ask.
        connect(job, &LsColJob::directoryListingIterated, this, [&own, job](const QString &name) {
            if (job->isListedFolder(name)) {
                own.append(name);
            }
        });
        const Listing listing = runJob(job);

        const QString folder = path.isEmpty() ? davRoot : davRoot + QStringLiteral("/Photos");
        QCOMPARE(listing.succeeded, 1);
        // Comparing the whole list shows both that the entry was recognised and that no child was
        // mistaken for the folder.
        QCOMPARE(own, QStringList{folder});
        QVERIFY(listing.names.size() > 1);
    }

    // A length the connection cannot hold the answer to, or a listing that
    // ends short of the length it named, fails the listing with what was
    // wrong, not with a text that says nothing.
    void lengthsOfAListingThatCannotHold_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<QString>("error");

        // The common start of all rows. Each row copies it before adding its own fault, so nothing
        // set for one row carries over to the next.
        const Fault onPhotos = Fault::on("PROPFIND", QStringLiteral("*/Photos"));
        // 2^63 is one more than the largest signed 64-bit number, 9223372036854775807, and so the
        // smallest length that no longer fits.
        QTest::newRow("a length of 2^63 is too large to be one")
            << Fault(onPhotos).withContentLengthLines({"9223372036854775808"})
            << QStringLiteral("The server sent a Content-Length too large to be a length (9223372036854775808).");
        QTest::newRow("a length named twice on one line is refused")
            << Fault(onPhotos).withContentLengthLines({"10, 10"})
            << QStringLiteral("The server named the length of its answer more than once (10, 10); the connection cannot tell where such an answer ends, so it was refused.");
        // The body comes in chunks and still names a length of 100 bytes, which the real listing
        // exceeds. The excess must end the listing even though the chunks themselves are well
        // formed.
        QTest::newRow("chunks that go on past the length they name are refused")
            << Fault(onPhotos).reframedAsChunks().announcingLength(100)
            << QStringLiteral("The server sent more than the 100 bytes its answer's Content-Length named; the answer was refused.");
        // The full length depends on what the emulator writes, so the expected text stops before
        // that number. The blank at its end also tells the test to check how the message closes.
        QTest::newRow("a listing that ends short of its length says how much came")
            << Fault(onPhotos).truncated(100) << QStringLiteral("The server's answer ended after 100 of the ");
    }

    void lengthsOfAListingThatCannotHold()
    {
        QFETCH(Fault, fault);
        QFETCH(QString, error);

        _server->addFault(fault.once());
        auto *job = new LsColJob(_account, QStringLiteral("Photos"));
        job->setProperties(LsColJob::defaultProperties(LsColJob::ChildFolder, _account));
        QString reason;
        connect(job, &LsColJob::finishedWithError, this, [&reason, job] { reason = job->errorString(); });
        const Listing listing = runJob(job);
        _server->state().faults().clear();

        QCOMPARE(listing.succeeded, 0);
        QCOMPARE(listing.failed, 1);
        QVERIFY2(reason.startsWith(error), qPrintable(reason));
        // Only the row with the truncated listing has an expectation that ends in a blank. For it
        // the end of the message is compared too, leaving just the number in the middle open.
        if (error.endsWith(QLatin1Char(' '))) {
            QVERIFY2(reason.endsWith(QStringLiteral(" bytes its Content-Length named.")), qPrintable(reason));
        }
    }

    // Uses the constructor that takes a full URL instead of a path relative to the account's
    // folder. The entries must still be reported by the path on the server, just as for a relative
    // path.
    void listsAnExplicitUrl()
    {
        QUrl url = ServerEmulator::davUrl(_url, QStringLiteral("alice"));
        url.setPath(url.path() + QStringLiteral("Empty"));
        auto *job = new LsColJob(_account, url);
        job->setProperties({"resourcetype"});
        const Listing listing = runJob(job);
        QCOMPARE(listing.succeeded, 1);
        // An empty folder: its own entry, listed as the one collection.
        QCOMPARE(listing.names, QStringList(davRoot + QStringLiteral("/Empty")));
        QCOMPARE(listing.subfolders, QStringList(davRoot + QStringLiteral("/Empty/")));
        // The value of a property is its inner markup with the prefixes removed and empty elements
        // written out, so <d:collection/> becomes <collection></collection>. The conversion to a
        // RemoteInfo recognises a directory by this text.
        QCOMPARE(listing.properties.first().value(QStringLiteral("resourcetype")), QStringLiteral("<collection></collection>"));
    }


    // An href may be written as an absolute URI. One of the listed server
    // (the same scheme, host and port) names the same entry as its path;
    // one of another server fails the listing.
    void absoluteUriHrefs_data()
    {
        QTest::addColumn<QString>("origin");
        QTest::addColumn<bool>("ok");

        const QUrl url = _url;
        // Each row changes one part of the server's own origin. Host names are compared without
        // regard to case, so capitals pass, while a port one higher, another host or another
        // scheme fails.
        QTest::newRow("the listed server's own URI passes") << url.toString() << true;
        QTest::newRow("the listed server's URI with its host in capitals passes")
            << QStringLiteral("%1://%2:%3").arg(url.scheme(), url.host().toUpper()).arg(url.port()) << true;
        QTest::newRow("another port fails the listing") << QStringLiteral("%1://%2:%3").arg(url.scheme(), url.host()).arg(url.port() + 1) << false;
        QTest::newRow("another host fails the listing")
            << QStringLiteral("%1://other.example:%2").arg(url.scheme()).arg(url.port()) << false;
        // Keeps host and port and names http, so the row tells something only as long as the
        // server's own URL has a different scheme.
        QTest::newRow("another scheme fails the listing")
            << QStringLiteral("http://%1:%2").arg(url.host()).arg(url.port()) << false;
    }

    void absoluteUriHrefs()
    {
        QFETCH(QString, origin);
        QFETCH(bool, ok);

        // The folder's own entry and the file carry the same origin. A foreign one is therefore
        // met at the very first response, which is why no name at all is reported in the failing
        // rows.
        const QByteArray base = origin.toUtf8() + "/remote.php/dav/files/alice/Photos";
        const QByteArray body = multistatus(response(base + "/", "<d:getetag>x</d:getetag>") + response(base + "/a.txt", "<d:getetag>y</d:getetag>"));
        _server->addFault(Fault::on("PROPFIND", QStringLiteral("*/Photos")).withStatus(207, body, "application/xml; charset=utf-8").once());
        auto *job = new LsColJob(_account, QStringLiteral("Photos"));
        job->setProperties({"getetag"});
        const Listing listing = runJob(job);
        _server->state().faults().clear();
        QCOMPARE(listing.succeeded, ok ? 1 : 0);
        QCOMPARE(listing.failed, ok ? 0 : 1);
        // The origin is gone from the reported names: an absolute href gives the same path as a
        // relative one, so listeners need not handle two forms.
        QCOMPARE(listing.names,
            ok ? QStringList({davRoot + QStringLiteral("/Photos"), davRoot + QStringLiteral("/Photos/a.txt")}) : QStringList());
    }

    // The server decides how much it sends and how fast, from a thread of
    // its own as from another machine. Whatever it is, the listing is read as
    // it arrives within a small, fixed amount of memory, however far the
    // parse falls behind; past the documented bounds it fails with a reason
    // that says so, and the log quotes no more than the start of it.
    void largeAnswersAreReadInBoundedMemory_data()
    {
        // An answer is the prefix, then `count` times the unit, then the suffix; a count of -1
        // repeats the unit without end, and the suffix is never reached. `entries` is the exact
        // number of entries to be reported, or -1 where that number is not checked.
        QTest::addColumn<QByteArray>("headers");
        QTest::addColumn<QByteArray>("prefix");
        QTest::addColumn<QByteArray>("unit");
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QByteArray>("suffix");
        QTest::addColumn<qint64>("entries");
        QTest::addColumn<QString>("error");

        const QByteArray xml = "Content-Type: application/xml; charset=utf-8\r\n";
        const QByteArray open = "<?xml version=\"1.0\"?>\n<d:multistatus xmlns:d=\"DAV:\" xmlns:fh=\"http://fernhold.org/ns\">"
            + response("/remote.php/dav/files/alice/Big/", "<d:resourcetype><d:collection/></d:resourcetype>");
        const QByteArray close = "</d:multistatus>";
        const QByteArray entry = realisticEntry("/remote.php/dav/files/alice/Big/IMG_20231114_221320_0001.jpg");

        // An entry is about a kilobyte, so 150,000 of them make about 150 MB, above the memory
        // bound of the test: the listing passes only if it is not held whole. The one entry more
        // is the folder itself, which `open` contains.
        QTest::newRow("a folder of 150,000 entries (150 MB) is listed whole")
            << xml << open << entry << qint64(150000) << close << qint64(150001) << QString();
        // The folder's own entry counts towards the bound. All entries up to it are reported and
        // the next one ends the listing, so a failed listing can have delivered half a million
        // entries.
        QTest::newRow("a listing that never ends fails at the entry bound")
            << xml << open << response("/remote.php/dav/files/alice/Big/f", "") << qint64(-1) << QByteArray()
            << qint64(LsColXMLParser::maximumEntries) << QStringLiteral("The folder listing has more than 500000 entries");
        // The getetag element is never closed, so its text would grow without end. At 4096 bytes a
        // unit, the bound of 1024 KiB is reached after 256 units. The one reported entry is the
        // folder's own.
        QTest::newRow("a property that never ends fails at the entry's bound")
            << xml << QByteArray(open + "<d:response><d:href>/remote.php/dav/files/alice/Big/f</d:href><d:propstat><d:prop><d:getetag>")
            << QByteArray(4096, 'e') << qint64(-1) << QByteArray() << qint64(1)
            << QStringLiteral("An entry of the folder listing is larger than 1024 KiB");
        // Blanks between responses belong to no entry, so neither the entry bound nor the bound on
        // an entry's size can stop them. Only the total does, after 131072 units of 4096 bytes.
        QTest::newRow("blanks that never end fail at the size bound")
            << xml << open << QByteArray(4096, ' ') << qint64(-1) << QByteArray() << qint64(1)
            << QStringLiteral("The folder listing is larger than 512 MiB");
        // Each unit is 7 bytes and costs the parser a start and an end of an element, so parsing
        // is slow for the amount sent. It stands outside any response, which again leaves the
        // total size as the bound.
        QTest::newRow("empty elements sent faster than they are parsed fail at the size bound")
            << xml << open << QByteArray("<fh:e/>") << qint64(-1) << QByteArray() << qint64(1)
            << QStringLiteral("The folder listing is larger than 512 MiB");
        const QByteArray openProperties = open + "<d:response><d:href>/remote.php/dav/files/alice/Big/f</d:href><d:propstat><d:prop>";
        const QByteArray closeProperties = "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>" + close;
        const QByteArray nested = "<a><b><c/></b></a>";
        // The unit is 18 bytes, so 200 MiB hold 11,650,844 of them, all inside one getetag. The
        // markup is well formed and closed properly at the end; the size of the entry alone has to
        // stop it.
        QTest::newRow("one entry of 200 MiB of nested markup fails at the entry's bound")
            << xml << QByteArray(openProperties + "<d:getetag>") << nested << qint64(200 * 1024 * 1024 / nested.size())
            << QByteArray("</d:getetag>" + closeProperties) << qint64(1)
            << QStringLiteral("An entry of the folder listing is larger than 1024 KiB");
        // The properties all have the same name, so a bound on different names would not help: the
        // elements themselves are counted. At 7 bytes each, the thousandth comes after about 7 KB,
        // long before the entry's size bound.
        QTest::newRow("one entry of 20 million empty properties fails at the entry's bound")
            << xml << openProperties << QByteArray("<fh:e/>") << qint64(20000000) << closeProperties << qint64(1)
            << QStringLiteral("An entry of the folder listing has more than 1000 properties");
        // The content type already rules the answer out as a listing, so no entry may be reported.
        // The body is still read up to a limit, since a refused answer can carry a message from
        // the server.
        QTest::newRow("an answer that is no listing and never ends is refused")
            << QByteArray("Content-Type: text/html; charset=utf-8\r\n") << QByteArray("<html>") << QByteArray(4096, 'h')
            << qint64(-1) << QByteArray() << qint64(0)
            << QStringLiteral("The server's answer to the folder listing is no listing and larger than 512 KiB");
        const GzipBomb bomb = gzipBomb(open);
        QVERIFY(!bomb.block.isEmpty());
        // 4096 blocks of a MiB unpack to 4 GiB. How much of the opening part is parsed before the
        // answer is refused is not fixed, so the number of entries is left unchecked with -1.
        QTest::newRow("a compressed answer of 4 MB that unpacks to 4 GiB fails at once")
            << QByteArray(xml + "Content-Encoding: gzip\r\n") << bomb.head << bomb.block << qint64(4096) << QByteArray() << qint64(-1)
            << QStringLiteral("The server's compressed answer to the folder listing unpacks to far more than its size and was refused");
    }

    void largeAnswersAreReadInBoundedMemory()
    {
        QFETCH(QByteArray, headers);
        QFETCH(QByteArray, prefix);
        QFETCH(QByteArray, unit);
        QFETCH(qint64, count);
        QFETCH(QByteArray, suffix);
        QFETCH(qint64, entries);
        QFETCH(QString, error);

        // The lambda runs in the server's thread, so it captures copies of the row's values. The
        // body is produced piece by piece from unit and count, so that the server's side, in the
        // same process, does not add the answer's size to the measured memory.
        Fixtures::ThreadedScriptedHttpServer server([=](const Fixtures::ScriptedHttpServer::Request &) {
            return Fixtures::ScriptedHttpServer::Answer{207, headers, Fixtures::ScriptedHttpServer::repeated(prefix, unit, count, suffix)};
        });
        QVERIFY(server.url().isValid());
        AccountPtr account = makeAccount({.url = server.url(), .credentials = new DummyCredentials, .davUser = QStringLiteral("alice")});

        // Generous: the parse needs a few MiB, the network layer holds a few
        // more. Reading an answer whole took five times its size, and an
        // answer sent faster than it was parsed all that was sent.
        constexpr qint64 bound = 100 * 1000 * 1000;
        Fixtures::LogCapture log;
        // Created before the job, so that its measure starts from the memory in use before the
        // listing.
        Fixtures::PeakMemory memory(bound);
        auto *job = new LsColJob(account, QStringLiteral("Big"));
        job->setProperties(LsColJob::defaultProperties(LsColJob::ChildFolder, account));
        qint64 listed = 0;
        int succeeded = 0;
        int failed = 0;
        QString reason;
        connect(job, &LsColJob::directoryListingIterated, this, [&listed] { ++listed; });
        connect(job, &LsColJob::finishedWithoutError, this, [&succeeded] { ++succeeded; });
        connect(job, &LsColJob::finishedWithError, this, [&failed, &reason, job] {
            ++failed;
            reason = job->errorString();
        });
        // Becomes null when the job deletes itself, which is how the wait notices the end of the
        // listing whether it succeeded or failed.
        QPointer<LsColJob> alive(job);
        job->start();
        const bool ended = memory.waitFor([&] { return !alive; }, 240000);
        // Taken before the clean-up below, so that the abort and the further waiting do not change
        // the figure that is judged.
        const qint64 growth = memory.growth();
        if (alive && job->reply()) {
            // Stopped before it took the machine's memory.
            job->reply()->abort();
            QTest::qWaitFor([&] { return !alive; }, 10000);
        }
        QVERIFY2(ended && growth <= bound, qPrintable(QStringLiteral("memory grew by %1").arg(Fixtures::PeakMemory::megabytes(growth))));

        // A row without an error text and with a positive number of entries is the one that must
        // succeed. In all others the listing must fail exactly once, and the entries are compared
        // unless the row has -1.
        if (error.isEmpty() && entries > 0) {
            QCOMPARE(succeeded, 1);
            QCOMPARE(failed, 0);
            QCOMPARE(listed, entries);
        } else {
            QCOMPARE(succeeded, 0);
            QCOMPARE(failed, 1);
            if (entries >= 0) {
                QCOMPARE(listed, entries);
            }
            if (!error.isEmpty()) {
                QCOMPARE(reason, error);
            } else {
                QVERIFY2(!reason.isEmpty(), "a failure names its reason");
            }
        }
        // The log tells what happened without quoting the answer.
        qsizetype logged = 0;
        for (const QString &message : log.messages()) {
            logged += message.size();
        }
        // The total over all messages is limited, not each one, so that many short quotes would be
        // noticed as well as one long one.
        QVERIFY2(logged < 64 * 1024, qPrintable(QStringLiteral("%1 characters logged").arg(logged)));
    }

    // Each entry names properties of its own. The names are looked up in
    // constant time, and a listing of more names than any server uses
    // fails at once instead of keeping the event loop busy (the time it
    // takes is measured in bench_propfind).
    void distinctPropertyNames_data()
    {
        QTest::addColumn<qint64>("entries");
        QTest::addColumn<int>("perEntry");
        QTest::addColumn<QString>("error");

        // 9 entries of 1000 properties give 9000 names, below the bound of 10000. Each entry has
        // exactly the 1000 properties an entry may have, so neither this row nor the next one
        // stops at that other bound.
        QTest::newRow("nine thousand distinct names are read") << qint64(9) << 1000 << QString();
        // With 1000 new names per entry, the names bound is passed after about ten of the thousand
        // entries, so the listing ends long before it is read whole.
        QTest::newRow("a million distinct names fail at the names bound")
            << qint64(1000) << 1000 << QStringLiteral("The folder listing uses more than 10000 different names");
    }

    void distinctPropertyNames()
    {
        QFETCH(qint64, entries);
        QFETCH(int, perEntry);
        QFETCH(QString, error);

        // Each request gets a generator of its own, which starts at the opening piece. One shared
        // between requests would go on in the middle of the document.
        Fixtures::ThreadedScriptedHttpServer server([=](const Fixtures::ScriptedHttpServer::Request &) {
            return Fixtures::ScriptedHttpServer::Answer{
                207, "Content-Type: application/xml; charset=utf-8\r\n", listingOfDistinctNames(entries, perEntry)};
        });
        QVERIFY(server.url().isValid());
        AccountPtr account = makeAccount({.url = server.url(), .credentials = new DummyCredentials, .davUser = QStringLiteral("alice")});
        auto *job = new LsColJob(account, QStringLiteral("Big"));
        job->setProperties(LsColJob::defaultProperties(LsColJob::ChildFolder, account));
        qint64 listed = 0;
        qint64 properties = 0;
        PropertyMap last;
        int succeeded = 0;
        QString reason;
        connect(job, &LsColJob::directoryListingIterated, this, [&](const QString &, const PropertyMap &map) {
            ++listed;
            properties += map.size();
            // Overwritten with each entry, so at the end it holds the properties of the last one
            // in the listing.
            last = map;
        });
        connect(job, &LsColJob::finishedWithoutError, this, [&succeeded] { ++succeeded; });
        connect(job, &LsColJob::finishedWithError, this, [&reason, job] { reason = job->errorString(); });
        QPointer<LsColJob> alive(job);
        const bool ended = JobFixture::runUntilGone(job, 120000);
        if (!ended && alive) {
            // Nothing of it reaches this function's variables any more.
            job->disconnect(this);
            job->reply()->abort();
        }
        QVERIFY2(ended, "the listing did not end");
        QCOMPARE(reason, error);
        if (error.isEmpty()) {
            QCOMPARE(succeeded, 1);
            // 9 files and the folder itself make 10 entries, and 9 * 1000 properties plus the
            // folder's resourcetype make 9001.
            QCOMPARE(listed, entries + 1);
            // The folder's own entry has its type.
            QCOMPARE(properties, entries * perEntry + 1);
            // The very last name generated, p6xz for number 8999, must sit in the last entry. This
            // shows that late names are not confused with earlier ones; the totals alone would
            // not.
            QVERIFY(last.contains(QString::fromLatin1("p" + QByteArray::number(entries * perEntry - 1, 36))));
        } else {
            QCOMPARE(succeeded, 0);
        }
    }

    void parsing_data()
    {
        // `expectedPath` is the folder that was asked for, in plain characters and without a slash
        // at the end. `names` are the entries reported up to the end or the error.
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expectedPath");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("subfolders");

        QTest::newRow("a listing without responses succeeds with nothing")
            << multistatus("") << "/dav/A" << true << QStringList() << QStringList();
        // The entry is reported once with an empty name instead of being dropped, and it does not
        // fail the check against the expected path.
        QTest::newRow("a response without href has an empty name")
            << multistatus("<d:response><d:propstat><d:prop/><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>")
            << "/dav/A" << true << QStringList(QString()) << QStringList();
        // The hrefs are decoded before they are compared and reported: %20 gives the blank of the
        // expected path and the UTF-8 bytes %C3%BC give ü. Only the entry with a collection type
        // goes into the subfolders.
        QTest::newRow("an encoded blank matches a plain one")
            << multistatus(response("/dav/my%20folder/", "<d:resourcetype><d:collection/></d:resourcetype>")
                + response("/dav/my%20folder/f%C3%BCr%20dich.txt", ""))
            << "/dav/my folder" << true << QStringList({QStringLiteral("/dav/my folder"), QStringLiteral("/dav/my folder/für dich.txt")})
            << QStringList(QStringLiteral("/dav/my folder/"));
        // The "." goes, "x/.." cancels out and "//" becomes one separator, which leaves
        // /dav/A/b.txt. The check against the folder has to see this form, since ".." could
        // otherwise lead out of it.
        QTest::newRow("dot segments and doubled separators are normalised")
            << multistatus(response("/dav/A/./x/..//b.txt", "")) << "/dav/A" << true << QStringList(QStringLiteral("/dav/A/b.txt"))
            << QStringList();
        // "/dav/a" and "/dav/A" are different folders, so the second response ends the parse. The
        // third would be valid but is never reported.
        QTest::newRow("a path that differs in case fails after the entries before it")
            << multistatus(response("/dav/A/", "") + response("/dav/a/b", "") + response("/dav/A/c", "")) << "/dav/A" << false
            << QStringList(QStringLiteral("/dav/A")) << QStringList();
        QTest::newRow("an undeclared d prefix still parses")
            << QByteArray("<d:multistatus><d:response><d:href>/dav/A/</d:href></d:response></d:multistatus>") << "/dav/A" << true
            << QStringList(QStringLiteral("/dav/A")) << QStringList();
    }

    void parsing()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, expectedPath);
        QFETCH(bool, ok);
        QFETCH(QStringList, names);
        QFETCH(QStringList, subfolders);

        bool parsed = false;
        const Listing listing = parse(body, expectedPath, &parsed);
        QCOMPARE(parsed, ok);
        QCOMPARE(listing.names, names);
        QCOMPARE(listing.subfolders, subfolders);
        QCOMPARE(listing.succeeded, ok ? 1 : 0);
    }

    // One entry with two property blocks shows how values are built: entities are resolved, inner
    // markup keeps its blanks and loses its prefixes, attributes are left out, and a CDATA section
    // counts as text, so t<![CDATA[<u>]]> gives "t<u>".
    void propertyContents()
    {
        const QByteArray body = multistatus(
            "<d:response><d:href>/dav/A/f</d:href>"
            "<d:propstat><d:prop><d:getetag>&quot;e1&quot;</d:getetag><d:resourcetype/>"
            "<fh:share-types>\n  <fh:share-type>0</fh:share-type>\n</fh:share-types>"
            "<x:other xmlns:x=\"urn:x\" a=\"1\">t<![CDATA[<u>]]></x:other><fh:fileid>42</fh:fileid></d:prop>"
            "<d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
            "<d:propstat><d:prop><fh:checksums/><fh:size>99</fh:size></d:prop><d:status>HTTP/1.1 404 Not Found</d:status></d:propstat>"
            "</d:response>");
        bool ok = false;
        const Listing listing = parse(body, QStringLiteral("/dav/A"), &ok);
        QVERIFY(ok);
        const QMap<QString, QString> expected{
            {QStringLiteral("getetag"), QStringLiteral("\"e1\"")},
            {QStringLiteral("resourcetype"), QString()},
            {QStringLiteral("share-types"), QStringLiteral("\n  <share-type>0</share-type>\n")},
            {QStringLiteral("other"), QStringLiteral("t<u>")},
            {QStringLiteral("fileid"), QStringLiteral("42")},
        };
        // Properties the server did not give never reach the map.
        QCOMPARE(listing.properties.value(0), expected);
        // The entry table still takes the size of the failed propstat.
        QCOMPARE(listing.folderInfos.value(QStringLiteral("/dav/A/f")).size, 99);
        QCOMPARE(listing.folderInfos.value(QStringLiteral("/dav/A/f")).fileId, QByteArray("42"));
    }

    // The entry itself is still reported, but with an empty map. A listener that took a missing
    // key for an empty value could not tell this entry from one whose server sent empty
    // properties.
    void entryWithOnlyAFailedPropstatHasNoProperties()
    {
        bool ok = false;
        const Listing listing = parse(multistatus(response("/dav/A/f", "<d:getetag/>", "HTTP/1.1 404 Not Found")), QStringLiteral("/dav/A"), &ok);
        QVERIFY(ok);
        QCOMPARE(listing.names, QStringList(QStringLiteral("/dav/A/f")));
        QVERIFY(listing.properties.first().isEmpty());
    }

    // A server answers properties it cannot give in a block of their own,
    // with a failure status and empty elements. None of that may reach the
    // entry, and nothing of one entry may stay for the next.
    void failedPropertyBlocks_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<PropertyMap>("properties");
        // The numeric id in the folder table, which the parser fills apart from the property map.
        // An empty array means that the entry has none there.
        QTest::addColumn<QByteArray>("tableFileId");

        // Goes to the entry before the one that is judged. Its values are what would show up in
        // /dav/A/b if the parser kept anything from one entry to the next.
        const QByteArray good = "<d:getetag>&quot;e1&quot;</d:getetag><fh:id>00000001oc</fh:id><fh:fileid>1</fh:fileid>"
                                "<fh:permissions>RGDNVW</fh:permissions>";
        const QByteArray asked = "<d:getetag/><fh:id/><fh:fileid/><fh:permissions/>";
        const QByteArray notFound = "HTTP/1.1 404 Not Found";
        QTest::newRow("an entry whose only block failed takes nothing from the entry before")
            << multistatus(response("/dav/A/a", good) + response("/dav/A/b", asked, notFound)) << PropertyMap() << QByteArray();
        // The same properties as in the row before, split over two failed blocks with different
        // statuses, so that state left by the first block would be met by the second.
        QTest::newRow("an entry whose blocks all failed takes nothing from the entry before")
            << multistatus(response("/dav/A/a", good)
                   + "<d:response><d:href>/dav/A/b</d:href>"
                     "<d:propstat><d:prop><d:getetag/><fh:id/></d:prop><d:status>HTTP/1.1 404 Not Found</d:status></d:propstat>"
                     "<d:propstat><d:prop><fh:fileid/><fh:permissions/></d:prop><d:status>HTTP/1.1 403 Forbidden</d:status></d:propstat>"
                     "</d:response>")
            << PropertyMap() << QByteArray();
        QTest::newRow("a failed block after a good one adds nothing to it")
            << multistatus("<d:response><d:href>/dav/A/b</d:href>"
                           "<d:propstat><d:prop><fh:permissions>RGDNVW</fh:permissions><fh:fileid>2</fh:fileid></d:prop>"
                           "<d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
                           "<d:propstat><d:prop><sv:is-mount-root xmlns:sv=\"http://stratovel.org/ns\"/><fh:checksums/></d:prop>"
                           "<d:status>HTTP/1.1 404 Not Found</d:status></d:propstat></d:response>")
            << PropertyMap{{QStringLiteral("permissions"), QStringLiteral("RGDNVW")}, {QStringLiteral("fileid"), QStringLiteral("2")}}
            << QByteArray("2");
        // The same blocks as in the row before, in reverse order. The status stands after the
        // properties of its block, so the parser has to hold them back until it knows whether they
        // count.
        QTest::newRow("a failed block before a good one adds nothing to it")
            << multistatus("<d:response><d:href>/dav/A/b</d:href>"
                           "<d:propstat><d:prop><sv:is-mount-root xmlns:sv=\"http://stratovel.org/ns\"/><fh:checksums/></d:prop>"
                           "<d:status>HTTP/1.1 404 Not Found</d:status></d:propstat>"
                           "<d:propstat><d:prop><fh:permissions>RGDNVW</fh:permissions><fh:fileid>2</fh:fileid></d:prop>"
                           "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>")
            << PropertyMap{{QStringLiteral("permissions"), QStringLiteral("RGDNVW")}, {QStringLiteral("fileid"), QStringLiteral("2")}}
            << QByteArray("2");
    }

    void failedPropertyBlocks()
    {
        QFETCH(QByteArray, body);
        QFETCH(PropertyMap, properties);
        QFETCH(QByteArray, tableFileId);

        bool ok = false;
        const Listing listing = parse(body, QStringLiteral("/dav/A"), &ok);
        QVERIFY(ok);
        const QString name = QStringLiteral("/dav/A/b");
        // Needed because of() gives an empty map for a name that was never reported, which two of
        // the rows would take for the right result.
        QVERIFY(listing.names.contains(name));
        QCOMPARE(listing.of(name), properties);
        QCOMPARE(listing.folderInfos.value(name).fileId, tableFileId);

        // What the sync would make of the entry: the permissions the server
        // sent, judged as for any entry that is no mount root.
        RemoteInfo info;
        LsColJob::propertyMapToRemoteInfo(listing.of(name), RemotePermissions::MountedPermissionAlgorithm::DeriveMountedSub, info);
        // Empty in each row: the entry judged here never gets an etag or a long id that succeeded.
        // A value could only have come from the entry before or from a failed block.
        QCOMPARE(info.etag, QByteArray());
        QCOMPARE(info.fileId, QByteArray());
        const RemotePermissions sent = properties.contains(QStringLiteral("permissions"))
            ? RemotePermissions::fromServerString(properties.value(QStringLiteral("permissions")),
                  RemotePermissions::MountedPermissionAlgorithm::DeriveMountedSub, QMap<QString, QString>())
            : RemotePermissions();
        QCOMPARE(info.remotePerm.toString(), sent.toString());
    }

    void conversion_data()
    {
        // Each row converts one small map and compares a single field, named by `field`. The keys
        // are local names without a namespace, as the parser reports them.
        QTest::addColumn<PropertyMap>("map");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QVariant>("value");

        using Map = QMap<QString, QString>;
        const QString dir = QStringLiteral("<collection></collection>");
        QTest::newRow("a collection is a directory") << Map{{"resourcetype", dir}} << "isDirectory" << QVariant(true);
        QTest::newRow("an HTTP date gives seconds") << Map{{"getlastmodified", "Tue, 14 Nov 2023 22:13:20 GMT"}} << "modtime" << QVariant(qint64(1700000000));
        // 23:13:20 at one hour ahead of GMT is 22:13:20 GMT, so the result is the same 1700000000
        // as in the row before.
        QTest::newRow("a date with an offset") << Map{{"getlastmodified", "Tue, 14 Nov 2023 23:13:20 +0100"}} << "modtime" << QVariant(qint64(1700000000));
        QTest::newRow("a date with a one-digit day") << Map{{"getlastmodified", "Wed, 1 Nov 2023 00:00:00 GMT"}} << "modtime" << QVariant(qint64(1698796800));
        QTest::newRow("a date without week day") << Map{{"getlastmodified", "14 Nov 2023 22:13:20 GMT"}} << "modtime" << QVariant(qint64(1700000000));
        // One second before the epoch would be -1. Negative times are raised to 0, the same value
        // an unreadable date gives, so 0 means that no usable time is known.
        QTest::newRow("a date before 1970 gives 0") << Map{{"getlastmodified", "Wed, 31 Dec 1969 23:59:59 GMT"}} << "modtime" << QVariant(qint64(0));
        QTest::newRow("no date gives 0") << Map{{"getlastmodified", "yesterday"}} << "modtime" << QVariant(qint64(0));
        QTest::newRow("a size") << Map{{"getcontentlength", "123456789012"}} << "size" << QVariant(qint64(123456789012));
        QTest::newRow("a negative size gives 0") << Map{{"getcontentlength", "-5"}} << "size" << QVariant(qint64(0));
        QTest::newRow("a size that is no number gives 0") << Map{{"getcontentlength", "many"}} << "size" << QVariant(qint64(0));
        QTest::newRow("an ETag loses its quotes") << Map{{"getetag", "\"abc\""}} << "etag" << QVariant(QByteArray("abc"));
        QTest::newRow("the long id is the file id") << Map{{"id", "00000042ocabc"}, {"fileid", "42"}} << "fileId" << QVariant(QByteArray("00000042ocabc"));
        // The checksums arrive as inner markup with several of them in one element, separated by
        // blanks. SHA1 is preferred to MD5 although it comes second, so the order in the text does
        // not decide.
        QTest::newRow("the strongest checksum")
            << Map{{"checksums", "<checksum>MD5:11 SHA1:22</checksum>"}} << "checksumHeader" << QVariant(QByteArray("SHA1:22"));
        QTest::newRow("share types with permissions share") << Map{{"permissions", "GW"}, {"share-types", "<share-type>0</share-type>"}}
                                                           << "sharedByMe" << QVariant(true);
        QTest::newRow("share types add the shared permission") << Map{{"permissions", "GW"}, {"share-types", "<share-type>0</share-type>"}}
                                                              << "remotePerm" << QVariant(QStringLiteral("GWS"));
        // The share types count only together with permissions. Without them the entry is not
        // marked as shared and a warning is logged, which conversion() checks for this row.
        QTest::newRow("share types without permissions do not share") << Map{{"share-types", "<share-type>0</share-type>"}}
                                                                     << "sharedByMe" << QVariant(false);
        QTest::newRow("empty share types do not share") << Map{{"permissions", "GW"}, {"share-types", ""}} << "sharedByMe" << QVariant(false);
        QTest::newRow("encrypted is exactly 1") << Map{{"is-encrypted", "1"}} << "isE2eEncrypted" << QVariant(true);
        QTest::newRow("a lock of 1 is locked") << Map{{"lock", "1"}} << "locked" << QVariant(1);
        QTest::newRow("any other lock value is unlocked") << Map{{"lock", "true"}} << "locked" << QVariant(0);
        QTest::newRow("an owner type that is no number is a user lock") << Map{{"lock-owner-type", "app"}} << "lockOwnerType" << QVariant(0);
        QTest::newRow("an application lock") << Map{{"lock-owner-type", "1"}} << "lockOwnerType" << QVariant(1);
        QTest::newRow("a lock time") << Map{{"lock-time", "1700000000"}} << "lockTime" << QVariant(qint64(1700000000));
        // The presence of the property decides, not its value. It is enough that the parser puts
        // only properties that were really given into the map.
        QTest::newRow("an empty live photo is a live photo") << Map{{"metadata-files-live-photo", ""}} << "isLivePhoto" << QVariant(true);
        // 2147483647 is the largest signed 32-bit number and still comes through; one more gives 0
        // in the next row. File sizes have no such limit, as the row with 123456789012 shows.
        QTest::newRow("a folder size up to 32 bits") << Map{{"resourcetype", dir}, {"size", "2147483647"}} << "folderSize" << QVariant(qint64(2147483647));
        QTest::newRow("a folder size beyond 32 bits gives 0") << Map{{"resourcetype", dir}, {"size", "2147483648"}} << "folderSize" << QVariant(qint64(0));
        QTest::newRow("a file has no folder size") << Map{{"size", "12"}} << "folderSize" << QVariant(qint64(0));
        // Negative figures for the quota are passed on unchanged, unlike a negative file size. An
        // unreadable figure becomes -1, and so does the used quota when the other figure is
        // missing, as the rows below show.
        QTest::newRow("a negative quota comes through")
            << Map{{"resourcetype", dir}, {"quota-used-bytes", "10"}, {"quota-available-bytes", "-3"}} << "bytesAvailable" << QVariant(qint64(-3));
        QTest::newRow("a quota that is no number is unknown")
            << Map{{"resourcetype", dir}, {"quota-used-bytes", "10"}, {"quota-available-bytes", "lots"}} << "bytesAvailable" << QVariant(qint64(-1));
        QTest::newRow("one quota figure alone is ignored") << Map{{"resourcetype", dir}, {"quota-used-bytes", "10"}} << "bytesUsed" << QVariant(qint64(-1));
        QTest::newRow("a file ignores quota") << Map{{"quota-used-bytes", "10"}, {"quota-available-bytes", "5"}} << "bytesUsed" << QVariant(qint64(-1));
    }

    void conversion()
    {
        QFETCH(PropertyMap, map);
        QFETCH(QString, field);
        QFETCH(QVariant, value);

        Fixtures::LogCapture log;
        RemoteInfo info;
        // LettersAsSent leaves the permission letters as they are, so that a row such as "GW" with
        // share types expects just the added S and no change from mount handling.
        LsColJob::propertyMapToRemoteInfo(map, RemotePermissions::MountedPermissionAlgorithm::LettersAsSent, info);
        // Makes the fields reachable by the name in the row. The enums are cast to int because the
        // rows hold plain numbers, and the byte arrays stay byte arrays, so that the variants
        // compare with the same type on both sides.
        const QHash<QString, QVariant> fields{
            {QStringLiteral("isDirectory"), info.isDirectory},
            {QStringLiteral("modtime"), info.modtime},
            {QStringLiteral("size"), info.size},
            {QStringLiteral("etag"), info.etag},
            {QStringLiteral("fileId"), info.fileId},
            {QStringLiteral("checksumHeader"), info.checksumHeader},
            {QStringLiteral("sharedByMe"), info.sharedByMe},
            {QStringLiteral("remotePerm"), info.remotePerm.toString()},
            {QStringLiteral("isE2eEncrypted"), info.isE2eEncrypted},
            {QStringLiteral("locked"), static_cast<int>(info.locked)},
            {QStringLiteral("lockOwnerType"), static_cast<int>(info.lockOwnerType)},
            {QStringLiteral("lockTime"), info.lockTime},
            {QStringLiteral("isLivePhoto"), info.isLivePhoto},
            {QStringLiteral("folderSize"), info.folderSize},
            {QStringLiteral("bytesUsed"), info.folderQuota.bytesUsed},
            {QStringLiteral("bytesAvailable"), info.folderQuota.bytesAvailable},
        };
        // Without this a misspelt field name would compare an invalid variant and fail with a
        // message about the value instead of the name.
        QVERIFY(fields.contains(field));
        QCOMPARE(fields.value(field), value);

        const bool shareWithoutPermissions = map.contains(QStringLiteral("share-types")) && !map.value(QStringLiteral("share-types")).isEmpty()
            && !map.contains(QStringLiteral("permissions"));
        // Checked in each row, so it also shows that the warning does not appear for empty share
        // types or when permissions are present.
        QCOMPARE(log.matching(QStringLiteral("Server returned a share type, but no permissions?")).size(), shareWithoutPermissions ? 1 : 0);
    }

    void datesReadAsTheGeneralParserReadsThem_data()
    {
        // The rows hold no expected values: whatever Qt's own RFC 2822 parser makes of a date is
        // the reference, including for the odd ones. In the row with the negative offset, 20:00 at
        // -0430 is 00:30 GMT of the next day and thus in the next year.
        QTest::addColumn<QString>("date");
        QTest::newRow("winter") << QStringLiteral("Mon, 01 Jan 2024 10:00:00 GMT");
        QTest::newRow("leap day") << QStringLiteral("Thu, 29 Feb 2024 23:59:59 GMT");
        QTest::newRow("negative offset") << QStringLiteral("Sat, 31 Dec 2022 20:00:00 -0430");
        QTest::newRow("far future") << QStringLiteral("Fri, 31 Dec 9999 23:59:59 GMT");
        QTest::newRow("week day that does not fit") << QStringLiteral("Sun, 01 Jan 2024 10:00:00 GMT");
        QTest::newRow("day that does not exist") << QStringLiteral("Fri, 30 Feb 2024 10:00:00 GMT");
        QTest::newRow("lower-case month") << QStringLiteral("Mon, 01 jan 2024 10:00:00 GMT");
    }

    void datesReadAsTheGeneralParserReadsThem()
    {
        QFETCH(QString, date);
        QString replaced = date;
        // The reference parser is given the zone as a numeric offset. The conversion under test
        // gets the original text with GMT.
        replaced.replace(QLatin1String("GMT"), QLatin1String("+0000"));
        const QDateTime reference = QDateTime::fromString(replaced, Qt::RFC2822Date);
        const qint64 seconds = reference.isValid() ? reference.toSecsSinceEpoch() : 0;

        RemoteInfo info;
        LsColJob::propertyMapToRemoteInfo({{QStringLiteral("getlastmodified"), date}},
            RemotePermissions::MountedPermissionAlgorithm::LettersAsSent, info);
        // An invalid date counts as 0 in the reference, and a time before the epoch is raised to
        // 0, as conversion_data() expects too.
        QCOMPARE(info.modtime, seconds > 0 ? seconds : 0);
    }

    void defaultProperties_data()
    {
        QTest::addColumn<int>("folderType");
        QTest::addColumn<QString>("serverVersion");
        QTest::addColumn<bool>("locking");
        // The properties that a row adds to the fixed ones, in the order in which they must be
        // asked for.
        QTest::addColumn<QList<QByteArray>>("extras");

        const QList<QByteArray> lock{sv + "lock", sv + "lock-owner-displayname", sv + "lock-owner", sv + "lock-owner-type",
            sv + "lock-owner-editor", sv + "lock-time", sv + "lock-timeout", sv + "lock-token"};
        QTest::newRow("a child folder on an old server") << int(LsColJob::ChildFolder) << "9.1.0" << false << QList<QByteArray>();
        QTest::newRow("a root folder asks for the data fingerprint")
            << int(LsColJob::RootFolder) << "9.1.0" << false << QList<QByteArray>{fh + "data-fingerprint"};
        QTest::newRow("version 10 asks for share types") << int(LsColJob::ChildFolder) << "10.0.0" << false << QList<QByteArray>{fh + "share-types"};
        QTest::newRow("locking asks for the lock") << int(LsColJob::ChildFolder) << "9.1.0" << true << lock;
        // Combines all three conditions to fix the order between them: fingerprint first, then the
        // share types, then the block for the lock.
        QTest::newRow("everything")
            << int(LsColJob::RootFolder) << "30.0.1" << true << (QList<QByteArray>{fh + "data-fingerprint", fh + "share-types"} + lock);
    }

    void defaultProperties()
    {
        QFETCH(int, folderType);
        QFETCH(QString, serverVersion);
        QFETCH(bool, locking);
        QFETCH(QList<QByteArray>, extras);

        auto account = makeAccount({.serverVersion = serverVersion});
        if (locking) {
            // Only the locking rows set capabilities; the others show that an account without any
            // does not ask for the lock.
            setUpAccount(account, {.capabilities = QVariantMap{{QStringLiteral("files"), QVariantMap{{QStringLiteral("locking"), QStringLiteral("1.0")}}}}});
        }
        const QList<QByteArray> always{"resourcetype", "getlastmodified", "getcontentlength", "getetag", "quota-available-bytes",
            "quota-used-bytes", fh + "size", fh + "id", fh + "fileid", fh + "downloadURL", fh + "dDC", fh + "permissions",
            fh + "checksums", sv + "is-encrypted", sv + "metadata-files-live-photo", sv + "share-attributes"};
        // Lists compare by order as well, so the extras must stand between the fixed properties
        // and is-mount-root, which comes last. A new default property has to be added here at the
        // place where the job puts it.
        QCOMPARE(LsColJob::defaultProperties(static_cast<LsColJob::FolderType>(folderType), account),
            always + extras + QList<QByteArray>{sv + "is-mount-root"});
    }
};

// Runs the tests with a QCoreApplication, so they have an event loop but need no display. The moc
// output is included below because the class with Q_OBJECT is defined in this source and not in a
// header.
QTEST_GUILESS_MAIN(TestLsColJob)
#include "tst_lscoljob.moc"

// Reading (verify, decrypt, gunzip, parse) and writing (build, gzip, encrypt,
// sign) the metadata document of an encrypted folder of 10,000 entries in
// format 2, against python3 doing the same to the same inner document without
// the cryptography: json.loads(gzip.decompress(...)) for the reading, and
// gzip.compress(json.dumps(...)) for the writing, timed inside python in the
// same run.

#include "benchrun.h"
#include "account/account.h"
#include "e2ee/clientsideencryption.h"
#include "e2ee/foldermetadata.h"

#include "metadatadocuments.h"
#include "pairedruns.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QSslCertificate>

#include <benchmark/benchmark.h>

#include <cstdio>

// The key manager takes a mnemonic only through its set-up with the server;
// like the helpers' own test, this benchmark hands it over as the manager's
// test friend.
class TestEncryptionHelper
{
public:
    static void setMnemonic(FHX::ClientSideEncryption *e2e, const QString &mnemonic) { e2e->setMnemonic(mnemonic); }
};

using namespace FHX;
namespace Docs = MetadataDocuments;

namespace {

constexpr int entryCount = 10000;

AccountPtr account;
std::unique_ptr<FolderMetadata> writer;
QByteArray documentText;
QByteArray signature;
QString innerPath;
PairedBenchmarks comparisons;

const char *const pythonReadTiming = R"(
import gzip, json, sys, time
data = open(sys.argv[1], 'rb').read()
start = time.perf_counter()
doc = json.loads(gzip.decompress(data))
elapsed = time.perf_counter() - start
print(elapsed, len(doc['files']) + len(doc['folders']))
)";

// The writing reference builds the same document's text and gzips it, from
// the document already in memory.
const char *const pythonWriteTiming = R"(
import gzip, json, sys, time
doc = json.loads(gzip.decompress(open(sys.argv[1], 'rb').read()))
start = time.perf_counter()
data = gzip.compress(json.dumps(doc, separators=(',', ':')).encode())
elapsed = time.perf_counter() - start
print(elapsed, len(doc['files']) + len(doc['folders']))
)";

QByteArray entriesText(qsizetype count)
{
    return QByteArray::number(count) + " entries";
}

bool readDocument(Lap &lap)
{
    FolderMetadata metadata(account, QStringLiteral("/"), Docs::envelope(documentText), RootEncryptedFolderInfo::makeDefault(), signature,
        FolderMetadata::FolderType::Root);
    lap.stop();
    QCoreApplication::processEvents();
    lap.result = entriesText(metadata.files().size());
    return metadata.isValid();
}

bool writeDocument(Lap &lap)
{
    const QByteArray written = writer->encryptedMetadata();
    lap.stop();
    lap.result = entriesText(writer->files().size());
    return !written.isEmpty() && !writer->metadataSignature().isEmpty();
}

// Runs one of the python timings on the inner document.
bool pythonTimed(Lap &lap, const char *timing)
{
    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromLatin1(timing), innerPath});
    const bool ran = python.waitForFinished(-1) && python.exitStatus() == QProcess::NormalExit && python.exitCode() == 0;
    lap.stop();
    const QList<QByteArray> fields = python.readAllStandardOutput().trimmed().split(' ');
    if (!ran || fields.size() != 2) {
        return false;
    }
    // The figure is python's own timing of the parse, without its start-up.
    lap.seconds = fields[0].toDouble();
    lap.cpu = lap.seconds;
    lap.result = entriesText(fields[1].toLongLong());
    return lap.seconds > 0;
}

bool pythonParse(Lap &lap)
{
    return pythonTimed(lap, pythonReadTiming);
}

bool pythonWrite(Lap &lap)
{
    return pythonTimed(lap, pythonWriteTiming);
}

bool prepare(const QTemporaryDir &folder)
{
    account = Account::create();
    account->setDavUser(QStringLiteral("bench"));
    account->setCapabilities({{QStringLiteral("end-to-end-encryption"),
        QVariantMap{{QStringLiteral("enabled"), true}, {QStringLiteral("api-version"), QStringLiteral("2.0")}}}});
    const Docs::Identity identity = Docs::makeIdentity(QStringLiteral("bench"));
    account->e2e()->setCertificate(QSslCertificate(identity.certificatePem, QSsl::Pem));
    account->e2e()->setPrivateKey(identity.privateKeyPem);
    TestEncryptionHelper::setMnemonic(account->e2e(),
        QStringLiteral("abandon ability able about above absent absorb abstract absurd abuse access accident"));

    writer = std::make_unique<FolderMetadata>(account, QStringLiteral("/"), FolderMetadata::FolderType::Root);
    QCoreApplication::processEvents();
    if (!writer->isValid()) {
        return false;
    }
    for (int i = 0; i < entryCount; ++i) {
        const Docs::Entry entry = Docs::file(QStringLiteral("document %1.txt").arg(i));
        writer->addEncryptedFile({entry.key, entry.mimetype, entry.iv, entry.tag, entry.encryptedName, entry.plainName});
    }
    documentText = writer->encryptedMetadata();
    signature = writer->metadataSignature();
    if (documentText.isEmpty()) {
        return false;
    }

    // The reference parses the very inner document the client wrote, taken
    // out with OpenSSL and gzipped again.
    const QJsonObject inner = Docs::version2Inner(documentText, writer->binaryMetadataKeyForEncryption());
    innerPath = folder.filePath(QStringLiteral("inner.json.gz"));
    QFile file(innerPath);
    return !inner.isEmpty() && file.open(QIODevice::WriteOnly)
        && file.write(Docs::gzip(QJsonDocument(inner).toJson(QJsonDocument::Compact))) > 0;
}

} // namespace

int main(int argc, char **argv)
{
    BenchRun benchRun(&argc, argv);
    QCoreApplication app(argc, argv);
    QTemporaryDir folder;
    if (!folder.isValid() || !prepare(folder)) {
        std::fprintf(stderr, "could not prepare the metadata document\n");
        return 1;
    }

    comparisons.add("ReadMetadata10k/vs/python-json-gzip",
        {"read a format-2 document of 10,000 entries (verify, decrypt, gunzip, parse)", "FolderMetadata",
            "python3 json.loads(gzip.decompress())", 3.0},
        7, readDocument, pythonParse);
    comparisons.add("WriteMetadata10k/vs/python-json-gzip",
        {"write a format-2 document of 10,000 entries (build, gzip, encrypt, sign)", "FolderMetadata::encryptedMetadata",
            "python3 gzip.compress(json.dumps())", 3.0},
        7, writeDocument, pythonWrite);

    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    comparisons.printAll();
    writer.reset();
    account.reset();
    return 0;
}

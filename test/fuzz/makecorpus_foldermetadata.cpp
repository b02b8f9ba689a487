// Writes the seed corpus of the folder metadata fuzz target: documents of
// every format from the test fixtures' writer, signed by and wrapped for the
// target's fixed identity. Run by hand when the formats change:
//   makecorpus-foldermetadata <folder>

#include "fuzzmetadataidentity.h"
#include "metadatadocuments.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <cstdio>

namespace Docs = MetadataDocuments;
namespace Id = FHX::Fuzz::MetadataIdentity;

namespace {

enum Settings : char {
    Nested = 1,
    Api10 = 0,
    Api12 = 2,
    Api20 = 4,
    Api21 = 6,
    KnownV2 = 8,
};

bool write(const QDir &folder, const QString &name, char settings, const QByteArray &signature, const QByteArray &documentText)
{
    QFile file(folder.filePath(name));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    file.write(QByteArray(1, settings) + signature + '\n' + Docs::envelope(documentText));
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    const Docs::Identity self{QString::fromLatin1(Id::userId), QByteArray(Id::certificatePem), QByteArray(Id::privateKeyPem)};
    const Docs::Identity other = Docs::makeIdentity(QStringLiteral("other"));
    const QList<Docs::Entry> entries{Docs::file(QStringLiteral("report.pdf"), "application/pdf"), Docs::file(QStringLiteral("notes.txt")),
        Docs::folder(QStringLiteral("photos"))};

    bool ok = true;
    const auto version2 = [&](const QString &version, bool withDrops) {
        Docs::Version2 doc;
        doc.version = version;
        doc.users = {self, other};
        doc.metadataKey = Docs::random(16);
        doc.keyChecksums = {Docs::sha256Hex(doc.metadataKey)};
        doc.counter = 4;
        doc.entries = entries;
        if (withDrops) {
            doc.filedrop = Docs::filedropObject({{Docs::file(QStringLiteral("dropped.txt")), {self}, {}},
                {Docs::file(QStringLiteral("for-other.txt")), {other}, {}}});
        }
        return Docs::version2Outer(doc);
    };
    const QJsonObject root20 = version2(QStringLiteral("2.0"), true);
    ok &= write(folder, QStringLiteral("root-2.0-drops"), Api20, Docs::signatureOf(root20, self), Docs::text(root20));
    const QJsonObject root21 = version2(QStringLiteral("2.1"), false);
    ok &= write(folder, QStringLiteral("root-2.1"), Api21, Docs::signatureOf(root21, self), Docs::text(root21));

    Docs::Version2 nestedDoc;
    nestedDoc.metadataKey = QByteArray::fromHex(Id::nestedMetadataKeyHex);
    nestedDoc.entries = entries;
    nestedDoc.counter = QStringLiteral("9");
    const QJsonObject nested = Docs::version2Outer(nestedDoc);
    ok &= write(folder, QStringLiteral("nested-2.0"), Nested | Api20, Docs::signatureOf(nested, self), Docs::text(nested));

    Docs::Version1 v12{1.2, self, QString::fromLatin1(Id::mnemonic), Docs::random(16), entries, false, {}};
    v12.filedrop = Docs::filedropObject({{Docs::file(QStringLiteral("kept.txt")), {other}, {}}});
    const QByteArray v12Text = Docs::text(Docs::version1Outer(v12));
    ok &= write(folder, QStringLiteral("legacy-1.2"), Api12, {}, v12Text);
    ok &= write(folder, QStringLiteral("legacy-1.2-on-2.0"), Api20, {}, v12Text);
    ok &= write(folder, QStringLiteral("legacy-1.2-known-2.0"), Api20 | KnownV2, {}, v12Text);

    Docs::Version1 v10{1.0, self, QString::fromLatin1(Id::mnemonic), Docs::random(16), entries, false, {}};
    ok &= write(folder, QStringLiteral("legacy-1.0"), Api10, {}, Docs::text(Docs::version1Outer(v10)));
    v10.keyInMap = true;
    ok &= write(folder, QStringLiteral("legacy-1.0-keymap"), Api10, {}, Docs::text(Docs::version1Outer(v10)));

    // A reply with no document at all, for a folder known at format 2 on a
    // server below API 2.0: the settings byte alone.
    {
        QFile empty(folder.filePath(QStringLiteral("empty-reply-known-2.0")));
        ok &= empty.open(QIODevice::WriteOnly | QIODevice::Truncate) && empty.write(QByteArray(1, char(Api10 | KnownV2))) == 1;
    }

    if (!ok) {
        std::fprintf(stderr, "could not write the corpus\n");
        return 1;
    }
    return 0;
}

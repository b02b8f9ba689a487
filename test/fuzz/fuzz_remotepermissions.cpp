// The permissions property of a listed entry, with the properties that change
// its meaning ("share-attributes", "is-mount-root"), and the journal's form of it.
// Input: the permission letters, then optionally a line with the share
// attributes and a line with the mount-root flag.

#include "fuzzenvironment.h"

#include "common/remotepermissions.h"

#include <QtCore/QMap>
#include <QtCore/QVariant>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace FHX;
    Fuzz::setUpEnvironment();
    const QByteArray input = Fuzz::bytes(data, size);
    const QList<QByteArray> lines = input.split('\n');

    QMap<QString, QString> properties;
    if (lines.size() > 1) {
        properties.insert(QStringLiteral("share-attributes"), QString::fromUtf8(lines.at(1)));
    }
    if (lines.size() > 2) {
        properties.insert(QStringLiteral("is-mount-root"), QString::fromUtf8(lines.at(2)));
    }
    QMap<QString, QVariant> variants;
    for (auto it = properties.cbegin(); it != properties.cend(); ++it) {
        variants.insert(it.key(), it.value());
    }

    const QString letters = QString::fromUtf8(lines.value(0));
    for (const auto algorithm : {RemotePermissions::MountedPermissionAlgorithm::DeriveMountedSub,
             RemotePermissions::MountedPermissionAlgorithm::LettersAsSent}) {
        const auto permissions = RemotePermissions::fromServerString(letters, algorithm, properties);
        if (permissions != RemotePermissions::fromServerString(letters, algorithm, variants)) {
            Fuzz::fail("texts and variants of the same properties read differently");
        }
        // What the journal stores must read back as the same permissions.
        if (RemotePermissions::fromDbValue(permissions.toDbValue()) != permissions) {
            Fuzz::fail("permissions change on their way through the journal");
        }
        (void)permissions.toString();
    }
    const auto stored = RemotePermissions::fromDbValue(input);
    if (RemotePermissions::fromDbValue(stored.toDbValue()) != stored) {
        Fuzz::fail("a journal value changes when stored again");
    }
    return 0;
}

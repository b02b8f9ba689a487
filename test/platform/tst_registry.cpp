/*
 * Tests the registry functions of Utility together with the file-backed Platform layer below them.
 * Before each test or data row init() points that layer at a fresh temporary folder, and cleanup()
 * takes the setting back, so no test sees the values of another. Many tests write through one
 * layer and look through the other, so that a mistake made alike in writing and reading cannot
 * cancel itself out. A LogCapture made after the setup, read through assertLines(), tells results
 * that are quietly "not there" from failures that are logged.
 */
#include "logcapture.h"
#include "unprivileged.h"
#include "common/utility.h"

#include "platform/registry.h"

#include <QtCore/QTemporaryDir>
#include <QtCore/QtEndian>
#include <QtCore/QSaveFile>
#include <QtTest/QtTest>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace FHX;
using Platform::RegistryKey;
using Platform::RegistryValueType;

namespace {

// Three levels deep, so that writing to it in a fresh store also has to create two parents.
const QString testKey = QStringLiteral("Software\\Tessarine\\Test");

// Puts the low byte first whatever the byte order of the host: "a" gives 61 00 and U+FEFF gives FF
// FE. It works on single code units, so a lone surrogate or a NUL passes unchanged, where a text
// codec might replace it. No terminator is added; callers that want one append QChar(0).
QByteArray utf16(const QString &text)
{
    QByteArray data;
    for (const QChar c : text) {
        data.append(char(c.unicode() & 0xFF));
        data.append(char(c.unicode() >> 8));
    }
    return data;
}

// The buffer may start uninitialized because qToLittleEndian() fills all four bytes; 5 becomes 05
// 00 00 00.
QByteArray dword(quint32 value)
{
    QByteArray data(4, Qt::Uninitialized);
    qToLittleEndian(value, data.data());
    return data;
}

// Stores a value with exactly these bytes, as another program could have.
void seed(const RegistryKey &root, const QString &subKey, const QString &name, RegistryValueType type, const QByteArray &data)
{
    RegistryKey key;
    // A failing QCOMPARE returns from this helper only. The test is then marked as failed, but the
    // caller carries on with its next line.
    QCOMPARE(Platform::createRegistryKey(root, subKey, &key), Platform::RegistryStatus::Ok);
    QCOMPARE(Platform::writeRegistryValue(key, name, type, data), Platform::RegistryStatus::Ok);
}

// Fetches the raw type and bytes, without the conversion that Utility applies. Status codes are
// not passed on: if the key cannot be opened, the caller gets a RegistryValue as it was
// constructed and has to notice that by comparing type and data.
Platform::RegistryValue stored(const QString &subKey, const QString &name)
{
    RegistryKey key;
    Platform::RegistryValue value;
    if (Platform::openRegistryKey(RegistryKey::currentUser(), subKey, Platform::RegistryAccess::Read, &key) == Platform::RegistryStatus::Ok) {
        Platform::readRegistryValue(key, name, &value);
    }
    return value;
}

// Keeps only critical messages that contain "ASSERT:", so other critical output does not disturb
// the counts in the tests.
QStringList assertLines(const Fixtures::LogCapture &log)
{
    return log.messages(QtCriticalMsg).filter(QStringLiteral("ASSERT:"));
}

} // namespace

class TestRegistry : public QObject
{
    Q_OBJECT

    QScopedPointer<QTemporaryDir> _dir;

private Q_SLOTS:
    void init()
    {
        // Resetting the pointer also deletes the previous QTemporaryDir and with it the folder of
        // the test before. By then cleanup() has already pointed the layer away from it.
        _dir.reset(new QTemporaryDir);
        QVERIFY(_dir->isValid());
        Platform::setRegistryFolder(_dir->path());
    }

    void cleanup() { Platform::setRegistryFolder(QString()); }

    void readsStoredValues_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QVariant>("expected");

        const auto string = int(RegistryValueType::String);
        // Byte 12 is the only one that is not zero, so reading at any other offset would give 0
        // instead of -128, the signed value of 0x80. The later row with 12 bytes ends at index 11
        // and so just misses it.
        QByteArray binary(16, '\0');
        binary[12] = char(0x80);

        QTest::newRow("a string stored with its NUL reads without it") << string << utf16(QStringLiteral("abc") + QChar(0)) << QVariant(QStringLiteral("abc"));
        QTest::newRow("a string stored without a NUL reads whole") << string << utf16(QStringLiteral("abc")) << QVariant(QStringLiteral("abc"));
        // The expected QVariant is valid and holds an empty string, which keeps a stored empty
        // text apart from a missing value.
        QTest::newRow("a zero-length string reads as an empty string") << string << QByteArray() << QVariant(QStringLiteral(""));
        // Four code units go in and three must come out: the last NUL counts as the terminator,
        // the one before it as part of the text.
        QTest::newRow("only one trailing NUL is removed") << string << utf16(QStringLiteral("ab") + QChar(0) + QChar(0)) << QVariant(QStringLiteral("ab") + QChar(0));
        QTest::newRow("an expandable string is not expanded") << int(RegistryValueType::ExpandString) << utf16(QStringLiteral("%HOME%") + QChar(0)) << QVariant(QStringLiteral("%HOME%"));
        // The expected value is an int, so the stored bits must come back signed and not as
        // 4294967295.
        QTest::newRow("dword 0xFFFFFFFF reads as -1") << int(RegistryValueType::DWord) << dword(0xFFFFFFFFu) << QVariant(-1);
        QTest::newRow("a binary value reads as its signed byte 12") << int(RegistryValueType::Binary) << binary << QVariant(-128);
        QTest::newRow("a binary value without byte 12 is invalid") << int(RegistryValueType::Binary) << QByteArray(12, '\x7f') << QVariant();
        QTest::newRow("a dword of the wrong size is invalid") << int(RegistryValueType::DWord) << QByteArray(3, '\1') << QVariant();
        QTest::newRow("a value of another type is invalid") << 7 << utf16(QStringLiteral("a")) << QVariant();
    }

    void readsStoredValues()
    {
        QFETCH(int, type);
        QFETCH(QByteArray, data);
        QFETCH(QVariant, expected);

        seed(RegistryKey::currentUser(), testKey, QStringLiteral("Value"), RegistryValueType(type), data);
        // Capturing starts after seed(), so only the read under test is judged by its log output.
        Fixtures::LogCapture log;
        const QVariant value = Utility::registryGetKeyValue(RegistryKey::currentUser(), testKey, QStringLiteral("Value"));
        QCOMPARE(value.isValid(), expected.isValid());
        if (expected.isValid()) {
            // The type is compared on its own because QVariant can treat numbers of different
            // types as equal; an unsigned 1 would pass for an int 1.
            QCOMPARE(value.typeId(), expected.typeId());
            QCOMPARE(value, expected);
        }
        QCOMPARE(assertLines(log), QStringList());
    }

    void missingKeyOrValueIsInvalidWithoutLog()
    {
        // The seeded value makes each lookup below miss for one reason only: the first has a wrong
        // key, the second a wrong value name, the third the wrong root. All three must stay
        // silent, unlike an access to a damaged store.
        seed(RegistryKey::currentUser(), testKey, QStringLiteral("Value"), RegistryValueType::DWord, dword(1));
        Fixtures::LogCapture log;
        QVERIFY(!Utility::registryGetKeyValue(RegistryKey::currentUser(), testKey + QStringLiteral("\\Missing"), QStringLiteral("Value")).isValid());
        QVERIFY(!Utility::registryGetKeyValue(RegistryKey::currentUser(), testKey, QStringLiteral("Missing")).isValid());
        QVERIFY(!Utility::registryGetKeyValue(RegistryKey::localMachine(), testKey, QStringLiteral("Value")).isValid());
        QCOMPARE(assertLines(log), QStringList());
    }

    void namesIgnoreCaseAndKeepTheirOwn()
    {
        QVERIFY(Utility::registrySetKeyValue(RegistryKey::currentUser(), QStringLiteral("Software\\Tessarine"), QStringLiteral("Name"),
            RegistryValueType::String, QStringLiteral("first")));
        // Path and name differ from the first write only in case, so this must replace the
        // existing value and not add a second one beside it.
        QVERIFY(Utility::registrySetKeyValue(RegistryKey::currentUser(), QStringLiteral("SOFTWARE\\tessarine"), QStringLiteral("NAME"),
            RegistryValueType::String, QStringLiteral("second")));
        QCOMPARE(Utility::registryGetKeyValue(RegistryKey::currentUser(), QStringLiteral("software\\TESSARINE"), QStringLiteral("name")),
            QVariant(QStringLiteral("second")));

        QStringList keys;
        // An empty path walks the root itself. One entry spelled "Software" shows that the second
        // write neither added "SOFTWARE" nor renamed the key that was there.
        Utility::registryWalkSubKeys(RegistryKey::currentUser(), QString(), [&keys](const RegistryKey &, const QString &name) { keys.append(name); });
        QCOMPARE(keys, QStringList{QStringLiteral("Software")});
    }

    void writesValues_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QVariant>("value");
        // The stored type has its own column because it can differ from the requested one, as in
        // the binary row.
        QTest::addColumn<int>("storedType");
        QTest::addColumn<QByteArray>("storedData");
        QTest::addColumn<QVariant>("readBack");

        const auto dwordType = int(RegistryValueType::DWord);
        QTest::newRow("a string is written with one terminating NUL") << int(RegistryValueType::String) << QVariant(QStringLiteral("abc"))
                                                                      << int(RegistryValueType::String) << utf16(QStringLiteral("abc") + QChar(0)) << QVariant(QStringLiteral("abc"));
        QTest::newRow("an expandable string keeps its type") << int(RegistryValueType::ExpandString) << QVariant(QStringLiteral("%HOME%"))
                                                            << int(RegistryValueType::ExpandString) << utf16(QStringLiteral("%HOME%") + QChar(0)) << QVariant(QStringLiteral("%HOME%"));
        // QString(QChar(0)) has length one, so the expected data is two zero bytes and not an
        // empty array. Reading strips that NUL and gives an empty string again.
        QTest::newRow("an empty string is just the NUL") << int(RegistryValueType::String) << QVariant(QString())
                                                        << int(RegistryValueType::String) << utf16(QString(QChar(0))) << QVariant(QStringLiteral(""));
        QTest::newRow("a dword from a text that is no number is 0") << dwordType << QVariant(QStringLiteral("x")) << dwordType << dword(0) << QVariant(0);
        QTest::newRow("-1 is written as 0xFFFFFFFF") << dwordType << QVariant(-1) << dwordType << dword(0xFFFFFFFFu) << QVariant(-1);
        // Asking for a binary value still stores a dword: 5 ends up as 05 00 00 00 with the dword
        // type. Reading therefore gives 5 and does not look for byte 12.
        QTest::newRow("a binary type is written as dword") << int(RegistryValueType::Binary) << QVariant(5) << dwordType << dword(5) << QVariant(5);
    }

    void writesValues()
    {
        QFETCH(int, type);
        QFETCH(QVariant, value);
        QFETCH(int, storedType);
        QFETCH(QByteArray, storedData);
        QFETCH(QVariant, readBack);

        Fixtures::LogCapture log;
        QVERIFY(Utility::registrySetKeyValue(RegistryKey::currentUser(), testKey, QStringLiteral("Value"), RegistryValueType(type), value));
        const auto raw = stored(testKey, QStringLiteral("Value"));
        QCOMPARE(int(raw.type), storedType);
        QCOMPARE(raw.data, storedData);
        QCOMPARE(Utility::registryGetKeyValue(RegistryKey::currentUser(), testKey, QStringLiteral("Value")), readBack);
        // The missing parents were created on the way.
        QVERIFY(Utility::registryKeyExists(RegistryKey::currentUser(), QStringLiteral("Software\\Tessarine")));
        QCOMPARE(assertLines(log), QStringList());
    }

    void everyCodePointRoundTrips_data()
    {
        QTest::addColumn<QString>("keyName");
        QTest::addColumn<QString>("valueName");
        QTest::addColumn<QString>("text");

        // Decoders may take a leading U+FEFF for a byte order mark and drop it. The rows place it
        // at the front of a text, a value name and a key name, since each of these has to survive
        // the store file.
        const QString bom(QChar(0xFEFF));
        QTest::newRow("a text starting with U+FEFF") << QStringLiteral("Key") << QStringLiteral("Value") << bom + QStringLiteral("text");
        // If one mark were dropped, a single character would be left, so the loss shows even in a
        // text made of nothing else.
        QTest::newRow("a text that is only U+FEFF twice") << QStringLiteral("Key") << QStringLiteral("Value") << bom + bom;
        QTest::newRow("a value name starting with U+FEFF") << QStringLiteral("Key") << bom + QStringLiteral("Value") << QStringLiteral("text");
        QTest::newRow("a key name starting with U+FEFF") << bom + QStringLiteral("Key") << QStringLiteral("Value") << QStringLiteral("text");
        // The doubled backslash makes the end of this text six ordinary characters, a backslash
        // followed by "ufeff". They must come back as they are and must not be turned into the
        // character U+FEFF.
        QTest::newRow("a lone surrogate, a NUL and a noncharacter")
            << QStringLiteral("Key") << QStringLiteral("Value") << QString(QChar(0xD800)) + QChar(0) + QChar(0xFFFF) + QStringLiteral("\\ufeff");
    }

    void everyCodePointRoundTrips()
    {
        QFETCH(QString, keyName);
        QFETCH(QString, valueName);
        QFETCH(QString, text);

        const QString path = testKey + QLatin1Char('\\') + keyName;
        seed(RegistryKey::currentUser(), path, valueName, RegistryValueType::String, utf16(text));
        const auto value = stored(path, valueName);
        QCOMPARE(int(value.type), int(RegistryValueType::String));
        QCOMPARE(value.data, utf16(text));

        RegistryKey parent;
        QCOMPARE(Platform::openRegistryKey(RegistryKey::currentUser(), testKey, Platform::RegistryAccess::Read, &parent), Platform::RegistryStatus::Ok);
        QString subKey;
        // The names are read back by index, because a lookup would also succeed if storing and
        // searching changed the name in the same way. Index 0 is enough: the store is fresh, so
        // the parent has one sub key and that key has one value.
        QCOMPARE(Platform::registrySubKeyName(parent, 0, &subKey), Platform::RegistryStatus::Ok);
        QCOMPARE(subKey, keyName);
        RegistryKey key;
        QCOMPARE(Platform::openRegistryKey(parent, keyName, Platform::RegistryAccess::Read, &key), Platform::RegistryStatus::Ok);
        QString name;
        QCOMPARE(Platform::registryValueName(key, 0, &name), Platform::RegistryStatus::Ok);
        QCOMPARE(name, valueName);
    }

    void storeWrittenWithRawByteOrderMarksStillReads()
    {
        // An older store kept U+FEFF as its UTF-8 bytes; inside a text it read whole.
        QFile file(Platform::registryStoreFile(Platform::RegistryRoot::CurrentUser));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The three bytes after "a" are U+FEFF in UTF-8, written unescaped into the JSON text. The
        // value belongs to the root itself, so it is looked up with an empty sub key, and 61 00 FF
        // FE is expected.
        file.write("{\"format\": 1, \"values\": [{\"name\": \"Value\", \"type\": \"string\", \"text\": \"a\xEF\xBB\xBF\"}], \"subkeys\": []}");
        file.close();
        QCOMPARE(stored(QString(), QStringLiteral("Value")).data, utf16(QStringLiteral("a") + QChar(0xFEFF)));
    }

    void storeChangedByAnotherProgramIsReadAnew_data()
    {
        QTest::addColumn<bool>("inPlace");
        QTest::newRow("a store replaced by another file") << false;
        QTest::newRow("a store rewritten in place at the same size") << true;
    }

    void storeChangedByAnotherProgramIsReadAnew()
    {
        QFETCH(bool, inPlace);
        QVERIFY(Utility::registrySetKeyValue(RegistryKey::currentUser(), testKey, QStringLiteral("Value"), RegistryValueType::DWord, 1));
        // Only a store that has not changed for a while is kept between reads.
        QTest::qSleep(3500);
        // This read gives the layer the chance to keep the store in memory. The read at the end
        // must then notice that the file has changed and return 2; a stale copy would still give
        // 1.
        QCOMPARE(Utility::registryGetKeyValue(RegistryKey::currentUser(), testKey, QStringLiteral("Value")), QVariant(1));

        const QString store = Platform::registryStoreFile(Platform::RegistryRoot::CurrentUser);
        QFile file(store);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QByteArray content = file.readAll();
        file.close();
        // Makes sure the replacement below finds its text. If the store were laid out differently,
        // nothing would be replaced and the final comparison would fail for a misleading reason.
        QVERIFY(content.contains("\"dword\": 1"));
        // One digit takes the place of another, so the length stays the same and the file size
        // cannot give the change away.
        content.replace("\"dword\": 1", "\"dword\": 2");
        if (inPlace) {
            // ReadWrite does not truncate, so the same file is overwritten from its start.
            // WriteOnly would empty it first.
            QVERIFY(file.open(QIODevice::ReadWrite));
            QCOMPARE(file.write(content), content.size());
            file.close();
        } else {
            // QSaveFile writes to a temporary file and commit() renames it over the store, so the
            // path then leads to a different file.
            QSaveFile replacement(store);
            QVERIFY(replacement.open(QIODevice::WriteOnly));
            replacement.write(content);
            QVERIFY(replacement.commit());
        }
        QCOMPARE(Utility::registryGetKeyValue(RegistryKey::currentUser(), testKey, QStringLiteral("Value")), QVariant(2));
    }

    void rootsAreSeparateStores()
    {
        QVERIFY(Utility::registrySetKeyValue(RegistryKey::localMachine(), testKey, QStringLiteral("Policy"), RegistryValueType::DWord, 1));
        QVERIFY(Utility::registryKeyExists(RegistryKey::localMachine(), testKey));
        QVERIFY(!Utility::registryKeyExists(RegistryKey::currentUser(), testKey));
        QVERIFY(QFileInfo::exists(Platform::registryStoreFile(Platform::RegistryRoot::LocalMachine)));
        // The user store must not have come into being through the lookup just above, as asking
        // for a key creates no file.
        QVERIFY(!QFileInfo::exists(Platform::registryStoreFile(Platform::RegistryRoot::CurrentUser)));
    }

    void unreadableKeyCountsAsExisting()
    {
        seed(RegistryKey::currentUser(), testKey, QStringLiteral("Value"), RegistryValueType::DWord, dword(1));
        const QString store = Platform::registryStoreFile(Platform::RegistryRoot::CurrentUser);
        // A temporary folder is open to its owner only. Others get read and search rights here, so
        // that the access under test fails at the store file with mode 0 and not already at the
        // folder.
        QVERIFY(QFile::setPermissions(_dir->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));
        QVERIFY(::chmod(QFile::encodeName(store).constData(), 0) == 0);

        // Mode 0 does not stop a process running as root, so the checks go through
        // runUnprivileged(). The callback reports by its return text, where an empty one means
        // success. A key that cannot be read must count as existing, while its value is still
        // invalid.
        const QString failure = Fixtures::runUnprivileged([]() -> QString {
            if (!Utility::registryKeyExists(RegistryKey::currentUser(), testKey)) {
                return QStringLiteral("an unreadable key was reported missing");
            }
            if (Utility::registryGetKeyValue(RegistryKey::currentUser(), testKey, QStringLiteral("Value")).isValid()) {
                return QStringLiteral("a value was read from an unreadable store");
            }
            return {};
        });
        ::chmod(QFile::encodeName(store).constData(), 0600);
        // The file mode is restored before this comparison because a failing QCOMPARE leaves the
        // test at once.
        QCOMPARE(failure, QString());
    }

    void deletesKeyTrees()
    {
        const auto user = RegistryKey::currentUser();
        QVERIFY(Utility::registrySetKeyValue(user, QStringLiteral("A\\B\\C"), QStringLiteral("v"), RegistryValueType::DWord, 1));
        QVERIFY(Utility::registrySetKeyValue(user, QStringLiteral("A\\B"), QStringLiteral("v"), RegistryValueType::DWord, 2));
        // "A\BB" begins with the same characters as "A\B" but is its sibling. A deletion that
        // matched by text prefix would remove it too, and the value 3 would be gone.
        QVERIFY(Utility::registrySetKeyValue(user, QStringLiteral("A\\BB"), QStringLiteral("v"), RegistryValueType::DWord, 3));

        Fixtures::LogCapture log;
        QVERIFY(Utility::registryDeleteKeyTree(user, QStringLiteral("A\\B")));
        QVERIFY(!Utility::registryKeyExists(user, QStringLiteral("A\\B")));
        QVERIFY(!Utility::registryKeyExists(user, QStringLiteral("A\\B\\C")));
        QCOMPARE(Utility::registryGetKeyValue(user, QStringLiteral("A\\BB"), QStringLiteral("v")), QVariant(3));
        QCOMPARE(assertLines(log), QStringList());

        // The tree is already gone, so the second deletion fails. Unlike reading a missing key,
        // this is reported with one assertion line.
        QVERIFY(!Utility::registryDeleteKeyTree(user, QStringLiteral("A\\B")));
        QCOMPARE(assertLines(log).size(), 1);
        QVERIFY(assertLines(log).first().startsWith(QStringLiteral("ASSERT: \"result == 0L\" in file ")));
    }

    void deletingTheWholeRootIsRefused()
    {
        QVERIFY(Utility::registrySetKeyValue(RegistryKey::currentUser(), testKey, QStringLiteral("v"), RegistryValueType::DWord, 1));
        Fixtures::LogCapture log;
        // An empty path stands for the root, which can be walked but not deleted. The call must
        // fail, log once and leave the values below untouched.
        QVERIFY(!Utility::registryDeleteKeyTree(RegistryKey::currentUser(), QString()));
        QCOMPARE(Utility::registryGetKeyValue(RegistryKey::currentUser(), testKey, QStringLiteral("v")), QVariant(1));
        QCOMPARE(assertLines(log).size(), 1);
    }

    void deletesValues()
    {
        const auto user = RegistryKey::currentUser();
        QVERIFY(Utility::registrySetKeyValue(user, testKey, QStringLiteral("v"), RegistryValueType::DWord, 1));
        Fixtures::LogCapture log;
        // The value was stored as "v" and is deleted as "V", so deletion ignores case as well. Its
        // key stays, although it has no values left.
        QVERIFY(Utility::registryDeleteKeyValue(user, testKey, QStringLiteral("V")));
        QVERIFY(!Utility::registryGetKeyValue(user, testKey, QStringLiteral("v")).isValid());
        QVERIFY(Utility::registryKeyExists(user, testKey));
        QCOMPARE(assertLines(log), QStringList());

        QVERIFY(!Utility::registryDeleteKeyValue(user, testKey, QStringLiteral("v")));
        QCOMPARE(assertLines(log).size(), 1);
        QVERIFY(assertLines(log).first().startsWith(QStringLiteral("ASSERT: \"result == 0L\"")));
    }

    void walksValues_data()
    {
        QTest::addColumn<QStringList>("values");
        QTest::addColumn<int>("doneAfter");
        QTest::addColumn<QStringList>("visited");
        QTest::addColumn<bool>("result");

        // The names are neither in ascending nor in descending order, so a walk that sorted them
        // could not pass for one that keeps the order of adding.
        const QStringList three = {QStringLiteral("zeta"), QStringLiteral("alpha"), QStringLiteral("Mid")};
        QTest::newRow("done at the first value visits exactly one") << three << 1 << QStringList{QStringLiteral("zeta")} << true;
        // With -1 the callback never sets its flag, since the number of names seen cannot be
        // negative. The walk then runs to its end and returns false; true means that the callback
        // stopped it.
        QTest::newRow("a full walk visits all in the order they were added") << three << -1 << three << false;
        QTest::newRow("an empty key calls nothing") << QStringList() << -1 << QStringList() << false;
    }

    void walksValues()
    {
        QFETCH(QStringList, values);
        QFETCH(int, doneAfter);
        QFETCH(QStringList, visited);
        QFETCH(bool, result);

        RegistryKey key;
        // The key is created explicitly because the row without values would otherwise leave it
        // missing, and walking a missing key is a logged failure.
        QCOMPARE(Platform::createRegistryKey(RegistryKey::currentUser(), testKey, &key), Platform::RegistryStatus::Ok);
        for (const auto &name : values) {
            QVERIFY(Utility::registrySetKeyValue(RegistryKey::currentUser(), testKey, name, RegistryValueType::DWord, 1));
        }
        QStringList seen;
        const bool walked = Utility::registryWalkValues(RegistryKey::currentUser(), testKey, [&](const QString &name, bool *done) {
            seen.append(name);
            *done = seen.size() == doneAfter;
        });
        QCOMPARE(seen, visited);
        QCOMPARE(walked, result);
    }

    void walksSubKeysWithTheOpenedKey()
    {
        const auto user = RegistryKey::currentUser();
        for (const auto &name : {QStringLiteral("b"), QStringLiteral("C"), QStringLiteral("a")}) {
            QVERIFY(Utility::registrySetKeyValue(user, testKey + QLatin1Char('\\') + name, QStringLiteral("v"), RegistryValueType::String, name));
        }
        QStringList seen;
        const bool walked = Utility::registryWalkSubKeys(user, testKey, [&](const RegistryKey &parent, const QString &name) {
            // The key handed over serves as the root for reading below it.
            seen.append(name + QLatin1Char('=') + Utility::registryGetKeyValue(parent, name, QStringLiteral("v")).toString());
        });
        // Sub keys come sorted without regard to case, although they were added as b, C, a; a sort
        // by character code would put "C" first. Values, by contrast, are walked in the order of
        // adding. Each name carries its own value, which shows that the parent handed over was the
        // right key.
        QCOMPARE(seen, (QStringList{QStringLiteral("a=a"), QStringLiteral("b=b"), QStringLiteral("C=C")}));
        QVERIFY(!walked);
    }

    void walkingAMissingKeyLogs()
    {
        Fixtures::LogCapture log;
        int calls = 0;
        QVERIFY(!Utility::registryWalkSubKeys(RegistryKey::currentUser(), testKey, [&](const RegistryKey &, const QString &) { ++calls; }));
        QVERIFY(!Utility::registryWalkValues(RegistryKey::currentUser(), testKey, [&](const QString &, bool *) { ++calls; }));
        // Neither callback may run, and the two walks together leave two assertion lines. Reading
        // a single value from a missing key logs nothing.
        QCOMPARE(calls, 0);
        QCOMPARE(assertLines(log).size(), 2);
    }

    void concurrentWritersKeepEveryChange()
    {
        constexpr int writers = 4;
        constexpr int valuesEach = 20;
        QList<pid_t> children;
        for (int writer = 0; writer < writers; ++writer) {
            // Separate processes share no memory, so they can only coordinate through the file
            // system. If two of them read the same store and each wrote back its own version, one
            // change would be lost and the final count would fall below 4 * 20 = 80.
            const pid_t child = ::fork();
            QVERIFY(child >= 0);
            if (child == 0) {
                bool ok = true;
                for (int i = 0; i < valuesEach; ++i) {
                    // The names run from w0-0 to w3-19 without a repeat, so no writer replaces the
                    // value of another. &= still makes the call after an earlier failure, so each
                    // child tries all its writes.
                    ok &= Utility::registrySetKeyValue(RegistryKey::currentUser(), testKey, QStringLiteral("w%1-%2").arg(writer).arg(i),
                        RegistryValueType::DWord, i);
                }
                ::_exit(ok ? 0 : 1);
            }
            children.append(child);
        }
        for (const pid_t child : children) {
            int status = 0;
            // Waiting for every child before the walk below means that all writes are finished
            // when the values are counted.
            QCOMPARE(::waitpid(child, &status, 0), child);
            QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        int count = 0;
        Utility::registryWalkValues(RegistryKey::currentUser(), testKey, [&count](const QString &, bool *) { ++count; });
        QCOMPARE(count, writers * valuesEach);
    }

    void damagedStoreIsNeverOverwritten()
    {
        const QString store = Platform::registryStoreFile(Platform::RegistryRoot::CurrentUser);
        QFile file(store);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("{ not json");
        file.close();

        Fixtures::LogCapture log;
        QVERIFY(!Utility::registrySetKeyValue(RegistryKey::currentUser(), testKey, QStringLiteral("v"), RegistryValueType::DWord, 1));
        QVERIFY(!Utility::registryGetKeyValue(RegistryKey::currentUser(), testKey, QStringLiteral("v")).isValid());
        // A store that cannot be parsed is reported, once for the write and once for the read, and
        // is not treated as an empty one. Otherwise the write would start afresh and destroy what
        // might still be recovered.
        QCOMPARE(assertLines(log).size(), 2);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("{ not json"));
    }

    void userStoreIsPrivate()
    {
        QVERIFY(Utility::registrySetKeyValue(RegistryKey::currentUser(), testKey, QStringLiteral("v"), RegistryValueType::DWord, 1));
        const auto permissions = QFile::permissions(Platform::registryStoreFile(Platform::RegistryRoot::CurrentUser));
        // The mask keeps only read and write rights of group and others. A file with mode 0644
        // would leave two of these flags and fail; 0600 leaves none.
        QCOMPARE(permissions & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther), QFile::Permissions());
    }
};

QTEST_GUILESS_MAIN(TestRegistry)
#include "tst_registry.moc"

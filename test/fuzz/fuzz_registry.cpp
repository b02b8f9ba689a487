// A store file of the key and value store, as another program or an older
// version may have left it. Whatever it holds, every value read from it must
// read back unchanged after it was written again.

#include "fuzzenvironment.h"

#include "platform/registry.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

namespace {

using namespace FHX::Platform;

void visit(const RegistryKey &key, int depth, int *budget)
{
    if (depth > 8 || --*budget < 0) {
        return;
    }
    RegistryKeyInfo info;
    if (queryRegistryKeyInfo(key, &info) != RegistryStatus::Ok) {
        return;
    }
    for (int i = 0; i < info.valueCount && *budget > 0; ++i, --*budget) {
        QString name;
        RegistryValue value;
        if (registryValueName(key, i, &name) != RegistryStatus::Ok || readRegistryValue(key, name, &value) != RegistryStatus::Ok) {
            continue;
        }
        if (writeRegistryValue(key, name, value.type, value.data) != RegistryStatus::Ok) {
            continue;
        }
        RegistryValue again;
        if (readRegistryValue(key, name, &again) != RegistryStatus::Ok || again.type != value.type || again.data != value.data) {
            FHX::Fuzz::fail("a value changed on its way through the store");
        }
        QString nameAgain;
        if (registryValueName(key, i, &nameAgain) != RegistryStatus::Ok || nameAgain != name) {
            FHX::Fuzz::fail("a value name changed on its way through the store");
        }
    }
    for (int i = 0; i < info.subKeyCount && *budget > 0; ++i) {
        QString name;
        RegistryKey child;
        if (registrySubKeyName(key, i, &name) != RegistryStatus::Ok
            || openRegistryKey(key, name, RegistryAccess::Write, &child) != RegistryStatus::Ok) {
            continue;
        }
        visit(child, depth + 1, budget);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FHX::Fuzz::setUpEnvironment();
    static QTemporaryDir folder;
    static const bool set = [] {
        setRegistryFolder(folder.path());
        return true;
    }();
    (void)set;

    {
        QFile file(registryStoreFile(RegistryRoot::CurrentUser));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            return 0;
        }
        file.write(FHX::Fuzz::bytes(data, size));
    }
    int budget = 200;
    visit(RegistryKey::currentUser(), 0, &budget);
    return 0;
}

#pragma once

#include <QtCore/QDir>
#include <QtCore/QLoggingCategory>
#include <QtCore/QString>

#include <libp11.h>

#include <vector>

namespace FHX::TokenModule {

// A PKCS#11 module is code that runs inside the client. It is only loaded
// from an absolute path: a bare or relative name would let the library search
// path or the working folder decide which code that is.
inline bool isLoadablePath(const QString &path)
{
    return !path.isEmpty() && QDir::isAbsolutePath(path);
}

// The slots of the enumerated ones that hold an initialised token, in order,
// each described in the log. A blank token has no certificates and no user to
// log in, and asking it blocks inside libp11 waiting for a session it can
// never open.
inline std::vector<PKCS11_SLOT *> initializedTokenSlots(PKCS11_CTX *context, PKCS11_SLOT *slots, unsigned int slotCount,
    const QLoggingCategory &category)
{
    std::vector<PKCS11_SLOT *> found;
    PKCS11_SLOT *previous = nullptr;
    for (unsigned int i = 0; i < slotCount; ++i) {
        PKCS11_SLOT *slot = PKCS11_find_next_token(context, slots, slotCount, previous);
        if (!slot || !slot->token) {
            break;
        }
        previous = slot;
        if (!slot->token->initialized) {
            continue;
        }
        qCDebug(category) << "Slot manufacturer......:" << slot->manufacturer;
        qCDebug(category) << "Slot description.......:" << slot->description;
        qCDebug(category) << "Slot token label.......:" << slot->token->label;
        qCDebug(category) << "Slot token manufacturer:" << slot->token->manufacturer;
        qCDebug(category) << "Slot token model.......:" << slot->token->model;
        qCDebug(category) << "Slot token serialnr....:" << slot->token->serialnr;
        found.push_back(slot);
    }
    return found;
}

} // namespace FHX::TokenModule

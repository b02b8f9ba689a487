#pragma once

#include "tessarinesynclib.h"

#include <QtCore/QString>

#include <optional>

class QWidget;

namespace FHX {

// The questions the key manager asks the user: the mnemonic that unwraps the
// private key, and the PIN of a hardware token. The program answers them
// with dialogs; tests answer them directly.
class TESSARINESYNC_EXPORT EncryptionPrompt
{
public:
    virtual ~EncryptionPrompt() = default;

    // The text typed, or nothing when the user cancelled. `initialText` is the
    // previous attempt's text.
    virtual std::optional<QString> askForMnemonic(const QString &title, const QString &label, const QString &initialText) = 0;
    // The PIN typed (hidden while typed), or nothing when cancelled.
    virtual std::optional<QString> askForPin(QWidget *parent, const QString &title, const QString &label) = 0;
    // Tells the user that the token refused the PIN.
    virtual void showPinRejected(QWidget *parent, const QString &title, const QString &text) = 0;
};

} // namespace FHX

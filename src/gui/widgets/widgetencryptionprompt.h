#pragma once

#include "e2ee/encryptionprompt.h"

namespace FHX {

// Asks with modal dialogs: a text input for the mnemonic (the words stay
// visible, so the user can check them), a hidden input for the PIN and a
// message box when the PIN was refused.
class WidgetEncryptionPrompt : public EncryptionPrompt
{
public:
    std::optional<QString> askForMnemonic(const QString &title, const QString &label, const QString &initialText) override;
    std::optional<QString> askForPin(QWidget *parent, const QString &title, const QString &label) override;
    void showPinRejected(QWidget *parent, const QString &title, const QString &text) override;
};

} // namespace FHX

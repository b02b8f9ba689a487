/*
 * Puts the encryption questions to the user in blocking dialogs. An empty optional means that the
 * user cancelled, while an accepted empty input comes back as an empty string, so callers have to
 * tell the two apart.
 */
#include "widgets/widgetencryptionprompt.h"

#include <QtWidgets/QInputDialog>
#include <QtWidgets/QMessageBox>

#include <memory>

namespace FHX {

std::optional<QString> WidgetEncryptionPrompt::askForMnemonic(const QString &title, const QString &label, const QString &initialText)
{
    // The dialog has no parent to delete it, so the smart pointer frees it on both return paths.
    const auto dialog = std::make_unique<QInputDialog>();
    dialog->setWindowTitle(title);
    dialog->setLabelText(label);
    dialog->setTextEchoMode(QLineEdit::Normal);
    if (!initialText.isEmpty()) {
        dialog->setTextValue(initialText);
    }
    if (dialog->exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    return dialog->textValue();
}

std::optional<QString> WidgetEncryptionPrompt::askForPin(QWidget *parent, const QString &title, const QString &label)
{
    // The returned text is empty after a cancel as well as after an empty entry; only this flag
    // separates them.
    bool accepted = false;
    const QString pin = QInputDialog::getText(parent, title, label, QLineEdit::Password, QString(), &accepted,
        Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint, Qt::ImhNone);
    if (!accepted) {
        return std::nullopt;
    }
    return pin;
}

void WidgetEncryptionPrompt::showPinRejected(QWidget *parent, const QString &title, const QString &text)
{
    QMessageBox::warning(parent, title, text, QMessageBox::Ok);
}

} // namespace FHX

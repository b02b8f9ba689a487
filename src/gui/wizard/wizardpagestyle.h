#pragma once

#include <QtCore/QString>

class QLabel;
class QVariant;
class QWidget;

namespace FHX {

// The look the account set-up pages share; the re-login dialog and the
// browser-login widget use it too.
namespace WizardPageStyle {

    // The error look: a red box with word wrap that keeps its space while
    // hidden. Hides the label until a message arrives.
    void styleErrorLabel(QLabel *errorLabel);
    // Fades the widget's text to half opacity, for hints.
    void dimHintLabel(QWidget *widget);
    // Rich-text templates in the branding's header colour; the caller fills
    // the remaining %1 with the title or subtitle.
    QString headerTitleFormat();
    QString headerSubtitleFormat();
    // Shows a branding value, a picture or a rich text, in the label; any
    // other value leaves the label as it is.
    void showCustomMedia(const QVariant &value, QLabel *label);

} // namespace WizardPageStyle
} // namespace FHX

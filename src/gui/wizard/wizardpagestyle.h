#pragma once

class QLabel;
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

} // namespace WizardPageStyle
} // namespace FHX

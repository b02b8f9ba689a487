#pragma once

#include <QtGui/QPalette>
#include <QtWidgets/QWizardPage>

namespace FHX {

// A copy of `base` whose window and base brushes are the warning colour of
// the current light or dark theme.
QPalette warningPalette(const QPalette &base);

// The common base of the folder wizard's pages that show warnings.
class FormatWarningsWizardPage : public QWizardPage
{
    Q_OBJECT

public:
    using QWizardPage::QWizardPage;

protected:
    // The warnings as HTML for a rich-text label: one plainly, several as a
    // bullet list, each escaped.
    static QString formatWarnings(const QStringList &warnings);
};

} // namespace FHX

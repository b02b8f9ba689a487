/*
 * Picks a tint that suits the light or dark theme for warnings and turns a list of warning texts
 * into escaped HTML, keeping no state between calls.
 */
#include "folderwizard/formatwarningswizardpage.h"

#include "common/utility.h"
#include "config/theme.h"

namespace FHX {

QPalette warningPalette(const QPalette &base)
{
    const QColor colour = Theme::instance()->darkMode() ? QColor(63, 63, 0) : QColor(255, 255, 192);
    QPalette palette = base;
    // The group QPalette::All covers active, inactive and disabled widgets, so the tint stays when
    // the window loses focus.
    palette.setBrush(QPalette::All, QPalette::Window, QBrush(colour, Qt::SolidPattern));
    palette.setBrush(QPalette::All, QPalette::Base, QBrush(colour, Qt::SolidPattern));
    return palette;
}

QString FormatWarningsWizardPage::formatWarnings(const QStringList &warnings)
{
    if (warnings.isEmpty()) {
        return {};
    }
    if (warnings.size() == 1) {
        return Utility::escape(warnings.first());
    }
    QString result = QStringLiteral("<ul>");
    for (const QString &warning : warnings) {
        // Each text is escaped on its own, which leaves the list tags working as markup.
        result += QStringLiteral("<li>%1</li>").arg(Utility::escape(warning));
    }
    result += QStringLiteral("</ul>");
    return result;
}

} // namespace FHX

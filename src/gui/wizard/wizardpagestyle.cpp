#include "wizard/wizardpagestyle.h"

#include <QtWidgets/QLabel>

namespace FHX {

void WizardPageStyle::styleErrorLabel(QLabel *errorLabel)
{
    errorLabel->setStyleSheet(QStringLiteral("border: 1px solid #eed3d7; border-radius: 5px; padding: 3px;"
                                             "background-color: #f2dede; color: #b94a48;"));
    errorLabel->setWordWrap(true);
    QSizePolicy policy = errorLabel->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    errorLabel->setSizePolicy(policy);
    errorLabel->hide();
}

void WizardPageStyle::dimHintLabel(QWidget *widget)
{
    QPalette palette = widget->palette();
    QColor color = palette.color(QPalette::Text);
    color.setAlpha(128);
    palette.setBrush(QPalette::All, QPalette::Text, QBrush(color));
    widget->setPalette(palette);
}

} // namespace FHX

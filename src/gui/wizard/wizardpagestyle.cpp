/*
 * Gives labels and header texts of the set-up pages a common look. The functions keep no state:
 * they change the widget passed in or return a template coloured by the current theme.
 */
#include "wizard/wizardpagestyle.h"

#include "config/theme.h"

#include <QtCore/QVariant>
#include <QtGui/QPixmap>
#include <QtWidgets/QLabel>

namespace FHX {

void WizardPageStyle::styleErrorLabel(QLabel *errorLabel)
{
    errorLabel->setStyleSheet(QStringLiteral("border: 1px solid #eed3d7; border-radius: 5px; padding: 3px;"
                                             "background-color: #f2dede; color: #b94a48;"));
    errorLabel->setWordWrap(true);
    // sizePolicy() returns a copy, so the change takes effect only once it is set back. Keeping
    // the space stops the page from jumping when the error appears.
    QSizePolicy policy = errorLabel->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    errorLabel->setSizePolicy(policy);
    errorLabel->hide();
}

void WizardPageStyle::dimHintLabel(QWidget *widget)
{
    QPalette palette = widget->palette();
    QColor color = palette.color(QPalette::Text);
    // Alpha runs from 0 to 255, so 128 is about half.
    color.setAlpha(128);
    palette.setBrush(QPalette::All, QPalette::Text, QBrush(color));
    widget->setPalette(palette);
}

QString WizardPageStyle::headerTitleFormat()
{
    // The closing part is joined on after arg() has run; inside the same string its %1 would be
    // replaced by the colour too.
    return QStringLiteral("<font color=\"%1\" size=\"5\">").arg(Theme::instance()->wizardHeaderTitleColor().name())
        + QStringLiteral("%1</font>");
}

QString WizardPageStyle::headerSubtitleFormat()
{
    return QStringLiteral("<font color=\"%1\">").arg(Theme::instance()->wizardHeaderTitleColor().name()) + QStringLiteral("%1</font>");
}

void WizardPageStyle::showCustomMedia(const QVariant &value, QLabel *label)
{
    if (!label) {
        return;
    }
    // A value that holds no picture gives a null pixmap and is then tried as text.
    const auto pixmap = value.value<QPixmap>();
    if (!pixmap.isNull()) {
        label->setPixmap(pixmap);
        label->setAlignment(Qt::AlignRight | Qt::AlignTop);
        label->show();
        return;
    }
    const QString text = value.toString();
    if (!text.isEmpty()) {
        label->setText(text);
        label->setTextFormat(Qt::RichText);
        label->show();
        label->setOpenExternalLinks(true);
    }
}

} // namespace FHX

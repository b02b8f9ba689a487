#include "settings/legalnotice.h"

#include "config/theme.h"

#include <QtCore/QEvent>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpacerItem>
#include <QtWidgets/QVBoxLayout>

namespace FHX {

LegalNotice::LegalNotice(QWidget *parent)
    : QDialog(parent)
{
    if (objectName().isEmpty()) {
        setObjectName(QStringLiteral("FHX__LegalNotice"));
    }
    resize(591, 360);
    setWindowTitle(tr("Legal notice"));

    auto *layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));

    auto *header = new QLabel(tr("Legal notice"), this);
    header->setObjectName(QStringLiteral("header"));
    QFont headerFont = header->font();
    headerFont.setPointSize(13);
    header->setFont(headerFont);
    header->setAlignment(Qt::AlignCenter);
    layout->addWidget(header);

    _notice = new QLabel(QStringLiteral("TextLabel"), this);
    _notice->setObjectName(QStringLiteral("notice"));
    layout->addWidget(_notice);

    auto *buttons = new QHBoxLayout;
    buttons->setObjectName(QStringLiteral("horizontalLayout"));
    buttons->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    auto *closeButton = new QPushButton(tr("Close"), this);
    closeButton->setObjectName(QStringLiteral("closeButton"));
    buttons->addWidget(closeButton);
    layout->addLayout(buttons);

    connect(closeButton, &QPushButton::clicked, this, &QDialog::accept);

    // Replaces the placeholder text of the label, which has to exist by now.
    updateNoticeText();
}

LegalNotice::~LegalNotice() = default;

void LegalNotice::changeEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
    case QEvent::ThemeChange:
        updateNoticeText();
        break;
    default:
        break;
    }
    QDialog::changeEvent(event);
}

void LegalNotice::updateNoticeText()
{
    // The name goes into rich text, so it is escaped: a "&" or "<" in it shows as a character and
    // does not start markup.
    const QString appName = Theme::instance()->appNameGUI();
    QString notice = QStringLiteral("<p>")
        + tr("%1 is the desktop client that keeps your files in step with your server.").arg(appName.toHtmlEscaped())
        + QStringLiteral("<br/>") + tr("Copyright © the %1 developers").arg(appName.toHtmlEscaped()) + QStringLiteral("</p>");
    notice += QStringLiteral("<p>&nbsp;</p>");
    notice += Theme::instance()->aboutDetails();
    // Works on the finished string, so that links in the details from the theme are recoloured
    // too.
    Theme::replaceLinkColorStringBackgroundAware(notice);

    _notice->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextBrowserInteraction);
    _notice->setText(notice);
    _notice->setWordWrap(true);
    // The label opens a clicked link itself, so no slot for link clicks is needed here.
    _notice->setOpenExternalLinks(true);
}

} // namespace FHX

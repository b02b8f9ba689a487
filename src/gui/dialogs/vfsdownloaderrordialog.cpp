/*
 * Builds a small window that reports the failed download of one file and keeps the technical
 * message folded away behind a button. The constructor creates and connects all widgets in code.
 * The static showFor() creates such a window without a parent, brings it to the front and leaves
 * it to delete itself.
 */
#include "dialogs/vfsdownloaderrordialog.h"

#include "widgets/guiutility.h"

#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

namespace FHX {

VfsDownloadErrorDialog::VfsDownloadErrorDialog(const QString &fileName, const QString &errorMessage, QWidget *parent)
    : QDialog(parent)
{
    // Clears just this one bit, which removes the "?" button from the title bar and keeps the
    // dialog's other window flags.
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setWindowTitle(tr("Download error"));
    resize(397, 155);

    // Constructing the layout with the dialog installs it there, and the widgets appear in the
    // order in which they are added below.
    auto *layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    // The file name comes from the disk: shown as it is, never as markup.
    layout->addWidget(Utility::plainTextLabel(this, "descriptionLabel", tr("Error downloading %1").arg(fileName)));
    layout->addWidget(Utility::plainTextLabel(this, "explanationLabel", tr("%1 could not be downloaded.").arg(fileName)));

    auto *moreDetailsButton = new QPushButton(tr("> More details"), this);
    moreDetailsButton->setObjectName(QStringLiteral("moreDetailsButton"));
    moreDetailsButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    layout->addWidget(moreDetailsButton);

    auto *moreDetailsLabel = new QLabel(errorMessage, this);
    moreDetailsLabel->setObjectName(QStringLiteral("moreDetailsLabel"));
    moreDetailsLabel->setWordWrap(true);
    // The layout reserves no space for a hidden widget, so the dialog stays compact until the
    // details are asked for.
    moreDetailsLabel->hide();
    layout->addWidget(moreDetailsLabel);

    auto *buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok, Qt::Horizontal, this);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    layout->addWidget(buttonBox);

    auto *errorLabel = new QLabel(this);
    errorLabel->setObjectName(QStringLiteral("errorLabel"));
    errorLabel->setTextFormat(Qt::PlainText);
    QPalette palette = errorLabel->palette();
    palette.setBrush(QPalette::Active, QPalette::WindowText, QColor(255, 0, 0, 200));
    palette.setBrush(QPalette::Inactive, QPalette::WindowText, QColor(255, 0, 0, 200));
    palette.setBrush(QPalette::Disabled, QPalette::WindowText, QColor(255, 255, 255, 115));
    errorLabel->setPalette(palette);
    layout->addWidget(errorLabel);

    // One click triggers both connections: the text appears and the button goes. Nothing hides the
    // text again, so the details stay open until the dialog closes.
    connect(moreDetailsButton, &QPushButton::clicked, moreDetailsLabel, &QWidget::show);
    connect(moreDetailsButton, &QPushButton::clicked, moreDetailsButton, &QWidget::hide);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
}

VfsDownloadErrorDialog::~VfsDownloadErrorDialog() = default;

VfsDownloadErrorDialog *VfsDownloadErrorDialog::showFor(const QString &fileName, const QString &errorMessage)
{
    auto *dialog = new VfsDownloadErrorDialog(fileName, errorMessage);
    // Closing the dialog, with OK as well, deletes it. Callers must not delete it themselves nor
    // use the returned pointer after that; a QPointer is the way to keep it.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    dialog->activateWindow();
    dialog->raise();
    return dialog;
}

} // namespace FHX

/*
 * Builds a modal form for a client certificate bundle and its password, and hands back what was
 * entered. The constructor lays out the widgets and wires the buttons; the browse slot fills the
 * path field, which can be typed into as well. The caller reads both values once the dialog is
 * accepted, and can put its own complaint in the red label with setErrorText() before showing the
 * dialog again.
 */
#include "dialogs/addcertificatedialog.h"

#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

namespace FHX {

AddCertificateDialog::AddCertificateDialog(QWidget *parent)
    : QDialog(parent)
    , _lineEditCertificatePath(new QLineEdit(this))
    , _lineEditPWDCertificate(new QLineEdit(this))
    , _labelErrorCertif(new QLabel(this))
{
    // Blocks the application's other windows while the dialog is open, even if it is opened with
    // show() rather than exec().
    setWindowModality(Qt::ApplicationModal);
    resize(478, 225);
    setWindowTitle(tr("SSL client certificate authentication"));

    auto *layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));

    auto *message = new QLabel(tr("This server probably requires a SSL client certificate."), this);
    message->setObjectName(QStringLiteral("labelErrorMessage"));
    message->setWordWrap(true);
    layout->addWidget(message);

    // Created without a parent: addLayout() below hands the form, and the row nested in it, to the
    // dialog's main layout.
    auto *form = new QFormLayout;
    form->setObjectName(QStringLiteral("formLayout"));
    auto *fileLabel = new QLabel(tr("Certificate & Key (pkcs12):"), this);
    fileLabel->setObjectName(QStringLiteral("labelCertificateFile"));
    auto *fileRow = new QHBoxLayout;
    fileRow->setObjectName(QStringLiteral("horizontalLayout"));
    _lineEditCertificatePath->setObjectName(QStringLiteral("lineEditCertificatePath"));
    fileRow->addWidget(_lineEditCertificatePath);
    auto *browse = new QPushButton(tr("Browse…"), this);
    browse->setObjectName(QStringLiteral("pushButtonBrowseCertificate"));
    fileRow->addWidget(browse);
    form->addRow(fileLabel, fileRow);
    auto *passwordLabel = new QLabel(tr("Certificate password:"), this);
    passwordLabel->setObjectName(QStringLiteral("labelPWDCertificate"));
    _lineEditPWDCertificate->setObjectName(QStringLiteral("lineEditPWDCertificate"));
    // Hides the characters on screen only; certificatePassword() still returns them as typed.
    _lineEditPWDCertificate->setEchoMode(QLineEdit::Password);
    form->addRow(passwordLabel, _lineEditPWDCertificate);
    layout->addLayout(form);

    auto *note = new QLabel(tr("An encrypted pkcs12 bundle is strongly recommended as a copy will be stored in the configuration file."), this);
    note->setObjectName(QStringLiteral("label"));
    note->setWordWrap(true);
    layout->addWidget(note);

    _labelErrorCertif->setObjectName(QStringLiteral("labelErrorCertif"));
    _labelErrorCertif->setWordWrap(true);
    QPalette palette = _labelErrorCertif->palette();
    // A label paints its text with the WindowText role. This palette is a copy, so nothing changes
    // until setPalette() below. The disabled group gets greys so that a disabled label does not
    // stay red.
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        palette.setBrush(group, QPalette::WindowText, QColor(255, 0, 0));
        palette.setBrush(group, QPalette::Text, QColor(231, 23, 12));
    }
    palette.setBrush(QPalette::Disabled, QPalette::WindowText, QColor(119, 120, 120));
    palette.setBrush(QPalette::Disabled, QPalette::Text, QColor(127, 127, 127));
    _labelErrorCertif->setPalette(palette);
    layout->addWidget(_labelErrorCertif);

    layout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    buttons->setObjectName(QStringLiteral("buttonBox"));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The slot's name follows Qt's automatic on_object_signal pattern, but connectSlotsByName() is
    // not called here, so this line makes the connection. Having both would open the file chooser
    // twice for each click.
    connect(browse, &QPushButton::clicked, this, &AddCertificateDialog::on_pushButtonBrowseCertificate_clicked);

    _labelErrorCertif->setText(QString());
}

AddCertificateDialog::~AddCertificateDialog() = default;

void AddCertificateDialog::on_pushButtonBrowseCertificate_clicked()
{
    const QUrl url = QFileDialog::getOpenFileUrl(this, tr("Select a certificate"), QUrl(), tr("Certificate files (*.p12 *.pfx)"));
    // An empty URL means that the chooser was cancelled; the path entered earlier stays.
    if (url.isEmpty()) {
        return;
    }
    _lineEditCertificatePath->setText(url.toLocalFile());
}

QString AddCertificateDialog::certificateFilePath() const
{
    return _lineEditCertificatePath->text();
}

QString AddCertificateDialog::certificatePassword() const
{
    return _lineEditPWDCertificate->text();
}

void AddCertificateDialog::setErrorText(const QString &message)
{
    _labelErrorCertif->setText(message);
}

// Closing the dialog leaves its fields filled, password included, so a reused dialog keeps the
// earlier entries until this is called.
void AddCertificateDialog::clearInputs()
{
    _labelErrorCertif->clear();
    _lineEditCertificatePath->clear();
    _lineEditPWDCertificate->clear();
}

} // namespace FHX

/*
 * Builds a small modal dialog that offers three ways on after a failed secure connection and turns
 * the answer into a result code. Each button is wired to a slot that calls done() with its own
 * Method value, and a caller running exec() gets that number back. setUrl() and
 * setHttpRetryEnabled() adapt the dialog and are meant to be called before it is shown.
 */
#include "wizard/fernholdconnectionmethoddialog.h"

#include "common/utility.h"

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

namespace FHX {

// CustomizeWindowHint switches off the default window decorations, so just the title and the close
// button named here remain.
FernholdConnectionMethodDialog::FernholdConnectionMethodDialog(QWidget *parent)
    : QDialog(parent, Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("FHX__FernholdConnectionMethodDialog"));
    resize(367, 208);
    setModal(true);
    setWindowTitle(tr("Connection failed"));

    auto *gridLayout2 = new QGridLayout(this);
    gridLayout2->setObjectName(QStringLiteral("gridLayout_2"));
    auto *gridLayout = new QGridLayout;
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    gridLayout->setContentsMargins(9, 9, 9, 9);
    gridLayout2->addLayout(gridLayout, 0, 0);

    // This wording names no address; it stands until setUrl() replaces it.
    _label = new QLabel(tr("<html><head/><body><p>Failed to connect to the secure server address specified. How do you wish to proceed?</p></body></html>"), this);
    _label->setObjectName(QStringLiteral("label"));
    _label->setWordWrap(true);
    _label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    gridLayout->addWidget(_label, 0, 0);

    auto *verticalLayout = new QVBoxLayout;
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    _btnBack = new QPushButton(tr("Select a different URL"), this);
    _btnBack->setObjectName(QStringLiteral("btnBack"));
    _btnNoTLS = new QPushButton(tr("Retry unencrypted over HTTP (insecure)"), this);
    _btnNoTLS->setObjectName(QStringLiteral("btnNoTLS"));
    _btnClientSideTLS = new QPushButton(tr("Configure client-side TLS certificate"), this);
    _btnClientSideTLS->setObjectName(QStringLiteral("btnClientSideTLS"));
    verticalLayout->addWidget(_btnBack);
    verticalLayout->addWidget(_btnNoTLS);
    verticalLayout->addWidget(_btnClientSideTLS);
    gridLayout->addLayout(verticalLayout, 1, 0);

    connect(_btnClientSideTLS, &QPushButton::clicked, this, &FernholdConnectionMethodDialog::returnClientSideTLS);
    connect(_btnNoTLS, &QPushButton::clicked, this, &FernholdConnectionMethodDialog::returnNoTLS);
    connect(_btnBack, &QPushButton::clicked, this, &FernholdConnectionMethodDialog::returnBack);
}

FernholdConnectionMethodDialog::~FernholdConnectionMethodDialog() = default;

void FernholdConnectionMethodDialog::setUrl(const QUrl &url)
{
    _label->setText(tr("<html><head/><body><p>Failed to connect to the secure server address <em>%1</em>. How do you wish to proceed?</p></body></html>")
                        .arg(Utility::escape(url.toDisplayString())));
}

// The button stays visible when disabled, so the layout is the same either way.
void FernholdConnectionMethodDialog::setHttpRetryEnabled(bool enabled)
{
    _btnNoTLS->setEnabled(enabled);
}

void FernholdConnectionMethodDialog::returnNoTLS()
{
    done(NoTls);
}

void FernholdConnectionMethodDialog::returnClientSideTLS()
{
    done(ClientSideTlsCertificate);
}

// Back gives 3, while Escape or the close button rejects the dialog and gives 0, the value of
// Closed. The set-up page handles both in its default branch.
void FernholdConnectionMethodDialog::returnBack()
{
    done(Back);
}

} // namespace FHX

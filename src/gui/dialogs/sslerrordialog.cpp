/*
 * Judges the TLS errors of a connection against the certificates the account has approved, and
 * builds the page that asks the user about the rest. errorsAlreadyApproved must run first: it
 * collects the unapproved certificates and either reports that nothing is left to ask or fills the
 * browser with one section per certificate. The caller then runs the dialog, asks trustConnection
 * for the decision and takes the pending certificates as the newly accepted ones. The constructor
 * ties the OK button to the check box, so accepting takes a tick first.
 */
#include "dialogs/sslerrordialog.h"

#include "account/account.h"
#include "common/utility.h"
#include "config/theme.h"

#include <QtCore/QLoggingCategory>
#include <QtGui/QTextDocument>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTextBrowser>

namespace FHX {

// The file of SslDialogErrorHandler declares this category too and logs to it, so name and
// namespace must stay the same in both.
Q_LOGGING_CATEGORY(lcSslErrorDialog, "stratovel.gui.sslerrordialog", QtInfoMsg)

namespace {

// Several values of one attribute, joined and made safe for the page.
QString escapeJoined(const QStringList &values)
{
    // Certificate text comes from outside and ends up in rich text, so markup in it has to show as
    // plain characters.
    return Utility::escape(values.join(QLatin1Char(';')));
}

} // namespace

SslErrorDialog::SslErrorDialog(AccountPtr account, QWidget *parent)
    : QDialog(parent)
    , _tbErrors(new QTextBrowser(this))
    , _cbTrustConnect(new QCheckBox(this))
    , _dialogButtonBox(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this))
    , _account(std::move(account))
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    if (objectName().isEmpty()) {
        setObjectName(QStringLiteral("FHX__SslErrorDialog"));
    }
    resize(640, 560);

    auto *layout = new QGridLayout(this);
    layout->setObjectName(QStringLiteral("gridLayout"));
    _tbErrors->setObjectName(QStringLiteral("_tbErrors"));
    _tbErrors->setOpenExternalLinks(true);
    layout->addWidget(_tbErrors, 0, 0);
    _cbTrustConnect->setObjectName(QStringLiteral("_cbTrustConnect"));
    QFont font = _cbTrustConnect->font();
    font.setPointSize(11);
    _cbTrustConnect->setFont(font);
    _cbTrustConnect->setText(tr("Trust this certificate anyway"));
    layout->addWidget(_cbTrustConnect, 1, 0);
    _dialogButtonBox->setObjectName(QStringLiteral("_dialogButtonBox"));
    layout->addWidget(_dialogButtonBox, 2, 0);

    setWindowTitle(tr("Untrusted Certificate"));

    QPushButton *okButton = _dialogButtonBox->button(QDialogButtonBox::Ok);
    // The box starts unticked and the connection below reacts only to clicks, so the matching
    // initial state is set by hand.
    okButton->setEnabled(false);
    // When the theme forbids bad certificates the box cannot be ticked, so OK stays disabled and
    // the user can only cancel.
    _cbTrustConnect->setEnabled(!Theme::instance()->forbidBadSSL());
    // OK is usable exactly while the user has ticked the box.
    connect(_cbTrustConnect, &QAbstractButton::clicked, okButton, &QWidget::setEnabled);
    okButton->setDefault(true);
    connect(okButton, &QAbstractButton::clicked, this, &QDialog::accept);
    connect(_dialogButtonBox->button(QDialogButtonBox::Cancel), &QAbstractButton::clicked, this, &QDialog::reject);
}

SslErrorDialog::~SslErrorDialog() = default;

QString SslErrorDialog::styleSheet()
{
    // The ids match the div elements written by errorsAlreadyApproved and certificateDetailsHtml;
    // rename them together.
    return QStringLiteral(
        "#cert {margin-left: 5px;} "
        "#ca_error { color:#a00011; margin-left:5px; margin-right:5px; }"
        "#ca_error p { margin-top: 2px; margin-bottom:2px; }"
        "#ccert { margin-left: 5px; }"
        "#issuer { margin-left: 5px; }"
        "tt { font-size: small; }");
}

// Returns true when no error needs the user, otherwise builds the page and returns false. Take two
// errors on an unapproved certificate A and one error without a certificate: A is pending once,
// the page shows a section for A with both its errors, and the third error follows under the
// additional ones.
bool SslErrorDialog::errorsAlreadyApproved(const QList<QSslError> &errors)
{
    // The caller takes this list as accepted, so nothing from an earlier call may remain in it.
    _pendingCertificates.clear();
    const QList<QSslCertificate> approved = _account->approvedCerts();
    QStringList newErrors;
    QStringList additionalErrors;
    for (const QSslError &error : errors) {
        const QSslCertificate certificate = error.certificate();
        // The second test keeps a certificate with several errors in the list only once. Its
        // further errors are not lost, because the page loop below goes through all errors again.
        if (approved.contains(certificate) || _pendingCertificates.contains(certificate)) {
            continue;
        }
        newErrors.append(error.errorString());
        // An error need not concern a certificate. There is then nothing to approve, so only its
        // text is kept for the page.
        if (certificate.isNull()) {
            additionalErrors.append(error.errorString());
        } else {
            _pendingCertificates.append(certificate);
        }
    }

    // Each error named an approved certificate, or there were no errors: the pending list is empty
    // and trustConnection answers true without the check box.
    if (newErrors.isEmpty()) {
        _allApproved = true;
        return true;
    }

    QString page;
    page += QLatin1String("<html><head>");
    page += QLatin1String("<link rel='stylesheet' type='text/css' href='format.css'>");
    page += QLatin1String("</head><body>");
    const QString host = _account->url().host();
    page += QLatin1String("<h3>") + tr("Cannot connect securely to <i>%1</i>:").arg(Utility::escape(host)) + QLatin1String("</h3>");
    page += QLatin1String("<div id=\"ca_errors\">");
    for (const QSslCertificate &certificate : std::as_const(_pendingCertificates)) {
        page += QLatin1String("<div id=\"ca_error\">");
        for (const QSslError &error : errors) {
            if (error.certificate() == certificate) {
                page += QLatin1String("<p>") + error.errorString() + QLatin1String("</p>");
            }
        }
        page += QLatin1String("</div>");
        page += certificateDetailsHtml(certificate);
        // With several certificates a rule closes each section; a single one needs no divider.
        if (_pendingCertificates.size() > 1) {
            page += QLatin1String("<hr/>");
        }
    }
    if (!additionalErrors.isEmpty()) {
        page += QLatin1String("<h4>") + tr("Additional errors:") + QLatin1String("</h4>");
        for (const QString &text : std::as_const(additionalErrors)) {
            page += QLatin1String("<div id=\"ca_error\">");
            page += QLatin1String("<p>") + text + QLatin1String("</p>");
            page += QLatin1String("</div>");
        }
    }
    page += QLatin1String("</div></body></html>");

    // The browser is the parent and deletes the document with itself.
    auto *document = new QTextDocument(_tbErrors);
    // The name matches the link in the page head. The resource has to be registered before
    // setHtml, which looks the style sheet up while it parses.
    document->addResource(QTextDocument::StyleSheetResource, QUrl(QStringLiteral("format.css")), styleSheet());
    document->setHtml(page);
    _tbErrors->setDocument(document);
    _tbErrors->show();
    return false;
}

bool SslErrorDialog::trustConnection()
{
    // The user was not asked in this case, so the unticked box must not count as a refusal.
    if (_allApproved) {
        return true;
    }
    const bool trusted = _cbTrustConnect->checkState() == Qt::Checked;
    qCInfo(lcSslErrorDialog) << "SSL-Connection is trusted: " << trusted;
    return trusted;
}

// Builds one section of the page: subject, fingerprints and validity dates, then the issuer. Text
// taken from the certificate's names passes through escapeJoined; digests and dates are formatted
// here and go in as they are.
QString SslErrorDialog::certificateDetailsHtml(const QSslCertificate &certificate)
{
    // The placeholder is written with entities because the result is inserted as markup without
    // further escaping.
    const auto subjectValue = [&certificate](QSslCertificate::SubjectInfo info) {
        const QString value = escapeJoined(certificate.subjectInfo(info));
        return value.isEmpty() ? tr("&lt;not specified&gt;") : value;
    };
    // There is no placeholder here: an empty result tells addIssuerLine to drop the line.
    const auto issuerValue = [&certificate](QSslCertificate::SubjectInfo info) {
        return escapeJoined(certificate.issuerInfo(info));
    };
    const auto fingerprint = [&certificate](QCryptographicHash::Algorithm algorithm) {
        return Utility::formatFingerprint(certificate.digest(algorithm).toHex(), true);
    };

    QString html;
    html += QLatin1String("<div id=\"cert\">");
    html += QLatin1String("<h3>") + tr("with Certificate %1").arg(escapeJoined(certificate.subjectInfo(QSslCertificate::CommonName)))
        + QLatin1String("</h3>");

    html += QLatin1String("<div id=\"ccert\">");
    html += QLatin1String("<p>");
    html += QStringList{tr("Organization: %1").arg(subjectValue(QSslCertificate::Organization)),
        tr("Unit: %1").arg(subjectValue(QSslCertificate::OrganizationalUnitName)),
        tr("Country: %1").arg(subjectValue(QSslCertificate::CountryName))}
                .join(QLatin1String("<br/>"));
    html += QLatin1String("</p>");

    html += QLatin1String("<p>");
    // SHA-1 still identified certificates issued before 2016; later ones are
    // only shown with the longer digests.
    if (certificate.effectiveDate() < QDateTime(QDate(2016, 1, 1), QTime(0, 0), Qt::UTC)) {
        html += tr("Fingerprint (SHA1): <tt>%1</tt>").arg(fingerprint(QCryptographicHash::Sha1)) + QLatin1String("<br/>");
    }
    html += tr("Fingerprint (SHA-256): <tt>%1</tt>").arg(fingerprint(QCryptographicHash::Sha256)) + QLatin1String("<br/>");
    html += tr("Fingerprint (SHA-512): <tt>%1</tt>").arg(fingerprint(QCryptographicHash::Sha512)) + QLatin1String("<br/>");
    html += QLatin1String("<br/>");
    html += tr("Effective Date: %1").arg(certificate.effectiveDate().toString(Qt::TextDate)) + QLatin1String("<br/>");
    html += tr("Expiration Date: %1").arg(certificate.expiryDate().toString(Qt::TextDate));
    html += QLatin1String("</p>");
    html += QLatin1String("</div>");

    html += QLatin1String("<h3>") + tr("Issuer: %1").arg(escapeJoined(certificate.issuerInfo(QSslCertificate::CommonName)))
        + QLatin1String("</h3>");
    html += QLatin1String("<div id=\"issuer\">");
    html += QLatin1String("<p>");
    // An issuer often names only some of these: a field it leaves out is
    // left out here too, rather than shown as a label without a value.
    QStringList issuerLines;
    // An issuer with an organization and a country but no unit yields two lines with one break
    // between them.
    const auto addIssuerLine = [&issuerLines, &issuerValue](const QString &text, QSslCertificate::SubjectInfo info) {
        const QString value = issuerValue(info);
        if (!value.isEmpty()) {
            issuerLines.append(text.arg(value));
        }
    };
    addIssuerLine(tr("Organization: %1"), QSslCertificate::Organization);
    addIssuerLine(tr("Unit: %1"), QSslCertificate::OrganizationalUnitName);
    addIssuerLine(tr("Country: %1"), QSslCertificate::CountryName);
    html += issuerLines.join(QLatin1String("<br/>"));
    html += QLatin1String("</p>");
    html += QLatin1String("</div>");
    html += QLatin1String("</div>");
    return html;
}

} // namespace FHX

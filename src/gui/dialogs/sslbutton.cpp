/*
 * Shows the transport state of one account as a lock icon and, on demand, a menu of connection
 * details. setAccountState picks the icon and keeps a guarded pointer to the account state; the
 * menu is filled only when it is about to open, from what the account holds at that moment. The
 * certificate chain is cut at the first certificate the system knows, completed with a matching
 * system issuer, and listed from the issuer end down to the server, with one submenu of HTML
 * details for each certificate.
 */
#include "dialogs/sslbutton.h"

#include "account/account.h"
#include "common/utility.h"

#include <QtCore/QLoggingCategory>
#include <QtNetwork/QSslConfiguration>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QWidgetAction>

namespace FHX {

Q_LOGGING_CATEGORY(lcSsl, "stratovel.gui.ssl", QtInfoMsg)

namespace {

// A certificate may carry an attribute more than once, so the values come as a list: "Sales" and
// "IT" become "Sales;IT".
QString joined(const QStringList &values)
{
    return values.join(QLatin1Char(';'));
}

// The value goes in as markup, so callers escape it first. An empty value yields no row at all,
// which keeps labels without content off the page.
QString detailsRow(const QString &label, const QString &value)
{
    if (value.isEmpty()) {
        return {};
    }
    return QStringLiteral("<tr><td style=\"vertical-align: top;\"><b>") + label
        + QStringLiteral("</b></td><td style=\"vertical-align: bottom;\">") + value + QStringLiteral("</td></tr>");
}

// Compares names only and checks no signature; the result affects nothing but the submenu title.
bool looksSelfSigned(const QSslCertificate &cert)
{
    return cert.issuerInfo(QSslCertificate::CommonName) == cert.subjectInfo(QSslCertificate::CommonName)
        && cert.issuerInfo(QSslCertificate::OrganizationalUnitName)
        == cert.subjectInfo(QSslCertificate::OrganizationalUnitName);
}

} // namespace

SslButton::SslButton(QWidget *parent)
    : QToolButton(parent)
    , _menu(new QMenu(this))
{
    setPopupMode(QToolButton::InstantPopup);
    setAutoRaise(true);
    // The signal fires before the menu appears, so each opening rebuilds the entries from the
    // current session.
    connect(_menu, &QMenu::aboutToShow, this, &SslButton::slotUpdateMenu);
    setMenu(_menu);
}

void SslButton::setAccountState(AccountState *accountState)
{
    // Without a connection there is no session to describe, so the button hides.
    if (!accountState || accountState->state() != AccountState::Connected) {
        setVisible(false);
        return;
    }
    setVisible(true);
    _accountState = accountState;

    const AccountPtr account = accountState->account();
    if (account->url().scheme() == QLatin1String("https")) {
        setIcon(QIcon(QStringLiteral(":/client/theme/lock-https.svg")));
        const QSslCipher cipher = account->_sessionCipher;
        setToolTip(tr("This connection is encrypted using %1 bit %2.\n").arg(cipher.usedBits()).arg(cipher.name()));
    } else {
        setIcon(QIcon(QStringLiteral(":/client/theme/lock-broken.svg")));
        setToolTip(tr("This connection is NOT secure as it is not encrypted.\n"));
    }
}

void SslButton::slotUpdateMenu()
{
    _menu->clear();
    // The guarded pointer is null when no connected state was ever set or the state has since been
    // deleted; the menu then stays empty.
    if (!_accountState) {
        return;
    }
    const AccountPtr account = _accountState->account();
    // The text entries only inform, so they are disabled and cannot be chosen.
    _menu->addAction(tr("Server version: %1").arg(account->serverVersion()))->setEnabled(false);
    if (account->isHttp2Supported()) {
        _menu->addAction(QStringLiteral("HTTP/2"))->setEnabled(false);
    }
    // Cipher, session ticket and certificates belong to a TLS session, so a plain connection ends
    // here.
    if (account->url().scheme() != QLatin1String("https")) {
        _menu->addAction(tr("The connection is not secure"))->setEnabled(false);
        return;
    }
    const QSslCipher cipher = account->_sessionCipher;
    _menu->addAction(QStringList{cipher.protocolString(), cipher.authenticationMethod(), cipher.keyExchangeMethod(),
                         cipher.encryptionMethod()}
                         .join(QStringLiteral(", ")))
        ->setEnabled(false);
    if (account->_sessionTicket.isEmpty()) {
        _menu->addAction(tr("No support for SSL session tickets/identifiers"))->setEnabled(false);
    }
    const QList<QSslCertificate> chain = account->_peerCertificateChain;
    if (chain.isEmpty()) {
        qCWarning(lcSsl) << "Empty certificate chain";
        return;
    }
    _menu->addAction(tr("Certificate information:"))->setEnabled(false);

    const QList<QSslCertificate> systemCerts = QSslConfiguration::systemCaCertificates();
    QList<QSslCertificate> shown;
    // The chain starts at the server's own certificate. Whatever follows the first one found in
    // the system store is left out, as trust is already anchored there.
    for (const auto &cert : chain) {
        shown.append(cert);
        if (systemCerts.contains(cert)) {
            break;
        }
    }
    // This refers to an element inside the list, and appending may move the elements, so the loop
    // below must leave right after its append.
    const QSslCertificate &last = shown.last();
    // Servers usually leave out the root, so it is looked up by issuer name. With a chain of
    // server and intermediate, and a system root that matches the intermediate's issuer, the list
    // becomes server, intermediate, root.
    for (const auto &system : systemCerts) {
        if (system.issuerInfo(QSslCertificate::CommonName) == last.issuerInfo(QSslCertificate::CommonName)
            && system.issuerInfo(QSslCertificate::Organization) == last.issuerInfo(QSslCertificate::Organization)) {
            shown.append(system);
            break;
        }
    }
    int pos = 0;
    // Walking backwards puts the root on top. In that example the root gets position 0, the
    // intermediate 1 and the server 2.
    for (auto it = shown.crbegin(); it != shown.crend(); ++it, ++pos) {
        _menu->addMenu(certificateMenu(_menu, *it, account->approvedCerts(), pos, systemCerts));
    }
}

QMenu *SslButton::certificateMenu(QMenu *parent, const QSslCertificate &cert,
    const QList<QSslCertificate> &userApproved, int pos, const QList<QSslCertificate> &systemCaCertificates)
{
    const QString cn = joined(cert.subjectInfo(QSslCertificate::CommonName));
    const QString ou = joined(cert.subjectInfo(QSslCertificate::OrganizationalUnitName));
    const QString org = joined(cert.subjectInfo(QSslCertificate::Organization));
    const QString country = joined(cert.subjectInfo(QSslCertificate::CountryName));
    const QString state = joined(cert.subjectInfo(QSslCertificate::StateOrProvinceName));
    QString issuer = joined(cert.issuerInfo(QSslCertificate::CommonName));
    // Some issuers carry no common name; their organizational unit stands in for it.
    if (issuer.isEmpty()) {
        issuer = joined(cert.issuerInfo(QSslCertificate::OrganizationalUnitName));
    }
    const QString serial = QString::fromUtf8(cert.serialNumber());
    const QString effectiveDate = cert.effectiveDate().date().toString(Qt::TextDate);
    const QString expiryDate = cert.expiryDate().date().toString(Qt::TextDate);
    const QString sans = QStringList(cert.subjectAlternativeNames().values()).join(QLatin1Char(' '));
    const QString sha1 = Utility::formatFingerprint(cert.digest(QCryptographicHash::Sha1).toHex(), false);
    // The digest has 64 hex digits and is split into two lines of 32. The halves are escaped one
    // by one so that the line break between them stays markup, which is why the finished value is
    // not escaped again in its row.
    const QByteArray sha256Hex = cert.digest(QCryptographicHash::Sha256).toHex();
    const QString sha256 = Utility::escape(Utility::formatFingerprint(sha256Hex.left(sha256Hex.size() / 2), false))
        + QStringLiteral("<br/>")
        + Utility::escape(Utility::formatFingerprint(sha256Hex.mid(sha256Hex.size() / 2), false));

    QString details = QStringLiteral("<html><body>") + tr("<h3>Certificate Details</h3>") + QStringLiteral("<table>");
    details += detailsRow(tr("Common Name (CN):"), Utility::escape(cn));
    // The names are joined with spaces, escaped, and only then split into lines; escaping last
    // would turn the breaks into visible text.
    details += detailsRow(
        tr("Subject Alternative Names:"), Utility::escape(sans).replace(QLatin1Char(' '), QStringLiteral("<br/>")));
    details += detailsRow(tr("Organization (O):"), Utility::escape(org));
    details += detailsRow(tr("Organizational Unit (OU):"), Utility::escape(ou));
    details += detailsRow(tr("State/Province:"), Utility::escape(state));
    details += detailsRow(tr("Country:"), Utility::escape(country));
    details += detailsRow(tr("Serial:"), Utility::escape(serial));
    details += QStringLiteral("</table>") + tr("<h3>Issuer</h3>") + QStringLiteral("<table>");
    details += detailsRow(tr("Issuer:"), Utility::escape(issuer));
    details += detailsRow(tr("Issued on:"), Utility::escape(effectiveDate));
    details += detailsRow(tr("Expires on:"), Utility::escape(expiryDate));
    details += QStringLiteral("</table>") + tr("<h3>Fingerprints</h3>") + QStringLiteral("<table>");
    details += detailsRow(tr("SHA-256:"), sha256);
    details += detailsRow(tr("SHA-1:"), Utility::escape(sha1));
    details += QStringLiteral("</table>");
    if (userApproved.contains(cert)) {
        details += tr("<p><b>Note:</b> This certificate was manually approved</p>");
    }
    details += QStringLiteral("</body></html>");

    const QString name = cn.isEmpty() ? ou : cn;
    // Two spaces per position draw the chain as a tree: position 2 is indented by four.
    QString title = QString(pos * 2, QLatin1Char(' '));
    // The system store is asked first, because roots are normally self-signed and a known one
    // should appear under its plain name.
    if (systemCaCertificates.contains(cert)) {
        title += name;
    } else if (looksSelfSigned(cert)) {
        title += tr("%1 (self-signed)").arg(name);
    } else {
        title += tr("%1").arg(name);
    }

    auto *label = new QLabel(parent);
    label->setStyleSheet(QStringLiteral("QLabel { padding: 8px; }"));
    label->setTextFormat(Qt::RichText);
    label->setText(details);
    // An ordinary menu entry cannot show rich text, so the label is wrapped in a widget action,
    // which takes ownership of it.
    auto *action = new QWidgetAction(parent);
    action->setDefaultWidget(label);
    auto *menu = new QMenu(parent);
    menu->menuAction()->setText(title);
    menu->addAction(action);
    return menu;
}

} // namespace FHX

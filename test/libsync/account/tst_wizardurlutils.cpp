/*
 * Checks how text typed into the account wizard is sorted and turned into a server address. A
 * table gives one typed input, one domain suffix and the expected URL, kind and suffix flag per
 * row, and a single test body passes the same input to the three functions, so their answers must
 * also fit each other. A second, smaller table covers the check for whether a text already looks
 * like a full URL. Nothing here contacts a server.
 */
#include "account/wizardurlutils.h"

#include <QtTest/QtTest>

using namespace FHX;
using namespace FHX::WizardUrlUtils;

// The test table stores its cells by meta type, so the enum is declared as one. The macro has to
// stand at global scope, outside the FHX namespaces.
Q_DECLARE_METATYPE(FHX::WizardUrlUtils::TenantInputKind)

class TestWizardUrlUtils : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // An Invalid row always expects an empty URL. The suffix flag is independent of validity: a
    // malformed label still has it set, while a refused host has it cleared.
    void tenantInput_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QString>("url");
        QTest::addColumn<TenantInputKind>("kind");
        QTest::addColumn<bool>("suffixApplies");

        const QString s = QStringLiteral("example.cloud");
        const QString tenantUrl = QStringLiteral("https://acme.example.cloud");
        // 63 characters is the DNS limit for one label, so this is the longest valid name; a later
        // row adds one character to cross the limit.
        const QString longLabel(63, QLatin1Char('a'));

        // Company names.
        QTest::newRow("a label becomes its tenant's server") << QStringLiteral("acme") << s << tenantUrl << TenantInputKind::TenantSlug << true;
        QTest::newRow("blanks around a label are trimmed") << QStringLiteral("  acme \t") << s << tenantUrl << TenantInputKind::TenantSlug << true;
        QTest::newRow("slashes after a label are dropped") << QStringLiteral("acme//") << s << tenantUrl << TenantInputKind::TenantSlug << true;
        QTest::newRow("an upper-case label is lowered") << QStringLiteral("ACME") << s << tenantUrl << TenantInputKind::TenantSlug << true;
        QTest::newRow("a label with inner hyphens and digits") << QStringLiteral("acme-2") << s << QStringLiteral("https://acme-2.example.cloud") << TenantInputKind::TenantSlug << true;
        QTest::newRow("a label of 63 characters is valid") << longLabel << s << QStringLiteral("https://%1.example.cloud").arg(longLabel) << TenantInputKind::TenantSlug << true;
        QTest::newRow("a label of 64 characters is invalid") << longLabel + QLatin1Char('a') << s << QString() << TenantInputKind::Invalid << true;
        // The flag follows the shape of the input, not its validity: without a dot the text is
        // still taken for a label, although no host name can be built from it.
        QTest::newRow("a label with a blank is invalid but still takes the suffix") << QStringLiteral("ac me") << s << QString() << TenantInputKind::Invalid << true;
        QTest::newRow("a label with an underscore is invalid") << QStringLiteral("ac_me") << s << QString() << TenantInputKind::Invalid << true;
        QTest::newRow("a label with a leading hyphen is invalid") << QStringLiteral("-acme") << s << QString() << TenantInputKind::Invalid << true;
        // Only slashes at the end are dropped. With text after the slash the input is neither a
        // label nor a host.
        QTest::newRow("a label with a path is invalid") << QStringLiteral("acme/files") << s << QString() << TenantInputKind::Invalid << true;

        // Typed schemes.
        QTest::newRow("https with a label gets the suffix") << QStringLiteral("https://acme") << s << tenantUrl << TenantInputKind::TenantSlug << true;
        // The typed http is kept, not raised to https; https is only the choice when no scheme was
        // typed.
        QTest::newRow("http with a label keeps http") << QStringLiteral("http://acme/") << s << QStringLiteral("http://acme.example.cloud") << TenantInputKind::TenantSlug << true;
        QTest::newRow("a scheme in capitals is understood") << QStringLiteral("HTTPS://Acme") << s << tenantUrl << TenantInputKind::TenantSlug << true;
        QTest::newRow("another scheme is refused") << QStringLiteral("ftp://acme.example.cloud") << s << QString() << TenantInputKind::Invalid << false;
        // The host in front would be valid alone, so this row fails if a separator inside the path
        // is overlooked or taken for the scheme's.
        QTest::newRow("a scheme separator further in is refused") << QStringLiteral("acme.example.cloud/x://y") << s << QString() << TenantInputKind::Invalid << false;

        // Hosts under the suffix.
        QTest::newRow("a host under the suffix") << QStringLiteral("acme.example.cloud") << s << tenantUrl << TenantInputKind::TenantDomain << false;
        // Three rules in one row: the path stays, its closing slash goes, and everything from the
        // question mark on is cut, which leaves "/path".
        QTest::newRow("a deeper host keeps its path and loses query and fragment")
            << QStringLiteral("https://x.acme.example.cloud/path/?q=1#top") << s << QStringLiteral("https://x.acme.example.cloud/path") << TenantInputKind::TenantDomain << false;
        QTest::newRow("the suffix itself") << QStringLiteral("example.cloud") << s << QStringLiteral("https://example.cloud") << TenantInputKind::TenantDomain << false;
        QTest::newRow("a host in capitals is lowered") << QStringLiteral("Acme.Example.Cloud") << s << tenantUrl << TenantInputKind::TenantDomain << false;

        // Other domains.
        QTest::newRow("another domain gets https") << QStringLiteral("files.acme.org") << s << QStringLiteral("https://files.acme.org") << TenantInputKind::CustomDomain << false;
        // The text ends in the same letters as the suffix but has no dot before them, so comparing
        // the endings alone would wrongly make it a tenant host.
        QTest::newRow("a look-alike of the suffix is another domain") << QStringLiteral("evilexample.cloud") << s << QStringLiteral("https://evilexample.cloud") << TenantInputKind::CustomDomain << false;
        QTest::newRow("the suffix inside another domain is another domain") << QStringLiteral("example.cloud.evil.org") << s << QStringLiteral("https://example.cloud.evil.org") << TenantInputKind::CustomDomain << false;
        QTest::newRow("another domain keeps http, port and path")
            << QStringLiteral("http://files.acme.org:8080/cloud//") << s << QStringLiteral("http://files.acme.org:8080/cloud") << TenantInputKind::CustomDomain << false;
        // The host is expected in Punycode, the ASCII form that DNS uses.
        QTest::newRow("an international host in its ASCII form")
            << QStringLiteral("b\u00fccher.example") << s << QStringLiteral("https://xn--bcher-kva.example") << TenantInputKind::CustomDomain << false;
        QTest::newRow("a host with an underscore is refused") << QStringLiteral("files_1.acme.org") << s << QString() << TenantInputKind::Invalid << false;
        // Five times 60 letters and a dot is 305 characters, plus 7 makes 312. Each label stays
        // below 63, so only the total length can cause the refusal.
        QTest::newRow("a host longer than 253 characters is refused")
            << QString(QString(60, QLatin1Char('a')) + QLatin1Char('.')).repeated(5) + QStringLiteral("example") << s << QString() << TenantInputKind::Invalid << false;

        // User information never passes.
        QTest::newRow("user information with a scheme is refused") << QStringLiteral("https://user@acme.example.cloud") << s << QString() << TenantInputKind::Invalid << false;
        QTest::newRow("user information without a scheme is refused") << QStringLiteral("user:pw@files.acme.org") << s << QString() << TenantInputKind::Invalid << false;
        // The user name is empty here, so a check for a non-empty name would miss it; the "@"
        // alone must be enough.
        QTest::newRow("an empty user name is refused") << QStringLiteral("https://@acme.example.cloud") << s << QString() << TenantInputKind::Invalid << false;

        // Empty parts.
        QTest::newRow("empty input") << QString() << s << QString() << TenantInputKind::Invalid << false;
        QTest::newRow("blank input") << QStringLiteral("   ") << s << QString() << TenantInputKind::Invalid << false;
        // The flag stays true because it depends on the input only; the missing suffix shows in
        // the kind and the URL.
        QTest::newRow("an empty suffix builds nothing") << QStringLiteral("acme") << QString() << QString() << TenantInputKind::Invalid << true;
        QTest::newRow("the suffix is trimmed and lowered") << QStringLiteral("acme") << QStringLiteral(" Example.CLOUD ") << tenantUrl << TenantInputKind::TenantSlug << true;
        QTest::newRow("a host under a suffix given in capitals") << QStringLiteral("acme.example.cloud") << QStringLiteral("EXAMPLE.cloud") << tenantUrl << TenantInputKind::TenantDomain << false;
    }

    void tenantInput()
    {
        QFETCH(QString, input);
        QFETCH(QString, suffix);
        QFETCH(QString, url);
        QFETCH(TenantInputKind, kind);
        QFETCH(bool, suffixApplies);

        // All three calls get the text as typed, so each function has to do its own trimming and
        // lowering.
        QCOMPARE(normalizeTenantServerUrl(input, suffix), url);
        QCOMPARE(classifyTenantInput(input, suffix), kind);
        QCOMPARE(tenantSuffixApplies(input), suffixApplies);
    }

    // Either a dot or a scheme is enough to look like a full URL; the rows try each without the
    // other.
    void fullUrlLook_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("fullUrl");

        QTest::newRow("a bare word") << QStringLiteral("acme") << false;
        QTest::newRow("a host with a dot") << QStringLiteral("acme.org") << true;
        QTest::newRow("a scheme without a dot") << QStringLiteral("https://acme") << true;
        QTest::newRow("blanks only") << QStringLiteral("  ") << false;
    }

    void fullUrlLook()
    {
        QFETCH(QString, input);
        QFETCH(bool, fullUrl);

        QCOMPARE(looksLikeFullUrl(input), fullUrl);
    }
};

// The functions work on strings only, so a core application without a display is enough.
QTEST_GUILESS_MAIN(TestWizardUrlUtils)
#include "tst_wizardurlutils.moc"

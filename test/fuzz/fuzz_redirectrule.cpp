// The decision on a server's redirect: where a request may go next.
// Input: the requested URL, the target as the Location header gives it
// (resolved against the request, as the jobs do), the verb, the number of
// redirects followed before, and the redirect's status, one per line.
//
// The verdict is checked against a reading of the rule of this file's own,
// written from the rule's words and not from its code: a helper shared with
// the rule would let one mistake pass in both.

#include "fuzzenvironment.h"

#include "account/redirectrule.h"

#include <QtCore/QUrl>

namespace {

using Verdict = FHX::RedirectRule::Verdict;

bool isWebScheme(const QString &scheme)
{
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

// "scheme://host:port", the port written out even where it is the scheme's
// default; empty for anything that has no such origin.
// A WebSocket URL has the origin of the HTTP URL it is opened with.
QString originOf(const QUrl &url)
{
    QString scheme = url.scheme();
    if (scheme == QLatin1String("ws")) {
        scheme = QStringLiteral("http");
    } else if (scheme == QLatin1String("wss")) {
        scheme = QStringLiteral("https");
    }
    int defaultPort = -1;
    if (scheme == QLatin1String("http")) {
        defaultPort = 80;
    } else if (scheme == QLatin1String("https")) {
        defaultPort = 443;
    }
    return scheme + QLatin1String("://") + url.host(QUrl::FullyEncoded).toLower() + QLatin1Char(':') + QString::number(url.port(defaultPort));
}

// Where an account at `server` may be answered from: its own origin, and
// the same host over https (on 443 for 80, else on the same port).
bool oracleServerOrigin(const QUrl &server, const QUrl &answered)
{
    if (originOf(server) == originOf(answered)) {
        return true;
    }
    if (!originOf(server).startsWith(QLatin1String("http://")) || !originOf(answered).startsWith(QLatin1String("https://"))) {
        return false;
    }
    QUrl upgraded = server;
    upgraded.setScheme(QStringLiteral("https"));
    const int port = server.port(80);
    upgraded.setPort(port == 80 ? 443 : port);
    return originOf(upgraded) == originOf(answered);
}

Verdict oracleVerdict(const QUrl &requested, const QUrl &target, const QByteArray &verb, int status, int followed)
{
    if (!target.isValid() || !isWebScheme(target.scheme()) || target.host().isEmpty()) {
        return Verdict::NotWebAddress;
    }
    if (requested.scheme() == QLatin1String("https") && target.scheme() == QLatin1String("http")) {
        return Verdict::Downgrade;
    }
    if (requested == target || followed >= 9) {
        return Verdict::Loop;
    }
    if (verb == "GET" || verb == "HEAD" || verb == "OPTIONS") {
        return Verdict::Follow;
    }
    if (verb == "PROPFIND" || verb == "REPORT" || verb == "SEARCH") {
        return oracleServerOrigin(requested, target) ? Verdict::Follow : Verdict::ListingElsewhere;
    }
    // Anything else may change what the server holds.
    if (originOf(requested) != originOf(target)) {
        return Verdict::OtherOrigin;
    }
    if ((status != 307 && status != 308) || requested.path(QUrl::FullyEncoded) != target.path(QUrl::FullyEncoded)) {
        return Verdict::OtherResource;
    }
    return Verdict::Follow;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace FHX;
    Fuzz::setUpEnvironment();
    const QList<QByteArray> lines = Fuzz::bytes(data, size).split('\n');

    const QUrl requested = QUrl::fromEncoded(lines.value(0));
    const QUrl target = requested.resolved(QUrl::fromEncoded(lines.value(1)));
    const QByteArray verb = lines.value(2);
    const int followed = lines.value(3).left(4).toInt();
    const int status = lines.value(4).left(4).toInt();

    const RedirectRule::Verdict verdict = RedirectRule::judge(requested, target, verb, status, followed, 10);
    if (verdict != oracleVerdict(requested, target, verb, status, followed)) {
        Fuzz::fail("the verdict is not the rule's");
    }
    if (verdict != RedirectRule::Verdict::Follow && RedirectRule::refusalText(verdict, target).isEmpty()) {
        Fuzz::fail("a refusal has no text");
    }
    if (RedirectRule::shownTarget(target).size() > 201) {
        Fuzz::fail("a shown target is not cut short");
    }

    if (RedirectRule::sameOrigin(requested, target) != (originOf(requested) == originOf(target))) {
        Fuzz::fail("the same origin is not scheme, host and port");
    }
    if (RedirectRule::isServerOrigin(requested, target) != oracleServerOrigin(requested, target)) {
        Fuzz::fail("the server's origin is not its own or its https form");
    }
    return 0;
}

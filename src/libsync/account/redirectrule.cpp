#include "account/redirectrule.h"

namespace FHX {

// The helpers' names are this file's own: sources are compiled in batches.
namespace {

    const QLatin1String redirectRuleHttp("http");
    const QLatin1String redirectRuleHttps("https");

    // Long enough for any server address; inline data is cut here.
    constexpr qsizetype redirectRuleShownLimit = 200;

    bool redirectRuleWebAddress(const QUrl &url)
    {
        return url.isValid() && (url.scheme() == redirectRuleHttp || url.scheme() == redirectRuleHttps) && !url.host().isEmpty();
    }

    // A WebSocket is opened with an HTTP request on the same port: "wss" is
    // the server's https and "ws" its http, as far as origins go.
    QString redirectRuleOriginScheme(const QUrl &url)
    {
        const QString scheme = url.scheme();
        if (scheme == QLatin1String("wss")) {
            return redirectRuleHttps;
        }
        if (scheme == QLatin1String("ws")) {
            return redirectRuleHttp;
        }
        return scheme;
    }

    int redirectRulePort(const QUrl &url)
    {
        const QString scheme = redirectRuleOriginScheme(url);
        if (scheme == redirectRuleHttps) {
            return url.port(443);
        }
        if (scheme == redirectRuleHttp) {
            return url.port(80);
        }
        return url.port();
    }

} // namespace

RedirectRule::Verdict RedirectRule::judge(const QUrl &requested, const QUrl &target, const QByteArray &verb, int status, int redirectsFollowed,
    int maxRedirects)
{
    if (!redirectRuleWebAddress(target)) {
        return Verdict::NotWebAddress;
    }
    if (requested.scheme() == redirectRuleHttps && target.scheme() == redirectRuleHttp) {
        return Verdict::Downgrade;
    }
    if (requested == target || redirectsFollowed + 1 >= maxRedirects) {
        return Verdict::Loop;
    }
    if (changesServer(verb)) {
        if (!sameOrigin(requested, target)) {
            return Verdict::OtherOrigin;
        }
        // 301 and 302 let a client send a GET instead, 303 asks for one: none
        // of them says the change belongs there. Nor does a 307 or 308 to
        // another path: the change would land beside the file it is for.
        const bool keepsRequest = status == 307 || status == 308;
        if (!keepsRequest || requested.path(QUrl::FullyEncoded) != target.path(QUrl::FullyEncoded)) {
            return Verdict::OtherResource;
        }
    } else if (listsServer(verb) && !isServerOrigin(requested, target)) {
        return Verdict::ListingElsewhere;
    }
    return Verdict::Follow;
}

bool RedirectRule::changesServer(const QByteArray &verb)
{
    // Only what reads may go elsewhere; an unknown verb is taken for a change.
    static const QByteArray readingVerbs[] = {"GET", "HEAD", "OPTIONS", "PROPFIND", "REPORT", "SEARCH"};
    for (const QByteArray &reading : readingVerbs) {
        if (verb == reading) {
            return false;
        }
    }
    return true;
}

bool RedirectRule::listsServer(const QByteArray &verb)
{
    return verb == "PROPFIND" || verb == "REPORT" || verb == "SEARCH";
}

bool RedirectRule::sameOrigin(const QUrl &a, const QUrl &b)
{
    return redirectRuleOriginScheme(a) == redirectRuleOriginScheme(b) && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
        && redirectRulePort(a) == redirectRulePort(b);
}

bool RedirectRule::isServerOrigin(const QUrl &server, const QUrl &answered)
{
    if (sameOrigin(server, answered)) {
        return true;
    }
    // A host that asked for strict transport security is reached over https
    // however the account names it; port 80 then becomes 443.
    if (redirectRuleOriginScheme(server) != redirectRuleHttp || redirectRuleOriginScheme(answered) != redirectRuleHttps
        || server.host().compare(answered.host(), Qt::CaseInsensitive) != 0) {
        return false;
    }
    const int serverPort = redirectRulePort(server);
    return redirectRulePort(answered) == (serverPort == 80 ? 443 : serverPort);
}

QString RedirectRule::refusalText(Verdict verdict, const QUrl &target)
{
    const QString shown = shownTarget(target);
    switch (verdict) {
    case Verdict::Follow:
        break;
    case Verdict::NotWebAddress:
        return tr("The server redirected the request to \"%1\", which is not a web address. The request was not sent there.").arg(shown);
    case Verdict::Downgrade:
        return tr("The server redirected the request to \"%1\", which is not encrypted. The request was not sent there.").arg(shown);
    case Verdict::OtherOrigin:
        return tr("The server redirected a change to \"%1\", which is not the same server. The change was not sent there.").arg(shown);
    case Verdict::ListingElsewhere:
        return tr("The server redirected a listing to \"%1\", which is not the same server. The listing was not taken from there.").arg(shown);
    case Verdict::OtherResource:
        return tr("The server redirected a change to \"%1\", which is not the place the change is meant for. The change was not sent there.").arg(shown);
    case Verdict::Loop:
        return tr("The server keeps redirecting the request (a redirect loop); it was last redirected to \"%1\".").arg(shown);
    case Verdict::CannotResend:
        return tr("The server redirected the request to \"%1\", where it cannot be sent again.").arg(shown);
    }
    return QString();
}

QString RedirectRule::foreignAnswerText(const QUrl &answered)
{
    return tr("The answer came from \"%1\", not from the account's server; the change is not taken as done.").arg(shownTarget(answered));
}

QString RedirectRule::shownTarget(const QUrl &target)
{
    QString shown = target.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
    if (shown.size() > redirectRuleShownLimit) {
        // A surrogate pair is not cut in half.
        qsizetype end = redirectRuleShownLimit;
        if (shown.at(end - 1).isHighSurrogate()) {
            --end;
        }
        shown = shown.left(end) + QStringLiteral("…");
    }
    return shown;
}

} // namespace FHX

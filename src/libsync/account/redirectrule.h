#pragma once

#include "tessarinesynclib.h"

#include <QtCore/QByteArray>
#include <QtCore/QCoreApplication>
#include <QtCore/QString>
#include <QtCore/QUrl>

namespace FHX {

// Which redirects of the server a request may follow. The server is not
// trusted with where a request goes next: a redirect leads to a web address
// only (never to a local file or to inline data, which the network layer
// would read or write), never from https to http; a listing is taken from the
// same server only, since it decides what is removed here; and a request that
// changes what the server holds is sent again only as it is, to the same
// resource (307 or 308, same origin, same path), so that no other server or
// resource takes, and answers for, what was meant for this one.
class TESSARINESYNC_EXPORT RedirectRule
{
    Q_DECLARE_TR_FUNCTIONS(RedirectRule)

public:
    enum class Verdict {
        Follow,
        // The target is not an http or https URL.
        NotWebAddress,
        // From https to http.
        Downgrade,
        // A change to what the server holds, to another scheme, host or port.
        OtherOrigin,
        // A listing, to another server (another scheme, host or port, but for
        // the https form of the same host).
        ListingElsewhere,
        // A change to what the server holds, to another path of the same
        // origin, or by a status that lets the request be changed (301, 302,
        // 303).
        OtherResource,
        // Back to the same URL, or one redirect too many.
        Loop,
        // Allowed, but the request cannot be sent again (its body is gone or
        // can only be read once). Never returned by judge(); the job finds it.
        CannotResend,
    };

    // The verdict on a redirect with HTTP `status` from `requested` to
    // `target` (absolute) for a request with `verb`, when `redirectsFollowed`
    // redirects were followed before and at most `maxRedirects` - 1 may be.
    static Verdict judge(const QUrl &requested, const QUrl &target, const QByteArray &verb, int status, int redirectsFollowed,
        int maxRedirects);

    // Whether a request with `verb` may change what the server holds: every
    // verb but those that only read.
    static bool changesServer(const QByteArray &verb);

    // Whether a request with `verb` lists what the server holds: its answer
    // decides what is removed here.
    static bool listsServer(const QByteArray &verb);

    // Same scheme, host and port (a missing port is the scheme's default).
    // A WebSocket URL counts as the HTTP URL it is opened with: "wss" as
    // "https", "ws" as "http".
    static bool sameOrigin(const QUrl &a, const QUrl &b);

    // Whether `answered` is an address of the server at `server`: its origin,
    // or the https form that strict transport security makes of an http one.
    // This is the one rule for whatever proves who the user is (credentials,
    // cookies, the client certificate, tokens, the push service's login):
    // it goes to `answered` only when this holds.
    static bool isServerOrigin(const QUrl &server, const QUrl &answered);

    // The text for the user when a redirect to `target` is refused for
    // `verdict`; it names the target.
    static QString refusalText(Verdict verdict, const QUrl &target);

    // The text for the user when an answer that would complete a change came
    // from `answered`, which is not the account's server.
    static QString foreignAnswerText(const QUrl &answered);

    // `target` as the user is shown it: no user-info, query or fragment, and
    // a long one (inline data) cut short.
    static QString shownTarget(const QUrl &target);
};

} // namespace FHX

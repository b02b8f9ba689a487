// The decision on a server's redirect: where a request may go next.
// Input: the requested URL, the target as the Location header gives it
// (resolved against the request, as the jobs do), the verb, the number of
// redirects followed before, and the redirect's status, one per line.

#include "fuzzenvironment.h"

#include "account/redirectrule.h"

#include <QtCore/QUrl>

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
    const bool web = target.scheme() == QLatin1String("http") || target.scheme() == QLatin1String("https");
    if (verdict == RedirectRule::Verdict::Follow) {
        if (!web || target.host().isEmpty()) {
            Fuzz::fail("a redirect to something other than a web address is followed");
        }
        if (requested.scheme() == QLatin1String("https") && target.scheme() != QLatin1String("https")) {
            Fuzz::fail("a redirect from https to http is followed");
        }
        if (RedirectRule::changesServer(verb) && !RedirectRule::sameOrigin(requested, target)) {
            Fuzz::fail("a change is followed to another origin");
        }
        if (requested == target || followed + 1 >= 10) {
            Fuzz::fail("a loop is followed");
        }
    } else {
        const QString text = RedirectRule::refusalText(verdict, target);
        if (text.isEmpty()) {
            Fuzz::fail("a refusal has no text");
        }
    }
    if (RedirectRule::shownTarget(target).size() > 201) {
        Fuzz::fail("a shown target is not cut short");
    }

    // The origin relations agree with themselves.
    if (RedirectRule::sameOrigin(requested, target) != RedirectRule::sameOrigin(target, requested)) {
        Fuzz::fail("the same origin is not symmetric");
    }
    if (RedirectRule::sameOrigin(requested, target) && !RedirectRule::isServerOrigin(requested, target)) {
        Fuzz::fail("the same origin is not the server's");
    }
    if (!web && RedirectRule::isServerOrigin(requested, target) && !RedirectRule::sameOrigin(requested, target)) {
        Fuzz::fail("something other than a web address passes for the server");
    }
    return 0;
}

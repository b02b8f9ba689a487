/*
 * Answers the sharee search by sorting candidates into partial and exact matches. The handler
 * claims the route under both OCS prefixes, then walks the users, groups and lookup entries of the
 * shared server state and places each one by how well its texts match. An empty search skips the
 * collecting but still gets the full reply structure with empty lists.
 */
#include "shareeshandler.h"

#include "ocsreply.h"
#include "serverstate.h"
#include "shareregistry.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>

namespace FHX::Emulator {

namespace {
    const QByteArray tail = "/apps/files_sharing/api/v1/sharees";
    constexpr int maxPerPage = 200;

    QJsonObject entry(const QString &label, const QString &shareWith, int shareType, const QString &additionalInfo = {})
    {
        QJsonObject value{{QStringLiteral("shareType"), shareType}, {QStringLiteral("shareWith"), shareWith}};
        if (!additionalInfo.isEmpty()) {
            value.insert(QStringLiteral("shareWithAdditionalInfo"), additionalInfo);
        }
        return QJsonObject{{QStringLiteral("label"), label}, {QStringLiteral("value"), value}};
    }

    // Where a candidate goes: nowhere, among the partial or the exact matches.
    enum class Match { None, Partial, Exact };

    // An exact match ends the search at once, while a partial one is only remembered, since a
    // later text may still match whole. Searching "ann" in "anna" and "Ann" first gives Partial,
    // then returns Exact.
    Match matchOf(const QString &search, const QStringList &texts)
    {
        Match result = Match::None;
        for (const QString &text : texts) {
            if (text.isEmpty()) {
                continue;
            }
            if (text.compare(search, Qt::CaseInsensitive) == 0) {
                return Match::Exact;
            }
            if (text.contains(search, Qt::CaseInsensitive)) {
                result = Match::Partial;
            }
        }
        return result;
    }
}

bool ShareesHandler::matches(const ServerRequest &request) const
{
    // The whole path is compared, so a longer path or a trailing slash does not match.
    for (const QByteArray prefix : {QByteArray("/ocs/v1.php"), QByteArray("/ocs/v2.php")}) {
        if (request.routePath == prefix + tail) {
            return true;
        }
    }
    return false;
}

void ShareesHandler::handle(ServerRequest &request, ServerResponse &response)
{
    if (request.method != "GET") {
        response = OcsReply::make(request, 405, QJsonValue(), QStringLiteral("Method not allowed"));
        return;
    }
    const QString search = request.queryItem(QStringLiteral("search")).trimmed();
    // Text that is no number converts to 0 and is raised to 1; 500 is cut to 200.
    const int perPage = qBound(1, request.queryItem(QStringLiteral("perPage")).toInt(), maxPerPage);
    const bool lookup = request.queryItem(QStringLiteral("lookup")) == QLatin1String("true");
    const ShareRegistry &shares = state()->shares();

    QJsonArray users, groups, emails, remotes, lookupResults;
    QJsonArray exactUsers, exactGroups, exactEmails, exactRemotes;
    // The limit holds for each partial list on its own. Exact matches are not limited, so a full
    // page cannot hide the one that was typed whole.
    const auto place = [perPage](Match match, QJsonArray &partial, QJsonArray &exact, const QJsonObject &found) {
        if (match == Match::Exact) {
            exact.append(found);
        } else if (match == Match::Partial && partial.size() < perPage) {
            partial.append(found);
        }
    };

    if (!search.isEmpty()) {
        for (const ServerUser *candidate : state()->users()) {
            if (candidate->id == request.user) {
                continue;
            }
            const QString name = candidate->displayName.isEmpty() ? candidate->id : candidate->displayName;
            place(matchOf(search, {candidate->id, candidate->displayName, candidate->email}), users, exactUsers,
                entry(name, candidate->id, ShareRegistry::userShareType, candidate->email));
        }
        for (const auto &group : shares.groups()) {
            place(matchOf(search, {group.first, group.second}), groups, exactGroups, entry(group.second, group.first, 1));
        }
        // Text is needed on both sides of the first "@": "a@b" has it at 1 with size 3 and passes,
        // while "@b" and "a@" do not. The address is offered as typed, without asking whether
        // anyone knows it, and goes into both exact lists.
        const qsizetype at = search.indexOf(QLatin1Char('@'));
        if (at > 0 && at < search.size() - 1) {
            exactEmails.append(entry(search, search, 4));
            exactRemotes.append(entry(search, search, 6));
        }
        if (lookup) {
            for (const auto &known : shares.lookupEntries()) {
                // Lookup results have no exact list, so partial and whole matches share this one
                // and its limit.
                if (matchOf(search, {known.first, known.second}) != Match::None && lookupResults.size() < perPage) {
                    lookupResults.append(entry(known.second, known.first, 6));
                }
            }
        }
    }

    const QJsonObject exact{
        {QStringLiteral("users"), exactUsers},
        {QStringLiteral("groups"), exactGroups},
        {QStringLiteral("emails"), exactEmails},
        {QStringLiteral("remotes"), exactRemotes},
        {QStringLiteral("circles"), QJsonArray()},
        {QStringLiteral("rooms"), QJsonArray()},
    };
    // Partial "emails" and "remotes" stay empty, as addresses are only added as exact matches.
    // "lookupEnabled" is true whether or not this request asked for a lookup.
    const QJsonObject data{
        {QStringLiteral("exact"), exact},
        {QStringLiteral("users"), users},
        {QStringLiteral("groups"), groups},
        {QStringLiteral("emails"), emails},
        {QStringLiteral("remotes"), remotes},
        {QStringLiteral("circles"), QJsonArray()},
        {QStringLiteral("rooms"), QJsonArray()},
        {QStringLiteral("lookup"), lookupResults},
        {QStringLiteral("lookupEnabled"), true},
    };
    response = OcsReply::make(request, 200, data);
}

} // namespace FHX::Emulator

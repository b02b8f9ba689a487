/*
 * Answers search requests: a GET on the base path lists the providers, and a GET on one provider's
 * search path returns a page of its matches. `matches` claims the paths, and `handle` finds the
 * provider and hands it to `searchFiles` or `searchListed` by its kind. Both collect all matches
 * anew for each request and cut a page out of them, so nothing about a search is kept between
 * requests. The cursor sent by the client is the sole position, and pages fit together only while
 * the searched data stays the same.
 */
#include "unifiedsearchhandler.h"

#include "filenode.h"
#include "filetree.h"
#include "ocsreply.h"
#include "serverstate.h"
#include "serveruser.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QUrlQuery>

namespace FHX::Emulator {

namespace {
    const QByteArray base = "/ocs/v2.php/search/providers";
    const QByteArray baseSlash = base + QByteArray("/");
    // Bounds the answer whatever the tree holds.
    constexpr int maximumPageSize = 200;

    // Walks depth first and appends a matching folder before what it contains, so an unchanged
    // tree gives the same order each time, which the cursor relies on. The folder passed in is not
    // tested itself, so the root is no match. The pointers belong to the tree and hold only while
    // its nodes exist.
    void collectMatches(const FileTree &tree, const FileNode *folder, const QString &term, QList<const FileNode *> *found)
    {
        for (const auto &[name, child] : folder->children) {
            if (name.contains(term, Qt::CaseInsensitive)) {
                found->append(child.get());
            }
            // A folder is entered whether or not its own name matched.
            if (child->isDirectory) {
                collectMatches(tree, child.get(), term, found);
            }
        }
    }
}

UnifiedSearchHandler::UnifiedSearchHandler(ServerState *state)
    : RequestHandler(state)
{
    Provider files;
    files.id = QStringLiteral("files");
    files.name = QStringLiteral("Files");
    files.order = 5;
    files.kind = Provider::Kind::Files;
    Provider mail;
    mail.id = QStringLiteral("mail");
    mail.name = QStringLiteral("Mail");
    mail.order = 10;
    mail.icon = QStringLiteral("icon-mail");
    // The term "report" matches all 23 entries: at the default page size of 5 that makes five
    // pages, the last with 3 entries. The provider stays `Listed`, the default kind.
    for (int i = 1; i <= 23; ++i) {
        mail.entries.append(QStringLiteral("Message %1 about the report").arg(i));
    }
    _providers = {files, mail};
}

bool UnifiedSearchHandler::matches(const ServerRequest &request) const
{
    // The slash is part of the prefix, so a longer name such as "providersX" is not claimed.
    return request.routePath == base || request.routePath.startsWith(baseSlash);
}

void UnifiedSearchHandler::handle(ServerRequest &request, ServerResponse &response)
{
    if (request.method != "GET") {
        response = OcsReply::make(request, 405, QJsonValue(), QStringLiteral("Method not allowed"));
        return;
    }
    if (request.routePath == base || request.routePath == baseSlash) {
        QJsonArray list;
        for (const Provider &provider : std::as_const(_providers)) {
            QJsonObject object{{QStringLiteral("id"), provider.id}, {QStringLiteral("name"), provider.name}};
            // Tests that an order is present, not its value: an order of 0 is still sent.
            if (provider.order) {
                object.insert(QStringLiteral("order"), *provider.order);
            }
            list.append(object);
        }
        response = OcsReply::make(request, 200, list);
        return;
    }
    // ".../providers/<id>/search", the id one percent-encoded segment.
    const QList<QByteArray> rest = request.routePath.mid(base.size() + 1).split('/');
    // "files/search" splits into exactly two parts. A trailing slash would add a third, empty one
    // and end in a 404.
    if (rest.size() != 2 || rest.at(1) != "search") {
        response = OcsReply::make(request, 404, QJsonValue(), QStringLiteral("Not found"));
        return;
    }
    // Decoded only after the split, so an id holding "%2F" stays one segment.
    const QString id = QString::fromUtf8(QByteArray::fromPercentEncoding(rest.at(0)));
    const auto provider = std::find_if(_providers.cbegin(), _providers.cend(), [&id](const Provider &p) { return p.id == id; });
    if (provider == _providers.cend()) {
        response = OcsReply::make(request, 404, QJsonValue(), QStringLiteral("Provider %1 not found").arg(id));
        return;
    }
    const QString term = request.queryItem(QStringLiteral("term"));
    // `toInt` gives 0 for a missing or unreadable cursor and `qMax` lifts negative ones to 0, so a
    // bad cursor starts at the first match.
    const int cursor = qMax(0, request.queryItem(QStringLiteral("cursor")).toInt());
    const QJsonObject page = provider->kind == Provider::Kind::Files ? searchFiles(request, *provider, term, cursor)
                                                                     : searchListed(*provider, term, cursor);
    response = OcsReply::make(request, 200, page);
}

QJsonObject UnifiedSearchHandler::searchFiles(const ServerRequest &request, const Provider &provider, const QString &term, int cursor) const
{
    QList<const FileNode *> found;
    const ServerUser *user = state()->user(request.user);
    // An unknown user or an empty term leaves `found` empty, and the answer is an empty last page
    // with status 200. The loop below uses `user` without a test because it runs only when
    // something was found.
    if (user && !term.isEmpty()) {
        collectMatches(user->files(), user->files().root(), term, &found);
    }
    // At least 1, so that a page with matches left moves the cursor on; a page size of 500 is cut
    // to 200.
    const int pageSize = qBound(1, provider.pageSize, maximumPageSize);
    const QString server = state()->basePath();
    QJsonArray entries;
    // A cursor past the end skips the loop and gives an empty page that is not paginated.
    for (qsizetype i = cursor; i < found.size() && entries.size() < pageSize; ++i) {
        const FileNode *node = found.at(i);
        // The folder as the web front end names it: from the root, "/" for the root.
        QString path = user->files().pathOf(node);
        if (!path.startsWith(QLatin1Char('/'))) {
            path.prepend(QLatin1Char('/'));
        }
        // "/Docs/a.txt" gives "/Docs"; "/a.txt" gives an empty string, which becomes "/".
        QString dir = path.left(path.lastIndexOf(QLatin1Char('/')));
        if (dir.isEmpty()) {
            dir = QStringLiteral("/");
        }
        QUrlQuery query;
        // Encoded beforehand because `QUrlQuery` takes its items as already encoded text: a "+" or
        // "%41" in a name would otherwise go out unchanged and be read as something else.
        query.addQueryItem(QStringLiteral("dir"), QString::fromLatin1(QUrl::toPercentEncoding(dir, "/")));
        query.addQueryItem(QStringLiteral("scrollto"), QString::fromLatin1(QUrl::toPercentEncoding(node->name)));
        QJsonObject entry{
            {QStringLiteral("title"), node->name},
            {QStringLiteral("subline"), dir == QLatin1String("/") ? QString() : dir.mid(1)},
            {QStringLiteral("resourceUrl"), QString(server + QStringLiteral("/index.php/apps/files/?") + query.toString(QUrl::FullyEncoded))},
            {QStringLiteral("icon"), node->isDirectory ? QStringLiteral("icon-folder") : QStringLiteral("icon-filetype-text")},
            {QStringLiteral("rounded"), false},
        };
        entry.insert(QStringLiteral("thumbnailUrl"),
            node->isDirectory ? QString()
                              : QString(server + QStringLiteral("/index.php/core/preview?fileId=%1&x=32&y=32&a=true").arg(node->fileId)));
        entries.append(entry);
    }
    // The cursor counts matches, not pages. With 12 matches and 5 a page it runs 5, 10, 12, and
    // `isPaginated` turns false at 12.
    const int next = cursor + static_cast<int>(entries.size());
    return QJsonObject{
        {QStringLiteral("name"), provider.name},
        {QStringLiteral("isPaginated"), next < found.size()},
        {QStringLiteral("cursor"), next},
        {QStringLiteral("entries"), entries},
    };
}

QJsonObject UnifiedSearchHandler::searchListed(const Provider &provider, const QString &term, int cursor) const
{
    QStringList found;
    for (const QString &entry : provider.entries) {
        if (!term.isEmpty() && entry.contains(term, Qt::CaseInsensitive)) {
            found.append(entry);
        }
    }
    const int pageSize = qBound(1, provider.pageSize, maximumPageSize);
    QJsonArray entries;
    // Pages the same way as `searchFiles`. The number in the URL is the match's place in `found`,
    // counted from 1 across pages: the first entry at cursor 5 gets 6.
    for (qsizetype i = cursor; i < found.size() && entries.size() < pageSize; ++i) {
        entries.append(QJsonObject{
            {QStringLiteral("title"), found.at(i)},
            {QStringLiteral("subline"), provider.name},
            {QStringLiteral("resourceUrl"),
                QString(state()->basePath() + QStringLiteral("/index.php/apps/%1/%2").arg(provider.id).arg(i + 1))},
            {QStringLiteral("icon"), provider.icon},
            {QStringLiteral("thumbnailUrl"), QString()},
            {QStringLiteral("rounded"), provider.rounded},
        });
    }
    const int next = cursor + static_cast<int>(entries.size());
    return QJsonObject{
        {QStringLiteral("name"), provider.name},
        {QStringLiteral("isPaginated"), next < found.size()},
        {QStringLiteral("cursor"), next},
        {QStringLiteral("entries"), entries},
    };
}

} // namespace FHX::Emulator

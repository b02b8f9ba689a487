/*
 * Turns requests under the control prefix into direct changes to the shared server state, or into
 * a listing of the recorded requests. handle() refuses web pages and callers without the token,
 * then checks the JSON body, then chooses a branch by the first path segment after the prefix. For
 * large uploads bodyFolder() applies the same gate beforehand and names the folder the body goes
 * to, and handle() later passes that file to the user's tree. Every answer, errors included, is a
 * JSON object.
 */
#include "controlhandler.h"

#include "serverstate.h"
#include "serveruser.h"

#include <QtCore/QDir>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

namespace FHX::Emulator {

namespace {
    void json(ServerResponse &response, int status, const QJsonObject &object)
    {
        response.status = status;
        response.setBody(QJsonDocument(object).toJson(QJsonDocument::Compact), "application/json");
    }

    void failure(ServerResponse &response, int status, const QString &message)
    {
        json(response, status, QJsonObject{{QStringLiteral("error"), message}});
    }

    // Compares in a time that does not tell how much of the token was right.
    bool sameBytes(const QByteArray &given, const QByteArray &expected)
    {
        // A difference in length sets a bit that nothing clears again. It is needed because the
        // loop ends with the expected token: "abcdX" against "abcd" matches in all four steps and
        // fails by its length alone. Bytes the given token lacks count as 0, and there is no early
        // exit.
        unsigned char difference = given.size() == expected.size() ? 0 : 1;
        for (qsizetype i = 0; i < expected.size(); ++i) {
            difference |= static_cast<unsigned char>(expected.at(i) ^ (i < given.size() ? given.at(i) : 0));
        }
        return difference == 0;
    }

    // Credentials never leave the server through the log.
    bool isSecretHeader(const QByteArray &name)
    {
        // HTTP header names ignore case, so "authorization" has to be caught as well.
        return name.compare("Authorization", Qt::CaseInsensitive) == 0 || name.compare("Cookie", Qt::CaseInsensitive) == 0;
    }
}

bool ControlHandler::matches(const ServerRequest &request) const
{
    return request.routePath.startsWith("/_emulator/");
}

bool ControlHandler::requiresAuthentication(const ServerRequest &request) const
{
    // The control token stands in for a user's login, and handle() checks it itself.
    Q_UNUSED(request)
    return false;
}

bool ControlHandler::hasControlToken(const ServerRequest &request) const
{
    const QByteArray &expected = state()->options().controlToken;
    // With no token configured, every control request is refused. Without the first test, an empty
    // header value would equal the empty token and be let in.
    return !expected.isEmpty() && sameBytes(request.header("X-Control-Token"), expected);
}

QString ControlHandler::bodyFolder(const ServerRequest &request) const
{
    // Only for a request that will be served: a stranger's large body is
    // refused before it reaches the disk.
    const QStringList segments = request.pathSegments().mid(1);
    // For "/_emulator/files/alice/docs/a.txt" the segments are "files", "alice", "docs" and
    // "a.txt". The size is tested first because at(0) needs an element to exist.
    if (request.method != "PUT" || segments.size() < 3 || segments.at(0) != QLatin1String("files") || request.hasHeader("Origin")
        || !hasControlToken(request)) {
        return {};
    }
    // An unknown user gets no folder here; handle() answers such a request with 404.
    ServerUser *user = state()->user(segments.at(1));
    if (!user) {
        return {};
    }
    // Where the tree stores its files, so that taking the content is a rename.
    return user->files().isDiskBacked() ? user->files().diskRoot() : QDir::tempPath();
}

void ControlHandler::handle(ServerRequest &request, ServerResponse &response)
{
    // A page in a browser can send requests to loopback but always names its
    // origin; the token is what a script got from the server's start.
    if (request.hasHeader("Origin")) {
        failure(response, 403, QStringLiteral("Requests from web pages are refused"));
        return;
    }
    // Comes before the body is parsed or the state is touched, so a caller without the token
    // learns nothing about users or areas.
    if (!hasControlToken(request)) {
        failure(response, 401, QStringLiteral("The control token is missing or wrong"));
        return;
    }

    // The prefix itself is dropped, so the area of "/_emulator/faults/3" is "faults" and the id is
    // the segment at 1. value(0) copes with a path that ends at the prefix.
    const QStringList segments = request.pathSegments().mid(1);
    const QString area = segments.value(0);
    const QByteArray &method = request.method;
    // Every request but a file's content and those without a body carries
    // a JSON object; anything else is refused, never read as "{}".
    const bool takesJson = area != QLatin1String("files") && (method == "POST" || method == "PUT");
    QJsonParseError parseError;
    // Parsing is tried for each request, but its outcome counts only where takesJson is set. A GET
    // without a body gives a null document here, and from it an empty object that its branch does
    // not use.
    const QJsonDocument document = QJsonDocument::fromJson(request.body, &parseError);
    if (takesJson && (parseError.error != QJsonParseError::NoError || !document.isObject())) {
        // Two cases end here: text that does not parse, reported with the parser's reason, and
        // valid JSON of another kind, such as "[1]".
        failure(response, 400,
            parseError.error != QJsonParseError::NoError ? QStringLiteral("Invalid JSON: ") + parseError.errorString()
                                                          : QStringLiteral("The body must be a JSON object"));
        return;
    }
    const QJsonObject body = document.object();

    if (area == QLatin1String("faults")) {
        if (method == "POST") {
            const int id = state()->faults().add(Fault::fromJson(body));
            json(response, 200, QJsonObject{{QStringLiteral("id"), id}});
        } else if (method == "DELETE" && segments.size() > 1) {
            // A DELETE with an id has to be told apart before the plain one, which clears all
            // faults. The answer is 200 whether or not there was a fault with that id.
            state()->faults().remove(segments.at(1).toInt());
            json(response, 200, {});
        } else if (method == "DELETE") {
            state()->faults().clear();
            json(response, 200, {});
        } else {
            failure(response, 405, QStringLiteral("Method not allowed"));
        }
        return;
    }
    if (area == QLatin1String("users") && method == "POST") {
        const QString id = body.value(QLatin1String("id")).toString();
        if (id.isEmpty()) {
            failure(response, 400, QStringLiteral("A user needs an id"));
            return;
        }
        ServerUser *user = state()->addUser(id, body.value(QLatin1String("password")).toString().toUtf8(),
            body.value(QLatin1String("displayName")).toString());
        // A null user means the state did not take the id; the other fields are set only on a user
        // that exists.
        if (!user) {
            failure(response, 400, QStringLiteral("Invalid user id"));
            return;
        }
        user->email = body.value(QLatin1String("email")).toString();
        // A missing list, or a value that is no array, gives an empty array and so adds no
        // passwords.
        const QJsonArray appPasswords = body.value(QLatin1String("appPasswords")).toArray();
        for (const QJsonValue &appPassword : appPasswords) {
            user->appPasswords.append(appPassword.toString().toUtf8());
        }
        // A quota that is missing or no whole number means unlimited.
        user->quota = body.value(QLatin1String("quota")).toInteger(ServerUser::unlimitedQuota);
        json(response, 200, {});
        return;
    }
    if (area == QLatin1String("files") && method == "PUT" && segments.size() > 2) {
        ServerUser *user = state()->user(segments.at(1));
        if (!user) {
            failure(response, 404, QStringLiteral("No such user"));
            return;
        }
        // Stays false if the "X-Mtime" header is missing or no number. writeFile() is then given
        // -1, and setContentFromFile() the server's current time.
        bool ok = false;
        const qint64 mtime = request.header("X-Mtime").toLongLong(&ok);
        const QString path = segments.mid(2).join(QLatin1Char('/'));
        // The node comes first, with whatever part of the body is in memory; a body kept in a file
        // needs that node to put its content into.
        FileNode *file = user->files().writeFile(path, request.body, ok ? mtime : -1, request.header("X-Checksum"));
        if (!file) {
            failure(response, 400, QStringLiteral("Invalid path"));
            return;
        }
        // A large body arrived in a file of its own.
        if (request.bodyFile && !user->files().setContentFromFile(file, *request.bodyFile, ok ? mtime : state()->now())) {
            failure(response, 500, QStringLiteral("Could not store the content"));
            return;
        }
        json(response, 200, {});
        return;
    }
    if (area == QLatin1String("capabilities")) {
        // PUT replaces the whole set, while POST changes the one value at a path such as
        // "files/locking" and leaves the rest.
        if (method == "PUT") {
            state()->setCapabilities(body);
        } else if (method == "POST") {
            state()->setCapability(body.value(QLatin1String("path")).toString(), body.value(QLatin1String("value")));
        } else {
            failure(response, 405, QStringLiteral("Method not allowed"));
            return;
        }
        json(response, 200, {});
        return;
    }
    if (area == QLatin1String("push") && method == "POST") {
        const QString user = body.value(QLatin1String("user")).toString();
        const QString message = body.value(QLatin1String("message")).toString();
        static const QStringList known{QStringLiteral("notify_notification"), QStringLiteral("notify_activity"), QStringLiteral("notify_file")};
        // Both are checked here so that a script's typing error comes back as 400 and does not
        // pass as a push that nobody receives.
        if (!state()->user(user) || !known.contains(message)) {
            failure(response, 400, QStringLiteral("A push needs a known user and one of: ") + known.join(QLatin1String(", ")));
            return;
        }
        // The state only announces the push to whoever is connected to the signal, so the 200 says
        // that it was requested, not that a client has received it.
        Q_EMIT state()->pushRequested(user, message);
        json(response, 200, {});
        return;
    }
    // Calling an empty std::function would throw, so without a minter this branch is skipped and
    // the request ends in the 404 below.
    if (area == QLatin1String("openlocaleditor") && method == "POST" && _mintToken) {
        const QString user = body.value(QLatin1String("user")).toString();
        if (!state()->user(user)) {
            failure(response, 400, QStringLiteral("A token needs a known user"));
            return;
        }
        json(response, 200, QJsonObject{{QStringLiteral("token"), _mintToken(user, body.value(QLatin1String("path")).toString())}});
        return;
    }
    if (area == QLatin1String("version") && method == "PUT") {
        state()->setVersion(body.value(QLatin1String("version")).toString());
        json(response, 200, {});
        return;
    }
    if (area == QLatin1String("options") && method == "PUT") {
        // A reference to the live options, so each change holds at once. Every field falls back on
        // its present value: {"maintenance": true} changes that one alone, and a value of the
        // wrong type, such as "yes", changes nothing. The control token cannot be changed this
        // way.
        ServerOptions &options = state()->options();
        options.maintenance = body.value(QLatin1String("maintenance")).toBool(options.maintenance);
        options.installed = body.value(QLatin1String("installed")).toBool(options.installed);
        options.statusInSubfolder = body.value(QLatin1String("statusInSubfolder")).toBool(options.statusInSubfolder);
        options.basicChallengeOnRoot = body.value(QLatin1String("basicChallengeOnRoot")).toBool(options.basicChallengeOnRoot);
        options.listMissingProperties = body.value(QLatin1String("listMissingProperties")).toBool(options.listMissingProperties);
        options.lockTimeout = body.value(QLatin1String("lockTimeout")).toInteger(options.lockTimeout);
        json(response, 200, {});
        return;
    }
    if (area == QLatin1String("requests")) {
        // Any other method that gets this far is answered with the list.
        if (method == "DELETE") {
            state()->clearRequests();
            json(response, 200, {});
            return;
        }
        QJsonArray requests;
        for (const RecordedRequest &recorded : state()->requests()) {
            QJsonObject headers;
            // The name of a secret header stays in the list, so a script can still see that
            // credentials were sent. Of headers with exactly the same name the last one wins,
            // since insert() replaces.
            for (const auto &header : recorded.headers) {
                headers.insert(QString::fromLatin1(header.first),
                    isSecretHeader(header.first) ? QStringLiteral("(redacted)") : QString::fromLatin1(header.second));
            }
            requests.append(QJsonObject{
                {QStringLiteral("method"), QString::fromLatin1(recorded.method)},
                {QStringLiteral("url"), recorded.url.toString()},
                {QStringLiteral("user"), recorded.user},
                {QStringLiteral("status"), recorded.status},
                {QStringLiteral("headers"), headers},
                {QStringLiteral("serial"), recorded.serial},
                {QStringLiteral("started"), recorded.startedMs},
                {QStringLiteral("ended"), recorded.endedMs},
            });
        }
        json(response, 200, QJsonObject{{QStringLiteral("requests"), requests}});
        return;
    }
    // Also reached by a known area with a method or path that its branch does not take, such as
    // GET on "users".
    failure(response, 404, QStringLiteral("Unknown control request"));
}

} // namespace FHX::Emulator

/*
 * Picks the handler that answers a request and shapes what is finally sent. admit() finds out
 * whether the credentials pass and which folder the body may go to, without running the handler.
 * dispatch() does the whole job: it strips the base path, passes control requests straight on,
 * takes the faults that apply, gets an answer from a fault, an error or route(), lays the faults
 * over it and records the exchange. The first handler in the list that matches settles a request,
 * so the order of registration is part of the behaviour.
 */
#include "requestdispatcher.h"

#include "activityfilterhandler.h"
#include "activityhandler.h"
#include "assistanthandler.h"
#include "bulkuploadhandler.h"
#include "capabilitieshandler.h"
#include "callhandler.h"
#include "chathandler.h"
#include "controlhandler.h"
#include "diagnosticshandler.h"
#include "directdownloadhandler.h"
#include "directeditinghandler.h"
#include "encryptionhandler.h"
#include "fileactionshandler.h"
#include "groupfoldershandler.h"
#include "hovercardhandler.h"
#include "imagehandler.h"
#include "legacychunkinghandler.h"
#include "loginflowhandler.h"
#include "navigationappshandler.h"
#include "notificationshandler.h"
#include "ocsreply.h"
#include "openlocaleditorhandler.h"
#include "pollhandler.h"
#include "previewhandler.h"
#include "remotewipehandler.h"
#include "serverstate.h"
#include "shareeshandler.h"
#include "shareshandler.h"
#include "statushandler.h"
#include "tenantresolverhandler.h"
#include "termsofservicehandler.h"
#include "userhandler.h"
#include "unifiedsearchhandler.h"
#include "uploadshandler.h"
#include "userstatushandler.h"
#include "webdavhandler.h"
#include "webloginhandler.h"

#include <QtCore/QLoggingCategory>
#include <QtCore/QTemporaryFile>

namespace FHX::Emulator {

Q_LOGGING_CATEGORY(lcEmulator, "stratovel.test.server", QtInfoMsg)

RequestDispatcher::RequestDispatcher(ServerState *state)
    : _state(state)
    , _control(std::make_unique<ControlHandler>(state))
{
    // Before WebDAV: chunks of the older protocol are PUTs to the files' folders.
    addHandler(std::make_unique<LegacyChunkingHandler>(state));
    // Built ahead of being added, because other handlers hold raw pointers to them. Moving a
    // unique_ptr into the list does not move the handler itself, so these pointers stay valid
    // while the list owns it.
    auto encryption = std::make_unique<EncryptionHandler>(state);
    auto webDav = std::make_unique<WebDavHandler>(state, encryption.get());
    auto directDownload = std::make_unique<DirectDownloadHandler>(state, webDav.get());
    // Stores each file of a bulk upload as a PUT of it would.
    addHandler(std::make_unique<BulkUploadHandler>(state, webDav.get()));
    addHandler(std::move(webDav));
    addHandler(std::move(directDownload));
    auto polls = std::make_unique<PollHandler>(state);
    // polls.get() has to be read before the next statement moves the pointer away and leaves it
    // null.
    addHandler(std::make_unique<UploadsHandler>(state, polls.get()));
    addHandler(std::move(polls));
    addHandler(std::make_unique<CapabilitiesHandler>(state));
    addHandler(std::make_unique<UserHandler>(state));
    addHandler(std::make_unique<UserStatusHandler>(state));
    addHandler(std::make_unique<DirectEditingHandler>(state));
    addHandler(std::make_unique<HovercardHandler>(state));
    addHandler(std::make_unique<UnifiedSearchHandler>(state));
    addHandler(std::make_unique<SharesHandler>(state));
    addHandler(std::make_unique<ShareesHandler>(state));
    addHandler(std::make_unique<AssistantHandler>(state));
    addHandler(std::make_unique<GroupFoldersHandler>(state));
    addHandler(std::make_unique<DiagnosticsHandler>(state));
    addHandler(std::move(encryption));
    addHandler(std::make_unique<ImageHandler>(state));
    addHandler(std::make_unique<PreviewHandler>(state));
    addHandler(std::make_unique<TenantResolverHandler>(state));
    addHandler(std::make_unique<RemoteWipeHandler>(state));
    addHandler(std::make_unique<LoginFlowHandler>(state));
    addHandler(std::make_unique<WebLoginHandler>(state));
    addHandler(std::make_unique<NavigationAppsHandler>(state));
    auto activities = std::make_unique<ActivityHandler>(state);
    addHandler(std::make_unique<ActivityFilterHandler>(state, activities.get()));
    addHandler(std::move(activities));
    addHandler(std::make_unique<NotificationsHandler>(state));
    addHandler(std::make_unique<ChatHandler>(state));
    addHandler(std::make_unique<CallHandler>(state));
    addHandler(std::make_unique<TermsOfServiceHandler>(state));
    auto openLocalEditor = std::make_unique<OpenLocalEditorHandler>(state);
    // The cast holds because the initialiser above makes _control a ControlHandler. The lambda
    // captures the raw pointer before the move below; the list then keeps the handler alive for
    // it.
    static_cast<ControlHandler *>(_control.get())->setTokenMinter([handler = openLocalEditor.get()](const QString &user, const QString &path) {
        return handler->mintToken(user, path);
    });
    addHandler(std::move(openLocalEditor));
    addHandler(std::make_unique<FileActionsHandler>(state));
    // Last: it also serves "status.php" wherever a redirect points.
    addHandler(std::make_unique<StatusHandler>(state));
}

RequestDispatcher::~RequestDispatcher() = default;

void RequestDispatcher::addHandler(std::unique_ptr<RequestHandler> handler)
{
    // A handler added after construction stands behind StatusHandler and gets only what no earlier
    // one matches.
    _handlers.push_back(std::move(handler));
}

void RequestDispatcher::prependHandler(std::unique_ptr<RequestHandler> handler)
{
    // Puts the handler ahead of the built-in ones, so it wins for a path that both match. Of
    // several, the one prepended last comes first. Control requests do not pass through this list.
    _handlers.insert(_handlers.begin(), std::move(handler));
}

QByteArray RequestDispatcher::wwwAuthenticate(const QString &realm)
{
    return "Basic realm=\"" + realm.toUtf8() + "\", charset=\"UTF-8\"";
}

// Checks Basic credentials and writes the user and the app password into the request on success
// only; a failed login leaves the request as it was.
bool RequestDispatcher::authenticate(ServerRequest &request) const
{
    // The scheme name is case-insensitive; the credentials follow after blanks.
    const QByteArray authorization = request.header("Authorization").trimmed();
    const qsizetype blank = authorization.indexOf(' ');
    if (blank < 0 || authorization.left(blank).compare("Basic", Qt::CaseInsensitive) != 0) {
        return false;
    }
    const QByteArray decoded = QByteArray::fromBase64(authorization.mid(blank + 1).trimmed());
    // Split at the first colon, so that a password may contain more of them: "ann:a:b" is the
    // login "ann" with the password "a:b".
    const int colon = decoded.indexOf(':');
    if (colon < 0) {
        return false;
    }
    const QString login = QString::fromUtf8(decoded.left(colon));
    const QByteArray password = decoded.mid(colon + 1);
    ServerUser *user = _state->user(login);
    if (!user) {
        // Logging in with the e-mail address works too.
        for (ServerUser *candidate : _state->users()) {
            // Users without an address are skipped, as an empty login would match them otherwise.
            if (!candidate->email.isEmpty() && candidate->email.compare(login, Qt::CaseInsensitive) == 0) {
                user = candidate;
                break;
            }
        }
    }
    QByteArray appPassword;
    if (!user || !user->checkPassword(password, &appPassword)) {
        return false;
    }
    // The user's id, not the login as typed, so handlers see the same user after a login by e-mail
    // address.
    request.user = user->id;
    request.appPassword = appPassword;
    return true;
}

ServerResponse RequestDispatcher::unauthorized(const ServerRequest &request, bool credentialsGiven) const
{
    ServerResponse response;
    if (request.routePath.startsWith("/ocs/")) {
        response = OcsReply::make(request, 401, QJsonValue(), QStringLiteral("Current user is not logged in"));
        // Set explicitly, so the HTTP status is 401 whatever make() chose for it.
        response.status = 401;
    } else {
        response = ServerResponse::davError(401, QStringLiteral("Sabre\\DAV\\Exception\\NotAuthenticated"),
            credentialsGiven ? QStringLiteral("Username or password was incorrect")
                             : QStringLiteral("No 'Authorization: Basic' header found. Either the client didn't send one, or the server is misconfigured"));
    }
    response.setHeader("WWW-Authenticate", wwwAuthenticate(_state->options().productName));
    return response;
}

ServerResponse RequestDispatcher::route(ServerRequest &request)
{
    for (const auto &handler : _handlers) {
        // The first match is final: if that handler refuses or answers with an error, no later one
        // is asked.
        if (!handler->matches(request)) {
            continue;
        }
        const bool credentialsGiven = request.hasHeader("Authorization");
        const bool authenticated = credentialsGiven && authenticate(request);
        // Wrong credentials fail even where none are needed, as on a real
        // server, except on the public pages that ignore them.
        const bool wrongIgnored = credentialsGiven && !authenticated && handler->acceptsWrongCredentials(request);
        // Wrong credentials are refused even by a handler that needs no login, unless it accepts
        // wrong ones; a handler that needs a login refuses them in either case. Without an
        // Authorization header only requiresAuthentication() counts.
        if ((credentialsGiven && !authenticated && !wrongIgnored) || (!authenticated && handler->requiresAuthentication(request))) {
            return unauthorized(request, credentialsGiven);
        }
        if (authenticated) {
            // Stands between login and handler, so a logged-in user can be turned away before the
            // handler has any effect. Anonymous requests skip this.
            if (auto refused = TermsOfServiceHandler::refusal(*_state, request)) {
                return *refused;
            }
        }
        ServerResponse response;
        handler->handle(request, response);
        return response;
    }
    return ServerResponse::davError(404, QStringLiteral("Sabre\\DAV\\Exception\\NotFound"),
        QStringLiteral("No handler for %1").arg(request.path()));
}

bool RequestDispatcher::setRoutePath(ServerRequest &request) const
{
    const QByteArray fullPath = request.url.path(QUrl::FullyEncoded).toLatin1();
    // Encoded like the request's path, so that the two can be compared byte by byte; the slashes
    // stay as they are.
    const QByteArray base = QUrl::toPercentEncoding(_state->basePath(), "/");
    // The base has to end at a slash or at the end of the path. With the base "/cloud",
    // "/cloud/status.php" is routed as "/status.php" and "/cloud" as an empty path, while
    // "/cloudy/x" is outside and keeps its full path.
    const bool underBase = fullPath.startsWith(base) && (fullPath.size() == base.size() || fullPath.at(base.size()) == '/');
    request.routePath = underBase ? fullPath.mid(base.size()) : fullPath;
    return underBase;
}

// Repeats route()'s choice of handler and its login rules without calling handle(), so a change to
// either has to be made in both. A body folder is named only for accepted credentials; a
// RequestBody without one refuses to grow past its memory limit.
RequestDispatcher::Admission RequestDispatcher::admit(ServerRequest &request)
{
    Admission admission;
    setRoutePath(request);
    if (_state->options().controlEndpoint && request.routePath.startsWith("/_emulator/")) {
        admission.bodyFolder = _control->bodyFolder(request);
        return admission;
    }
    for (const auto &handler : _handlers) {
        if (!handler->matches(request)) {
            continue;
        }
        const bool credentialsGiven = request.hasHeader("Authorization");
        const bool authenticated = credentialsGiven && authenticate(request);
        // The refusal in route() turned round: valid credentials pass, wrong ones pass where the
        // handler accepts them and needs no login, and a request without any passes where no login
        // is needed.
        admission.credentialsAccepted = credentialsGiven
            ? (authenticated || (handler->acceptsWrongCredentials(request) && !handler->requiresAuthentication(request)))
            : !handler->requiresAuthentication(request);
        if (admission.credentialsAccepted) {
            // A successful authenticate() has filled in request.user by now, so the folder can
            // depend on the user.
            admission.bodyFolder = handler->bodyFolder(request);
        }
        break;
    }
    return admission;
}

ServerResponse RequestDispatcher::dispatch(ServerRequest &request)
{
    const bool underBase = setRoutePath(request);

    ServerResponse response;
    // Control requests leave before the faults are taken and before the recording, so a test's own
    // set-up neither meets a fault nor shows up among the recorded requests.
    if (_state->options().controlEndpoint && request.routePath.startsWith("/_emulator/")) {
        _control->handle(request, response);
        if (request.method == "HEAD") {
            response.headOnly = true;
        }
        return response;
    }

    const QString decodedPath = request.url.path(QUrl::FullyDecoded);
    // Faults are looked up by the decoded full path, base path included, not by routePath. This
    // comes ahead of the maintenance and base path checks, so a fault also applies to requests
    // that would end there.
    const QList<Fault> faults = _state->faults().take(request.method, decodedPath);
    const Fault *replacing = nullptr;
    const Fault *redirect = nullptr;
    for (const Fault &fault : faults) {
        // The last fault with a status wins, and likewise the last one with a redirect; both may
        // be the same fault. The pointers stay valid because the list is const and lives until the
        // method returns.
        if (fault.status != 0) {
            replacing = &fault;
        }
        if (!fault.redirectTo.isEmpty()) {
            redirect = &fault;
        }
        // Set on the request, not on the response, because the handler has to know it while it
        // runs.
        request.wrongChecksum = request.wrongChecksum || fault.wrongChecksum;
    }

    // The branches are in order of precedence, and a handler runs only in the last one. Status
    // paths are exempt from both the maintenance and the base path check.
    if (redirect) {
        response.status = redirect->redirectStatus;
        // A relative target is resolved against the request's URL, so "/other" keeps its scheme,
        // host and port.
        response.setHeader("Location", request.url.resolved(QUrl(redirect->redirectTo)).toEncoded());
    } else if (replacing && !replacing->afterHandling) {
        response.status = replacing->status;
    } else if (_state->options().maintenance && !StatusHandler::isStatusPath(request.routePath)) {
        response = ServerResponse::davError(503, QStringLiteral("Sabre\\DAV\\Exception\\ServiceUnavailable"),
            QStringLiteral("System in maintenance mode."));
    } else if (!underBase && !StatusHandler::isStatusPath(request.routePath)) {
        response = ServerResponse::davError(404, QStringLiteral("Sabre\\DAV\\Exception\\NotFound"),
            QStringLiteral("Outside the server's base path"));
    } else {
        response = route(request);
    }

    // With afterHandling the handler may have run and its effects stay; only the answer is
    // exchanged, even the status of a redirect. Without it the fault's answer is used unless a
    // redirect took precedence.
    if (replacing && (replacing->afterHandling || !redirect)) {
        response.status = replacing->status;
        response.setBody(replacing->body, replacing->contentType);
        // A fault that names no content type is sent without the header, not with an empty one.
        if (replacing->contentType.isEmpty()) {
            response.removeHeader("Content-Type");
        }
    }
    // Merges the faults in order into whatever answer there is: delays add up, flags stay on once
    // set, and of single values the last one given counts. Two faults of 100 and 250 ms add 350
    // ms.
    for (const Fault &fault : faults) {
        for (const auto &header : fault.headers) {
            response.setHeader(header.first, header.second);
        }
        if (!fault.setCookie.isEmpty()) {
            // Added, not set like the headers above, because each cookie needs a Set-Cookie line
            // of its own.
            response.addHeader("Set-Cookie", fault.setCookie);
        }
        response.delayMs += fault.delayMs;
        response.held = response.held || fault.held;
        response.dropConnection = response.dropConnection || fault.dropConnection;
        response.corruptBody = response.corruptBody || fault.corruptBody;
        if (fault.trickleBytes > 0) {
            response.trickleBytes = fault.trickleBytes;
            response.trickleIntervalMs = fault.trickleIntervalMs;
        }
        // Zero is a setting of its own here and for the announced and generated lengths, so a
        // negative number means unset. The trickle and the unended header line need more than
        // zero.
        if (fault.truncateAfter >= 0) {
            response.truncateAfter = fault.truncateAfter;
        }
        response.reframed = response.reframed || fault.reframed;
        if (fault.announcedLength >= 0) {
            response.announcedLength = fault.announcedLength;
        }
        response.withoutLength = response.withoutLength || fault.withoutLength;
        if (!fault.lengthLines.isEmpty()) {
            // The lines stand for the length; the body's end is the connection's.
            response.lengthLines = fault.lengthLines;
            response.withoutLength = true;
        }
        if (fault.generatedLength >= 0) {
            response.generatedLength = fault.generatedLength;
        }
        response.endlessBody = response.endlessBody || fault.endlessBody;
        if (fault.unendedHeaderLine > 0) {
            response.unendedHeaderLine = fault.unendedHeaderLine;
        }
    }
    response.setHeader("Date", ServerResponse::httpDate(_state->now()));
    // Limited to https, because clients ignore this header over plain http.
    if (!_state->options().strictTransportSecurity.isEmpty() && request.url.scheme() == QLatin1String("https")) {
        response.setHeader("Strict-Transport-Security", _state->options().strictTransportSecurity);
    }
    // Whatever the answer, a HEAD gets its headers only.
    if (request.method == "HEAD") {
        response.headOnly = true;
    }

    RecordedRequest recorded;
    recorded.method = request.method;
    recorded.url = request.url;
    recorded.headers = request.headers;
    if (request.bodyFile) {
        // Only the start of a large body is kept, and it is read back for that alone.
        request.bodyFile->seek(0);
        // Read from the beginning, as the upload or a handler may have left the file's position
        // elsewhere.
        recorded.body = request.bodyFile->read(ServerState::maxRecordedBody);
    } else {
        recorded.body = request.body;
    }
    recorded.user = request.user;
    recorded.clientCertificate = request.clientCertificate;
    // The status after the faults were applied; 0 stands for a dropped connection, where the
    // client gets no status.
    recorded.status = response.dropConnection ? 0 : response.status;
    // A negative start means that none was noted, so the present moment stands in for it.
    recorded.startedMs = request.startedMs >= 0 ? request.startedMs : _state->elapsedMs();
    // The serial ties the response to its entry in the record after this method has returned.
    response.recordSerial = _state->record(recorded);

    qCDebug(lcEmulator) << request.method << request.url.toString() << "->" << response.status;
    return response;
}

} // namespace FHX::Emulator

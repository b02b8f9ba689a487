// tessarine-test-server: the server emulator in its own process, for a person
// or a script to point a client at. It listens on loopback only.

#include "serveremulator.h"

#include <QtCore/QCommandLineParser>
#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QTextStream>
#include <QtCore/QUuid>

using namespace FHX::Emulator;

// Exits with 2 for an option value it refuses, with 1 when the port cannot be opened or the
// certificate cannot be written, and otherwise with the result of the event loop. The options, the
// base path and the users are all in place before listen(), so a client cannot meet a
// half-configured server.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tessarine-test-server"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Test server for the sync client. Listens on 127.0.0.1 only."));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port to listen on (0: any free one)."),
        QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption dataOption(QStringLiteral("data"),
        QStringLiteral("Folder that holds the users' files (<folder>/<user>/files); in memory when absent."),
        QStringLiteral("folder"));
    const QCommandLineOption httpOption(QStringLiteral("http"), QStringLiteral("Serve plain HTTP instead of HTTPS."));
    const QCommandLineOption userOption(QStringLiteral("user"),
        QStringLiteral("A user as id:password; may be repeated. Without it, user \"admin\" gets a random password."),
        QStringLiteral("id:password"));
    const QCommandLineOption basePathOption(QStringLiteral("base-path"),
        QStringLiteral("Path prefix of the server URL, for example /cloud."), QStringLiteral("path"));
    const QCommandLineOption certificateOption(QStringLiteral("certificate-out"),
        QStringLiteral("Write the server's certificate (PEM) to this file, for clients to trust."), QStringLiteral("file"));
    const QCommandLineOption controlOption(QStringLiteral("control"),
        QStringLiteral("Answer the /_emulator/ control endpoint, to requests that carry the control token "
                       "(printed at start) in the X-Control-Token header."));
    const QCommandLineOption controlTokenOption(QStringLiteral("control-token"),
        QStringLiteral("The control token to use instead of a random one; implies --control."), QStringLiteral("token"));
    const QCommandLineOption idleTimeoutOption(QStringLiteral("idle-timeout"),
        QStringLiteral("Close connections that stay idle for this many seconds (default 60, 0: never)."),
        QStringLiteral("seconds"), QStringLiteral("60"));
    parser.addOptions({portOption, dataOption, httpOption, userOption, basePathOption, certificateOption, controlOption,
        controlTokenOption, idleTimeoutOption});
    // Ends the process itself for --help and for an unknown option, so the code below sees only
    // options declared above.
    parser.process(app);

    QTextStream out(stdout);
    QTextStream err(stderr);

    ServerEmulator server(parser.value(dataOption));
    // A reference into the server's state, not a copy: what is set here takes effect in the
    // server, and the token printed near the end is read back through it.
    ServerOptions &options = server.state().options();
    options.controlEndpoint = parser.isSet(controlOption) || parser.isSet(controlTokenOption);
    // An option can be given with an empty value ("--control-token="), so isSet() alone does not
    // prove that there is a token.
    if (parser.isSet(controlTokenOption)) {
        options.controlToken = parser.value(controlTokenOption).toUtf8();
        if (options.controlToken.isEmpty()) {
            err << "The control token cannot be empty" << Qt::endl;
            return 2;
        }
    }
    server.state().setBasePath(parser.value(basePathOption));
    bool idleTimeoutOk = false;
    const double idleTimeout = parser.value(idleTimeoutOption).toDouble(&idleTimeoutOk);
    // The limit of one day also keeps the conversion to milliseconds inside an int: 86400 seconds
    // give 86,400,000. Fractions are accepted, so 0.5 becomes 500 ms.
    if (!idleTimeoutOk || idleTimeout < 0 || idleTimeout > 24 * 3600) {
        err << "Invalid idle timeout: " << parser.value(idleTimeoutOption) << Qt::endl;
        return 2;
    }
    server.state().options().idleTimeoutMs = static_cast<int>(idleTimeout * 1000);

    QStringList users = parser.values(userOption);
    if (users.isEmpty()) {
        // Id128 writes 32 hex digits without braces or hyphens, of which the first 20 are kept.
        // The generated user then passes through the same loop as those from the command line.
        const QString password = QUuid::createUuid().toString(QUuid::Id128).left(20);
        users.append(QStringLiteral("admin:") + password);
        out << "User: admin Password: " << password << Qt::endl;
    }
    for (const QString &user : std::as_const(users)) {
        // Only the first colon separates, so "ann:a:b" is user "ann" with password "a:b". A
        // missing colon (-1) and an empty id (0) are both caught by colon <= 0.
        const int colon = user.indexOf(QLatin1Char(':'));
        if (colon <= 0 || !server.addUser(user.left(colon), user.mid(colon + 1).toUtf8())) {
            err << "Invalid --user value: " << user << Qt::endl;
            return 2;
        }
    }

    bool portOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk);
    // The range has to be checked before the cast to quint16: 65536 would wrap to 0, which means
    // any free port.
    if (!portOk || port > 65535) {
        err << "Invalid port: " << parser.value(portOption) << Qt::endl;
        return 2;
    }
    const auto scheme = parser.isSet(httpOption) ? LoopbackServer::Scheme::Http : LoopbackServer::Scheme::Https;
    const QUrl url = server.listen(scheme, static_cast<quint16>(port));
    if (url.isEmpty()) {
        err << "Could not listen on port " << port << Qt::endl;
        return 1;
    }
    if (parser.isSet(certificateOption)) {
        // The file is closed, and so flushed, when this block ends. That comes before the URL is
        // printed, so a script that waits for the URL finds the whole certificate.
        QFile file(parser.value(certificateOption));
        if (!file.open(QIODevice::WriteOnly) || file.write(server.certificate().toPem()) < 0) {
            err << "Could not write the certificate to " << file.fileName() << Qt::endl;
            return 1;
        }
    }
    if (options.controlEndpoint) {
        out << "Control token: " << QString::fromUtf8(options.controlToken) << Qt::endl;
    }
    // Qt::endl flushes, so a script reading through a pipe gets the line at once.
    out << url.toString() << Qt::endl;
    return app.exec();
}

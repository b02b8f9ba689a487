#pragma once

// nginx as a benchmark's reference server: one worker, in the foreground, with
// its pid file, log and temporary folders under a prefix folder of its own and
// its defaults otherwise, listening on a free loopback port.

#include <QtCore/QByteArray>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QString>
#include <QtCore/QThread>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>

#include <unistd.h>

namespace BenchNginx {

inline quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Starts nginx with one server block: `listenOptions` follow the address on
// its listen line ("" or " ssl"), `serverLines` are the block's other lines.
// The port it accepts connections on, or 0 when it did not start.
inline quint16 start(QProcess *nginx, const QString &prefixPath, const QByteArray &listenOptions, const QByteArray &serverLines)
{
    const QByteArray prefix = prefixPath.toUtf8();
    QDir().mkpath(prefixPath + QStringLiteral("/body"));
    const quint16 port = freePort();
    // Workers would otherwise drop to a user who cannot reach the files.
    const QByteArray user = geteuid() == 0 ? "user root;\n" : "";
    const QByteArray config = user + "worker_processes 1;\ndaemon off;\npid " + prefix + "/nginx.pid;\n"
        + "error_log " + prefix + "/error.log;\nevents { worker_connections 64; }\nhttp {\n  access_log off;\n"
        + "  client_body_temp_path " + prefix + "/body;\n  proxy_temp_path " + prefix + "/proxy;\n"
        + "  fastcgi_temp_path " + prefix + "/fastcgi;\n  uwsgi_temp_path " + prefix + "/uwsgi;\n"
        + "  scgi_temp_path " + prefix + "/scgi;\n  server {\n    listen 127.0.0.1:" + QByteArray::number(port)
        + listenOptions + ";\n" + serverLines + "  }\n}\n";
    QFile file(prefixPath + QStringLiteral("/nginx.conf"));
    if (!file.open(QIODevice::WriteOnly) || file.write(config) != config.size()) {
        return 0;
    }
    file.close();
    nginx->setProcessChannelMode(QProcess::ForwardedChannels);
    nginx->start(QStringLiteral("nginx"), {QStringLiteral("-p"), prefixPath, QStringLiteral("-e"),
                                              prefixPath + QStringLiteral("/error.log"), QStringLiteral("-c"), file.fileName()});
    if (!nginx->waitForStarted(30000)) {
        return 0;
    }
    for (int attempt = 0; attempt < 300; ++attempt) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (socket.waitForConnected(100)) {
            return port;
        }
        if (nginx->state() != QProcess::Running) {
            return 0;
        }
        QThread::msleep(100);
    }
    return 0;
}

} // namespace BenchNginx

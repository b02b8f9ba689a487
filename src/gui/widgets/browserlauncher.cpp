/*
 * Opens web links through xdg-open and reports those that fail. After install(), QDesktopServices
 * calls openUrl() for http and https links, and each call starts a process of its own. The
 * process's signals decide later whether failed() is emitted, and free the process.
 */
#include "widgets/browserlauncher.h"

#include <QtCore/QLoggingCategory>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtGui/QDesktopServices>

namespace FHX {

Q_LOGGING_CATEGORY(lcBrowserLauncher, "stratovel.gui.browserlauncher", QtInfoMsg)

BrowserLauncher *BrowserLauncher::instance()
{
    static BrowserLauncher *launcher = new BrowserLauncher;
    return launcher;
}

void BrowserLauncher::install()
{
    // The handler is invoked by its name, so openUrl must stay an invokable method taking one
    // QUrl.
    QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "openUrl");
    QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "openUrl");
}

void BrowserLauncher::openUrl(const QUrl &url)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (program.isEmpty()) {
        qCWarning(lcBrowserLauncher) << "xdg-open is not installed: no browser for" << url;
        Q_EMIT failed(url);
        return;
    }
    // Not owned by anyone: a browser that xdg-open waits for outlives any
    // window of ours, and is never ended with it.
    auto *process = new QProcess;
    process->setProgram(program);
    process->setArguments({url.toString(QUrl::FullyEncoded)});
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    connect(process, &QProcess::finished, this, [this, process, url](int exitCode, QProcess::ExitStatus status) {
        process->deleteLater();
        if (status != QProcess::NormalExit || exitCode != 0) {
            qCWarning(lcBrowserLauncher) << "xdg-open could not open" << url << "exit code" << exitCode;
            Q_EMIT failed(url);
        }
    });
    connect(process, &QProcess::errorOccurred, this, [this, process, url](QProcess::ProcessError error) {
        // A process that fails to start does not emit finished, so it has to be freed and reported
        // here. A crash is followed by finished and is left to the handler above, which keeps
        // failed from being sent twice.
        if (error == QProcess::FailedToStart) {
            qCWarning(lcBrowserLauncher) << "xdg-open did not start for" << url;
            process->deleteLater();
            Q_EMIT failed(url);
        }
    });
    process->start();
}

} // namespace FHX

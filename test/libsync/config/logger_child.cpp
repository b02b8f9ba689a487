// Runs one logger scenario in a process of its own, for what only a fresh
// process shows: the message count since the start, the first log file of a
// run, standard output as log, the debug rule under Qt's own rules, and a fatal
// message, which ends the process.
//
//   logger_child <scenario> <folder> [count]

#include "config/logger.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QLoggingCategory>

#include <cstdio>

using namespace FHX;

Q_LOGGING_CATEGORY(lcChild, "stratovel.test.child", QtInfoMsg)

namespace {

void logMessages(const char *prefix, int count)
{
    for (int i = 0; i < count; ++i) {
        qCInfo(lcChild, "%s %d", prefix, i);
    }
}

void report(const char *text)
{
    std::fprintf(stderr, "%s\n", text);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        report("usage: logger_child <scenario> <folder> [count]");
        return 2;
    }
    const QString scenario = args.at(1);
    const QString folder = args.at(2);
    const int count = args.size() > 3 ? args.at(3).toInt() : 0;
    Logger *logger = Logger::instance();

    if (scenario == QLatin1String("from-start")) {
        // A main log open from the first message on.
        logger->setLogDir(folder);
        logger->enterNextLogFile(QStringLiteral("stratovel.log"), Logger::Log);
        logMessages("message", count);
    } else if (scenario == QLatin1String("after-30000")) {
        // 30000 messages handled without a file, then a main log started.
        logMessages("before", 30000);
        logger->setLogDir(folder);
        logger->enterNextLogFile(QStringLiteral("stratovel.log"), Logger::Log);
        logMessages("message", count);
    } else if (scenario == QLatin1String("no-folder")) {
        logger->setLogFile(folder + QStringLiteral("/fixed.log"));
        logMessages("message", count);
        if (!logger->isLoggingToFile()) {
            report("file logging ended");
            return 1;
        }
    } else if (scenario == QLatin1String("stdout")) {
        logger->setLogDir(folder);
        logger->setLogFile(QStringLiteral("-"));
        if (!logger->logFile().isEmpty()) {
            report("standard output has a file name");
            return 1;
        }
        logMessages("message", count);
    } else if (scenario == QLatin1String("first-file")) {
        logger->setLogDir(folder);
        logger->enterNextLogFile(QStringLiteral("stratovel.log"), Logger::Log);
    } else if (scenario == QLatin1String("debug-rule")) {
        // Prints whether debug messages of a library category and of the HTTP
        // log are on, with the debug switch on and then off again.
        const QLoggingCategory library("stratovel.sync.child", QtInfoMsg);
        const QLoggingCategory http("sync.httplogger", QtWarningMsg);
        logger->setLogDebug(true);
        std::printf("%d %d ", library.isDebugEnabled(), http.isDebugEnabled());
        logger->setLogDebug(false);
        std::printf("%d %d\n", library.isDebugEnabled(), http.isDebugEnabled());
    } else if (scenario == QLatin1String("fatal")) {
        logMessages("message", count);
        qFatal("the end");
    } else {
        report("unknown scenario");
        return 2;
    }
    return 0;
}

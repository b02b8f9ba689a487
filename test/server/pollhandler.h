#pragma once

#include "requesthandler.h"

#include <QtCore/QString>

#include <deque>
#include <functional>

namespace FHX::Emulator {

// Background work a request handed off with 202 and an
// "FH-JobStatus-Location": GET on that location answers the work's state as
// JSON, {"status": "started"} while it runs, {"status": "finished", "fileId",
// "ETag"} when it stored a file, or {"status": "error", "errorCode",
// "errorMessage"} when it failed. The work itself runs when a poll first
// finds it no longer pending, so the file appears only then.
class PollHandler : public RequestHandler
{
public:
    // The latest jobs are kept; older ones are forgotten (404).
    static constexpr size_t maxJobs = 1000;

    using RequestHandler::RequestHandler;

    bool matches(const ServerRequest &request) const override;
    void handle(ServerRequest &request, ServerResponse &response) override;

    // Registers work for the user; answers the location (absolute path,
    // base path included) to put into "FH-JobStatus-Location".
    QByteArray addJob(const QString &userId, std::function<ServerResponse()> work);

    // How many polls of each new job answer "started" before the work runs.
    void setPendingPolls(int polls) { _pendingPolls = polls; }

private:
    struct Job
    {
        QString id;
        QString userId;
        int pendingPolls = 0;
        std::function<ServerResponse()> work;
        bool done = false;
        ServerResponse result;
    };

    std::deque<Job> _jobs;
    int _pendingPolls = 0;
    quint64 _lastJob = 0;
};

} // namespace FHX::Emulator

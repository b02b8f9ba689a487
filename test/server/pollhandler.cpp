/*
 * Plays operations that finish in the background. addJob() stores the work and returns the path to
 * poll; handle() reports "started" for a set number of polls, then runs the work and reports its
 * outcome. There is no timer or thread: a job moves on only when its owner polls it.
 */
#include "pollhandler.h"

#include "serverstate.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QRandomGenerator>
#include <QtCore/QXmlStreamReader>

namespace FHX::Emulator {

namespace {
    const QByteArray statusPrefix = "/remote.php/dav/upload-status/";

    // The message of an error answer in the server's XML form.
    QString errorMessage(const ServerResponse &response)
    {
        // Takes the first "message" element whatever its prefix, as name() leaves the prefix out.
        // A body without one, or one that is not XML, falls back to the reason phrase.
        QXmlStreamReader reader(response.body);
        while (!reader.atEnd()) {
            reader.readNext();
            if (reader.isStartElement() && reader.name() == QLatin1String("message")) {
                return reader.readElementText();
            }
        }
        return QString::fromLatin1(ServerResponse::reasonPhrase(response.status));
    }
}

bool PollHandler::matches(const ServerRequest &request) const
{
    return request.routePath.startsWith(statusPrefix);
}

QByteArray PollHandler::addJob(const QString &userId, std::function<ServerResponse()> work)
{
    Job job;
    // Not guessable from another job's id.
    job.id = QStringLiteral("%1-%2").arg(++_lastJob).arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
    job.userId = userId;
    // Copied into the job, so a later change of the setting affects only new jobs.
    job.pendingPolls = _pendingPolls;
    job.work = std::move(work);
    _jobs.push_back(std::move(job));
    // The oldest jobs go first, even if their work has not run; polling them then gives 404.
    while (_jobs.size() > maxJobs) {
        _jobs.pop_front();
    }
    // The slash is kept in the base path but escaped in the user id, so that the id stays one
    // segment.
    return QUrl::toPercentEncoding(state()->basePath(), "/") + statusPrefix + QUrl::toPercentEncoding(userId) + '/'
        + _jobs.back().id.toLatin1();
}

void PollHandler::handle(ServerRequest &request, ServerResponse &response)
{
    const QStringList segments = request.pathSegments();
    // remote.php, dav, upload-status, <user>, <job>
    Job *job = nullptr;
    // Another user's job gets the same 404 as an unknown one.
    if (segments.size() == 5 && segments.at(3) == request.user) {
        for (Job &candidate : _jobs) {
            if (candidate.id == segments.at(4) && candidate.userId == request.user) {
                job = &candidate;
                break;
            }
        }
    }
    if (!job) {
        response = ServerResponse::davError(404, QStringLiteral("Sabre\\DAV\\Exception\\NotFound"),
            QStringLiteral("No such job"));
        return;
    }
    if (request.method != "GET") {
        response = ServerResponse::davError(405, QStringLiteral("Sabre\\DAV\\Exception\\MethodNotAllowed"),
            QStringLiteral("Only GET is allowed on a job's status"));
        return;
    }

    QJsonObject status;
    // With a count of 2, the first two polls answer "started" and the third runs the work.
    if (job->pendingPolls > 0) {
        --job->pendingPolls;
        status.insert(QStringLiteral("status"), QStringLiteral("started"));
    } else {
        if (!job->done) {
            // Runs inside the poll, and only once; later polls repeat the stored result. The job
            // pointer is used again afterwards, so the work must leave this job in the list.
            job->result = job->work();
            job->work = nullptr;
            job->done = true;
        }
        const ServerResponse &result = job->result;
        if (result.status >= 200 && result.status < 300) {
            status.insert(QStringLiteral("status"), QStringLiteral("finished"));
            status.insert(QStringLiteral("fileId"), QString::fromLatin1(result.header("FH-FileId")));
            status.insert(QStringLiteral("ETag"), QString::fromLatin1(result.header("ETag")));
        } else {
            status.insert(QStringLiteral("status"), QStringLiteral("error"));
            status.insert(QStringLiteral("errorCode"), result.status);
            status.insert(QStringLiteral("errorMessage"), errorMessage(result));
        }
    }
    // The poll itself succeeds even when the job failed; the failure is told by "errorCode" in the
    // body.
    response.status = 200;
    response.setBody(QJsonDocument(status).toJson(QJsonDocument::Compact), "application/json; charset=utf-8");
}

} // namespace FHX::Emulator

#pragma once

#include "requesthandler.h"
#include "uploadarea.h"

namespace FHX::Emulator {

class PollHandler;

// The newer chunked upload in "remote.php/dav/uploads/<user>/<transfer>":
// MKCOL makes a transfer folder, PUT stores chunks ("00001", ...), PROPFIND
// (Depth 0 or 1) lists them with their sizes, DELETE drops a chunk or the
// folder, and MOVE of "<transfer>/.file" to a file of the user (Destination
// as an absolute path or URL) joins the chunks into it as a PUT of the whole
// file would store it: 201 or 204 with "FH-FileId" and "ETag". A MOVE with
// "FH-LazyOps: true" is answered 202 with an "FH-JobStatus-Location" that the
// poll handler serves, and the file is stored when that job runs.
class UploadsHandler : public RequestHandler
{
public:
    UploadsHandler(ServerState *state, PollHandler *polls);

    bool matches(const ServerRequest &request) const override;
    void handle(ServerRequest &request, ServerResponse &response) override;
    QString bodyFolder(const ServerRequest &request) const override;

    const UploadArea &area() const { return _area; }

private:
    void propfind(const ServerRequest &request, const QStringList &segments, ServerResponse &response) const;
    void put(ServerRequest &request, const QStringList &segments, ServerResponse &response);
    void move(ServerRequest &request, const QStringList &segments, ServerResponse &response);
    // Joins the transfer's chunks and stores them where the request's
    // Destination points; the transfer goes away once the file is stored.
    ServerResponse assemble(const ServerRequest &request, const QString &transfer, const QByteArray &targetRoute);

    PollHandler *_polls;
    UploadArea _area;
};

} // namespace FHX::Emulator

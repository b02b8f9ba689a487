#pragma once

#include "requesthandler.h"

#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <vector>

class QIODevice;

namespace FHX::Emulator {

class WebDavHandler;

// The bulk upload endpoint "remote.php/dav/bulk": a POST whose
// multipart/related body carries one file per part, each with its own
// headers ("X-File-Path" below the user's root, "X-File-Mtime",
// "FH-Checksum", "If-Match", "Content-Length"). Each part is stored as a PUT
// of that file would store it, and the answer is one JSON object with a
// member per "X-File-Path": "error", "message", "etag", "fileid",
// "permissions" and "X-FH-MTime".
//
// The body is read part by part from wherever the request put it (memory or
// a file); a large part goes to a temporary file beside its target, never
// into memory, and every part must announce its length.
class BulkUploadHandler : public RequestHandler
{
public:
    BulkUploadHandler(ServerState *state, WebDavHandler *webDav);

    bool matches(const ServerRequest &request) const override;
    void handle(ServerRequest &request, ServerResponse &response) override;
    QString bodyFolder(const ServerRequest &request) const override;

    // The member that carries a stored file's id: "fileid" as the server
    // answers, or another name such as "FH-FileID".
    void setFileIdMember(const QString &name) { _fileIdMember = name; }
    // Paths left out of the answers, as a server that drops files would.
    void setOmittedPaths(const QSet<QString> &paths) { _omittedPaths = paths; }

    // The part headers of every part of every bulk request, as they arrived.
    const QList<HeaderList> &receivedParts() const { return _receivedParts; }
    int requestCount() const { return _requestCount; }
    void clearReceived()
    {
        _receivedParts.clear();
        _requestCount = 0;
    }

private:
    // One part from the current position of the body; false with `error`
    // set when the body is malformed, false with `error` empty at the end.
    bool readPart(QIODevice &body, const QByteArray &boundary, const ServerRequest &request, ServerRequest *part,
        QString *error);

    WebDavHandler *_webDav;
    QString _fileIdMember = QStringLiteral("fileid");
    QSet<QString> _omittedPaths;
    QList<HeaderList> _receivedParts;
    int _requestCount = 0;
    // Bytes of the current request's parts held in memory.
    qint64 _heldInMemory = 0;
};

} // namespace FHX::Emulator

#pragma once

#include "requesthandler.h"
#include "uploadarea.h"

namespace FHX::Emulator {

// The older chunked upload: PUTs with "FH-Chunked: 1" to
// "<name>-chunking-<transfer>-<count>-<index>" beside the file. Each chunk
// waits in the upload area; the request that completes the set stores the
// joined chunks as "<name>" with its own headers (checksum, modification
// time, conditions) and gets the answer of a whole-file PUT. Earlier chunks
// are answered 201 without an ETag.
class LegacyChunkingHandler : public RequestHandler
{
public:
    // A chunk count above this is refused rather than waited for.
    static constexpr int maxChunkCount = 100000;

    explicit LegacyChunkingHandler(ServerState *state);

    bool matches(const ServerRequest &request) const override;
    void handle(ServerRequest &request, ServerResponse &response) override;
    QString bodyFolder(const ServerRequest &request) const override;

    const UploadArea &area() const { return _area; }

private:
    UploadArea _area;
};

} // namespace FHX::Emulator

#pragma once

#include "requesthandler.h"

#include <QtCore/QList>

namespace FHX::Emulator {

// Previews ("index.php/core/preview?fileId=<id>&x=<width>&y=<height>&a=<keep
// aspect>"): a PNG of the asked size, in a colour made from the file's
// content, for a file of the user found by its id (the numeric id, or the
// long id, whose leading digits are the numeric one). Anything else is the
// web front end's HTML error page with 404, as the real service answers.
class PreviewHandler : public RequestHandler
{
public:
    using RequestHandler::RequestHandler;

    bool matches(const ServerRequest &request) const override;
    void handle(ServerRequest &request, ServerResponse &response) override;

    // The image the handler sends for that content and size.
    static QByteArray previewPng(const QByteArray &content, int width, int height);
};

} // namespace FHX::Emulator

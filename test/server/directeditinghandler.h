#pragma once

#include "requesthandler.h"

#include <QtCore/QJsonObject>

namespace FHX::Emulator {

// Direct editing ("/ocs/v2.php/apps/files/api/v1/directEditing"): the list of
// editors and creators, and "open", which answers with the editing page's URL.
class DirectEditingHandler : public RequestHandler
{
public:
    explicit DirectEditingHandler(ServerState *state);

    bool matches(const ServerRequest &request) const override;
    void handle(ServerRequest &request, ServerResponse &response) override;

    // Keyed by editor id: {"id", "name", "mimetypes", "optionalMimetypes", "secure"}.
    QJsonObject editors() const { return _editors; }
    void setEditors(const QJsonObject &editors);

private:
    void announce();

    QJsonObject _editors;
};

} // namespace FHX::Emulator

#pragma once

#include "requesthandler.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QString>

namespace FHX::Emulator {

// Edit-locally link tokens ("/ocs/v2.php/apps/files/api/v1/openlocaleditor"):
// a test mints a token for a user and a file, as the web front end does when
// the user asks to edit a file on the desktop; a POST of `<token>` with
// `path=/<file path>` by that user confirms it once.
class OpenLocalEditorHandler : public RequestHandler
{
public:
    explicit OpenLocalEditorHandler(ServerState *state);

    bool matches(const ServerRequest &request) const override;
    void handle(ServerRequest &request, ServerResponse &response) override;

    // A new token of 128 letters and digits for the user's file (its path
    // below the user's root, without a leading "/").
    QString mintToken(const QString &user, const QString &path);

    // The tokens asked about, in order, whether confirmed or not.
    QList<QString> askedTokens() const { return _asked; }

private:
    struct Grant
    {
        QString user;
        QString path;
    };
    QHash<QString, Grant> _grants;
    QList<QString> _asked;
};

} // namespace FHX::Emulator

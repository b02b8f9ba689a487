#pragma once

#include "requesthandler.h"

#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace FHX::Emulator {

class FileNode;

// Unified search ("/ocs/v2.php/search/providers"): the list of search
// providers with their orders, and each provider's search by term, one page
// at a time from a cursor. Delays and failures per provider come from faults
// on that provider's path ("*/search/providers/files/search").
class UnifiedSearchHandler : public RequestHandler
{
public:
    // A files provider searches the user's tree by name: each match names its
    // folder and itself ("dir" and "scrollto"), with a preview thumbnail. A
    // listed provider answers the titles of `entries` that contain the term.
    // Both page by cursor (the number of matches already sent) with
    // `pageSize` entries a page.
    struct Provider
    {
        enum class Kind {
            Files,
            Listed,
        };
        QString id;
        QString name;
        // Left out of the list when absent.
        std::optional<int> order;
        Kind kind = Kind::Listed;
        int pageSize = 5;
        QStringList entries;
        // Entries with "rounded" thumbnails (people, say).
        bool rounded = false;
        QString icon;
    };

    explicit UnifiedSearchHandler(ServerState *state);

    bool matches(const ServerRequest &request) const override;
    void handle(ServerRequest &request, ServerResponse &response) override;

    // By default a files provider ("files", "Files", order 5) and a listed
    // provider of 23 mail subjects ("mail", "Mail", order 10).
    QList<Provider> providers() const { return _providers; }
    void setProviders(const QList<Provider> &providers) { _providers = providers; }

private:
    QJsonObject searchFiles(const ServerRequest &request, const Provider &provider, const QString &term, int cursor) const;
    QJsonObject searchListed(const Provider &provider, const QString &term, int cursor) const;

    QList<Provider> _providers;
};

} // namespace FHX::Emulator

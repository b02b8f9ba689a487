#pragma once

#include "account/abstractnetworkjob.h"
#include "tessarinesynclib.h"

#include <QtCore/QByteArray>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QUrl>

namespace FHX {

TESSARINESYNC_EXPORT const QLoggingCategory &lcMoveJob();

// A WebDAV MOVE of a path below the account's WebDAV root, or of a full URL
// with extra headers. The caller judges the reply through reply(),
// errorString(), responseTimestamp() and requestId() when finishedSignal
// comes.
class TESSARINESYNC_EXPORT MoveJob : public AbstractNetworkJob
{
    Q_OBJECT

public:
    // `destination` is the absolute path (or URL) the server moves the
    // resource to; it is percent-encoded for the header, keeping its "/".
    explicit MoveJob(AccountPtr account, const QString &path, const QString &destination, QObject *parent = nullptr);
    // Extra headers are set after "Destination", so one of that name wins.
    explicit MoveJob(AccountPtr account, const QUrl &url, const QString &destination,
        const QMap<QByteArray, QByteArray> &extraHeaders, QObject *parent = nullptr);

    // Whether the move may replace what the server holds at the destination
    // (the WebDAV default); when not, the server refuses with 412.
    void setMayReplaceDestination(bool may);
    // The move goes only while the source still has this ETag (If-Match);
    // otherwise the server refuses with 412. Empty: whatever it has. Only a
    // file's: the servers refuse any ETag of a folder.
    void setSourceEtag(const QByteArray &etag);
    QByteArray sourceEtag() const { return _sourceEtag; }

    void start() override;

Q_SIGNALS:
    void finishedSignal();

protected:
    bool finished() override;

private:
    const QString _destination;
    const QUrl _url;
    const QMap<QByteArray, QByteArray> _extraHeaders;
    bool _mayReplaceDestination = true;
    QByteArray _sourceEtag;
};

} // namespace FHX

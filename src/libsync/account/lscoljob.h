#pragma once

#include "account/abstractnetworkjob.h"
#include "account/lscolxmlparser.h"
#include "common/remoteinfo.h"
#include "common/remotepermissions.h"
#include "tessarinesynclib.h"

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QUrl>

#include <memory>

namespace FHX {

TESSARINESYNC_EXPORT const QLoggingCategory &lcLsColJob();

// Lists one server folder with a PROPFIND of depth 1 and hands out each entry
// with its properties as soon as it is read. The answer is parsed as it
// arrives and never held whole; one past the parser's bounds (see
// LsColXMLParser) fails the listing, and so does a compressed answer that
// unpacks far beyond its size.
//
// Typical use: build it from a path, setProperties(defaultProperties(...)),
// connect the four signals, start(). It deletes itself after finishing.
class TESSARINESYNC_EXPORT LsColJob : public AbstractNetworkJob
{
    Q_OBJECT

public:
    enum FolderType {
        ChildFolder = 0,
        RootFolder = 1,
    };
    Q_ENUM(FolderType)

    // `path` is relative to the account's WebDAV root.
    explicit LsColJob(AccountPtr account, const QString &path);
    // Lists exactly this URL.
    explicit LsColJob(AccountPtr account, const QUrl &url);

    void start() override;
    // The reason the listing was refused when the answer itself was at fault
    // (too large, not a listing); otherwise the network job's.
    QString errorString() const override;

    // Property names: a bare local name for the DAV namespace, otherwise the
    // namespace URI, ':' and the local name.
    void setProperties(QList<QByteArray> properties);
    QList<QByteArray> properties() const;

    // How deep the listing goes: 1 (the default) for the folder and its
    // entries, 0 for the resource alone.
    void setDepth(int depth);

    // The properties a folder listing asks for, in request order.
    static QList<QByteArray> defaultProperties(FolderType folderType, AccountPtr account);

    // Fills the fields of `result` whose properties the map has; the others
    // keep what the caller put there.
    static void propertyMapToRemoteInfo(const QMap<QString, QString> &map,
        RemotePermissions::MountedPermissionAlgorithm algorithm, RemoteInfo &result);

    // File id and size of each entry by its decoded href, filled while
    // parsing; valid in the handlers of the listing signals.
    QHash<QString, ExtraFolderInfo> folderInfos;

    // The name directoryListingIterated gives the listed folder's own entry:
    // the decoded path of the URL the listing came from, without a trailing
    // '/'. Valid in the handlers of the listing signals.
    QString listedFolder() const { return _listedFolder; }
    // Whether `name`, an entry's name as directoryListingIterated gives it,
    // is the listed folder's own entry, wherever the server put it and
    // whether or not its href ends in '/' (a collection's need not). Every
    // listener finds the folder's entry by this.
    bool isListedFolder(const QString &name) const;

Q_SIGNALS:
    void directoryListingSubfolders(const QStringList &items);
    void directoryListingIterated(const QString &name, const QMap<QString, QString> &properties);
    // An entry left out of the listing; see LsColXMLParser.
    void directoryListingEntryRefused(const QString &name, const QString &reason);
    void finishedWithError(QNetworkReply *reply);
    void finishedWithoutError();

protected:
    bool finished() override;
    void newReplyHook(QNetworkReply *reply) override;
    qint64 answerSizeLimit() const override;
    QString redirectRefusal(const QUrl &target) const override;

private:
    void readArrivedData();
    void abortLater(QNetworkReply *current);
    bool isListingAnswer() const;
    void completeListing();

    QList<QByteArray> _properties;
    QUrl _url;
    // The URL the listing was asked for, before any redirect.
    QUrl _askedUrl;
    int _depth = 1;
    QString _listedFolder;

    // The parse of the current reply, begun when its first bytes show it is
    // a listing.
    std::unique_ptr<LsColXMLParser> _parser;
    bool _judgedAnswer = false;
    QString _listingError;
    // Entries are handed out while the parser reads; a listener may end the
    // reply from there, and the end waits until the parser returned.
    bool _reading = false;
    bool _finishWaits = false;
};

} // namespace FHX

#pragma once

#include "tessarinesynclib.h"

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QMap>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>

#include <memory>

namespace FHX {

// The file id and size of one listed entry, gathered while its properties are
// read.
struct ExtraFolderInfo
{
    QByteArray fileId;
    qint64 size = -1;
};

// Reads a WebDAV multistatus reply in one forward pass, without building a
// tree, and hands out every entry as soon as its response element ends. The
// reply may come whole (parse) or in pieces as it arrives (begin, feed,
// finish), so that a listing never has to be held in memory at once.
//
// The server is not trusted with the client's memory: a listing larger than
// maximumListingBytes, with more than maximumEntries entries, or with one
// entry that spans more than maximumEntryBytes (its markup counts as its text
// does) or holds more than maximumEntryProperties properties, with more than
// maximumNames different names of elements, attributes and namespaces, or
// with a tag longer than any a server writes (64 KiB, or more than 256
// attributes), fails with a reason
// that says so (error()). A server writes about 1 KiB per entry, so
// a folder of up to half a million entries passes; each listed entry costs
// the sync about a kilobyte of memory, which bounds what one listing can
// make it hold.
//
// Created on the stack, or by its job, for one parse.
class TESSARINESYNC_EXPORT LsColXMLParser : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 maximumListingBytes = 512LL * 1024 * 1024;
    static constexpr qint64 maximumEntries = 500000;
    static constexpr qint64 maximumEntryBytes = 1024 * 1024;
    // A server writes a few dozen, those it lacks included.
    static constexpr qint64 maximumEntryProperties = 1000;
    // A server uses a few dozen.
    static constexpr qint64 maximumNames = 10000;

    explicit LsColXMLParser();
    ~LsColXMLParser() override;

    // `expectedPath` is the decoded path of the listed folder: every entry's
    // href must lie below it, or the listing fails. An href written as an
    // absolute URI counts when it has the scheme, host and port of `origin`
    // (the URL that was listed); one of another origin fails the listing.
    // Fills `fileInfo` with the file ids and sizes by href. True on success.
    bool parse(const QByteArray &xml, QHash<QString, ExtraFolderInfo> *fileInfo, const QString &expectedPath,
        const QUrl &origin = QUrl());

    // The same parse in pieces: begin once, feed each piece as it arrives
    // (false once the listing failed; later pieces are ignored), then finish,
    // which gives the result of the whole parse.
    void begin(QHash<QString, ExtraFolderInfo> *fileInfo, const QString &expectedPath, const QUrl &origin = QUrl());
    bool feed(const char *data, qsizetype size);
    bool finish();

    // Why the last parse failed, for the user; empty after a success.
    QString error() const { return _error; }

Q_SIGNALS:
    // The hrefs of the collections, the listed folder's own included.
    void directoryListingSubfolders(const QStringList &items);
    // One entry: its decoded path without a trailing '/', and the properties
    // of its successful propstat by local name.
    void directoryListingIterated(const QString &name, const QMap<QString, QString> &properties);
    // An entry that is left out: its href names something else than a
    // child of the listed folder would be called here (an encoded "/" or NUL
    // in a name, a name that is not UTF-8). `name` is the entry's name as the
    // server wrote it (percent-encoded where it cannot be shown), `reason` says
    // why, for the user.
    void directoryListingEntryRefused(const QString &name, const QString &reason);
    void finishedWithoutError();

private:
    class Reader;
    std::unique_ptr<Reader> _reader;
    QString _error;
};

} // namespace FHX

#pragma once

#include "tessarinesynclib.h"

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QMap>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>

class QNetworkReply;

namespace FHX {

// The file id and size of one listed entry, gathered while its properties are
// read.
struct ExtraFolderInfo
{
    QByteArray fileId;
    qint64 size = -1;
};

// Reads a WebDAV multistatus reply in one forward pass, without building a
// tree, and hands out every entry as soon as its response element ends.
//
// Created on the stack for one parse; it only carries the signals.
class TESSARINESYNC_EXPORT LsColXMLParser : public QObject
{
    Q_OBJECT

public:
    explicit LsColXMLParser();

    // `expectedPath` is the decoded path of the listed folder: every entry's
    // href must lie below it, or the listing fails. Fills `fileInfo` with the
    // file ids and sizes by href. True on success.
    bool parse(const QByteArray &xml, QHash<QString, ExtraFolderInfo> *fileInfo, const QString &expectedPath);

Q_SIGNALS:
    // The hrefs of the collections, the listed folder's own included.
    void directoryListingSubfolders(const QStringList &items);
    // One entry: its decoded path without a trailing '/', and the properties
    // of its successful propstat by local name.
    void directoryListingIterated(const QString &name, const QMap<QString, QString> &properties);
    // Declared for the job to forward; the parser never emits it.
    void finishedWithError(QNetworkReply *reply);
    void finishedWithoutError();
};

} // namespace FHX

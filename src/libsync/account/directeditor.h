#pragma once

#include "tessarinesynclib.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QMimeType>
#include <QtCore/QObject>
#include <QtCore/QString>

namespace FHX {

// One of the server's direct-editing apps: an editor that opens documents of
// certain MIME types for editing on the server. Filled once right after
// construction and not changed afterwards.
class TESSARINESYNC_EXPORT DirectEditor : public QObject
{
    Q_OBJECT

public:
    DirectEditor(const QString &id, const QString &name, QObject *parent = nullptr);

    void addMimetype(const QByteArray &mimeType);
    void addOptionalMimetype(const QByteArray &mimeType);

    // Whether the type's canonical name is listed, byte for byte. Aliases and
    // parent types do not count.
    bool hasMimetype(const QMimeType &mimeType);
    bool hasOptionalMimetype(const QMimeType &mimeType);

    QString id() const;
    QString name() const;
    QList<QByteArray> mimeTypes() const;
    QList<QByteArray> optionalMimeTypes() const;

private:
    QString _id;
    QString _name;
    QList<QByteArray> _mimeTypes;
    QList<QByteArray> _optionalMimeTypes;
};

} // namespace FHX

#pragma once

#include <QtCore/QMetaType>
#include <QtCore/QObject>
#include <QtCore/QSharedPointer>
#include <QtCore/QString>

namespace FHX {

// One party an item can be shared with: a user, a group, a mail address, a
// user of another server, a team or a conversation.
class Sharee
{
    Q_GADGET
    Q_PROPERTY(QString format READ format)
    Q_PROPERTY(QString shareWith MEMBER _shareWith)
    Q_PROPERTY(QString displayName MEMBER _displayName)
    Q_PROPERTY(QString iconUrlColoured MEMBER _iconUrlColoured)
    Q_PROPERTY(Type type MEMBER _type)

public:
    // The sharing API's share types, and two rows of the sharee search.
    enum Type {
        Invalid = -1,
        User = 0,
        Group = 1,
        Email = 4,
        Federated = 6,
        Team = 7,
        Room = 10,
        LookupServerSearch = 999,
        LookupServerSearchResults = 1000,
    };
    Q_ENUM(Type)

    Sharee() = default;
    Sharee(const QString &shareWith, const QString &displayName, Type type, const QString &iconUrl = {});

    QString format() const;
    QString shareWith() const { return _shareWith; }
    QString displayName() const { return _displayName; }
    QString iconUrlColoured() const { return _iconUrlColoured; }
    QString iconUrl() const { return _iconUrl; }
    Type type() const { return _type; }

    void setDisplayName(const QString &displayName);
    void setType(Type type);
    void setIconColourful(bool colourful);
    // True when the coloured icon's URL changed.
    bool updateColouredIconUrl();

private:
    QString _shareWith;
    QString _displayName;
    QString _iconUrlColoured;
    QString _iconColor;
    Type _type = Invalid;
    QString _iconUrl;
    bool _iconColourful = false;
};

using ShareePtr = QSharedPointer<Sharee>;

} // namespace FHX

Q_DECLARE_METATYPE(FHX::ShareePtr)

#pragma once

#include <QtCore/QDataStream>
#include <QtCore/QMetaType>
#include <QtCore/QObject>
#include <QtCore/QString>

namespace FHX {

// One emoji of the picker: its text (or, for a custom emoji, an image address
// beginning "image://") and its shortcode between colons. QML reads and writes
// it by property name; the recently used list stores it through the stream
// operators below.
class Emoji
{
    Q_GADGET
    Q_PROPERTY(QString unicode MEMBER unicode)
    Q_PROPERTY(QString shortname MEMBER shortname)
    Q_PROPERTY(bool isCustom MEMBER isCustom)

public:
    Emoji() = default;
    Emoji(QString unicodeText, QString shortnameText, bool custom = false)
        : unicode(std::move(unicodeText))
        , shortname(std::move(shortnameText))
        , isCustom(custom)
    {
    }

    QString unicode;
    QString shortname;
    bool isCustom = false;
};

// Text, then shortcode; whether it is custom follows from the text when read.
QDataStream &operator<<(QDataStream &stream, const Emoji &emoji);
QDataStream &operator>>(QDataStream &stream, Emoji &emoji);

} // namespace FHX

Q_DECLARE_METATYPE(FHX::Emoji)

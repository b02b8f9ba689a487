/*
 * Brings two bookmark files in line with a change from one list of places to another. The change
 * is first reduced to the places that dropped out; both updaters then get these to remove and the
 * full new list to add, from which they write just what their file lacks. The GTK file is handled
 * as plain lines, the KDE file as XML that is parsed once to decide and a second time to copy. A
 * file that needs no change is not written, and a place counts as present only when both its URI
 * and its name match.
 */
#include "sidebarplaces.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QLoggingCategory>
#include <QtCore/QSaveFile>
#include <QtCore/QUrl>
#include <QtCore/QXmlStreamReader>
#include <QtCore/QXmlStreamWriter>

namespace FHX::Platform {

Q_LOGGING_CATEGORY(lcSidebarPlaces, "stratovel.platform.sidebarplaces", QtInfoMsg)

namespace {

    // The fallback is appended to the home path as it stands, so it must begin with a slash. An
    // unset and an empty variable both lead to it.
    QString xdgHome(const char *variable, const QString &fallback)
    {
        const QString value = qEnvironmentVariable(variable);
        // Relative values are invalid by the XDG rules and are ignored.
        if (!value.isEmpty() && QDir::isAbsolutePath(value)) {
            return value;
        }
        return QDir::homePath() + fallback;
    }

    QString uriOf(const SidebarPlace &place)
    {
        return QUrl::fromLocalFile(place.path).toString(QUrl::FullyEncoded);
    }

    // A name is the rest of its line: a line break in it would make a second line.
    QString gtkNameOf(const SidebarPlace &place)
    {
        QString name = place.name;
        for (QChar &c : name) {
            if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
                c = QLatin1Char(' ');
            }
        }
        return name;
    }

    QString gtkLineOf(const SidebarPlace &place)
    {
        const QString name = gtkNameOf(place);
        return name.isEmpty() ? uriOf(place) : uriOf(place) + QLatin1Char(' ') + name;
    }

    // Keeps the order of the first list. A place renamed at the same path is not equal to its old
    // self, so the old one counts as dropped.
    QList<SidebarPlace> without(const QList<SidebarPlace> &places, const QList<SidebarPlace> &others)
    {
        QList<SidebarPlace> out;
        for (const auto &place : places) {
            if (!others.contains(place)) {
                out.append(place);
            }
        }
        return out;
    }

    bool replaceFile(const QString &file, const QByteArray &content)
    {
        // QSaveFile does not create missing folders. If this fails, the open below fails too and
        // logs it.
        QDir().mkpath(QFileInfo(file).path());
        QSaveFile save(file);
        // Until commit succeeds the old file stays as it was; leaving earlier discards the
        // temporary file.
        if (!save.open(QIODevice::WriteOnly) || save.write(content) != content.size() || !save.commit()) {
            qCWarning(lcSidebarPlaces) << "Could not write" << file << save.errorString();
            return false;
        }
        return true;
    }

    bool updateGtkBookmarks(const QList<SidebarPlace> &remove, const QList<SidebarPlace> &add)
    {
        const QString file = gtkBookmarksFile();
        QFile in(file);
        QByteArray old;
        // A missing file counts as an empty one and is created once there is a place to add.
        if (in.exists()) {
            if (!in.open(QIODevice::ReadOnly)) {
                qCWarning(lcSidebarPlaces) << "Could not read" << file << in.errorString();
                return false;
            }
            old = in.readAll();
        }
        QStringList removeLines;
        for (const auto &place : remove) {
            removeLines.append(gtkLineOf(place));
        }
        QStringList lines;
        bool changed = false;
        for (const QString &line : QString::fromUtf8(old).split(QLatin1Char('\n'))) {
            // Whole lines are compared, so an entry the user has renamed stays, while repeats of a
            // matching line all go.
            if (removeLines.contains(line)) {
                changed = true;
            } else {
                lines.append(line);
            }
        }
        // Text that ends in a line break splits into an extra empty item: "a\nb\n" gives a, b and
        // an empty string, and an empty file gives one empty string. Left in, it would put a blank
        // line before the new places.
        if (!lines.isEmpty() && lines.last().isEmpty()) {
            lines.removeLast();
        }
        for (const auto &place : add) {
            const QString line = gtkLineOf(place);
            // The list grows during the loop, so a place given twice is still written once.
            if (!lines.contains(line)) {
                lines.append(line);
                changed = true;
            }
        }
        if (!changed) {
            return true;
        }
        QString text = lines.join(QLatin1Char('\n'));
        if (!text.isEmpty()) {
            text += QLatin1Char('\n');
        }
        return replaceFile(file, text.toUtf8());
    }

    struct XbelBookmark
    {
        QString href;
        QString title;
    };

    // The top-level bookmarks of the file, in order; false when it is no XBEL.
    bool readXbelBookmarks(const QByteArray &content, QList<XbelBookmark> *bookmarks)
    {
        QXmlStreamReader reader(content);
        int depth = 0;
        XbelBookmark current;
        bool inTitle = false;
        while (!reader.atEnd()) {
            reader.readNext();
            if (reader.isStartElement()) {
                ++depth;
                if (depth == 1 && reader.name() != QLatin1String("xbel")) {
                    return false;
                }
                if (depth == 2 && reader.name() == QLatin1String("bookmark")) {
                    current = {reader.attributes().value(QLatin1String("href")).toString(), QString()};
                }
                // Depth 3 is a title directly inside a top-level element; titles of bookmarks
                // nested in a folder lie deeper and are ignored. A folder's own title does land in
                // current, but the next bookmark's start resets it.
                inTitle = depth == 3 && reader.name() == QLatin1String("title");
            } else if (reader.isCharacters() && inTitle) {
                // The reader may deliver one text in several pieces, hence the appending.
                current.title += reader.text();
            } else if (reader.isEndElement()) {
                if (depth == 2 && reader.name() == QLatin1String("bookmark")) {
                    bookmarks->append(current);
                } else if (depth == 2) {
                    bookmarks->append(XbelBookmark()); // a folder or separator keeps its index
                }
                inTitle = false;
                --depth;
            }
        }
        // The loop also ends at a parse error, so this tells a complete document from a broken
        // one. The list may hold entries even when the result is false.
        return !reader.hasError();
    }

    void writeXbelBookmark(QXmlStreamWriter &writer, const SidebarPlace &place)
    {
        writer.writeStartElement(QStringLiteral("bookmark"));
        writer.writeAttribute(QStringLiteral("href"), uriOf(place));
        writer.writeTextElement(QStringLiteral("title"), place.name);
        writer.writeStartElement(QStringLiteral("info"));
        writer.writeStartElement(QStringLiteral("metadata"));
        writer.writeAttribute(QStringLiteral("owner"), QStringLiteral("http://freedesktop.org"));
        writer.writeEmptyElement(QStringLiteral("http://www.freedesktop.org/standards/desktop-bookmarks"), QStringLiteral("icon"));
        // An empty element takes attributes until the next element is written, so this name
        // belongs to the icon, not to the metadata around it.
        writer.writeAttribute(QStringLiteral("name"), QStringLiteral("folder-cloud"));
        writer.writeEndElement();
        writer.writeEndElement();
        writer.writeEndElement();
    }

    bool updateKdePlaces(const QList<SidebarPlace> &remove, const QList<SidebarPlace> &add)
    {
        const QString file = kdePlacesFile();
        QFile in(file);
        if (!in.exists()) {
            return true;
        }
        if (!in.open(QIODevice::ReadOnly)) {
            qCWarning(lcSidebarPlaces) << "Could not read" << file << in.errorString();
            return false;
        }
        const QByteArray old = in.readAll();
        QList<XbelBookmark> bookmarks;
        if (!readXbelBookmarks(old, &bookmarks)) {
            // Never overwrite what we cannot read: the user's places are in it.
            qCWarning(lcSidebarPlaces) << "Not changing" << file << ", it is no bookmark file we can read";
            return false;
        }
        // Holds one flag per top-level element in file order, folders and separators included,
        // because the copy below finds its flag by counting those elements.
        QList<bool> drop;
        for (const auto &bookmark : bookmarks) {
            bool ours = false;
            for (const auto &place : remove) {
                ours = ours || (!bookmark.href.isEmpty() && bookmark.href == uriOf(place) && bookmark.title == place.name);
            }
            drop.append(ours);
        }
        QList<SidebarPlace> missing;
        for (const auto &place : add) {
            bool present = false;
            for (const auto &bookmark : bookmarks) {
                present = present || (bookmark.href == uriOf(place) && bookmark.title == place.name);
            }
            if (!present) {
                missing.append(place);
            }
        }
        if (!drop.contains(true) && missing.isEmpty()) {
            return true;
        }

        // Copies the document token by token, leaving out the dropped
        // bookmarks and adding the new ones at the end of the list.
        QByteArray content;
        QXmlStreamReader reader(old);
        QXmlStreamWriter writer(&content);
        writer.setAutoFormatting(true);
        int depth = 0;
        int index = -1;
        // The depth of the bookmark being left out, or 0 while tokens are copied.
        int skipFrom = 0;
        while (!reader.atEnd()) {
            reader.readNext();
            if (reader.isStartElement()) {
                ++depth;
                if (depth == 2) {
                    ++index;
                    // For a dropped bookmark this becomes 2: its start tag, the title at depth 3
                    // and its end tag at depth 2 are all passed over, and copying resumes with the
                    // next token.
                    if (drop.value(index)) {
                        skipFrom = depth;
                    }
                }
            }
            // Runs before the current token is copied, so the new bookmarks land inside the root
            // element, ahead of its closing tag.
            if (reader.isEndElement() && depth == 1) {
                for (const auto &place : missing) {
                    writeXbelBookmark(writer, place);
                }
            }
            // The writer indents by itself, so the old whitespace between elements is not carried
            // over.
            if (skipFrom == 0 && !(reader.isCharacters() && reader.isWhitespace())) {
                writer.writeCurrentToken(reader);
            }
            if (reader.isEndElement()) {
                // Reset only after the copy step, or the closing tag of a dropped bookmark would
                // be written without its start tag.
                if (depth == skipFrom) {
                    skipFrom = 0;
                }
                --depth;
            }
        }
        if (reader.hasError()) {
            return false;
        }
        return replaceFile(file, content);
    }
}

QString gtkBookmarksFile()
{
    return xdgHome("XDG_CONFIG_HOME", QStringLiteral("/.config")) + QStringLiteral("/gtk-3.0/bookmarks");
}

QString kdePlacesFile()
{
    return xdgHome("XDG_DATA_HOME", QStringLiteral("/.local/share")) + QStringLiteral("/user-places.xbel");
}

bool updateSidebarPlaces(const QList<SidebarPlace> &previous, const QList<SidebarPlace> &current)
{
    // With A and B before and B and C now, A is removed, B is found in place and left there, and C
    // is appended.
    const QList<SidebarPlace> remove = without(previous, current);
    // Both results are taken before they are combined, so a failure on the GTK file does not keep
    // the KDE file from being updated.
    const bool gtk = updateGtkBookmarks(remove, current);
    const bool kde = updateKdePlaces(remove, current);
    return gtk && kde;
}

} // namespace FHX::Platform

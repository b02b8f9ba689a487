#pragma once

#include <QtCore/QBitArray>
#include <QtCore/QByteArray>
#include <QtCore/QByteArrayList>
#include <QtCore/QIODevice>
#include <QtCore/QMetaType>
#include <QtCore/QPointer>
#include <QtCore/QString>

namespace FHX {

// One connected file manager extension: its socket, the directories it has
// asked about (so that status pushes go only where they are looked at), and
// the bytes of a line that has not ended yet.
class SocketListener
{
public:
    explicit SocketListener(QIODevice *socket);

    QPointer<QIODevice> socket;
    // A bloom filter with two bits per directory hash.
    QBitArray askedDirectoriesFilter;

    void sendMessage(const QString &message, bool waitUntilWritten = false) const;
    void sendErrorMessage(const QString &message, bool waitUntilWritten = false) const;

    void registerAskedDirectory(size_t hash);
    bool mayHaveAskedDirectory(size_t hash) const;
    void sendMessageIfDirectoryAsked(const QString &message, size_t hash) const;

    // Framing of the incoming bytes into lines. A line may hold at most
    // maxLineLength bytes before its line feed: a longer one is answered with
    // one error line and dropped up to its line feed, so a client that never
    // ends its line cannot make the program hold ever more memory.
    static constexpr qsizetype maxLineLength = 1024 * 1024;
    QByteArray pendingBytes;
    bool skippingLongLine = false;
    // Complete lines not yet handled, oldest first.
    QByteArrayList pendingLines;

    // Output waits in memory while a client does not read it. Past this much
    // the client is disconnected rather than letting it make the program
    // hold ever more; an extension reads its answers long before.
    static constexpr qint64 maxQueuedOutput = 4 * 1024 * 1024;
    // Set when the client was disconnected for not reading: nothing more is
    // sent to it and its lines still waiting are dropped.
    bool isCutOff() const { return cutOff; }

private:
    void cutOffClient(qint64 queued) const;
    mutable bool cutOff = false;
};

} // namespace FHX

Q_DECLARE_METATYPE(FHX::SocketListener *)

#pragma once

#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QTimer>

#include <chrono>

namespace FHX {

// Watches files that another program held locked when a sync run met them,
// and reports each one once, as soon as nobody holds it any more, so that its
// folder can sync it. A file that no longer exists counts as released.
class LockWatcher : public QObject
{
    Q_OBJECT

public:
    // One lock test per watched file this often keeps watching cheap while a
    // document stays open for hours.
    static constexpr std::chrono::milliseconds defaultCheckInterval{20000};

    explicit LockWatcher(QObject *parent = nullptr);

    // Watches the path until the first check finds it free; adding a watched
    // path again changes nothing.
    void addFile(const QString &path);

    // The time between two checks; tests shorten it.
    void setCheckInterval(std::chrono::milliseconds interval);
    std::chrono::milliseconds checkInterval() const;

    bool isWatched(const QString &path) const { return _watchedPaths.contains(path); }

Q_SIGNALS:
    void fileUnlocked(const QString &path);

private Q_SLOTS:
    void checkFiles();

private:
    QSet<QString> _watchedPaths;
    QTimer _checkTimer;
};

} // namespace FHX

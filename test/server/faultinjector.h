#pragma once

#include "fault.h"

#include <QtCore/QHash>
#include <QtCore/QList>

namespace FHX::Emulator {

// The faults in force. Each request takes every fault that matches it; a fault
// with a count is used up after that many requests.
class FaultInjector
{
public:
    // Returns an id for remove() and hits().
    int add(const Fault &fault);
    void remove(int id);
    void clear();
    // How many requests a fault has met so far (also after it was used up).
    int hits(int id) const;
    bool isEmpty() const { return _entries.isEmpty(); }

    // The faults for this request, in the order they were added; counts go down.
    QList<Fault> take(const QByteArray &method, const QString &path);

private:
    struct Entry
    {
        int id = 0;
        Fault fault;
    };
    QList<Entry> _entries;
    QHash<int, int> _hits;
    int _nextId = 1;
};

} // namespace FHX::Emulator

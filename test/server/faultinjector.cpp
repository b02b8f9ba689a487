/*
 * Keeps the active faults in insertion order and hands each request copies of those that match,
 * counting hits by id outside the entries so the numbers outlive them.
 */
#include "faultinjector.h"

namespace FHX::Emulator {

int FaultInjector::add(const Fault &fault)
{
    const int id = _nextId++;
    _entries.append(Entry{id, fault});
    _hits.insert(id, 0);
    return id;
}

void FaultInjector::remove(int id)
{
    _entries.removeIf([id](const Entry &entry) { return entry.id == id; });
}

void FaultInjector::clear()
{
    _entries.clear();
}

int FaultInjector::hits(int id) const
{
    // An unknown id gives 0.
    return _hits.value(id);
}

QList<Fault> FaultInjector::take(const QByteArray &method, const QString &path)
{
    QList<Fault> matching;
    for (auto it = _entries.begin(); it != _entries.end();) {
        if (it->fault.times == 0) {
            it = _entries.erase(it);
            continue;
        }
        if (!it->fault.matches(method, path)) {
            ++it;
            continue;
        }
        matching.append(it->fault);
        ++_hits[it->id];
        // A count of 1 reaches 0 and goes; -1 fails the first test and stays until removed.
        if (it->fault.times > 0 && --it->fault.times == 0) {
            it = _entries.erase(it);
        } else {
            ++it;
        }
    }
    return matching;
}

} // namespace FHX::Emulator

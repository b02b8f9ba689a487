#pragma once

// Whether a sync folder settles: runs until the engine asks for no other run
// at once, then compares both trees with what they should hold and checks
// that a further run has nothing to do. Left-overs of a removal count too:
// nothing new in the desktop trash, and nothing that should still be synced
// only in the server's trash.

#include "enginefixture.h"

#include <functional>

namespace EngineFixture {

// Runs as the sync folder does: a run that asks for another one at once
// gets it (`maxRuns` at most). True when every run succeeded.
bool syncUntilSettled(SyncFolder &folder, QList<SyncFileItemPtr> *completed = nullptr, int maxRuns = 4);

// What the desktop trash holds, as "name=content".
QStringList desktopTrash();
void emptyDesktopTrash();

// The contents of the files in the server's trash.
QStringList serverTrash(SyncFolder &folder);

QString joined(QStringList list);

// The folder settles within `maxRuns` runs with both trees as `expected`
// (each read back through `shown` when one is given, e.g. to take the time
// stamps out of conflict copies' names), nothing new in the desktop trash
// and nothing of what stays in the server's trash; another run then has
// nothing to do but name the conflict copies again. Fails the current test
// otherwise.
void checkSettlesAs(SyncFolder &folder, const QString &expected,
    const std::function<QStringList(QStringList)> &shown = {}, int maxRuns = 4);

} // namespace EngineFixture

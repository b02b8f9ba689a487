/*
 * Fills a DiscoveryPhase with a folder's account, paths, journal, excludes and server naming
 * rules, before its root job starts.
 */
#include "discoveryfixture.h"

#include "account/account.h"
#include "account/capabilities.h"

namespace DiscoveryFixture {

void Folder::prepare(DiscoveryPhase &phase, int parallel)
{
    phase._account = account;
    // A bare pointer: the Folder keeps ownership and must outlive the phase.
    phase._journal = journal.get();
    phase._localRootPath = localRoot;
    phase._remoteRootPath = QStringLiteral("/");
    phase._excludedFiles = excludes.get();
    phase._options._parallelNetworkJobs = parallel;
    phase._enforceWindowsNames = true;
    // Read at each call, so a test changes capabilities before discover(), as names() does to
    // forbid "exe".
    const auto &caps = account->capabilities();
    phase._forbiddenNames = caps.forbiddenFilenames();
    phase._forbiddenBaseNames = caps.forbiddenFilenameBasenames();
    phase._forbiddenExtensions = caps.forbiddenFilenameExtensions();
    phase._forbiddenCharacters = caps.forbiddenFilenameCharacters();
    bool ok = false;
    // Selective-sync lists must be in the journal by now, as selectiveSync() does with "B/" and
    // "C/".
    phase.setBlackListedFolders(journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok));
    phase.setAcceptedFolders(journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, &ok));
}

} // namespace DiscoveryFixture

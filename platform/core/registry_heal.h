// Healing the registry's store: SQLite's own integrity check on <root>/Windows/registry.db,
// a copy of the last good store beside it (registry.good.db, made with SQLite's backup API),
// and, for a damaged store, the way back: the damaged files are moved aside with a time
// stamp (registry.db.damaged-YYYYMMDDTHHMMSSZ and its -wal and -shm), the good copy is
// restored into a fresh registry.db, or the store starts empty when there is no good copy.
// Every step runs under a lock file of the folder, so that two processes never heal at once.
//
// The device manager runs it at start and whenever a client finds the store damaged; other
// processes reach it through the hook below.
#pragma once

#include <platform/types.h>

#include <string>

namespace platform::registry {

// Checks the store of the device root at hostRoot and heals it. A good store is copied (a
// store another process holds locked is taken as good and left alone); an empty result
// then. For a damaged one, the one line that says what was done ("the registry store was
// damaged: ..."), for the log and for the program that asked.
PLATFORM_API std::string CheckAndHealStore(const std::string &hostRoot);

// What a process runs when it finds the store damaged: fills *notice with what was done
// (empty when nothing was). The layer's default asks the device manager, starting it; the
// device manager itself sets CheckAndHealStore directly.
using StoreHealer = bool (*)(const std::string &hostRoot, std::string *notice);
PLATFORM_API void SetStoreHealer(StoreHealer healer);
StoreHealer CurrentStoreHealer();

// Closes the store this process holds open, so that its next call opens the file that is
// there now (after another process healed it).
PLATFORM_API void ForgetStore();

} // namespace platform::registry

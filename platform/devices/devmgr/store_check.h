// The registry store's health as the daemon keeps it: checked (and healed) at start, and
// again whenever a client finds it damaged. What healing did is logged once and told to the
// program that asked; a heal at start waits for the first client that asks.
#pragma once

#include <string>

namespace devmgr {

// At start, before any registry call of the daemon: checks the store of the root and heals
// it, and makes the daemon's own registry calls heal in place rather than ask itself.
void CheckStoreAtStart(const std::string &root);

// For a client (kOpCheckStore): checks and heals again; what was done now, else what the
// start-up heal did and no client has been told yet, else empty.
std::string CheckStoreForClient();

} // namespace devmgr

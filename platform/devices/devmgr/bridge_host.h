// The bridges the daemon runs for HKLM\Drivers\Bridges (TCP servers and pseudo-terminals on
// its ports), each on a thread of its own with its handles opened straight on the device
// table, and woken by every write that reaches its port instead of polling.
#pragma once

#include <cstdint>
#include <string>

namespace devmgr {

// Starts the configured bridges and hooks the daemon's writes.
void StartBridges();
// Brings the running bridges in line with the keys: bridges of removed or changed keys stop,
// new keys start. Returns the number of bridges started or stopped.
int SyncBridges();
// A TCP bridge for a connection (devctl serve), kept out of the registry: it runs until
// StopConnectionBridge, which the connection calls when it ends, however its peer ended.
// The port going missing and coming back is told to the peer as kStatusNotice packets on
// noticeFd. Returns its id, or 0 with *error saying why it could not start.
uint64_t StartConnectionBridge(const std::wstring &port, const std::wstring &listen, int noticeFd,
                               std::string *error);
// Stops it, unless StopBridges already did.
void StopConnectionBridge(uint64_t id);
// Stops every bridge (closing its handles and removing its links).
void StopBridges();

} // namespace devmgr

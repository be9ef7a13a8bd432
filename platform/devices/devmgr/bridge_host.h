// The bridges the daemon runs for HKLM\Drivers\Bridges (TCP servers and pseudo-terminals on
// its ports), each on a thread of its own with its handles opened straight on the device
// table, and woken by every write that reaches its port instead of polling.
#pragma once

namespace devmgr {

// Starts the configured bridges and hooks the daemon's writes.
void StartBridges();
// Brings the running bridges in line with the keys: bridges of removed or changed keys stop,
// new keys start. Returns the number of bridges started or stopped.
int SyncBridges();
// Stops every bridge (closing its handles and removing its links).
void StopBridges();

} // namespace devmgr

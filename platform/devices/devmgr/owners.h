// The client processes that own devices they activated. A process that ends without
// deactivating them (a crash, SIGKILL) must not leave them active: the device name would stay
// taken and its handles would keep the driver's open count, so the next start of the same
// program would get another name or a reader handle. Each owner is watched through a pidfd;
// when it ends, its devices are deactivated as DeactivateDevice would.
#pragma once

#include <sys/types.h>

namespace devmgr {

// Watches the process (once per pid). A process that has already ended has its devices
// deactivated at once. Any thread.
void WatchOwner(pid_t owner);
// Readable when a watched process has ended; the main loop then calls ReapEndedOwners.
int OwnersFd();
// Deactivates the devices of every watched process that has ended. Any thread; activations
// call it first, so a name an ended owner held is free again for the next one.
void ReapEndedOwners();

} // namespace devmgr

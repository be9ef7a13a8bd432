#include "ui/select_source_remote.h"

// The modem connection dialog is not part of the build yet: until it is, the remote choice
// never connects and the selection dialog stays open.
bool ConnectRemoteGps(HANDLE *modemLine, int32_t *serialPort) {
    *modemLine = INVALID_HANDLE_VALUE;
    *serialPort = -1;
    return false;
}

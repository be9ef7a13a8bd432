#include "ui/select_source_remote.h"

#include "modem/connect_dialog.h"

bool ConnectRemoteGps(HANDLE *modemLine, int32_t *serialPort) {
    *modemLine = INVALID_HANDLE_VALUE;
    *serialPort = -1;
    // Its destruction closes the port unless it has been taken over.
    ConnectDialog dialog(nullptr);
    if (dialog.DoModal() != IDOK)
        return false;
    *modemLine = dialog.TakeModemHandle();
    *serialPort = dialog.serialPort;
    return true;
}

/*
 * Maps an error code from a device call to a short phrase through a single switch, without state,
 * so the same failure reads alike wherever it is shown.
 */
#include "text.h"

std::string ErrorText(DWORD error) {
    switch (error) {
    case ERROR_SERVICE_NOT_ACTIVE:
        return "no device manager is running";
    case ERROR_FILE_NOT_FOUND:
        return "the devmgr program was not found";
    case ERROR_NOT_READY:
        return "the device manager did not start";
    case ERROR_PATH_NOT_FOUND:
        return "the device root cannot be reached by this user";
    case ERROR_DEV_NOT_EXIST:
        return "no such device";
    case ERROR_ACCESS_DENIED:
        return "access denied (the port is open elsewhere, or this user may only read)";
    case ERROR_TIMEOUT:
        return "the device manager did not end in time";
    // A code without a phrase keeps its number: 5000 gives "error 5000".
    default:
        return "error " + std::to_string(error);
    }
}

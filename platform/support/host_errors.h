// The last error of a failed host call, from its errno.
#pragma once

#include <platform/types.h>

#include <string>

namespace support {

// The last error for an errno of a host call on hostPath (a file, a folder or a device
// node). ENOENT becomes ERROR_FILE_NOT_FOUND when the parent folder exists,
// ERROR_PATH_NOT_FOUND otherwise; ENODEV and ENXIO (no device behind the node) are
// ERROR_FILE_NOT_FOUND; an errno without a closer code is ERROR_GEN_FAILURE.
DWORD ErrorFromErrno(int error, const std::string &hostPath);

} // namespace support

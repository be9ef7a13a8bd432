// Small helpers shared by the file calls: host errors as last errors, file attributes and
// times of a host stat record.
#pragma once

#include "support/host_errors.h"

#include <platform/types.h>

#include <sys/stat.h>

#include <string>

namespace platform {

// The last error for an errno of a host file call on hostPath (the support library's map).
using support::ErrorFromErrno;

// FILE_ATTRIBUTE_DIRECTORY for folders; READONLY when the owner may not write; NORMAL for a
// file with no other attribute.
DWORD AttributesOf(const struct stat &st);

// A host time as a FILETIME (100 ns since 1601-01-01 UTC).
FILETIME FileTimeOf(const struct timespec &time);

} // namespace platform

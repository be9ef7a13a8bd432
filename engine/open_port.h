// Opening a serial or virtual port by its number, exclusively.
#pragma once

#include <platform/types.h>

// Closes a handle the holder still has, then opens "COM<n>:" for reading and writing with
// share mode 0. Stores the new handle (or INVALID_HANDLE_VALUE) in the holder and returns
// whether it is valid.
bool OpenPortByIndex(HANDLE &holder, int32_t n);

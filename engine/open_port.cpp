/*
 * Swaps the holder's handle for a newly opened port; the old handle goes first, since share mode 0
 * refuses a second open of the same port.
 */
#include "engine/open_port.h"

#include <platform/files.h>

#include <cwchar>

bool OpenPortByIndex(HANDLE &holder, int32_t n) {
    if (holder != INVALID_HANDLE_VALUE)
        CloseHandle(holder);
    holder = INVALID_HANDLE_VALUE;
    WCHAR name[16];
    swprintf(name, 16, L"COM%d:", n);
    holder = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    return holder != INVALID_HANDLE_VALUE;
}

/*
 * Received bytes gather at the front of one buffer; extraction copies out a line or a full piece
 * and shifts the remainder down. The timed waits alternate polling or sleeping with message
 * dispatch, so window handlers run in mid-wait and can set the abort flag that ends it.
 */
#include "modem/modem_link.h"

#include <platform/files.h>
#include <platform/timing.h>
#include <platform/ui/messages.h>

#include <cstring>

bool PumpMessages() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(msg.wParam));
            return false;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return true;
}

void ModemLink::WaitPumping(DWORD ms) {
    // The start time is shared by both waits: a handler that began another wait on this link would
    // restart the outer one's time limit.
    waitStart = GetTickCount();
    while (GetTickCount() - waitStart < ms) {
        if (!PumpMessages())
            abortRequested = 1;
        if (abortRequested)
            return;
        Sleep(kModemPollMs);
    }
}

int32_t ModemLink::ExtractLine(char *dst, DWORD max) {
    if (max > kModemBufferSize)
        max = kModemBufferSize;
    const void *lineFeed = rxCount > 0 ? memchr(rxBuffer, '\n', rxCount) : nullptr;
    if (!lineFeed) {
        // A full buffer without a line feed gives room 0: the read adds nothing, and the last
        // branch below makes space again.
        const DWORD room = kModemBufferSize - rxCount;
        DWORD got = 0;
        // A driver that reports more than it was given room for is treated as a failed read:
        // such a count can only be wrong, and trusting it would run past the buffer.
        if (!ReadFile(commHandle, rxBuffer + rxCount, room, &got, nullptr) ||
            got == static_cast<DWORD>(-1) || got > room)
            return -1;
        rxCount += got;
        lineFeed = rxCount > 0 ? memchr(rxBuffer, '\n', rxCount) : nullptr;
    }
    DWORD length;
    if (lineFeed) {
        length = static_cast<DWORD>(static_cast<const char *>(lineFeed) - rxBuffer) + 1;
        if (length > max)
            length = max;
    } else if (rxCount < max) {
        dst[0] = '\0';
        return 0;
    } else {
        // With max 31 and 40 bytes buffered, 31 go out now and 9 stay.
        length = max;
    }
    memcpy(dst, rxBuffer, length);
    dst[length] = '\0';
    memmove(rxBuffer, rxBuffer + length, rxCount - length);
    rxCount -= length;
    return static_cast<int32_t>(length);
}

int32_t ModemLink::WaitForLine(char *dst, DWORD max, DWORD ms) {
    waitStart = GetTickCount();
    int32_t result = 0;
    // With ms 0 the port is not polled and dst stays unwritten.
    while (GetTickCount() - waitStart < ms) {
        result = ExtractLine(dst, max);
        if (result != 0)
            break;
        if (!PumpMessages())
            abortRequested = 1;
        if (abortRequested)
            break;
        Sleep(kModemPollMs);
    }
    return result;
}

int32_t ModemLink::SendText(const char *text) {
    DWORD written = 0;
    if (!WriteFile(commHandle, text, static_cast<DWORD>(strlen(text)), &written, nullptr))
        return -1;
    return static_cast<int32_t>(written);
}

// Line-oriented I/O with the modem on the application's single user-interface thread.
//
// The port's read timeouts make ReadFile return at once with what has arrived, so nothing
// here blocks: received bytes collect in a 4096-byte buffer that is cut into lines at each
// line feed, and timed waits poll it every 100 ms while dispatching every pending window
// message in between. The dialog's Cancel handler therefore runs nested inside a wait; it
// only sets abortRequested, which the running wait notices at its next step. Every wait
// measures time as the unsigned difference GetTickCount() - waitStart, so the wrap of the
// tick counter after 49.7 days does no harm.
#pragma once

#include <platform/types.h>

#include <cstdint>

constexpr DWORD kModemBufferSize = 4096;
// Pause between two polls of a wait.
constexpr DWORD kModemPollMs = 100;

// A plain record, embedded in the connection dialog. Bytes left over after one exchange
// stay in rxBuffer and are the first input of the next. The link never opens or closes
// commHandle: its owner (the connection dialog, then whoever takes the handle over) does.
struct ModemLink {
    char rxBuffer[kModemBufferSize]; // received, not yet handed out; valid bytes at the front
    DWORD rxCount = 0;               // 0..kModemBufferSize
    HANDLE commHandle = INVALID_HANDLE_VALUE; // the open port, or none
    DWORD waitStart = 0;                      // GetTickCount() when the current wait began
    int32_t busy = 0;                         // 1 while a connection sequence runs
    int32_t abortRequested = 0;               // 1 once the user confirmed the abort

    // Waits ms milliseconds in steps of kModemPollMs, pumping messages; returns early once
    // abortRequested is set. The program's quit ends every wait as the user's abort does: it
    // sets abortRequested. Callers look at abortRequested afterwards.
    void WaitPumping(DWORD ms);
    // One line into dst (which holds max + 1 bytes), its line feed (and any carriage return
    // before it) kept and a NUL behind it. A line longer than max comes out in pieces of max
    // bytes; max is at most kModemBufferSize. Returns the length (at least 1), 0 when no
    // complete line is there yet (dst empty, the partial line kept), or -1 when reading the
    // port failed (dst untouched). At most one ReadFile per call, none when a line is
    // already buffered.
    int32_t ExtractLine(char *dst, DWORD max);
    // ExtractLine at once and then every kModemPollMs, pumping messages, until it gives a
    // line or -1, ms milliseconds have passed, or abortRequested is set (then 0).
    int32_t WaitForLine(char *dst, DWORD max, DWORD ms);
    // Writes the NUL-terminated text (without its NUL). The count written, or -1 when the
    // write failed.
    int32_t SendText(const char *text);
};

// Dispatches every pending message of the calling thread (PeekMessageW with PM_REMOVE,
// TranslateMessage, DispatchMessageW). False when it met the quit message (the program is
// closing): it posts the quit again for the loops further out and dispatches nothing more.
bool PumpMessages();

// The driver's data path: one ring of 2048 bytes in static storage shared by every handle,
// one writer, any number of readers, each reader with its own read position.
//
// Threads: the entry points run on the client programs' threads at the same time. Only the
// writer's handle changes the ring and writeIndex (from one thread at a time); a reader
// changes only its own readIndex; opens and closes change openCount with interlocked steps.
#pragma once

#include <platform/comm.h>
#include <platform/types.h>

namespace tethrix {

constexpr DWORD kRingSize = 2048;
constexpr DWORD kRingMask = kRingSize - 1;
// readIndex of the writer's handle: any value above kRingMask means writer.
constexpr DWORD kWriterMark = 0xFFFFFFFFu;

// Driver-wide state, one per loaded module; zero at load and never reset while loaded.
struct SharedRing {
    BYTE ring[kRingSize];
    DWORD writeIndex; // 0..2047, where the writer stores its next byte
    LONG openCount;   // handles open on the device, the writer included
};

// One record per open handle; its address is the open context of the entry points.
struct OpenContext {
    DCB dcb;
    COMMTIMEOUTS timeouts;
    DWORD waitMask;
    DWORD readIndex; // a reader's next position, or kWriterMark
};

static_assert(sizeof(DCB) == 28 && sizeof(COMMTIMEOUTS) == 20);
static_assert(sizeof(OpenContext) == 56);

inline bool IsWriter(const OpenContext &context) { return context.readIndex > kRingMask; }

// A new record with the default settings: the writer when no other handle is open, else a
// reader that starts at the current writeIndex. Null when it cannot be allocated (openCount
// then stays as it was).
OpenContext *OpenRingHandle();
// Counts the handle out and frees the record. The writer role is not handed on.
void CloseRingHandle(OpenContext *context);

// Writer: stores count bytes (wrapping over its own bytes past 2048); reader: drops them.
// Returns count either way. buffer may be null only when count is 0.
DWORD WriteRing(const OpenContext &context, const BYTE *buffer, DWORD count);
// Reader: copies up to count waiting bytes and returns how many; when none was copied it
// yields the time slice (Sleep(0)). Writer: 0 at once.
DWORD ReadRing(OpenContext &context, BYTE *buffer, DWORD count);

// Bytes waiting for the handle: writeIndex - readIndex as a signed 32-bit difference, plus
// 2048 when negative (for the writer's mark that is writeIndex + 1).
DWORD BytesWaiting(const OpenContext &context);
// readIndex differs from writeIndex (always true for the writer).
bool DataWaiting(const OpenContext &context);
// A snapshot of openCount.
LONG OpenCount();

} // namespace tethrix

// The driver's data path: one ring of 64 KiB in static storage shared by every handle, one
// writer, any number of readers, each reader with its own read position. A reader that the
// writer overtakes all the same loses whole lines only: it goes on at the next line start
// and its next status reports the overrun once.
//
// Threads: the entry points run on the client programs' threads at the same time. Only the
// writer's handle changes the ring and writeIndex (from one thread at a time); a reader
// changes only its own readIndex; opens and closes change openCount with interlocked steps.
#pragma once

#include <platform/comm.h>
#include <platform/types.h>

namespace tethrix {

// A burst of a receiver of four constellations at 10 Hz (about 4 KB a 300 ms poll) many
// times over; a power of two, so that an index advance is an AND.
constexpr DWORD kRingSize = 65536;
constexpr DWORD kRingMask = kRingSize - 1;
// readIndex of the writer's handle: any value above kRingMask means writer.
constexpr DWORD kWriterMark = 0xFFFFFFFFu;

// Driver-wide state, one per loaded module; zero at load and never reset while loaded.
struct SharedRing {
    BYTE ring[kRingSize];
    DWORD writeIndex; // 0..kRingMask, where the writer stores its next byte
    LONG openCount;   // handles open on the device, the writer included
    // Bytes the writer has stored since the module was loaded; writeIndex is its low bits.
    // Tells a reader how far behind it is, beyond a ring's length.
    alignas(8) uint64_t written;
    // Times a reader was overtaken, all handles together.
    LONG overruns;
};

// One record per open handle; its address is the open context of the entry points.
struct OpenContext {
    DCB dcb;
    COMMTIMEOUTS timeouts;
    DWORD waitMask;
    DWORD readIndex; // a reader's next position, or kWriterMark
    // A reader's count of the writer's bytes it has passed (read or skipped); readIndex is
    // its low bits.
    uint64_t readTotal;
    // Overtaken: the bytes up to the next line end are skipped.
    bool seekingLineStart;
    // Overtaken since the last status (ClearCommError): reported once as CE_RXOVER.
    bool overrunPending;
};

static_assert(sizeof(DCB) == 28 && sizeof(COMMTIMEOUTS) == 20);

inline bool IsWriter(const OpenContext &context) { return context.readIndex > kRingMask; }

// A new record with the default settings: the writer when no other handle is open, else a
// reader that starts at the current writeIndex. Null when it cannot be allocated (openCount
// then stays as it was).
OpenContext *OpenRingHandle();
// Counts the handle out and frees the record. The writer role is not handed on.
void CloseRingHandle(OpenContext *context);

// Writer: stores count bytes (wrapping over its own bytes past kRingSize); reader: drops
// them.
// Returns count either way. buffer may be null only when count is 0.
DWORD WriteRing(const OpenContext &context, const BYTE *buffer, DWORD count);
// Reader: copies up to count waiting bytes and returns how many; when none was copied it
// yields the time slice (Sleep(0)). A reader more than kRingSize bytes behind (or overtaken
// while it copied) loses the overwritten bytes and the rest of their line: it goes on at the
// next line start and is marked for CE_RXOVER. Writer: 0 at once.
DWORD ReadRing(OpenContext &context, BYTE *buffer, DWORD count);

// Bytes waiting for the handle: for a reader the bytes stored since its position, at most
// kRingSize; for the writer writeIndex - readIndex as a signed 32-bit difference plus
// kRingSize when negative (its mark makes that writeIndex + 1).
DWORD BytesWaiting(const OpenContext &context);
// The writer has stored bytes the reader has not passed (always true for the writer).
bool DataWaiting(const OpenContext &context);
// A snapshot of openCount.
LONG OpenCount();
// True once after the handle was overtaken (the status's CE_RXOVER); clears the mark.
bool TakeOverrun(OpenContext &context);
// Times readers were overtaken, all handles together.
LONG OverrunCount();

} // namespace tethrix

// The shared ring without a lock.
//
// The problem: one writer (the application, on one thread) and many readers (client
// programs, each on its own thread, several at once) share one 64 KiB ring, and no call
// may ever wait. Readers must see every byte stored after their open, each at its own pace,
// without the writer knowing they exist, and a reader must never copy a position the writer
// has not finished storing.
//
// The policy: the writer alone moves writeIndex. It stores each byte before it publishes the
// advanced index with release order; a reader loads the index with acquire order before
// every byte, so everything below the index it saw is complete. A reader moves only its own
// readIndex. The ring bytes are plain memory: the release/acquire pairing on writeIndex is
// what orders them, and a race checker sees any copy that pairing does not cover.
//
// Overruns: the writer also counts every byte it stores (written, 64 bits), and a reader
// its own position in that count. A reader more than a ring behind jumps to the oldest byte
// still stored; after copying it loads the count again (after an acquire fence), and bytes
// the writer may have overwritten meanwhile are dropped as well. Either way the reader then
// skips to the next line start, so it never delivers a broken line, and its next status
// reports CE_RXOVER once. The ring bytes are read and stored as relaxed atomics, so a
// reader racing the writer over a byte it is about to drop is no data race.
//
// The role of a handle is fixed at open by an interlocked increment of openCount: only the
// open that finds it 0 becomes the writer, so two opens at the same moment cannot both
// write. When the writer closes, nobody writes until every handle has closed; the ring and
// writeIndex are kept, and readers opened later start at the then current writeIndex, so
// stale bytes are never delivered.
#include "shared_ring.h"

#include <platform/timing.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

namespace tethrix {
namespace {

SharedRing sharedRing; // static storage: zero when the module is loaded

// The default DCB of a new handle: 115200 baud, 8N1, flag word 0x0000605D.
DCB DefaultDcb() {
    DCB dcb{};
    dcb.DCBlength = sizeof(DCB);
    dcb.BaudRate = CBR_115200;
    dcb.fBinary = 1;
    dcb.fOutxCtsFlow = 1;
    dcb.fOutxDsrFlow = 1;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fDsrSensitivity = 1;
    dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
    dcb.fAbortOnError = 1;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    return dcb;
}

uint64_t LoadWritten() {
    return std::atomic_ref<uint64_t>(sharedRing.written).load(std::memory_order_acquire);
}

DWORD LoadWriteIndex() {
    return std::atomic_ref<DWORD>(sharedRing.writeIndex).load(std::memory_order_acquire);
}

} // namespace

OpenContext *OpenRingHandle() {
    auto *context = new (std::nothrow) OpenContext{};
    if (context == nullptr) {
        return nullptr;
    }
    LONG before = InterlockedIncrement(&sharedRing.openCount) - 1;
    if (before == 0) {
        context->readIndex = kWriterMark;
    } else {
        // The count, then the index it belongs to: a writer storing meanwhile leaves the
        // reader at most a few bytes further back, never ahead.
        context->readTotal = LoadWritten();
        context->readIndex = DWORD(context->readTotal) & kRingMask;
    }
    context->dcb = DefaultDcb();
    context->timeouts = COMMTIMEOUTS{};
    context->waitMask = 0;
    return context;
}

void CloseRingHandle(OpenContext *context) {
    InterlockedDecrement(&sharedRing.openCount);
    delete context;
}

DWORD WriteRing(const OpenContext &context, const BYTE *buffer, DWORD count) {
    if (!IsWriter(context)) {
        return count;
    }
    std::atomic_ref<DWORD> published(sharedRing.writeIndex);
    std::atomic_ref<uint64_t> written(sharedRing.written);
    DWORD index = published.load(std::memory_order_relaxed); // only this thread stores it
    uint64_t total = written.load(std::memory_order_relaxed);
    for (DWORD i = 0; i < count; ++i) {
        std::atomic_ref<BYTE>(sharedRing.ring[index]).store(buffer[i], std::memory_order_relaxed);
        index = (index + 1) & kRingMask;
        // The count first: a reader that sees the index moved sees the count moved too.
        written.store(++total, std::memory_order_release);
        published.store(index, std::memory_order_release);
    }
    return count;
}

namespace {

void Overtaken(OpenContext &context) {
    context.seekingLineStart = true;
    if (!context.overrunPending) {
        context.overrunPending = true;
        InterlockedIncrement(&sharedRing.overruns);
    }
}

} // namespace

DWORD ReadRing(OpenContext &context, BYTE *buffer, DWORD count) {
    if (IsWriter(context)) {
        return 0;
    }
    DWORD copied = 0;
    while (copied < count) {
        uint64_t end = LoadWritten();
        if (end - context.readTotal > kRingSize) {
            context.readTotal = end - kRingSize; // the oldest byte still stored
            Overtaken(context);
        }
        if (context.readTotal == end) {
            break;
        }
        const uint64_t from = context.readTotal;
        const DWORD n = DWORD(std::min<uint64_t>(end - from, count - copied));
        for (DWORD i = 0; i < n; ++i) {
            buffer[copied + i] = std::atomic_ref<BYTE>(sharedRing.ring[(from + i) & kRingMask])
                                     .load(std::memory_order_relaxed);
        }
        // Bytes the writer reached again while they were copied may be new ones.
        std::atomic_thread_fence(std::memory_order_acquire);
        const uint64_t after = LoadWritten();
        DWORD first = 0;
        if (after - from > kRingSize) {
            first = DWORD(std::min<uint64_t>(after - kRingSize - from, n));
            Overtaken(context);
        }
        if (context.seekingLineStart) {
            const BYTE *start = buffer + copied + first;
            const void *newline = std::memchr(start, '\n', n - first);
            if (newline) {
                first = DWORD(static_cast<const BYTE *>(newline) - (buffer + copied)) + 1;
                context.seekingLineStart = false;
            } else {
                first = n;
            }
        }
        if (first > 0) {
            std::memmove(buffer + copied, buffer + copied + first, n - first);
        }
        copied += n - first;
        context.readTotal = from + n;
    }
    context.readIndex = DWORD(context.readTotal) & kRingMask;
    if (copied == 0) {
        Sleep(0);
    }
    return copied;
}

DWORD BytesWaiting(const OpenContext &context) {
    if (!IsWriter(context)) {
        // A reader overtaken has at most a ring's worth left (less the rest of a line).
        return DWORD(std::min<uint64_t>(LoadWritten() - context.readTotal, kRingSize));
    }
    int32_t waiting = static_cast<int32_t>(LoadWriteIndex() - context.readIndex);
    if (waiting < 0) {
        waiting += static_cast<int32_t>(kRingSize);
    }
    return static_cast<DWORD>(waiting);
}

bool DataWaiting(const OpenContext &context) {
    return IsWriter(context) || LoadWritten() != context.readTotal;
}

LONG OpenCount() {
    return std::atomic_ref<LONG>(sharedRing.openCount).load(std::memory_order_relaxed);
}

bool TakeOverrun(OpenContext &context) {
    const bool overrun = context.overrunPending;
    context.overrunPending = false;
    return overrun;
}

LONG OverrunCount() {
    return std::atomic_ref<LONG>(sharedRing.overruns).load(std::memory_order_relaxed);
}

} // namespace tethrix

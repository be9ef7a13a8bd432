// The shared ring without a lock.
//
// The problem: one writer (the application, on one thread) and many readers (client
// programs, each on its own thread, several at once) share one 2048-byte ring, and no call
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
// Nothing detects an overrun: a reader that falls 2048 or more bytes behind silently skips
// whole multiples of 2048 and goes on with the newest bytes. Such a reader may copy a byte
// while the writer overwrites it and then gets the old or the new one, which is all the
// design promises a reader that does not keep up.
//
// The role of a handle is fixed at open by an interlocked increment of openCount: only the
// open that finds it 0 becomes the writer, so two opens at the same moment cannot both
// write. When the writer closes, nobody writes until every handle has closed; the ring and
// writeIndex are kept, and readers opened later start at the then current writeIndex, so
// stale bytes are never delivered.
#include "shared_ring.h"

#include <platform/timing.h>

#include <atomic>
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
    context->readIndex = before == 0 ? kWriterMark : LoadWriteIndex();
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
    DWORD index = published.load(std::memory_order_relaxed); // only this thread stores it
    for (DWORD i = 0; i < count; ++i) {
        sharedRing.ring[index] = buffer[i];
        index = (index + 1) & kRingMask;
        published.store(index, std::memory_order_release);
    }
    return count;
}

DWORD ReadRing(OpenContext &context, BYTE *buffer, DWORD count) {
    if (IsWriter(context)) {
        return 0;
    }
    DWORD copied = 0;
    while (copied < count && context.readIndex != LoadWriteIndex()) {
        buffer[copied++] = sharedRing.ring[context.readIndex];
        context.readIndex = (context.readIndex + 1) & kRingMask;
    }
    if (copied == 0) {
        Sleep(0);
    }
    return copied;
}

DWORD BytesWaiting(const OpenContext &context) {
    int32_t waiting = static_cast<int32_t>(LoadWriteIndex() - context.readIndex);
    if (waiting < 0) {
        waiting += static_cast<int32_t>(kRingSize);
    }
    return static_cast<DWORD>(waiting);
}

bool DataWaiting(const OpenContext &context) { return context.readIndex != LoadWriteIndex(); }

LONG OpenCount() {
    return std::atomic_ref<LONG>(sharedRing.openCount).load(std::memory_order_relaxed);
}

} // namespace tethrix

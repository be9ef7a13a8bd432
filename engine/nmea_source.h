// The input source interface: anything that hands the engine NMEA lines one at a time.
// Sources never wait: a call returns at once with a complete line or with none.
#pragma once

#include <platform/types.h>
#include <platform/wake.h>

// Size of the engine's line buffer: a line handed out holds at most 255 characters.
constexpr int kNmeaLineSize = 256;

class NmeaSource {
public:
    // n of COMn: for a source reading a serial port it opened by number, else -1.
    int32_t portIndex = -1;
    // 1 while the source can deliver; 0 once it finds itself without an open handle.
    int32_t alive = 1;

    NmeaSource() = default;
    explicit NmeaSource(int32_t port) : portIndex(port) {}
    NmeaSource(const NmeaSource &) = delete;
    NmeaSource &operator=(const NmeaSource &) = delete;

    // Releases the source's handle or socket. The engine owns its source and deletes it.
    virtual ~NmeaSource() = default;

    // Writes one line into line (kNmeaLineSize bytes), NUL-terminated: a complete line keeps
    // its "\n" and any "\r" before it (a line cut before the "$" of the next sentence has
    // none); an empty line means no complete line now. Returns
    // false only when the source has stopped (line empty, alive 0); read errors return true.
    virtual bool ReadLine(char *line) = 0;

    // Waking on data (the WakeOnData setting). Watch asks the source to call callback, from
    // a thread of its own, once bytes arrive, and to read in large pieces; a source that
    // cannot be waited on (log replay, a port without a readiness descriptor) keeps being
    // read on every poll. Unwatch ends the waiting (the callback is not called after it).
    void Watch(PLATFORM_WAKE_CALLBACK callback, void *context);
    void Unwatch();
    bool Watched() const { return watched_; }
    // Watched, and a waiter waits on the source's bytes (so no poll is needed to find them).
    bool Waiting() const { return watched_ && PlatformWakeWaiting(wake_); }
    // At the start of a poll: whether there may be bytes to take (always, unwatched or
    // when no waiter could start). A poll that finds none makes no call at all.
    bool BeginPoll();
    // The poll took every complete line: the waiter waits again.
    void Drained();

protected:
    // The waiter of the source's handle or socket; null when it has none to wait on.
    virtual PlatformWake *OpenWake(PLATFORM_WAKE_CALLBACK callback, void *context) {
        return nullptr;
    }
    // Ends the waiter and starts another (the source's handle changed); derived destructors
    // call Unwatch before they close what the waiter waits on.
    void ReopenWake();
    // A watched source may read its handle in this poll (BeginPoll said there are bytes).
    bool mayRead_ = true;

private:
    bool watched_ = false;
    PlatformWake *wake_ = nullptr;
    PLATFORM_WAKE_CALLBACK callback_ = nullptr;
    void *context_ = nullptr;
};

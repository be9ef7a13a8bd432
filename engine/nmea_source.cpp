/*
 * Keeps at most one waiter for a watched source and decides for each poll whether reading is
 * worthwhile; BeginPoll opens a poll and Drained re-arms the waiter at its end.
 */
#include "engine/nmea_source.h"

void NmeaSource::Watch(PLATFORM_WAKE_CALLBACK callback, void *context) {
    Unwatch();
    watched_ = true;
    callback_ = callback;
    context_ = context;
    wake_ = OpenWake(callback, context);
}

void NmeaSource::Unwatch() {
    PlatformWakeClose(wake_);
    wake_ = nullptr;
    watched_ = false;
    // Undoes a false left by an earlier poll.
    mayRead_ = true;
}

void NmeaSource::ReopenWake() {
    if (!watched_)
        return;
    PlatformWakeClose(wake_);
    wake_ = OpenWake(callback_, context_);
}

bool NmeaSource::BeginPoll() {
    // Without a waiter there is no telling: read, as an unwatched source does.
    mayRead_ = !watched_ || !wake_ || PlatformWakeReady(wake_);
    return mayRead_;
}

void NmeaSource::Drained() { PlatformWakeRearm(wake_); }

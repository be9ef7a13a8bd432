// What the status screen and the tray icon say of the stream: a fix, no fix (GGA quality 0
// or a void RMC), stale (a source that has closed no cycle for kStaleAfterMs or more), or no
// source at all. StreamWatch follows the engine from tick to tick on the platform's clock,
// since the engine's records alone cannot tell a live stream from one that stopped. UI
// thread only.
#pragma once

#include "engine/fix_record.h"

#include <platform/types.h>

#include <string>

class MuxEngine;

enum class StreamState { Fix, NoFix, Stale, NoSource };

struct StatusState {
    StreamState kind = StreamState::Fix;
    int staleSeconds = 0; // whole seconds since the last closed cycle, when stale
    bool operator==(const StatusState &other) const {
        return kind == other.kind && staleSeconds == other.staleSeconds;
    }
};

constexpr DWORD kStaleAfterMs = 3000;

// The state of a record: no source wins, then stale, then what the record itself says.
StatusState StateOf(bool hasSource, const FixRecord &fix, bool rmcVoid, DWORD msSinceCycle);

class StreamWatch {
public:
    // Notes the engine at tick now (GetTickCount) and returns its state. A new source or a
    // closed cycle restarts the count towards stale.
    StatusState Observe(const MuxEngine &engine, DWORD now);

private:
    bool seen_ = false;
    const void *source_ = nullptr;
    uint32_t cycles_ = 0;
    DWORD since_ = 0;
};

// The tray icon's tooltip: the state and the number of client programs, e.g.
// "Orbimux: con posición, 2 clientes". clients excludes the program's own writer handle.
std::wstring TrayTipOf(const StatusState &state, int clients);

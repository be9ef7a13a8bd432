/*
 * Turns the engine's last record and the age of its last closed cycle into one StatusState, and
 * words that state for the tray. Observe keeps the tick of the latest change and passes its age to
 * StateOf, which does the ranking.
 */
#include "ui/status_state.h"

#include "engine/mux_engine.h"

StatusState StateOf(bool hasSource, const FixRecord &fix, bool rmcVoid, DWORD msSinceCycle) {
    if (!hasSource)
        return {StreamState::NoSource, 0};
    if (msSinceCycle >= kStaleAfterMs)
        return {StreamState::Stale, (int)(msSinceCycle / 1000)};
    if (fix.fixQuality == 0 || rmcVoid)
        return {StreamState::NoFix, 0};
    return {StreamState::Fix, 0};
}

StatusState StreamWatch::Observe(const MuxEngine &engine, DWORD now) {
    // The first call also restarts the count, so it sees an age of 0. The unsigned subtraction
    // below stays right when the tick counter wraps past its maximum.
    if (!seen_ || engine.source != source_ || engine.CyclesClosed() != cycles_) {
        seen_ = true;
        source_ = engine.source;
        cycles_ = engine.CyclesClosed();
        since_ = now;
    }
    return StateOf(engine.source != nullptr, engine.lastFix, engine.LastFixVoid(), now - since_);
}

std::wstring TrayTipOf(const StatusState &state, int clients) {
    const WCHAR *what = L"con posición";
    switch (state.kind) {
    case StreamState::Fix:
        break;
    case StreamState::NoFix:
        what = L"sin posición";
        break;
    case StreamState::Stale:
        what = L"sin datos";
        break;
    case StreamState::NoSource:
        what = L"sin fuente GPS";
        break;
    }
    if (clients < 0)
        clients = 0;
    std::wstring tip = L"Orbimux: ";
    tip += what;
    tip += L", " + std::to_wstring(clients) + (clients == 1 ? L" cliente" : L" clientes");
    return tip;
}

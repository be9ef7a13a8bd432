// The running program's state for scripts: once a second the frame writes it as one JSON
// object into status/orbimux.status.json of the device root's run folder (replaced whole,
// mode 0640, so the members of a shared device manager's group may read it too; the client
// count in it is asked of the driver every 5 s at most); orbimux --status
// reads it back, says whether the program runs and whether its fix is current.
//
//   {"pid":1234,"written":1798146467,"source":"COM1 -> COM7","state":"fix",
//    "fix":{"time":1798146466,"lat":40.41684,"lon":-3.70375,"alt":650,"speed_kmh":9,
//           "course":45,"quality":1,"satellites":7,"hdop":1},
//    "last_cycle":1798146467,"clients":2,"mqtt":"conectado",
//    "bridges":[{"name":"nmea","kind":"tcp","state":"running","dropped_cycles":0,
//                "dropped_bytes":0}]}
//
// state is "fix", "no fix", "stale" or "no source"; fix is null before the first fix;
// last_cycle (UTC seconds of this machine's clock when the last cycle closed) is null before
// the first; mqtt is the MQTT plug-in's link state, null without it.
#pragma once

#include "ui/status_state.h"

#include <platform/ui/menus.h>

#include <string>

class MuxEngine;

// The status file's host path.
std::string StatusReportPath();

// Writes the report when a second has passed since the last one (tick: GetTickCount); the
// MQTT state is read from the plug-in's item in menu ("MQTT (conectado)").
class StatusReporter {
public:
    StatusReporter() = default;
    // The report goes with the program: what is left is a program that did not end in order.
    ~StatusReporter();
    StatusReporter(const StatusReporter &) = delete;
    StatusReporter &operator=(const StatusReporter &) = delete;
    void Tick(MuxEngine &engine, const StatusState &state, HMENU menu, DWORD tick);

private:
    bool written_ = false;
    DWORD last_ = 0;
    uint32_t cycles_ = 0;
    long long lastCycle_ = 0; // UTC seconds, 0 before the first cycle
    bool folderReady_ = false;
    bool clientsAsked_ = false;
    DWORD clientsAt_ = 0;
    int clients_ = 0;
    bool bridgesRead_ = false;
    DWORD bridgesStamp_ = 0;
    std::string bridges_; // the bridges' JSON array as the registry last said
};

// orbimux --status: prints the report of the running program with "running" and
// "fix_current" added (or {"running":false}); 0 when a fix is current (state fix, last cycle
// at most 3 s old), 1 when it runs without one, 3 when no program runs for the device root.
int PrintStatus();

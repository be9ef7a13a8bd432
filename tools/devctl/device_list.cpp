/*
 * Turns the daemon's text listing into DeviceLine records and answers questions about them for the
 * subcommands. ListDevices does the parsing, FindDevice searches the result, and
 * WarnIfPortInactive uses both after starting the daemon. BridgeProfileText is separate: it joins
 * a bridge's configured profile with its drop counters.
 */
#include "device_list.h"

#include <platform/device_manager.h>
#include <platform/devices.h>

#include <strings.h>

#include <cstdio>

bool ListDevices(std::vector<DeviceLine> *lines) {
    std::vector<char> text(65536);
    // A length of 0 can mean an empty list or a failure, so the last error is cleared first and
    // then tells the two apart.
    SetLastError(NO_ERROR);
    DWORD length = PlatformDeviceManagerList(text.data(), DWORD(text.size()));
    if (length == 0 && GetLastError() != NO_ERROR)
        return false;
    std::string all(text.data());
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find('\n', start);
        if (end == std::string::npos)
            end = all.size();
        std::vector<std::string> fields;
        size_t field = start;
        for (;;) {
            size_t tab = all.find('\t', field);
            // The search for a tab runs through the whole text, so one found beyond end belongs to
            // a later line and the current field stops at the newline.
            if (tab == std::string::npos || tab > end) {
                fields.push_back(all.substr(field, end - field));
                break;
            }
            fields.push_back(all.substr(field, tab - field));
            field = tab + 1;
        }
        // A line with fewer than nine fields gets empty ones and extra fields are dropped, so the
        // indexes below exist. Their order must match the order of DeviceLine's members.
        fields.resize(9);
        lines->push_back({fields[0], fields[1], fields[2], fields[3], fields[4], fields[5],
                          fields[6], fields[7], fields[8]});
        start = end + 1;
    }
    return true;
}

// The result points into the caller's vector and is valid only until that vector changes.
const DeviceLine *FindDevice(const std::vector<DeviceLine> &lines, const std::string &name) {
    for (const DeviceLine &line : lines)
        if (strcasecmp(line.name.c_str(), name.c_str()) == 0)
            return &line;
    return nullptr;
}

void WarnIfPortInactive(const char *command, const std::string &port) {
    DWORD pid = 0;
    std::vector<DeviceLine> devices;
    if (!PlatformDeviceManagerStart(&pid) || !ListDevices(&devices) || FindDevice(devices, port))
        return;
    std::fprintf(stderr,
                 "devctl %s: %s is not an active port (devctl devices lists them): no data "
                 "reaches this bridge's clients until it is\n",
                 command, port.c_str());
}

std::string BridgeProfileText(const bridges::BridgeConfig &config) {
    bridges::Profile profile;
    std::string error;
    // An invalid profile is returned as text, so it shows up in the device list instead of
    // stopping it.
    if (!bridges::ProfileOf(config, &profile, &error))
        return "bad profile: " + error;
    if (profile.Empty())
        return "";
    const bridges::ProfileDrops drops = bridges::ReadBridgeDrops(config.name);
    return bridges::ProfileText(profile) + "; dropped " + std::to_string(drops.cycles) +
           " cycles (" + std::to_string(drops.bytes) + " bytes), " +
           std::to_string(drops.badLines) + " bad lines";
}

/*
 * Puts a Config into effect in two stages around the start of the engine. ApplyBeforeStart writes
 * what is kept in the registry and the profile: values, bridges, port mappings and the last-used
 * ports. ApplyAfterStart then works on the running engine, choosing the source, setting the
 * recording, and adding UDP outputs and bridges. Failures that are reported go to the log and do
 * not stop the remaining steps.
 */
#include "ui/apply_config.h"

#include "engine/log_replay_source.h"
#include "engine/mux_engine.h"
#include "engine/serial_source.h"
#include "engine/settings.h"
#include "engine/udp_output.h"
#include "engine/udp_source.h"
#include "ui/select_source_remote.h"

#include "support/registry_key.h"
#include "support/text.h"

#include <platform/device_bridges.h>
#include <platform/device_manager.h>
#include <platform/files.h>
#include <platform/profile.h>
#include <platform/ui/app.h>

#include <cstdio>
#include <string>

namespace config {
namespace {

// Only the pointer is kept, so the Config given to SetProgramConfig must outlive its use here.
// Null until one is set.
const Config *programConfig = nullptr;

void Say(int severity, const std::string &text) { AfxLogLine(severity, text.c_str()); }

// A host path as the device path the profile keeps ("\Host\..."); a device path as it is.
std::wstring DevicePath(const std::string &text) {
    if (text.empty() || text[0] != '/')
        return support::WideFromUtf8(text);
    WCHAR buffer[1100];
    DWORD length = PlatformDevicePathFromHostPath(text.c_str(), buffer, 1100);
    // When the conversion yields nothing, the text is used as it was given.
    if (length == 0)
        return support::WideFromUtf8(text);
    std::wstring path(buffer, length);
    // A trailing slash in the host path is kept as a trailing backslash, added only if the
    // converted path lacks one.
    if (text.back() == '/' && path.back() != L'\\')
        path += L'\\';
    return path;
}

void WriteValue(const Value &value) {
    support::Key key;
    // One status carries the result of creating the key and of writing the value, so either
    // failure reaches the single report at the end.
    LSTATUS status = key.Create(value.root, value.key);
    if (status == ERROR_SUCCESS) {
        if (value.kind == Kind::kText || value.kind == Kind::kPath) {
            std::wstring text = value.kind == Kind::kPath ? DevicePath(value.text)
                                                          : support::WideFromUtf8(value.text);
            // Searching backwards from position 0 can only match at the start, which makes this a
            // prefix test: the colon is added only for keys under kBridgesKey.
            if (value.name == L"Port" && value.key.rfind(kBridgesKey, 0) == 0 &&
                text.back() != L':')
                text += L':'; // a bridge's port is kept as the device name, "COM7:"
            status = key.WriteString(value.name.c_str(), text);
        } else {
            status = key.WriteDword(value.name.c_str(), value.number);
        }
    }
    if (status != ERROR_SUCCESS)
        Say(AFX_LOG_ERROR, "cannot store " + support::Utf8FromWide(value.name) + " of " +
                               support::Utf8FromWide(value.key) + " (error " +
                               std::to_string(status) + ")");
}

// The tty as COMn: of the host serial driver, as devctl map writes it, and the device manager
// told to activate it.
bool MapPort(int port, const std::string &device) {
    const std::wstring keyPath = L"Drivers\\BuiltIn\\Serial" + std::to_wstring(port);
    support::Key key;
    if (key.Create(HKEY_LOCAL_MACHINE, keyPath) != ERROR_SUCCESS) {
        Say(AFX_LOG_ERROR, "cannot write HKLM\\" + support::Utf8FromWide(keyPath));
        return false;
    }
    const std::wstring dll = key.String(L"Dll");
    // A new key has no Dll and may be taken, as may one that already names the host driver in any
    // case. A port of another driver is left untouched.
    if (!dll.empty() && !support::EqualNoCase(dll, L"HostSerial.dll")) {
        Say(AFX_LOG_ERROR, "COM" + std::to_string(port) + " belongs to " +
                               support::Utf8FromWide(dll) + ": the input is not mapped");
        return false;
    }
    key.WriteString(L"Dll", L"HostSerial.dll");
    key.WriteString(L"Prefix", L"COM");
    key.WriteDword(L"Index", DWORD(port));
    key.WriteDword(L"Order", 10);
    key.WriteString(L"HostDevice", support::WideFromUtf8(device));
    // Closed before the device manager is asked to act on the entries just written.
    key.Close();
    DWORD changes = 0;
    // On failure the entries stay in the registry; false only tells that the device manager has
    // not acted on them.
    if (!PlatformDeviceManagerSyncBuiltIn(&changes)) {
        Say(AFX_LOG_ERROR,
            "COM" + std::to_string(port) + " mapped, but the device manager could not be reached");
        return false;
    }
    return true;
}

void WriteProfileInt(const WCHAR *name, int value) {
    ProfileWriteInt(settings::kSection, name, value);
}

} // namespace

void SetProgramConfig(const Config *config) { programConfig = config; }
const Config *ProgramConfig() { return programConfig; }

void ApplyBeforeStart(const Config &config) {
    // A bridge the file names is the file's alone: values of the stored one it lacks go.
    for (const std::string &bridge : config.bridges)
        RegDeleteKeyW(HKEY_LOCAL_MACHINE,
                      (std::wstring(kBridgesKey) + support::WideFromUtf8(bridge)).c_str());
    // Must follow the deletion above, which would otherwise remove the bridge values written here.
    for (const Value &value : config.values)
        WriteValue(value);
    // Runs after the values are written, so COM7: is filled in only for a bridge that was given no
    // port of its own.
    for (const std::string &bridge : config.bridges) {
        support::Key key;
        if (key.Create(HKEY_LOCAL_MACHINE, std::wstring(kBridgesKey) +
                                               support::WideFromUtf8(bridge)) == ERROR_SUCCESS &&
            key.String(L"Port").empty())
            key.WriteString(L"Port", L"COM7:");
    }
    // A default for headless runs only. It is written when neither the configuration nor the
    // registry has a value, so a stored 0 is kept.
    if (!config.setsWakeOnData && AfxIsHeadless()) {
        support::Key key;
        DWORD stored = 0;
        if (key.Create(HKEY_CURRENT_USER, std::wstring(kProfileKey) + L"global") == ERROR_SUCCESS &&
            !key.ReadDword(L"WakeOnData", &stored))
            key.WriteDword(L"WakeOnData", 1);
    }
    const Source &source = config.source;
    switch (source.kind) {
    case SourceKind::kUnset:
        break;
    case SourceKind::kSerial:
        MapPort(source.port, source.device);
        WriteProfileInt(settings::kLastLocal, source.port);
        WriteProfileInt(settings::kLastBaudrate, source.baud);
        break;
    case SourceKind::kRemote:
        MapPort(source.port, source.device);
        WriteProfileInt(settings::kLastSerial, source.port);
        WriteProfileInt(settings::kLastBaudrate, source.baud);
        // Clears the local port an earlier run may have stored, so that the remote port is the one
        // left in the profile.
        WriteProfileInt(settings::kLastLocal, -1);
        break;
    case SourceKind::kUdp:
    case SourceKind::kReplay:
    case SourceKind::kNone:
        // These sources use no serial port, so only the stored local port is cleared. With kUnset
        // the profile's port entries are left as they are.
        WriteProfileInt(settings::kLastLocal, -1);
        break;
    }
}

void ApplyAfterStart(MuxEngine &engine, const Config &config) {
    const Source &source = config.source;
    // A record of 1 turns logging on, -1 keeps the present state and other values turn it off. The
    // state is read before ApplySelection, which is handed the result.
    const bool record = config.record == 1 || (config.record == -1 && engine.IsLogOpen());
    switch (source.kind) {
    case SourceKind::kUdp: {
        NmeaSource *udp = CreateUdpSource(uint16_t(source.udpPort));
        if (!udp)
            Say(AFX_LOG_ERROR, "cannot listen on UDP port " + std::to_string(source.udpPort));
        // The selection is applied even when the socket could not be made; the engine is then
        // given a null source.
        engine.ApplySelection(udp, L"UDP ", record);
        break;
    }
    case SourceKind::kReplay: {
        NmeaSource *replay = CreateLogReplaySource(DevicePath(source.replay).c_str());
        if (!replay)
            Say(AFX_LOG_ERROR, "cannot open the log " + source.replay + " to replay");
        engine.ApplySelection(replay, L"EMUL", record);
        break;
    }
    case SourceKind::kRemote: {
        HANDLE modemLine = INVALID_HANDLE_VALUE;
        int32_t port = -1;
        // The port is known only once the connection succeeds, so the source's name is built from
        // the value returned here. On failure the engine's selection is not touched.
        if (ConnectRemoteGps(&modemLine, &port)) {
            const std::wstring name = L"COM" + std::to_wstring(port);
            engine.ApplySelection(AdoptModemLink(modemLine), name.c_str(), record);
        } else {
            Say(AFX_LOG_ERROR, "the remote unit was not reached: no input");
        }
        break;
    }
    case SourceKind::kSerial:
        // Nothing is selected for a serial receiver: its port was stored before the start, and
        // here the engine is only checked for having a source.
        if (!engine.source)
            Say(AFX_LOG_WARNING, "the receiver " + source.device + " (COM" +
                                     std::to_string(source.port) +
                                     ") cannot be opened now: no input until it is chosen again");
        [[fallthrough]];
    default:
        // Sources selected above passed the recording state along with the selection; the
        // remaining kinds set it here, and only when the configuration asks for a state that
        // differs from the present one.
        if (config.record != -1 && record != engine.IsLogOpen())
            engine.SetLogging(record);
        break;
    }
    // Checked after the switch, so it covers logs requested through a selection as well as through
    // SetLogging.
    if (config.record == 1 && !engine.IsLogOpen())
        Say(AFX_LOG_ERROR,
            "cannot open an NMEA log in " + support::Utf8FromWide(engine.logFolder.c_str()));
    // Each output stands alone: one that cannot be created is logged and the next is still tried.
    for (const UdpOutputSpec &output : config.udpOutputs)
        if (!CreateUdpOutput(uint16_t(output.port), support::WideFromUtf8(output.host).c_str()))
            Say(AFX_LOG_ERROR, "UDP output " + output.host + ":" + std::to_string(output.port) +
                                   ": the host does not resolve");
    // The bridges' registry entries were written before the start; this asks the device manager to
    // act on them, and is skipped when the configuration names none.
    if (!config.bridges.empty()) {
        DWORD changes = 0;
        if (!PlatformDeviceManagerSyncBridges(&changes))
            Say(AFX_LOG_ERROR, "the device manager could not be reached to start the bridges");
    }
}

} // namespace config

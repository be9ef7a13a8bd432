/*
 * Fills the engine with its settings, output and source at start and releases them at the end. The
 * pointers are set to null before anything can fail, so a failed start leaves nothing dangling for
 * ShutDown to delete.
 */
#include "engine/startup.h"

#include "engine/driver_output.h"
#include "engine/mux_engine.h"
#include "engine/output_connection.h"
#include "engine/serial_source.h"
#include "engine/settings.h"
#include "plugins/host/plugin_list.h"

#include <platform/sockets.h>
#include <platform/timing.h>

bool StartUp(MuxEngine &engine) {
    engine.source = nullptr;
    engine.windowVisible = 1;
    engine.output = nullptr;
    engine.statusText.Clear();
    engine.logFolder.Assign(settings::LogPath().c_str());
    engine.SetAnyTalker(settings::AnyTalker());
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
        return false; // the program ends: no output, and no serial port opened for nothing
    // The output comes before the source because RestoreLastSource puts the engine's output port
    // number into the status text.
    engine.output = CreatePortOutput();
    RestoreLastSource(engine);
    return engine.output != nullptr;
}

void RestoreLastSource(MuxEngine &engine) {
    const int lastLocal = settings::LastLocal();
    const int baudrate = settings::RestoreBaudrate();
    if (lastLocal >= 0) {
        engine.source = CreateSerialSource(lastLocal, static_cast<DWORD>(baudrate));
        if (engine.source) {
            engine.statusText.Format(L"COM%d -> COM%d", engine.source->portIndex,
                                     engine.OutputPort());
            return;
        }
    }
    // Reached both with no stored port (LastLocal is -1) and when the stored one fails to open;
    // engine.source is null in either case.
    engine.statusText.Format(L"NULL -> COM%d", engine.OutputPort());
}

void ShutDown(MuxEngine &engine) {
    DestroyAllConnections();
    UnloadPlugins();
    Sleep(1000);
    delete engine.source;
    engine.source = nullptr;
    delete engine.output;
    engine.output = nullptr;
    engine.statusText.Clear();
}

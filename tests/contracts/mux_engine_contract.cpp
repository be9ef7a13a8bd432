// The engine's own class carries the contract layout on this ABI (its header holds the
// offset assertions for both word sizes); the collaborator headers build without the
// platform library.
#include "engine/mux_engine.h"
#include "engine/output_connection.h"
#include "plugins/host/plugin_list.h"

static_assert(offsetof(MuxEngine, cycleText) == 0);
static_assert(sizeof(FixRecord) == 104 && sizeof(SatelliteEntry) == 4);

extern "C" int contracts_mux_engine_ok(void) { return 1; }

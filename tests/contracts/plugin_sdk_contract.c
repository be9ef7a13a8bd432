/* The plug-in SDK header is plain C, and its layouts are the documented ones on the 32-bit
 * device ABI and on LP64 alike. */
#include <orbimux_plugin.h>
#include <stddef.h>

/* The same total on both ABIs means FixRecord holds nothing that grows with the pointer size, so
   one set of offsets serves 32-bit and LP64 builds. */
_Static_assert(sizeof(SatelliteEntry) == 4, "SatelliteEntry is 4 bytes");
_Static_assert(sizeof(FixRecord) == 104, "FixRecord is 104 bytes");
_Static_assert(offsetof(FixRecord, fixTime) == 16, "fixTime");
_Static_assert(offsetof(FixRecord, altitude) == 24, "altitude");
_Static_assert(offsetof(FixRecord, fixQuality) == 30, "fixQuality");
_Static_assert(offsetof(FixRecord, hdop) == 32, "hdop");
_Static_assert(offsetof(FixRecord, satelliteCount) == 34, "satelliteCount");
/* With entries of 4 bytes, the gap from 36 to reserved at 100 is 64 bytes, room for sixteen
   satellites; reserved then fills the last 4 bytes up to 104. */
_Static_assert(offsetof(FixRecord, satellites) == 36, "satellites");
_Static_assert(offsetof(FixRecord, reserved) == 100, "reserved");

_Static_assert(offsetof(MuxEngineLayout, cycleText) == 0, "cycleText");
#if UINTPTR_MAX == 0xFFFFFFFFu
/* Each of the four fields from logFolder to output takes 4 bytes here. From lastFix on, the steps
   are whole FixRecords: 4120 + 104 = 4224, and 4224 + 104 = 4328. */
_Static_assert(offsetof(MuxEngineLayout, logFolder) == 4096, "logFolder");
_Static_assert(offsetof(MuxEngineLayout, logFile) == 4100, "logFile");
_Static_assert(offsetof(MuxEngineLayout, source) == 4104, "source");
_Static_assert(offsetof(MuxEngineLayout, output) == 4108, "output");
_Static_assert(offsetof(MuxEngineLayout, windowVisible) == 4112, "windowVisible");
_Static_assert(offsetof(MuxEngineLayout, reserved) == 4116, "reserved");
_Static_assert(offsetof(MuxEngineLayout, lastFix) == 4120, "lastFix");
_Static_assert(offsetof(MuxEngineLayout, workingFix) == 4224, "workingFix");
_Static_assert(offsetof(MuxEngineLayout, statusText) == 4328, "statusText");
_Static_assert(offsetof(PluginNode, next) == 4, "next");
_Static_assert(sizeof(PluginOps) == 20, "five slots");
#else
/* The same four fields take 8 bytes each on LP64, so everything from windowVisible on sits 4 * 4 =
   16 bytes later than in the 32-bit branch, for example lastFix at 4136 instead of 4120. */
_Static_assert(offsetof(MuxEngineLayout, logFolder) == 4096, "logFolder");
_Static_assert(offsetof(MuxEngineLayout, logFile) == 4104, "logFile");
_Static_assert(offsetof(MuxEngineLayout, source) == 4112, "source");
_Static_assert(offsetof(MuxEngineLayout, output) == 4120, "output");
_Static_assert(offsetof(MuxEngineLayout, windowVisible) == 4128, "windowVisible");
_Static_assert(offsetof(MuxEngineLayout, reserved) == 4132, "reserved");
_Static_assert(offsetof(MuxEngineLayout, lastFix) == 4136, "lastFix");
_Static_assert(offsetof(MuxEngineLayout, workingFix) == 4240, "workingFix");
_Static_assert(offsetof(MuxEngineLayout, statusText) == 4344, "statusText");
_Static_assert(offsetof(PluginNode, next) == 8, "next");
_Static_assert(sizeof(PluginOps) == 40, "five slots");
#endif
/* Unload at slot 0 and OnCycle at slot 4 pin both ends of the five-slot table; moving either would
   make a built plug-in's callbacks land in the wrong slot. */
_Static_assert(offsetof(PluginOps, Unload) == 0, "Unload first");
_Static_assert(offsetof(PluginOps, OnCycle) == 4 * sizeof(void *), "OnCycle last");

/* A C plug-in reads the cycle text straight from the engine it is handed. */
static int32_t ExampleOnCycle(PluginNode *node, const MuxEngine *engine) {
    (void)node;
    /* The && stops at the first test, so lastFix is looked at only when the text starts with '$'.
       The result is 1 or 0. */
    return engine->cycleText[0] == '$' && MuxEngineFields(engine)->lastFix.reserved == 0;
}

/* The slots not named in the initialiser are null, as C guarantees for static data. */
const PluginOps contractsExampleOps = {.OnCycle = ExampleOnCycle};

// A module for the plug-in unloading test: the list walk must free what Unload returns.
extern "C" __attribute__((visibility("default"))) int EngineTestModuleMarker() { return 4; }

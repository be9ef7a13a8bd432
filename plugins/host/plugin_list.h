// The plug-in list and the two walks the engine runs over it. The nodes live in plug-in DLLs
// (layout and operation table in the SDK header), chained through their next word, head = most
// recently loaded; LoadPlugins lets each plug-in link itself in front through DllGetClassObject.
// Single user-interface thread; nothing is locked.
#pragma once

#include <orbimux_plugin.h>

// Head of the list, null when empty.
extern PluginNode *PluginList;

// For each node from the head: OnCycle(node, engine), then OnFix(node, fix).
void NotifyPlugins(const MuxEngine *engine, const FixRecord *fix);
// Empties the list first, then calls Unload on each node in list order (reading its next
// beforehand, since Unload may free the node) and FreeLibrary on every non-zero result.
void UnloadPlugins();

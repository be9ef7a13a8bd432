/*
 * Walks the plug-in nodes linked from PluginList, to pass on a cycle with its fix or to unload
 * them all.
 */
#include "plugins/host/plugin_list.h"

#include <platform/modules.h>

PluginNode *PluginList = nullptr;

void NotifyPlugins(const MuxEngine *engine, const FixRecord *fix) {
    for (PluginNode *node = PluginList; node; node = node->next) {
        node->table->OnCycle(node, engine);
        node->table->OnFix(node, fix);
    }
}

void UnloadPlugins() {
    PluginNode *node = PluginList;
    // Code that reads the list during an Unload finds it empty.
    PluginList = nullptr;
    while (node) {
        PluginNode *next = node->next;
        if (HMODULE module = node->table->Unload(node))
            FreeLibrary(module);
        node = next;
    }
}

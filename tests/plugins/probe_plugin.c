/* A plug-in that reports every call it gets to the test program (PluginProbe, exported by
 * the test). One source, several modules: PROBE_NAME names it, PROBE_IDS is how many menu
 * items it takes from the counter, PROBE_DECLINE 1 declines cleanly and 2 links itself and
 * declines all the same, PROBE_KEEP keeps its module at Unload, PROBE_NO_ENTRY exports no
 * entry point. */
#include <orbimux_plugin.h>
#include <platform/ui/menus.h>

#include <wchar.h>

#ifndef PROBE_IDS
#define PROBE_IDS 0
#endif

void PluginProbe(const char *plugin, const char *event, const void *a, const void *b,
                 uint32_t value);

typedef struct ProbeNode {
    PluginNode base;
    HMODULE module;
} ProbeNode;

static __attribute__((unused)) ProbeNode probe;

static HMODULE Unload(PluginNode *node) {
    PluginProbe(PROBE_NAME, "Unload", node, 0, 0);
#ifdef PROBE_KEEP
    return NULL;
#else
    return ((ProbeNode *)node)->module;
#endif
}

static int32_t InstallMenus(PluginNode *node, HMENU pluginsPopup, HMENU helpPopup,
                            uint32_t *nextCommandId) {
    PluginProbe(PROBE_NAME, "InstallMenus", pluginsPopup, helpPopup, *nextCommandId);
    for (int i = 0; i < PROBE_IDS; ++i) {
        WCHAR text[32];
        swprintf(text, 32, L"%s%d", PROBE_NAME, i);
        AppendMenuW(pluginsPopup, MF_STRING, (*nextCommandId)++, text);
    }
    return 0;
}

static int32_t OnCommand(PluginNode *node, HWND frame, uint32_t commandId) {
    PluginProbe(PROBE_NAME, "OnCommand", frame, 0, commandId);
    return 0;
}

static int32_t OnFix(PluginNode *node, const FixRecord *fix) {
    PluginProbe(PROBE_NAME, "OnFix", fix, 0, 0);
    return 0;
}

static int32_t OnCycle(PluginNode *node, const MuxEngine *engine) {
    PluginProbe(PROBE_NAME, "OnCycle", engine, 0, 0);
    return 0;
}

static const __attribute__((unused))
PluginOps probeOps = {Unload, InstallMenus, OnCommand, OnFix, OnCycle};

#ifndef PROBE_NO_ENTRY
int32_t DllGetClassObject(HMODULE module, PluginNode *head, PluginNode **list) {
    PluginProbe(PROBE_NAME, "Load", module, head, 0);
    probe.base.table = &probeOps;
    probe.base.next = head;
    probe.module = module;
#if defined(PROBE_DECLINE) && PROBE_DECLINE == 1
    return 1;
#else
    *list = &probe.base;
#if defined(PROBE_DECLINE)
    return 1;
#else
    return 0;
#endif
#endif
}
#else
/* Something else exported, so the module is a valid shared object all the same. */
__attribute__((visibility("default"))) int32_t NotTheEntryPoint(void) { return 0; }
#endif

/* qzabout.dll: the smallest useful Orbimux plug-in, and the SDK's worked example.
 *
 * It adds one item to the help popup ("Ay&uda"). Choosing it shows a message box with the
 * last position the multiplexer worked out and its routing text (which input feeds which
 * port), both read through the engine pointer that the host hands to every OnCycle.
 *
 * Read it from top to bottom: a node, five operations, one entry point. */

/* The contract with the host: PluginNode, PluginOps, FixRecord and the engine's layout. */
#include <orbimux_plugin.h>
/* The platform calls a plug-in may make: menus and message boxes here. */
#include <platform/ui/menus.h>
#include <platform/ui/msgbox.h>

#include <wchar.h>

/* The node. Its first member is the PluginNode: the host reads those two words (table and
 * next) and nothing else, so whatever follows belongs to the plug-in alone. */
typedef struct AboutNode {
    PluginNode base;
    HMODULE module;          /* our own module, handed back from Unload for the host to free */
    uint32_t commandId;      /* identifier of our menu item; 0 while none is installed */
    const MuxEngine *engine; /* the engine seen in OnCycle: it lives as long as the process */
} AboutNode;

/* One node per module: static storage, so there is nothing to allocate or to free. */
static AboutNode about;

/* The host's last call, at exit. The main window is gone by then: no menus, no boxes. Return
 * the module so that the host frees it (0 would keep it loaded until the process ends). */
static HMODULE Unload(PluginNode *node) {
    AboutNode *self = (AboutNode *)node;
    self->engine = NULL;
    return self->module;
}

/* Once, after every plug-in is loaded. Take an identifier from the shared counter and advance
 * it, so that the next plug-in continues after ours. Only PLUGIN_FIRST_COMMAND to
 * PLUGIN_LAST_COMMAND ever reach a plug-in: when the counter has run past that range, add
 * nothing. */
static int32_t InstallMenus(PluginNode *node, HMENU pluginsPopup, HMENU helpPopup,
                            uint32_t *nextCommandId) {
    AboutNode *self = (AboutNode *)node;
    if (*nextCommandId > PLUGIN_LAST_COMMAND)
        return 0;
    if (AppendMenuW(helpPopup, MF_STRING, *nextCommandId, L"Última posición..."))
        self->commandId = (*nextCommandId)++;
    return 0;
}

/* Every command 32800 to 32899 reaches every plug-in, also those of other plug-ins: act only
 * on our own. The box is modal; the engine goes on polling while it is open. */
static int32_t OnCommand(PluginNode *node, HWND frame, uint32_t commandId) {
    AboutNode *self = (AboutNode *)node;
    WCHAR text[640];
    if (self->commandId == 0 || commandId != self->commandId)
        return 0;
    if (!self->engine) {
        /* No cycle has closed since the program started. */
        swprintf(text, sizeof text / sizeof text[0], L"Todavía no hay ninguna posición.");
    } else {
        /* The engine is read through its documented layout, never written. */
        const MuxEngineLayout *fields = MuxEngineFields(self->engine);
        const FixRecord *fix = &fields->lastFix;
        const WCHAR *route = fields->statusText ? fields->statusText : L"";
        if (fix->fixQuality != 0)
            swprintf(text, sizeof text / sizeof text[0],
                     L"Latitud: %.6f\nLongitud: %.6f\nAltitud: %d m\nSatélites: %d\n\nRuta: %ls",
                     fix->latitude, fix->longitude, fix->altitude, fix->satellitesUsed, route);
        else
            swprintf(text, sizeof text / sizeof text[0], L"Sin posición válida.\n\nRuta: %ls",
                     route);
    }
    MessageBoxW(frame, text, L"Última posición", MB_OK | MB_ICONINFORMATION);
    return 0;
}

/* The record of a closed cycle; valid only during this call. This plug-in reads the engine's
 * lastFix when asked instead, so it has nothing to do here. */
static int32_t OnFix(PluginNode *node, const FixRecord *fix) { return 0; }

/* At the close of every cycle, just before OnFix: remember where the engine is. */
static int32_t OnCycle(PluginNode *node, const MuxEngine *engine) {
    ((AboutNode *)node)->engine = engine;
    return 0;
}

/* The operation table, in the contract's slot order. */
static const PluginOps aboutOps = {Unload, InstallMenus, OnCommand, OnFix, OnCycle};

/* The entry point, called once right after the host loaded the module. Link the node in
 * front of the list (next = the current head, the head = our node) and return 0 to stay
 * loaded. A plug-in that cannot work returns non-zero instead and leaves the list alone. */
int32_t DllGetClassObject(HMODULE module, PluginNode *head, PluginNode **list) {
    about.base.table = &aboutOps;
    about.base.next = head;
    about.module = module;
    *list = &about.base;
    return 0;
}

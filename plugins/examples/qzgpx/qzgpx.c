/* qzgpx.dll: records the fixes of the multiplexer as a GPX track.
 *
 * It adds "Grabar track GPX" to the plug-ins popup ("Complementos"). Choosing it starts a
 * track in a new file under "\My Documents\", named from the start time; the item is checked
 * while recording. Every closed cycle whose fix quality is not 0 adds one track point;
 * choosing the item again, or the program's exit, ends the track. Elevation and HDOP are
 * written with the decimals of the cycle's GGA sentence. The file is a complete GPX
 * document after every point (gpx_track.h). */
#include "gpx_track.h"

#include <platform/timing.h>
#include <platform/ui/menus.h>

static const WCHAR kTrackFolder[] = L"\\My Documents\\";

typedef struct GpxNode {
    PluginNode base;    /* the two words the host reads */
    HMODULE module;     /* returned from Unload for the host to free */
    HMENU popup;        /* the popup holding our item */
    uint32_t commandId; /* our item's identifier; 0 while none is installed */
    GpxTrack track;
    GgaText gga; /* of the cycle OnCycle saw last; OnFix of that cycle follows */
    BOOL haveGga;
} GpxNode;

static GpxNode recorder;

static HMODULE Unload(PluginNode *node) {
    GpxNode *self = (GpxNode *)node;
    /* The window and its menus are gone by now: only the file is closed. */
    GpxTrackStop(&self->track);
    return self->module;
}

static int32_t InstallMenus(PluginNode *node, HMENU pluginsPopup, HMENU helpPopup,
                            uint32_t *nextCommandId) {
    GpxNode *self = (GpxNode *)node;
    if (*nextCommandId > PLUGIN_LAST_COMMAND) /* no identifier of the plug-in range left */
        return 0;
    if (AppendMenuW(pluginsPopup, MF_STRING | MF_UNCHECKED, *nextCommandId, L"Grabar track GPX")) {
        self->popup = pluginsPopup;
        self->commandId = (*nextCommandId)++;
    }
    return 0;
}

static int32_t OnCommand(PluginNode *node, HWND frame, uint32_t commandId) {
    GpxNode *self = (GpxNode *)node;
    if (self->commandId == 0 || commandId != self->commandId)
        return 0;
    if (GpxTrackIsRecording(&self->track)) {
        GpxTrackStop(&self->track);
    } else {
        SYSTEMTIME now;
        GetSystemTime(&now);
        GpxTrackStart(&self->track, kTrackFolder, &now);
    }
    CheckMenuItem(self->popup, self->commandId,
                  MF_BYCOMMAND | (GpxTrackIsRecording(&self->track) ? MF_CHECKED : MF_UNCHECKED));
    return 0;
}

static int32_t OnFix(PluginNode *node, const FixRecord *fix) {
    GpxNode *self = (GpxNode *)node;
    /* The record is valid only during this call: the point is written before returning. */
    if (fix->fixQuality != 0)
        GpxTrackAppend(&self->track, fix, self->haveGga ? &self->gga : NULL);
    self->haveGga = FALSE;
    return 0;
}

/* The host calls this just before OnFix of the same cycle: the record keeps HDOP and
 * altitude as whole numbers, the cycle's text has them as received (lastFix is already the
 * fix OnFix gets). */
static int32_t OnCycle(PluginNode *node, const MuxEngine *engine) {
    GpxNode *self = (GpxNode *)node;
    GgaTextRead(&self->gga, engine->cycleText, &MuxEngineFields(engine)->lastFix);
    self->haveGga = TRUE;
    return 0;
}

static const PluginOps recorderOps = {Unload, InstallMenus, OnCommand, OnFix, OnCycle};

int32_t DllGetClassObject(HMODULE module, PluginNode *head, PluginNode **list) {
    recorder.base.table = &recorderOps;
    recorder.base.next = head;
    recorder.module = module;
    recorder.popup = NULL;
    recorder.commandId = 0;
    GpxTrackInit(&recorder.track);
    recorder.haveGga = FALSE;
    *list = &recorder.base;
    return 0;
}

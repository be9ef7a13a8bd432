// qzmqtt.dll: publishes every fix of the multiplexer to an MQTT broker.
//
// Each closed cycle with a fix (quality not 0) becomes one retained location message on
// "<prefix>/fix" (fix_message.h) and, when asked, the cycle's NMEA text on "<prefix>/nmea".
// "<prefix>/status" says "online" or, through the broker's last will, "offline". The item
// "MQTT (...)" of the plug-ins popup names the link's state and opens the settings dialog.
// The calls of the host only hand messages to the link (mqtt_link.h), which does the network
// work on threads of its own.
#include "fix_message.h"
#include "mqtt_dialog.h"
#include "mqtt_link.h"

#include <platform/ui/menus.h>

#include <cstring>

namespace {

using namespace qzmqtt;

struct MqttNode {
    PluginNode base; // the two words the host reads
    HMODULE module;
    HMENU popup;
    uint32_t commandId; // 0 while no item is installed
    LinkState shown;    // the state the item's text names
    MqttLink *link;
    Settings settings;
    std::string tid;
    std::string cycleText; // NMEA of the cycle whose OnFix comes next
};

MqttNode node;

const WCHAR *ItemText(LinkState state) {
    switch (state) {
    case LinkState::Online:
        return L"MQTT (conectado)";
    case LinkState::Connecting:
        return L"MQTT (conectando)";
    case LinkState::Offline:
        return L"MQTT (sin conexión)";
    case LinkState::Idle:
        break;
    }
    return L"MQTT (sin configurar)";
}

std::wstring StateText(MqttLink &link) {
    LinkStatus status = link.Status();
    switch (status.state) {
    case LinkState::Online:
        return L"Estado: " + status.message + L".";
    case LinkState::Connecting:
        return L"Estado: " + status.message + L"...";
    case LinkState::Offline:
        return L"Sin conexión: " + status.message;
    case LinkState::Idle:
        break;
    }
    return L"Sin servidor: no se publica nada.";
}

// Renames the item when the link's state has changed since it was last named.
void ShowState(MqttNode &self) {
    if (!self.commandId)
        return;
    LinkState state = self.link->Status().state;
    if (state == self.shown)
        return;
    int count = GetMenuItemCount(self.popup);
    for (int position = 0; position < count; ++position) {
        if (GetMenuItemID(self.popup, position) != self.commandId)
            continue;
        RemoveMenu(self.popup, static_cast<UINT>(position), MF_BYPOSITION);
        InsertMenuW(self.popup, static_cast<UINT>(position), MF_BYPOSITION | MF_STRING,
                    self.commandId, ItemText(state));
        self.shown = state;
        return;
    }
}

void Apply(MqttNode &self, const Settings &settings) {
    self.settings = settings;
    self.tid = TrackerId(Utf8(settings.prefix));
    self.link->Start(settings);
}

HMODULE Unload(PluginNode *base) {
    auto *self = reinterpret_cast<MqttNode *>(base);
    delete self->link; // says "offline" and disconnects
    self->link = nullptr;
    return self->module;
}

int32_t InstallMenus(PluginNode *base, HMENU pluginsPopup, HMENU, uint32_t *nextCommandId) {
    auto *self = reinterpret_cast<MqttNode *>(base);
    if (*nextCommandId > PLUGIN_LAST_COMMAND)
        return 0;
    LinkState state = self->link->Status().state;
    if (AppendMenuW(pluginsPopup, MF_STRING, *nextCommandId, ItemText(state))) {
        self->popup = pluginsPopup;
        self->commandId = (*nextCommandId)++;
        self->shown = state;
    }
    return 0;
}

int32_t OnCommand(PluginNode *base, HWND, uint32_t commandId) {
    auto *self = reinterpret_cast<MqttNode *>(base);
    if (self->commandId == 0 || commandId != self->commandId)
        return 0;
    MqttDialog dialog(self->settings, [self] { return StateText(*self->link); });
    if (dialog.DoModal() == IDOK) {
        SaveSettings(dialog.settings);
        Apply(*self, dialog.settings);
    }
    ShowState(*self);
    return 0;
}

int32_t OnCycle(PluginNode *base, const MuxEngine *engine) {
    auto *self = reinterpret_cast<MqttNode *>(base);
    if (self->settings.nmea)
        self->cycleText = MuxEngineFields(engine)->cycleText;
    return 0;
}

int32_t OnFix(PluginNode *base, const FixRecord *fix) {
    auto *self = reinterpret_cast<MqttNode *>(base);
    // Only enqueues: the record is copied into the message before the call returns.
    if (fix->fixQuality != 0) {
        if (self->settings.nmea && !self->cycleText.empty())
            self->link->Publish("nmea", self->cycleText, false, false);
        self->link->Publish("fix", LocationJson(*fix, self->tid), true, true);
    }
    self->cycleText.clear();
    ShowState(*self);
    return 0;
}

const PluginOps kOps = {Unload, InstallMenus, OnCommand, OnFix, OnCycle};

} // namespace

int32_t DllGetClassObject(HMODULE module, PluginNode *head, PluginNode **list) {
    node.base.table = &kOps;
    node.base.next = head;
    node.module = module;
    node.popup = nullptr;
    node.commandId = 0;
    node.shown = LinkState::Idle;
    node.link = new MqttLink();
    Apply(node, LoadSettings());
    *list = &node.base;
    return 0;
}

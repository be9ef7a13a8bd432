// qzmqtt.dll: publishes every fix of the multiplexer to an MQTT broker.
//
// Each closed cycle with a dated fix (quality not 0, a date from its RMC) becomes one
// retained location message (fix_message.h) on "<prefix>/fix", or on
// "owntracks/<user>/<device>" in the common tracker form, and, when asked, the cycle's NMEA
// text on "<prefix>/nmea". A fix without a date is not published: its time would be a
// guess. "<prefix>/status" says "online" or, at the end and through the broker's last will
// in the plain form, "offline"; in the common tracker form the last will is that form's
// "lwt" message on the location topic. With discovery on, the hub's discovery message
// (ha_discovery.h) is sent on every connect and each fix also goes, retained, to
// "<prefix>/attributes"; with it off, an empty retained config removes the tracker. The item "MQTT (...)" of the plug-ins popup names the link's state
// and opens the settings dialog. The calls of the host only hand messages to the link
// (mqtt_link.h), which does the network work on a thread of its own.
#include "cycle_facts.h"
#include "fix_message.h"
#include "ha_discovery.h"
#include "mqtt_dialog.h"
#include "mqtt_link.h"

#include <platform/modules.h>
#include <platform/ui/menus.h>

#include <cstring>
#include <ctime>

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
    std::string locationTopic, nmeaTopic, attributesTopic; // attributes: empty without discovery
    std::string cycleText;      // NMEA of the cycle whose OnFix comes next
    std::string previousText;   // and of the cycle before, where a late fix's GGA may be
    bool cycleFresh;            // cycleText came with this fix's OnCycle
    unsigned long long undated; // fixes not published for want of a date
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

std::wstring LinkText(MqttLink &link) {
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

// The link's state, and the fixes left unpublished for want of a date, if any.
std::wstring StateText(MqttNode &self) {
    std::wstring text = LinkText(*self.link);
    if (self.undated == 1)
        text += L" 1 posición sin fecha no se ha publicado.";
    else if (self.undated > 1)
        text +=
            L" " + std::to_wstring(self.undated) + L" posiciones sin fecha no se han publicado.";
    return text;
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
    const std::string prefix = Utf8(settings.prefix);
    self.locationTopic = LocationTopic(settings);
    self.nmeaTopic = prefix + "/nmea";
    self.tid = TrackerId(settings.ownTracks ? self.locationTopic : prefix);
    LinkPlan plan;
    plan.statusTopic = prefix + "/status";
    if (settings.ownTracks)
        plan.will = {self.locationTopic, LwtJson(static_cast<long long>(std::time(nullptr))),
                     false};
    else
        plan.will = {plan.statusTopic, "offline", true};
    self.attributesTopic.clear();
    if (settings.discovery) {
        Discovery discovery;
        discovery.id = DiscoveryId(prefix);
        discovery.attributesTopic = self.attributesTopic = prefix + "/attributes";
        discovery.statusTopic = plan.statusTopic;
        if (settings.ownTracks)
            discovery.lwtTopic = self.locationTopic;
        discovery.deviceName = Utf8(MachineName());
        discovery.version = QZMQTT_VERSION;
        plan.announcements.push_back({DiscoveryTopic(Utf8(settings.discoveryPrefix), discovery.id),
                                      DiscoveryJson(discovery), true});
    } else {
        // An empty retained config removes a tracker that an earlier session announced.
        plan.announcements.push_back(
            {DiscoveryTopic(Utf8(settings.discoveryPrefix), DiscoveryId(prefix)), "", true});
    }
    self.link->Start(settings, plan);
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
    MqttDialog dialog(self->settings, [self] { return StateText(*self); });
    if (dialog.DoModal() == IDOK) {
        SaveSettings(dialog.settings);
        Apply(*self, dialog.settings);
    }
    ShowState(*self);
    return 0;
}

int32_t OnCycle(PluginNode *base, const MuxEngine *engine) {
    auto *self = reinterpret_cast<MqttNode *>(base);
    self->previousText.swap(self->cycleText);
    self->cycleText = MuxEngineFields(engine)->cycleText;
    self->cycleFresh = true;
    return 0;
}

int32_t OnFix(PluginNode *base, const FixRecord *fix) {
    auto *self = reinterpret_cast<MqttNode *>(base);
    // Only enqueues: the record is copied into the message before the call returns.
    if (fix->fixQuality != 0 && UnixSeconds(fix->fixTime) <= 0) {
        self->undated++;
    } else if (fix->fixQuality != 0) {
        if (self->settings.nmea && self->cycleFresh && !self->cycleText.empty())
            self->link->Publish(self->nmeaTopic, self->cycleText, false, Keep::None);
        FixFacts facts = ReadFacts(*fix, {&self->cycleText, &self->previousText});
        self->link->Publish(self->locationTopic, LocationJson(*fix, facts, self->tid), true,
                            Keep::Queue);
        if (!self->attributesTopic.empty())
            self->link->Publish(self->attributesTopic, TrackerJson(*fix, facts), true,
                                Keep::Newest);
    }
    self->cycleFresh = false;
    ShowState(*self);
    return 0;
}

const PluginOps kOps = {Unload, InstallMenus, OnCommand, OnFix, OnCycle};

} // namespace

int32_t DllGetClassObject(HMODULE module, PluginNode *head, PluginNode **list) {
    // The module stays loaded for the process's life: a link's thread still in a lookup or
    // connect when the plug-in is unloaded runs its code until that call returns.
    static bool pinned = false;
    if (!pinned) {
        WCHAR path[1024];
        if (GetModuleFileNameW(module, path, 1024) && LoadLibraryW(path))
            pinned = true;
    }
    node.base.table = &kOps;
    node.base.next = head;
    node.module = module;
    node.popup = nullptr;
    node.commandId = 0;
    node.shown = LinkState::Idle;
    node.undated = 0;
    node.cycleText.clear();
    node.previousText.clear();
    node.cycleFresh = false;
    node.link = new MqttLink();
    Apply(node, LoadSettings());
    *list = &node.base;
    return 0;
}

// The discovery message of the home-automation hub's MQTT device tracker: one retained
// "<discovery prefix>/device_tracker/<id>/config" that makes the tracker appear with no
// configuration of the hub's own. Its position comes from the attributes topic (TrackerJson,
// fix_message.h); availability from the status topic ("online"/"offline") and, in the common
// tracker form, also from the location topic, whose last will says the device is gone.
#pragma once

#include <string>

namespace qzmqtt {

struct Discovery {
    std::string id;              // one topic level of [A-Za-z0-9_-], see DiscoveryId
    std::string attributesTopic; // "<prefix>/attributes"
    std::string statusTopic;     // "<prefix>/status"
    std::string lwtTopic;        // the location topic when it carries the last will, else empty
    std::string deviceName;      // the host's name
    std::string version;         // the plug-in's version
};

// The id of a prefix: every character outside [A-Za-z0-9_-] becomes "_" ("orbimux/van07"
// gives "orbimux_van07"). Stable for as long as the prefix is.
std::string DiscoveryId(const std::string &prefix);

std::string DiscoveryTopic(const std::string &discoveryPrefix, const std::string &id);

// {"name":null,"unique_id":<id>,"source_type":"gps",
//  "json_attributes_topic":..,"availability":[{"topic":<status>},..],"availability_mode":"all",
//  "payload_available":"online","payload_not_available":"offline",
//  "device":{"identifiers":[<id>],"name":<host>,"manufacturer":..,"model":..,"sw_version":..}}
std::string DiscoveryJson(const Discovery &discovery);

} // namespace qzmqtt

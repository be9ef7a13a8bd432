#include "ha_discovery.h"

#include "fix_message.h"

namespace qzmqtt {

std::string DiscoveryId(const std::string &prefix) {
    std::string id = prefix;
    for (char &c : id)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-'))
            c = '_';
    return id;
}

std::string DiscoveryTopic(const std::string &discoveryPrefix, const std::string &id) {
    return discoveryPrefix + "/device_tracker/" + id + "/config";
}

std::string DiscoveryJson(const Discovery &d) {
    // The entity takes the device's name (name null); both topics must say "online" for it
    // to be available. The location topic says so with every location message and
    // "offline" with the last will, which only it can carry in that form.
    std::string availability = "[{\"topic\":" + JsonString(d.statusTopic) + "}";
    if (!d.lwtTopic.empty())
        availability += ",{\"topic\":" + JsonString(d.lwtTopic) +
                        ",\"value_template\":\"{{ 'offline' if value_json._type == 'lwt' else "
                        "'online' }}\"}";
    availability += "]";
    return "{\"name\":null,\"unique_id\":" + JsonString(d.id) +
           ",\"source_type\":\"gps\",\"json_attributes_topic\":" + JsonString(d.attributesTopic) +
           ",\"availability\":" + availability +
           ",\"availability_mode\":\"all\",\"payload_available\":\"online\","
           "\"payload_not_available\":\"offline\",\"device\":{\"identifiers\":[" +
           JsonString(d.id) + "],\"name\":" + JsonString(d.deviceName) +
           ",\"manufacturer\":\"Valdor Software\",\"model\":\"Orbimux\",\"sw_version\":" +
           JsonString(d.version) + "}}";
}

} // namespace qzmqtt

// One session with an MQTT broker on libmosquitto, for qzmqtt.dll.
//
// Threads: Start, Stop, Publish and Status are called on the host's user-interface thread and
// never wait for the network. Name lookup, connecting, the traffic and reconnecting (1 s
// after a loss, doubling up to 30 s) all run on one thread of the session, which owns the
// library's client. Stop does not wait for that thread while it is looking up or connecting
// (a broker that never answers would hold it for minutes): the thread is left to end by
// itself as soon as its call returns, with the session's state shared between the two. Only
// a live connection's goodbye is waited for, at most kGoodbyeMs. Callbacks of the library run
// on the session's thread and touch the state only under the session's lock.
//
// Keeping while offline: a message published with Keep::Queue (fixes) is kept while the link
// is not connected, the newest kQueueBound of them, and sent first on connecting, in order;
// Keep::Newest keeps only the newest message of its topic, sent after the queue; Keep::None
// (raw NMEA) is dropped. Each message is handed to libmosquitto once: with QoS 1 a message it
// sent but whose acknowledgement was lost with the connection is sent again by the library
// after reconnecting (at least once); with QoS 0 such a message is lost (at most once).
//
// On each connect the status topic says "online" (retained), then the plan's announcements
// go out (retained as given), then what was kept. The plan's last will is registered with
// the broker before connecting; Stop publishes "offline" (retained) on the status topic
// before saying goodbye.
#pragma once

#include "mqtt_settings.h"

#include <memory>
#include <string>
#include <vector>

namespace qzmqtt {

inline constexpr size_t kQueueBound = 120;
// Longest wait of Stop for the goodbye of a live connection.
inline constexpr int kGoodbyeMs = 1000;

enum class LinkState { Idle, Connecting, Online, Offline };
enum class Keep { None, Newest, Queue };

struct LinkStatus {
    LinkState state = LinkState::Idle;
    std::wstring message;             // why it is offline (Spanish), or where it is connected
    unsigned long long published = 0; // messages handed to the library
    unsigned long long dropped = 0;   // queued fixes dropped for the bound
};

struct Outgoing {
    std::string topic, payload;
    bool retain = false;
};

struct LinkPlan {
    std::string statusTopic;
    Outgoing will;
    std::vector<Outgoing> announcements;
};

class MqttLink {
public:
    MqttLink();
    ~MqttLink(); // Stop
    MqttLink(const MqttLink &) = delete;
    MqttLink &operator=(const MqttLink &) = delete;

    // Ends any session, then starts one with these settings; with no host the link stays
    // idle. Settings that do not pass CheckSettings, or a CA file TLS cannot use, leave the
    // link offline with the message that says why.
    void Start(const Settings &settings, const LinkPlan &plan);
    // Marks the device offline and says goodbye on a live connection; returns at once
    // otherwise, leaving a lookup or connect under way to end by itself.
    void Stop();

    void Publish(const std::string &topic, const std::string &payload, bool retain, Keep keep);

    LinkStatus Status();

    struct Session; // shared by the link and the session's thread

private:
    std::shared_ptr<Session> session_;
};

} // namespace qzmqtt

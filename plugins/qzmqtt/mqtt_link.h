// One session with an MQTT broker on libmosquitto, for qzmqtt.dll.
//
// Threads: Start, Stop, Publish and Status are called on the host's user-interface thread and
// never wait for the network: the first connection is made by a thread of the link (name
// lookup and connect may take long), then libmosquitto's own network thread
// (mosquitto_loop_start) carries the traffic and reconnects with back-off (1 s doubling up to
// 30 s). Callbacks of the library run on those threads and only touch the state under the
// link's lock.
//
// Queue: while the link is not connected, Publish keeps the newest kQueueBound messages of
// the queued kind (fixes) and drops older ones; on connecting they are sent first, in their
// order. Messages that are not queued (raw NMEA) are dropped while offline. Each message is
// handed to libmosquitto once: with QoS 1 a message it sent but whose acknowledgement was
// lost with the connection is sent again by the library after reconnecting (at least once);
// with QoS 0 such a message is lost (at most once).
//
// Last will: "<prefix>/status" is "online" (retained) while connected; the broker sets it to
// "offline" (retained) when the connection dies without a goodbye, and Stop sets it so too.
#pragma once

#include "mqtt_settings.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

struct mosquitto;

namespace qzmqtt {

inline constexpr size_t kQueueBound = 120;

enum class LinkState { Idle, Connecting, Online, Offline };

struct LinkStatus {
    LinkState state = LinkState::Idle;
    std::wstring message;             // why it is offline (Spanish), or where it is connected
    unsigned long long published = 0; // messages handed to the library
    unsigned long long dropped = 0;   // queued fixes dropped for the bound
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
    void Start(const Settings &settings);
    // Marks the device offline, disconnects and waits for the link's threads.
    void Stop();

    // Publishes payload to "<prefix>/<subtopic>" retained or not; queued (within the bound)
    // while offline when queued is set, dropped otherwise.
    void Publish(const std::string &subtopic, const std::string &payload, bool retain, bool queued);

    LinkStatus Status();
    const std::string &Prefix() const { return prefix_; }

private:
    struct Message {
        std::string topic, payload;
        bool retain;
    };
    static void OnConnect(mosquitto *, void *self, int rc);
    static void OnDisconnect(mosquitto *, void *self, int rc);
    static void OnLog(mosquitto *, void *self, int level, const char *text);
    void Connector();
    bool SendLocked(const Message &message); // under lock_
    void SetOffline(std::wstring message);   // under lock_

    std::mutex lock_;
    std::condition_variable wake_;
    mosquitto *mosq_ = nullptr;
    std::thread connector_;
    bool stopping_ = false;
    bool loopStarted_ = false;
    Settings settings_;
    std::string prefix_;
    std::string lastLogError_;
    std::deque<Message> queue_;
    LinkStatus status_;
};

} // namespace qzmqtt

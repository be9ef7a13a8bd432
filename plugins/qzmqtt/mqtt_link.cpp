/*
 * Carries messages to an MQTT broker through one mosquitto handle that Start builds and Stop
 * destroys. Start leaves the handle to Connector, which repeats the first connect until it
 * succeeds and then starts the library's loop; from there OnConnect, OnDisconnect and OnLog move
 * the state. Publish and OnConnect both drain queue_ through SendLocked, so waiting messages leave
 * in order. lock_ is not recursive: SendLocked and SetOffline expect it held, while the blocking
 * connect and the thread joins run without it. Start calls Stop first, so settings_ and prefix_ do
 * not change under a running thread.
 */
#include "mqtt_link.h"

#include <mosquitto.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace qzmqtt {

namespace {

constexpr int kFirstRetrySeconds = 1;
constexpr int kLastRetrySeconds = 30;
constexpr char kOnline[] = "online";
constexpr char kOffline[] = "offline";

// Shared by every MqttLink in the process, since mosquitto_lib_init sets up global state of the
// library.
std::once_flag libraryStarted;

} // namespace

MqttLink::MqttLink() {
    std::call_once(libraryStarted, [] { mosquitto_lib_init(); });
}

// Destroying a std::thread that is still joinable terminates the process, so connector_ has to be
// joined before the members go.
MqttLink::~MqttLink() { Stop(); }

void MqttLink::Start(const Settings &settings) {
    Stop();
    // Held to the end of Start: the new thread can connect, but it cannot report a result until
    // the Connecting state below has been written.
    std::lock_guard<std::mutex> hold(lock_);
    settings_ = settings;
    prefix_ = Utf8(settings.prefix);
    status_ = LinkStatus{};
    queue_.clear();
    stopping_ = false;
    lastLogError_.clear();
    if (settings.host.empty())
        return;
    std::wstring problem = CheckSettings(settings);
    if (!problem.empty()) { // stored values that no longer pass (a CA file gone)
        SetOffline(problem);
        return;
    }

    // The handle carries this as its context, which is how the static callbacks find their link.
    // The true asks for a clean session, so the broker keeps nothing for this client id between
    // connections.
    mosq_ = mosquitto_new(Utf8(settings.clientId).c_str(), true, this);
    if (!mosq_) {
        SetOffline(L"No se puede crear el cliente MQTT.");
        return;
    }
    mosquitto_connect_callback_set(mosq_, OnConnect);
    mosquitto_disconnect_callback_set(mosq_, OnDisconnect);
    mosquitto_log_callback_set(mosq_, OnLog);
    mosquitto_reconnect_delay_set(mosq_, kFirstRetrySeconds, kLastRetrySeconds, true);
    // An empty password is passed as null, which sends the user name with no password at all.
    if (!settings.user.empty())
        mosquitto_username_pw_set(mosq_, Utf8(settings.user).c_str(),
                                  settings.password.empty() ? nullptr
                                                            : Utf8(settings.password).c_str());
    std::string statusTopic = prefix_ + "/status";
    // The will travels inside the connect request, so it must be set before Connector runs. It is
    // retained, so a client that subscribes later still learns the state.
    mosquitto_will_set(mosq_, statusTopic.c_str(), static_cast<int>(strlen(kOffline)), kOffline, 1,
                       true);
    if (settings.tls) {
        // The broker's certificate is checked against these CAs, its name against the host.
        std::string ca = HostPath(settings.caFile);
        if (ca.empty() || mosquitto_tls_set(mosq_, ca.c_str(), nullptr, nullptr, nullptr,
                                            nullptr) != MOSQ_ERR_SUCCESS) {
            // The handle stays allocated with no thread behind it; the next Stop destroys it.
            SetOffline(L"No se encuentra el certificado CA \"" + settings.caFile + L"\".");
            return;
        }
    }
    status_.state = LinkState::Connecting;
    status_.message = L"Conectando con " + settings.host + L":" + std::to_wstring(settings.port);
    connector_ = std::thread([this] { Connector(); });
}

// The first connection, off the user-interface thread: after it libmosquitto's thread takes
// over, reconnecting by itself.
void MqttLink::Connector() {
    std::string host = Utf8(settings_.host);
    int delay = kFirstRetrySeconds;
    for (;;) {
        // Called without lock_, because a failing TLS handshake reports through OnLog on this same
        // thread and OnLog takes the lock.
        int rc = mosquitto_connect(mosq_, host.c_str(), settings_.port, settings_.keepAlive);
        // Saved at once: locking and building the messages below may change errno.
        int error = errno;
        std::unique_lock<std::mutex> hold(lock_);
        // Stop may have been called while the connect was blocked; even a successful connection is
        // then left for Stop to destroy, without starting the loop.
        if (stopping_)
            return;
        if (rc == MOSQ_ERR_SUCCESS) {
            if (mosquitto_loop_start(mosq_) == MOSQ_ERR_SUCCESS) {
                loopStarted_ = true;
                return;
            }
            SetOffline(L"No se puede arrancar el hilo de red de MQTT.");
            return;
        }
        std::wstring where = settings_.host + L":" + std::to_wstring(settings_.port);
        if (rc == MOSQ_ERR_EAI)
            SetOffline(L"No se encuentra el servidor \"" + settings_.host + L"\".");
        else if (rc == MOSQ_ERR_ERRNO && error == ECONNREFUSED)
            SetOffline(L"El servidor " + where + L" rechaza la conexión.");
        else if (rc == MOSQ_ERR_ERRNO)
            SetOffline(L"No se puede conectar con " + where + L" (" + Wide(strerror(error)) +
                       L").");
        else if (rc == MOSQ_ERR_TLS &&
                 lastLogError_.find("certificate verify failed") != std::string::npos)
            SetOffline(L"El certificado del servidor no es válido para el CA indicado.");
        else if (rc == MOSQ_ERR_TLS && lastLogError_.find("CA certificates") != std::string::npos)
            SetOffline(L"No se puede leer el certificado CA \"" + settings_.caFile + L"\".");
        else if (rc == MOSQ_ERR_TLS)
            SetOffline(L"Falla la conexión TLS con " + where + L".");
        else
            SetOffline(L"No se puede conectar con " + where + L" (" + Wide(mosquitto_strerror(rc)) +
                       L").");
        // The wait releases lock_, so Status and Publish go on working between attempts, and Stop
        // ends it early through wake_. The predicate also covers a stop requested before the wait
        // began.
        wake_.wait_for(hold, std::chrono::seconds(delay), [this] { return stopping_; });
        if (stopping_)
            return;
        // The pauses run 1, 2, 4, 8, 16 and then 30 seconds, since doubling 16 gives 32, above the
        // limit.
        delay = delay * 2 > kLastRetrySeconds ? kLastRetrySeconds : delay * 2;
    }
}

// Safe to repeat: with no thread and no handle it only sets stopping_, which Start clears again.
void MqttLink::Stop() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    // Joined before mosq_ and loopStarted_ are read, because Connector uses the one and sets the
    // other.
    if (connector_.joinable())
        connector_.join();
    if (!mosq_)
        return;
    if (loopStarted_) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (status_.state == LinkState::Online) {
                std::string topic = prefix_ + "/status";
                // A proper disconnect makes the broker discard the will, so "offline" has to be
                // published here, with the will's topic, QoS and retain flag.
                mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(strlen(kOffline)),
                                  kOffline, 1, true);
            }
        }
        mosquitto_disconnect(mosq_);
        // lock_ must be free here: this waits for the network thread, which may be in OnDisconnect
        // waiting for that lock. Without force, the call returns only because mosquitto_disconnect
        // came first.
        mosquitto_loop_stop(mosq_, false);
        loopStarted_ = false;
    }
    mosquitto_destroy(mosq_);
    mosq_ = nullptr;
    std::lock_guard<std::mutex> hold(lock_);
    // Set after the network thread has ended, so no late callback can overwrite it.
    status_.state = LinkState::Idle;
    status_.message.clear();
    queue_.clear();
}

// Runs after every broker reply to a connect, reconnections included, so "online" is published
// again each time and replaces a retained "offline" left by the will.
void MqttLink::OnConnect(mosquitto *, void *context, int rc) {
    auto *self = static_cast<MqttLink *>(context);
    std::lock_guard<std::mutex> hold(self->lock_);
    if (rc != 0) {
        if (rc == 4 || rc == 5)
            self->SetOffline(L"El servidor rechaza el usuario o la contraseña.");
        else
            self->SetOffline(L"El servidor rechaza la conexión: " +
                             Wide(mosquitto_connack_string(rc)));
        return;
    }
    self->status_.state = LinkState::Online;
    self->status_.message =
        L"Conectado a " + self->settings_.host + L":" + std::to_wstring(self->settings_.port);
    self->SendLocked({self->prefix_ + "/status", kOnline, true});
    // What was kept while offline goes first, oldest first.
    while (!self->queue_.empty() && self->SendLocked(self->queue_.front()))
        self->queue_.pop_front();
}

void MqttLink::OnDisconnect(mosquitto *, void *context, int rc) {
    auto *self = static_cast<MqttLink *>(context);
    std::lock_guard<std::mutex> hold(self->lock_);
    // A refusal keeps its own message; a lost connection says so.
    if (rc != 0 && self->status_.state != LinkState::Offline)
        self->SetOffline(L"Se ha perdido la conexión con el servidor; se reintentará.");
}

// The level is tested before locking for a reason: mosquitto_publish writes debug lines through
// this callback while its caller holds lock_, and locking for those would deadlock. Error text is
// kept, up to its last 4096 bytes, because MOSQ_ERR_TLS alone does not tell Connector which part
// of the handshake failed.
void MqttLink::OnLog(mosquitto *, void *context, int level, const char *text) {
    if (!(level & MOSQ_LOG_ERR) || !text)
        return;
    auto *self = static_cast<MqttLink *>(context);
    std::lock_guard<std::mutex> hold(self->lock_);
    self->lastLogError_ += text;
    self->lastLogError_ += '\n';
    if (self->lastLogError_.size() > 4096)
        self->lastLogError_.erase(0, self->lastLogError_.size() - 4096);
    // A handshake that fails on the library's thread reaches no other callback.
    if (self->status_.state == LinkState::Online)
        return;
    if (strstr(text, "certificate verify failed"))
        self->SetOffline(L"El certificado del servidor no es válido para el CA indicado.");
    else if (strstr(text, "CA certificates"))
        self->SetOffline(L"No se puede leer el certificado CA \"" + self->settings_.caFile +
                         L"\".");
}

void MqttLink::SetOffline(std::wstring message) {
    status_.state = LinkState::Offline;
    status_.message = std::move(message);
}

// False means only that there is no connection, and tells the caller to keep the message.
bool MqttLink::SendLocked(const Message &message) {
    int rc = mosquitto_publish(mosq_, nullptr, message.topic.c_str(),
                               static_cast<int>(message.payload.size()), message.payload.data(),
                               settings_.qos, message.retain);
    if (rc == MOSQ_ERR_NO_CONN)
        return false;
    if (rc == MOSQ_ERR_SUCCESS)
        status_.published++;
    return true; // sent, or a message the library refuses for good (never retried)
}

void MqttLink::Publish(const std::string &subtopic, const std::string &payload, bool retain,
                       bool queued) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!mosq_ || stopping_)
        return;
    Message message{prefix_ + "/" + subtopic, payload, retain};
    if (status_.state == LinkState::Online) {
        // Older messages go first. If one cannot be sent the queue stays non-empty, so the new
        // message is not sent ahead of it and falls through to the queueing below.
        while (!queue_.empty() && SendLocked(queue_.front()))
            queue_.pop_front();
        if (queue_.empty() && SendLocked(message))
            return;
    }
    if (!queued)
        return;
    queue_.push_back(std::move(message));
    // One message is added per call, so removing one is enough: the 121st pushes out the oldest
    // and 120 remain.
    if (queue_.size() > kQueueBound) {
        queue_.pop_front();
        status_.dropped++;
    }
}

LinkStatus MqttLink::Status() {
    std::lock_guard<std::mutex> hold(lock_);
    return status_;
}

} // namespace qzmqtt

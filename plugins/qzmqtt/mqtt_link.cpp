#include "mqtt_link.h"

#include <mosquitto.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

namespace qzmqtt {

namespace {

constexpr int kFirstRetrySeconds = 1;
constexpr int kLastRetrySeconds = 30;
// How long one turn of the library's loop may sleep in select; a publish, a disconnect or
// the end of the session wakes it at once (the library's own wake-up pipe).
constexpr int kLoopMs = 1000;
constexpr char kOnline[] = "online";
constexpr char kOffline[] = "offline";

// Shared by every MqttLink in the process, since mosquitto_lib_init sets up global state of the
// library.
std::once_flag libraryStarted;

} // namespace

struct MqttLink::Session {
    std::mutex lock;
    std::condition_variable wake;
    mosquitto *mosq = nullptr;
    Settings settings;
    LinkPlan plan;
    bool stopping = false;
    bool finished = false; // the thread has destroyed the client
    std::string lastLogError;
    std::deque<Outgoing> queue;
    std::vector<Outgoing> newest;
    LinkStatus status;

    void SetOffline(std::wstring message) { // under lock
        status.state = LinkState::Offline;
        status.message = std::move(message);
    }
    bool SendLocked(const Outgoing &message);
    void FlushLocked();
    std::wstring ConnectProblem(int rc, int error);

    static void Run(std::shared_ptr<Session> self);
    static void OnConnect(mosquitto *, void *self, int rc);
    static void OnDisconnect(mosquitto *, void *self, int rc);
    static void OnLog(mosquitto *, void *self, int level, const char *text);
};

MqttLink::MqttLink() {
    std::call_once(libraryStarted, [] { mosquitto_lib_init(); });
}

// Destroying a std::thread that is still joinable terminates the process, so connector_ has to be
// joined before the members go.
MqttLink::~MqttLink() { Stop(); }

void MqttLink::Start(const Settings &settings, const LinkPlan &plan) {
    Stop();
    auto s = std::make_shared<Session>();
    session_ = s;
    s->settings = settings;
    s->plan = plan;
    if (settings.host.empty())
        return;
    std::lock_guard<std::mutex> hold(s->lock);
    std::wstring problem = CheckSettings(settings);
    if (!problem.empty()) { // stored values that no longer pass (a CA file gone)
        s->SetOffline(problem);
        return;
    }
    s->mosq = mosquitto_new(Utf8(settings.clientId).c_str(), true, s.get());
    if (!s->mosq) {
        s->SetOffline(L"No se puede crear el cliente MQTT.");
        return;
    }
    mosquitto_threaded_set(s->mosq, true);
    mosquitto_connect_callback_set(s->mosq, Session::OnConnect);
    mosquitto_disconnect_callback_set(s->mosq, Session::OnDisconnect);
    mosquitto_log_callback_set(s->mosq, Session::OnLog);
    if (!settings.user.empty())
        mosquitto_username_pw_set(s->mosq, Utf8(settings.user).c_str(),
                                  settings.password.empty() ? nullptr
                                                            : Utf8(settings.password).c_str());
    const Outgoing &will = plan.will;
    mosquitto_will_set(s->mosq, will.topic.c_str(), static_cast<int>(will.payload.size()),
                       will.payload.data(), 1, will.retain);
    if (settings.tls) {
        // The broker's certificate is checked against these CAs, its name against the host.
        std::string ca = HostPath(settings.caFile);
        if (ca.empty() || mosquitto_tls_set(s->mosq, ca.c_str(), nullptr, nullptr, nullptr,
                                            nullptr) != MOSQ_ERR_SUCCESS) {
            mosquitto_destroy(s->mosq);
            s->mosq = nullptr;
            s->SetOffline(L"No se encuentra el certificado CA \"" + settings.caFile + L"\".");
            return;
        }
    }
    s->status.state = LinkState::Connecting;
    s->status.message = L"Conectando con " + settings.host + L":" + std::to_wstring(settings.port);
    // The thread keeps the session alive for as long as it runs; nothing ever joins it.
    std::thread(Session::Run, s).detach();
}

void MqttLink::Stop() {
    std::shared_ptr<Session> s = std::move(session_);
    session_.reset();
    if (!s)
        return;
    std::unique_lock<std::mutex> hold(s->lock);
    s->stopping = true;
    s->wake.notify_all();
    if (!s->mosq || s->status.state != LinkState::Online)
        return; // nothing to say, or a lookup or connect under way: not waited for
    // Queued in the library and written by the session's thread, which the queueing wakes.
    mosquitto_publish(s->mosq, nullptr, s->plan.statusTopic.c_str(),
                      static_cast<int>(strlen(kOffline)), kOffline, 1, true);
    mosquitto_disconnect(s->mosq);
    s->wake.wait_for(hold, std::chrono::milliseconds(kGoodbyeMs), [&] { return s->finished; });
}

// The session's thread: connects (name lookup included), carries the traffic, reconnects
// with back-off, and at the end writes what Stop queued and destroys the client.
void MqttLink::Session::Run(std::shared_ptr<Session> self) {
    Session &s = *self;
    const std::string host = Utf8(s.settings.host);
    int delay = kFirstRetrySeconds;
    for (;;) {
        int rc = mosquitto_connect(s.mosq, host.c_str(), s.settings.port, s.settings.keepAlive);
        int error = errno;
        {
            std::lock_guard<std::mutex> hold(s.lock);
            if (s.stopping)
                break;
            if (rc != MOSQ_ERR_SUCCESS)
                s.SetOffline(s.ConnectProblem(rc, error));
        }
        if (rc == MOSQ_ERR_SUCCESS) {
            // Until the connection ends or the session does; the connect callback marks it
            // online when the broker accepts.
            bool wasOnline = false;
            for (;;) {
                rc = mosquitto_loop(s.mosq, kLoopMs, 1);
                std::lock_guard<std::mutex> hold(s.lock);
                if (s.status.state == LinkState::Online)
                    wasOnline = true;
                if (s.stopping || rc != MOSQ_ERR_SUCCESS)
                    break;
            }
            std::lock_guard<std::mutex> hold(s.lock);
            if (s.stopping) {
                // Stop queued "offline" and the goodbye: let the library write them.
                auto until =
                    std::chrono::steady_clock::now() + std::chrono::milliseconds(kGoodbyeMs);
                while (mosquitto_want_write(s.mosq) && std::chrono::steady_clock::now() < until) {
                    s.lock.unlock();
                    int loop = mosquitto_loop(s.mosq, 50, 1);
                    s.lock.lock();
                    if (loop != MOSQ_ERR_SUCCESS)
                        break;
                }
                break;
            }
            if (s.status.state != LinkState::Offline)
                s.SetOffline(L"Se ha perdido la conexión con el servidor; se reintentará.");
            mosquitto_disconnect(s.mosq); // closes the socket of a refused or lost connection
            if (wasOnline)
                delay = kFirstRetrySeconds;
        }
        std::unique_lock<std::mutex> hold(s.lock);
        s.wake.wait_for(hold, std::chrono::seconds(delay), [&] { return s.stopping; });
        if (s.stopping)
            break;
        delay = delay * 2 > kLastRetrySeconds ? kLastRetrySeconds : delay * 2;
    }
    mosquitto_destroy(s.mosq);
    std::lock_guard<std::mutex> hold(s.lock);
    s.mosq = nullptr;
    s.status.state = LinkState::Idle;
    s.finished = true;
    s.wake.notify_all();
}

std::wstring MqttLink::Session::ConnectProblem(int rc, int error) {
    std::wstring where = settings.host + L":" + std::to_wstring(settings.port);
    if (rc == MOSQ_ERR_EAI)
        return L"No se encuentra el servidor \"" + settings.host + L"\".";
    if (rc == MOSQ_ERR_ERRNO && error == ECONNREFUSED)
        return L"El servidor " + where + L" rechaza la conexión.";
    if (rc == MOSQ_ERR_ERRNO)
        return L"No se puede conectar con " + where + L" (" + Wide(strerror(error)) + L").";
    if (rc == MOSQ_ERR_TLS && lastLogError.find("certificate verify failed") != std::string::npos)
        return L"El certificado del servidor no es válido para el CA indicado.";
    if (rc == MOSQ_ERR_TLS && lastLogError.find("CA certificates") != std::string::npos)
        return L"No se puede leer el certificado CA \"" + settings.caFile + L"\".";
    if (rc == MOSQ_ERR_TLS)
        return L"Falla la conexión TLS con " + where + L".";
    return L"No se puede conectar con " + where + L" (" + Wide(mosquitto_strerror(rc)) + L").";
}

void MqttLink::Session::OnConnect(mosquitto *, void *context, int rc) {
    auto *self = static_cast<Session *>(context);
    std::lock_guard<std::mutex> hold(self->lock);
    if (rc != 0) {
        if (rc == 4 || rc == 5)
            self->SetOffline(L"El servidor rechaza el usuario o la contraseña.");
        else
            self->SetOffline(L"El servidor rechaza la conexión: " +
                             Wide(mosquitto_connack_string(rc)));
        return;
    }
    if (self->stopping)
        return;
    self->status.state = LinkState::Online;
    self->status.message =
        L"Conectado a " + self->settings.host + L":" + std::to_wstring(self->settings.port);
    self->SendLocked({self->plan.statusTopic, kOnline, true});
    for (const Outgoing &announcement : self->plan.announcements)
        self->SendLocked(announcement);
    self->FlushLocked();
}

void MqttLink::Session::OnDisconnect(mosquitto *, void *context, int rc) {
    auto *self = static_cast<Session *>(context);
    std::lock_guard<std::mutex> hold(self->lock);
    // A refusal keeps its own message; a lost connection says so.
    if (rc != 0 && !self->stopping && self->status.state != LinkState::Offline)
        self->SetOffline(L"Se ha perdido la conexión con el servidor; se reintentará.");
}

void MqttLink::Session::OnLog(mosquitto *, void *context, int level, const char *text) {
    if (!(level & MOSQ_LOG_ERR) || !text)
        return;
    auto *self = static_cast<Session *>(context);
    std::lock_guard<std::mutex> hold(self->lock);
    self->lastLogError += text;
    self->lastLogError += '\n';
    if (self->lastLogError.size() > 4096)
        self->lastLogError.erase(0, self->lastLogError.size() - 4096);
    // A handshake that fails within the loop reaches no other callback.
    if (self->status.state == LinkState::Online)
        return;
    if (strstr(text, "certificate verify failed"))
        self->SetOffline(L"El certificado del servidor no es válido para el CA indicado.");
    else if (strstr(text, "CA certificates"))
        self->SetOffline(L"No se puede leer el certificado CA \"" + self->settings.caFile + L"\".");
}

bool MqttLink::Session::SendLocked(const Outgoing &message) {
    int rc = mosquitto_publish(mosq, nullptr, message.topic.c_str(),
                               static_cast<int>(message.payload.size()), message.payload.data(),
                               settings.qos, message.retain);
    if (rc == MOSQ_ERR_NO_CONN)
        return false;
    if (rc == MOSQ_ERR_SUCCESS)
        status.published++;
    return true; // sent, or a message the library refuses for good (never retried)
}

// What was kept while offline: the queue first, oldest first, then the newest of each topic.
void MqttLink::Session::FlushLocked() {
    while (!queue.empty() && SendLocked(queue.front()))
        queue.pop_front();
    if (!queue.empty())
        return;
    while (!newest.empty() && SendLocked(newest.front()))
        newest.erase(newest.begin());
}

void MqttLink::Publish(const std::string &topic, const std::string &payload, bool retain,
                       Keep keep) {
    std::shared_ptr<Session> s = session_;
    if (!s)
        return;
    std::lock_guard<std::mutex> hold(s->lock);
    if (!s->mosq || s->stopping)
        return;
    Outgoing message{topic, payload, retain};
    if (s->status.state == LinkState::Online) {
        s->FlushLocked();
        if (s->queue.empty() && s->newest.empty() && s->SendLocked(message))
            return;
    }
    switch (keep) {
    case Keep::None:
        return;
    case Keep::Newest:
        for (Outgoing &kept : s->newest)
            if (kept.topic == topic) {
                kept = std::move(message);
                return;
            }
        s->newest.push_back(std::move(message));
        return;
    case Keep::Queue:
        s->queue.push_back(std::move(message));
        if (s->queue.size() > kQueueBound) {
            s->queue.pop_front();
            s->status.dropped++;
        }
        return;
    }
}

LinkStatus MqttLink::Status() {
    std::shared_ptr<Session> s = session_;
    if (!s)
        return {};
    std::lock_guard<std::mutex> hold(s->lock);
    return s->status;
}

} // namespace qzmqtt

// qzmqtt.dll loaded by the host and fed by the engine in process, against a broker of the
// test's own (the system's mosquitto on a free loopback port): what reaches a subscriber for
// each fix (each field as the cycle gave it, none it did not), the retained last fix, the
// hub's discovery message against its documented schema, the common tracker form and its
// last will, logins, an outage of the broker, a broker that never answers, and settings that
// cannot work, entered through the plug-in's dialog.
#include "mqtt_support.h"
#include "plugin_harness.h"

#include "engine/mux_engine.h"
#include "engine/settings.h"
#include "fixtures/full_listener.h"
#include "fixtures/memory_source.h"
#include "fixtures/nmea_sentence.h"
#include "fixtures/mqtt/broker.h"
#include "fixtures/mqtt/subscriber.h"
#include "fixtures/recording_output.h"
#include "fixtures/run_program.h"
#include "fixtures/wait_until.h"
#include "plugins/host/plugin_list.h"

#include <platform/profile.h>
#include <platform/ui/app.h>
#include <platform/ui/automation.h>
#include <platform/ui/controls.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>

namespace {

using fixtures::MqttMessage;
using mqtttest::Number;

// The dialog's controls (mqtt_dialog.h).
enum : int {
    kHost = 2161,
    kPort = 2162,
    kTls = 2164,
    kCaFile = 2165,
    kUser = 2166,
    kPassword = 2167,
    kPrefix = 2169,
    kState = 2172,
    kOwnTracks = 2173,
    kOwnTracksUser = 2174,
    kOwnTracksDevice = 2175,
    kDiscovery = 2176,
    kDiscoveryPrefix = 2177,
};
constexpr UINT kDialog = 2160;
constexpr uint32_t kItem = PLUGIN_FIRST_COMMAND; // the plug-in's one menu item

std::wstring ControlText(HWND dialog, int id) {
    WCHAR text[1024] = L"";
    GetDlgItemTextW(dialog, id, text, 1024);
    return text;
}

// Runs the plug-in's dialog: each action acts on the dialog when it faces the user (first on
// opening, then each time a message box on top of it has closed); a face with no action left
// cancels. Message boxes are answered OK; their texts are returned.
std::vector<std::wstring> RunDialog(std::vector<std::function<void(HWND)>> actions) {
    struct Run {
        std::vector<std::function<void(HWND)>> actions;
        size_t next = 0;
        std::vector<std::wstring> messages;
    } run{std::move(actions)};
    AutomationSetCallback(
        [](const AutomationEvent *event, void *context) {
            auto *run = static_cast<Run *>(context);
            if (event->kind == AUTOMATION_MESSAGEBOX) {
                run->messages.push_back(event->text);
                AutomationClick(event->window, IDOK);
            } else if (event->kind == AUTOMATION_DIALOG && event->templateId == kDialog &&
                       run->next < run->actions.size()) {
                run->actions[run->next++](event->window);
            } else {
                AutomationCancel(event->window);
            }
        },
        &run);
    DispatchPluginCommand(nullptr, kItem);
    AutomationSetCallback(nullptr, nullptr);
    return run.messages;
}

// The state line of the dialog, as it shows on opening.
std::wstring DialogState() {
    std::wstring state;
    RunDialog({[&](HWND dialog) {
        state = ControlText(dialog, kState);
        AutomationCancel(dialog);
    }});
    return state;
}

bool WaitForState(const std::wstring &part, int timeoutMs = 30000) {
    return fixtures::WaitUntil([&] { return DialogState().find(part) != std::wstring::npos; },
                               timeoutMs);
}

std::function<void(HWND)> SetText(int id, const std::wstring &text) {
    return [=](HWND dialog) { AutomationSetText(dialog, id, text.c_str()); };
}

std::function<void(HWND)> Steps(std::vector<std::function<void(HWND)>> steps) {
    return [=](HWND dialog) {
        for (const auto &step : steps)
            step(dialog);
        AutomationClick(dialog, IDOK);
    };
}

// The names of a flat JSON object's fields, in their order.
std::vector<std::string> Keys(const std::string &json) {
    std::vector<std::string> keys;
    for (size_t at = json.find('"'); at != std::string::npos; at = json.find('"', at)) {
        size_t end = json.find('"', at + 1);
        if (end == std::string::npos)
            break;
        if (json.compare(end + 1, 1, ":") == 0)
            keys.push_back(json.substr(at + 1, end - at - 1));
        at = end + 1;
    }
    return keys;
}

// The host's name as the plug-in names its device.
std::string HostName() {
    char name[256] = "";
    gethostname(name, sizeof name - 1);
    std::string text = name;
    for (char &c : text)
        if (c == '+' || c == '#' || c == '/')
            c = '_';
    return text;
}

// The config's fields (name=value lines) when it passes the hub's documented schema, with
// the attribute messages; the checker's complaint otherwise.
std::map<std::string, std::string> CheckedDiscovery(const std::string &config,
                                                    const std::vector<std::string> &attributes,
                                                    std::string *complaint) {
    std::vector<std::string> args = {HA_TRACKER_CHECK, config};
    args.insert(args.end(), attributes.begin(), attributes.end());
    fixtures::ProgramResult r = fixtures::RunProgram(PYTHON3, args);
    std::map<std::string, std::string> fields;
    *complaint = r.status == 0 ? "" : r.err + r.out;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        if (size_t eq = line.find('='); eq != std::string::npos)
            fields[line.substr(0, eq)] = line.substr(eq + 1);
    return fields;
}

// The descriptors of this process that are TCP connections to 127.0.0.1:port.
std::vector<int> SocketsTo(uint16_t port) {
    std::vector<int> found;
    DIR *fds = opendir("/proc/self/fd");
    if (!fds)
        return found;
    while (dirent *entry = readdir(fds)) {
        int fd = std::atoi(entry->d_name);
        struct stat info {};
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        if (entry->d_name[0] != '.' && fd != dirfd(fds) && fstat(fd, &info) == 0 &&
            S_ISSOCK(info.st_mode) &&
            getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &length) == 0 &&
            peer.sin_family == AF_INET && ntohs(peer.sin_port) == port)
            found.push_back(fd);
    }
    closedir(fds);
    return found;
}

long long MsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

size_t CountOn(const std::vector<MqttMessage> &messages, const std::string &topic) {
    size_t count = 0;
    for (const MqttMessage &m : messages)
        count += m.topic == topic;
    return count;
}

class MqttPlugin : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(platform::ui::EnsureApplication());
        settings::NameCompanyKey();
        brokerFolder = folder.root.Host("broker");
        std::filesystem::create_directories(brokerFolder);
        engine.output = new fixtures::RecordingOutput(7);
    }

    void StartBroker(const fixtures::BrokerOptions &options = {}) {
        broker = std::make_unique<fixtures::Broker>(brokerFolder, options);
        ASSERT_TRUE(broker->Running()) << broker->Log();
    }
    void LoadPlugin() {
        folder.Add(ORBIMUX_EXAMPLES_DIR "/qzmqtt.dll");
        ASSERT_EQ(LoadPlugins(menu.bar, PLUGIN_FIRST_COMMAND), 1);
    }
    // One poll per cycle; the record of each closed cycle with a fix is kept in fixes.
    void Feed(const std::vector<std::vector<std::string>> &cycles) {
        std::vector<std::string> script;
        for (const auto &cycle : cycles) {
            script.insert(script.end(), cycle.begin(), cycle.end());
            script.push_back(""); // the next cycle comes with a later poll
        }
        engine.ReplaceSource(new fixtures::MemorySource(script));
        for (size_t i = 0; i < cycles.size(); ++i) {
            ASSERT_TRUE(engine.Poll());
            if (engine.lastFix.fixQuality != 0)
                fixes.push_back(engine.lastFix);
        }
    }
    std::string ItemText() {
        WCHAR text[128] = L"";
        GetMenuStringW(menu.plugins, kItem, text, 128, MF_BYCOMMAND);
        return plugintest::Utf8(text);
    }

    plugintest::ProgramFolder folder;
    plugintest::FrameMenu menu;
    MuxEngine engine;
    std::string brokerFolder;
    std::unique_ptr<fixtures::Broker> broker;
    std::vector<FixRecord> fixes;
};

TEST_F(MqttPlugin, EveryFixIsOneRetainedLocationAndTheCycleNmeaWhenAsked) {
    StartBroker();
    mqtttest::WriteSettings(broker->Port(), L"orbimux/unit", 1, true);
    fixtures::Subscriber watcher(broker->Port(), "orbimux/unit/#");
    ASSERT_TRUE(watcher.WaitSubscribed());
    LoadPlugin();
    ASSERT_TRUE(watcher.WaitFor([](const auto &m) { return CountOn(m, "orbimux/unit/status"); }));
    EXPECT_EQ("online", watcher.On("orbimux/unit/status").back().payload);

    const auto first = mqtttest::Cycle("4807.038,N", "01131.000,E", "123519");
    const auto second = mqtttest::Cycle("3351.125,S", "15112.500,W", "123520");
    const auto noFix = mqtttest::Cycle("3351.125,S", "15112.500,W", "123521", 0);
    const auto third = mqtttest::Cycle("0000.060,N", "00000.060,W", "123522");
    Feed({first, second, noFix, third});
    ASSERT_EQ(3u, fixes.size());
    ASSERT_TRUE(watcher.WaitFor([](const auto &m) { return CountOn(m, "orbimux/unit/fix") >= 3; }));
    EXPECT_EQ("MQTT (conectado)", ItemText());

    std::vector<MqttMessage> published = watcher.On("orbimux/unit/fix");
    ASSERT_EQ(3u, published.size()) << "one message per fix, none for the cycle without one";
    for (size_t i = 0; i < fixes.size(); ++i) {
        const std::string &json = published[i].payload;
        SCOPED_TRACE(json);
        EXPECT_EQ("location", mqtttest::Text(json, "_type"));
        EXPECT_EQ("it", mqtttest::Text(json, "tid"));
        EXPECT_NEAR(fixes[i].latitude, Number(json, "lat"), 0.6e-7);
        EXPECT_NEAR(fixes[i].longitude, Number(json, "lon"), 0.6e-7);
        EXPECT_EQ(mqtttest::RecordSeconds(fixes[i]), Number(json, "tst"));
        EXPECT_EQ(fixes[i].speed, Number(json, "vel"));
        EXPECT_EQ(fixes[i].course, Number(json, "cog"));
        EXPECT_EQ(fixes[i].altitude, Number(json, "alt"));
        EXPECT_EQ(fixes[i].fixQuality, Number(json, "fixq"));
        EXPECT_EQ(fixes[i].satellitesUsed, Number(json, "sats"));
        EXPECT_EQ(1.9, Number(json, "hdop")) << "as the GGA wrote it";
        EXPECT_EQ(10, Number(json, "acc")) << "1.9 x 5 m, rounded";
    }
    EXPECT_EQ(-33.8520833, Number(published[1].payload, "lat"));
    EXPECT_EQ(-0.001, Number(published[2].payload, "lon"));

    // The raw NMEA of each cycle with a fix, as the engine collected it.
    std::vector<MqttMessage> nmea = watcher.On("orbimux/unit/nmea");
    ASSERT_EQ(3u, nmea.size());
    EXPECT_EQ(first[0] + first[1], nmea[0].payload);
    EXPECT_EQ(third[0] + third[1], nmea[2].payload);

    // A subscriber that comes later gets the last fix at once, retained.
    fixtures::Subscriber late(broker->Port(), "orbimux/unit/fix");
    ASSERT_TRUE(late.WaitFor([](const auto &m) { return !m.empty(); }));
    std::vector<MqttMessage> kept = late.Messages();
    ASSERT_EQ(1u, kept.size());
    EXPECT_TRUE(kept[0].retained);
    EXPECT_EQ(published[2].payload, kept[0].payload);

    // The program's end says goodbye: the status becomes "offline".
    UnloadPlugins();
    ASSERT_TRUE(watcher.WaitFor([](const auto &m) {
        return m.back().topic == "orbimux/unit/status" && m.back().payload == "offline";
    }));
}

// Each field of a location message and of the hub's attributes is what the cycle's sentences
// said; a field they left empty is absent, never 0, and a fix without a date is not sent.
TEST_F(MqttPlugin, EachFieldIsTheCyclesOwnAndAnEmptyOneIsLeftOut) {
    StartBroker();
    mqtttest::WriteSettings(broker->Port(), L"orbimux/unit");
    fixtures::Subscriber watcher(broker->Port(), "orbimux/unit/#");
    ASSERT_TRUE(watcher.WaitSubscribed());
    LoadPlugin();
    ASSERT_TRUE(WaitForState(L"Conectado a"));

    struct FieldCase {
        const char *what;
        std::string ggaTail, rmcTail;       // after time and position
        std::map<std::string, double> rest; // every field after tst, with its value
        bool published = true;
    };
    const std::string full = "022.4,084.4,230394,003.1,W";
    const FieldCase cases[] = {
        {"every field",
         "1,08,0.9,545.4,M,46.9,M,,",
         full,
         {{"acc", 5},
          {"vel", 41},
          {"cog", 84},
          {"alt", 545},
          {"fixq", 1},
          {"sats", 8},
          {"hdop", 0.9}}},
        {"empty altitude, speed and course",
         "1,08,1.2,,M,,M,,",
         ",,230394,,",
         {{"acc", 6}, {"fixq", 1}, {"sats", 8}, {"hdop", 1.2}}},
        {"standing still at sea level: zeros that were sent",
         "2,05,2.5,0.0,M,,M,,",
         "000.0,,230394,,",
         {{"acc", 13}, {"vel", 0}, {"alt", 0}, {"fixq", 2}, {"sats", 5}, {"hdop", 2.5}}},
        {"no HDOP nor satellite count, altitude in feet",
         "1,,,1788.4,F,,,,",
         full,
         {{"vel", 41}, {"cog", 84}, {"fixq", 1}}},
        {"an RMC without a date", "1,08,0.9,545.4,M,46.9,M,,", "022.4,084.4,,003.1,W", {}, false},
        {"an RMC dated 000000",
         "1,08,0.9,545.4,M,46.9,M,,",
         "022.4,084.4,000000,003.1,W",
         {},
         false},
    };
    std::vector<std::vector<std::string>> cycles;
    int n = 0;
    for (const FieldCase &c : cases) {
        char time[8], position[64];
        snprintf(time, sizeof time, "1015%02d", n);
        snprintf(position, sizeof position, "4807.%03d,N,01131.000,E", 100 + n++);
        cycles.push_back(
            {fixtures::Sentence("GPGGA," + std::string(time) + "," + position + "," + c.ggaTail),
             fixtures::Sentence("GPRMC," + std::string(time) + ",A," + position + "," +
                                c.rmcTail)});
    }
    Feed(cycles);
    ASSERT_EQ(std::size(cases), fixes.size());
    const size_t expected = 4;
    ASSERT_TRUE(watcher.WaitFor([&](const auto &m) {
        return CountOn(m, "orbimux/unit/fix") >= expected &&
               CountOn(m, "orbimux/unit/attributes") >= expected;
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // nothing more comes
    std::vector<MqttMessage> published = watcher.On("orbimux/unit/fix");
    std::vector<MqttMessage> attributes = watcher.On("orbimux/unit/attributes");
    ASSERT_EQ(expected, published.size()) << "no message for a fix without a date";
    ASSERT_EQ(expected, attributes.size());
    size_t k = 0;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const FieldCase &c = cases[i];
        if (!c.published)
            continue;
        const std::string &json = published[k].payload;
        const std::string &hub = attributes[k++].payload;
        SCOPED_TRACE(std::string(c.what) + "\n" + json + "\n" + hub);
        std::vector<std::string> keys = {"_type", "tid", "lat", "lon", "tst"};
        for (const auto &[name, value] : c.rest) {
            EXPECT_EQ(value, Number(json, name)) << name;
        }
        std::set<std::string> wanted(keys.begin(), keys.end()), hubWanted{"latitude", "longitude"};
        for (const auto &field : c.rest)
            wanted.insert(field.first);
        std::vector<std::string> got = Keys(json);
        EXPECT_EQ(wanted, std::set<std::string>(got.begin(), got.end()));
        EXPECT_EQ(got.size(), wanted.size()) << "each field once";
        EXPECT_EQ(mqtttest::RecordSeconds(fixes[i]), Number(json, "tst"));
        EXPECT_GT(Number(json, "tst"), 0);
        EXPECT_NEAR(fixes[i].latitude, Number(json, "lat"), 0.6e-7);
        // The hub's attributes: the same position, accuracy, altitude, speed and course.
        const std::pair<const char *, const char *> hubNames[] = {
            {"acc", "gps_accuracy"}, {"alt", "altitude"}, {"vel", "speed"}, {"cog", "course"}};
        for (const auto &[ours, theirs] : hubNames)
            if (c.rest.count(ours)) {
                hubWanted.insert(theirs);
                EXPECT_EQ(c.rest.at(ours), Number(hub, theirs)) << theirs;
            }
        std::vector<std::string> hubGot = Keys(hub);
        EXPECT_EQ(hubWanted, std::set<std::string>(hubGot.begin(), hubGot.end()));
        EXPECT_EQ(Number(json, "lat"), Number(hub, "latitude"));
        EXPECT_EQ(Number(json, "lon"), Number(hub, "longitude"));
    }
}

// With discovery on (the default), the hub's retained discovery message makes the tracker
// appear: it passes the hub's documented schema, names the host and points at the status
// and attributes topics, the same on every connect. Without it, neither is published.
TEST_F(MqttPlugin, DiscoveryDescribesATrackerInTheHubsOwnSchema) {
    StartBroker();
    mqtttest::WriteSettings(broker->Port(), L"orbimux/van 07");
    fixtures::Subscriber watcher(broker->Port(), "#");
    ASSERT_TRUE(watcher.WaitSubscribed());
    LoadPlugin();
    const std::string configTopic = "homeassistant/device_tracker/orbimux_van_07/config";
    ASSERT_TRUE(watcher.WaitFor([&](const auto &m) { return CountOn(m, configTopic); }));
    Feed({mqtttest::NumberedCycle(1), mqtttest::NumberedCycle(2)});
    ASSERT_TRUE(watcher.WaitFor(
        [&](const auto &m) { return CountOn(m, "orbimux/van 07/attributes") >= 2; }));
    const MqttMessage config = watcher.On(configTopic)[0];
    std::vector<std::string> attributes;
    for (const MqttMessage &m : watcher.On("orbimux/van 07/attributes"))
        attributes.push_back(m.payload);
    std::string complaint;
    std::map<std::string, std::string> fields =
        CheckedDiscovery(config.payload, attributes, &complaint);
    ASSERT_EQ("", complaint) << config.payload;
    const std::map<std::string, std::string> wanted = {
        {"name", "null"},
        {"unique_id", "orbimux_van_07"},
        {"source_type", "gps"},
        {"json_attributes_topic", "orbimux/van 07/attributes"},
        {"availability.0.topic", "orbimux/van 07/status"},
        {"availability_mode", "all"},
        {"payload_available", "online"},
        {"payload_not_available", "offline"},
        {"device.identifiers.0", "orbimux_van_07"},
        {"device.name", HostName()},
        {"device.model", "Orbimux"},
    };
    for (const auto &[name, value] : wanted)
        EXPECT_EQ(value, fields[name]) << name << " in " << config.payload;
    EXPECT_EQ(0u, fields.count("availability.1.topic"));
    EXPECT_EQ("online", watcher.On("orbimux/van 07/status").back().payload);

    // Retained, and the same after a new start of the plug-in: the tracker stays one entity.
    UnloadPlugins();
    ASSERT_TRUE(watcher.WaitFor([](const auto &m) { return m.back().payload == "offline"; }));
    DeleteMenu(menu.plugins, kItem, MF_BYCOMMAND);
    ASSERT_EQ(LoadPlugins(menu.bar, PLUGIN_FIRST_COMMAND), 1);
    ASSERT_TRUE(watcher.WaitFor([&](const auto &m) { return CountOn(m, configTopic) >= 2; }));
    EXPECT_EQ(config.payload, watcher.On(configTopic)[1].payload);
    fixtures::Subscriber late(broker->Port(), configTopic);
    ASSERT_TRUE(late.WaitFor([](const auto &m) { return !m.empty(); }));
    EXPECT_TRUE(late.Messages()[0].retained);
    EXPECT_EQ(config.payload, late.Messages()[0].payload);

    // Switched off in the dialog: no discovery message, no attributes.
    EXPECT_TRUE(
        RunDialog({Steps({[](HWND d) { AutomationSetCheck(d, kDiscovery, FALSE); }})}).empty());
    EXPECT_EQ(0u, ProfileGetInt(L"mqtt", L"Discovery", 1));
    ASSERT_TRUE(WaitForState(L"Conectado a"));
    const size_t configs = watcher.On(configTopic).size();
    const size_t attributeCount = watcher.On("orbimux/van 07/attributes").size();
    Feed({mqtttest::NumberedCycle(3)});
    ASSERT_TRUE(
        watcher.WaitFor([](const auto &m) { return CountOn(m, "orbimux/van 07/fix") >= 3; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(configs, watcher.On(configTopic).size());
    EXPECT_EQ(attributeCount, watcher.On("orbimux/van 07/attributes").size());
}

// The common tracker form, set in the dialog: locations on owntracks/<user>/<device> as a
// phone sends them, the hub's availability on both topics, and, when the connection dies
// without a goodbye, that form's "lwt" message from the broker on the same topic.
TEST_F(MqttPlugin, TheCommonTrackerFormPublishesAsAPhoneWithItsLastWill) {
    StartBroker();
    mqtttest::WriteSettings(broker->Port(), L"orbimux/unit");
    const long long started = static_cast<long long>(std::time(nullptr));
    LoadPlugin();
    ASSERT_TRUE(WaitForState(L"Conectado a"));
    EXPECT_TRUE(
        RunDialog({Steps({[](HWND d) { AutomationSetCheck(d, kOwnTracks, TRUE); },
                          SetText(kOwnTracksUser, L"ana"), SetText(kOwnTracksDevice, L"van07"),
                          SetText(kDiscoveryPrefix, L"hub")})})
            .empty());
    EXPECT_EQ(1u, ProfileGetInt(L"mqtt", L"OwnTracks", 0));
    ASSERT_TRUE(WaitForState(L"Conectado a"));
    // Only the plug-in is connected to the broker now: its one socket there.
    ASSERT_TRUE(fixtures::WaitUntil([&] { return SocketsTo(broker->Port()).size() == 1; }));
    const int pluginSocket = SocketsTo(broker->Port())[0];
    fixtures::Subscriber watcher(broker->Port(), "#");
    ASSERT_TRUE(watcher.WaitSubscribed());

    Feed({mqtttest::NumberedCycle(4)});
    const std::string topic = "owntracks/ana/van07";
    ASSERT_TRUE(watcher.WaitFor([&](const auto &m) { return CountOn(m, topic); }));
    const std::string location = watcher.On(topic)[0].payload;
    EXPECT_EQ("location", mqtttest::Text(location, "_type"));
    EXPECT_EQ("07", mqtttest::Text(location, "tid"));
    EXPECT_EQ(10, Number(location, "acc"));
    EXPECT_EQ(mqtttest::RecordSeconds(fixes[0]), Number(location, "tst"));
    EXPECT_EQ(0u, CountOn(watcher.Messages(), "orbimux/unit/fix")) << "in place of it";

    const std::string configTopic = "hub/device_tracker/orbimux_unit/config";
    ASSERT_TRUE(watcher.WaitFor([&](const auto &m) { return CountOn(m, configTopic); }));
    std::string complaint;
    std::map<std::string, std::string> fields =
        CheckedDiscovery(watcher.On(configTopic)[0].payload, {}, &complaint);
    ASSERT_EQ("", complaint);
    EXPECT_EQ("orbimux/unit/status", fields["availability.0.topic"]);
    EXPECT_EQ(topic, fields["availability.1.topic"]);
    EXPECT_EQ("{{ 'offline' if value_json._type == 'lwt' else 'online' }}",
              fields["availability.1.value_template"]);

    // The connection cut under the plug-in: the broker sends the last will, as a phone's.
    ASSERT_EQ(0, shutdown(pluginSocket, SHUT_RDWR));
    ASSERT_TRUE(watcher.WaitFor([&](const auto &m) { return CountOn(m, topic) >= 2; }))
        << "no last will";
    const MqttMessage will = watcher.On(topic)[1];
    EXPECT_EQ("lwt", mqtttest::Text(will.payload, "_type")) << will.payload;
    EXPECT_EQ(2u, Keys(will.payload).size()) << will.payload;
    EXPECT_GE(Number(will.payload, "tst"), started);
    EXPECT_LE(Number(will.payload, "tst"), static_cast<double>(std::time(nullptr)));
    EXPECT_FALSE(will.retained) << "the last location stays the retained one";
    // It connects again by itself, and the retained location is still the fix.
    ASSERT_TRUE(WaitForState(L"Conectado a"));
    fixtures::Subscriber late(broker->Port(), topic);
    ASSERT_TRUE(late.WaitFor([](const auto &m) { return !m.empty(); }));
    EXPECT_EQ(location, late.Messages()[0].payload);
}

// A broker whose host never answers (its accept queue is full: the connect hangs for
// minutes): neither a settings change from the dialog nor the plug-in's end waits for it.
TEST_F(MqttPlugin, ABrokerThatNeverAnswersHoldsNeitherTheDialogNorTheEnd) {
    fixtures::FullListener silent;
    ASSERT_TRUE(silent.Ok());
    mqtttest::WriteSettings(silent.Port(), L"orbimux/unit");
    LoadPlugin();
    ASSERT_TRUE(fixtures::WaitUntil([&] { return fixtures::ConnectsUnderWay(silent.Port()) == 1; }))
        << "the plug-in's connect is not waiting on the silent port";
    EXPECT_NE(std::wstring::npos, DialogState().find(L"Conectando con 127.0.0.1"));
    Feed({mqtttest::NumberedCycle(1)}); // kept for later, without waiting

    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(RunDialog({Steps({SetText(kPrefix, L"orbimux/other")})}).empty());
    const long long saveMs = MsSince(start);
    std::printf("dialog save while a connect hangs: %lld ms\n", saveMs);
    EXPECT_LT(saveMs, 2000) << "the save waited for the network";
    WCHAR prefix[64] = L"";
    ProfileGetString(L"mqtt", L"Prefix", L"", prefix, 64);
    EXPECT_STREQ(L"orbimux/other", prefix);
    // The new settings' connect hangs the same way, beside the abandoned one.
    ASSERT_TRUE(
        fixtures::WaitUntil([&] { return fixtures::ConnectsUnderWay(silent.Port()) == 2; }));

    start = std::chrono::steady_clock::now();
    UnloadPlugins();
    const long long endMs = MsSince(start);
    std::printf("plug-in's end while a connect hangs: %lld ms\n", endMs);
    EXPECT_LT(endMs, 2000) << "the end waited for the network";
}

TEST_F(MqttPlugin, WrongLoginIsRefusedWithAMessageAndTheRightOneWorks) {
    std::string passwords = brokerFolder + "/passwords";
    ASSERT_EQ(0, fixtures::RunProgram("/usr/bin/mosquitto_passwd",
                                      {"-c", "-b", passwords, "van07", "s3cret"})
                     .status);
    StartBroker({passwords, "", ""});
    mqtttest::WriteSettings(broker->Port(), L"orbimux/van07");
    ProfileWriteString(L"mqtt", L"User", L"van07");
    ProfileWriteString(L"mqtt", L"Password", L"wrong");
    fixtures::Subscriber watcher(broker->Port(), "#", {"", "van07", "s3cret", ""});
    ASSERT_TRUE(watcher.WaitSubscribed());
    LoadPlugin();

    ASSERT_TRUE(WaitForState(L"El servidor rechaza el usuario o la contraseña."))
        << plugintest::Utf8(DialogState().c_str());
    Feed({mqtttest::NumberedCycle(1)});
    EXPECT_EQ("MQTT (sin conexión)", ItemText());

    // The right password through the dialog, whose password field opens empty.
    std::wstring shownPassword = L"?";
    EXPECT_TRUE(RunDialog({Steps({[&](HWND d) { shownPassword = ControlText(d, kPassword); },
                                  SetText(kPassword, L"s3cret")})})
                    .empty());
    EXPECT_EQ(L"", shownPassword);
    ASSERT_TRUE(WaitForState(L"Conectado a 127.0.0.1")) << plugintest::Utf8(DialogState().c_str());
    Feed({mqtttest::NumberedCycle(2)});
    ASSERT_TRUE(watcher.WaitFor([](const auto &m) { return CountOn(m, "orbimux/van07/fix"); }));
    EXPECT_EQ("MQTT (conectado)", ItemText());
    std::vector<MqttMessage> published = watcher.On("orbimux/van07/fix");
    ASSERT_EQ(1u, published.size()) << "nothing went out with the wrong login";
    EXPECT_EQ(mqtttest::RecordSeconds(fixes[1]), Number(published[0].payload, "tst"));
    // The broker never saw the password in a log line, nor does the dialog show it.
    EXPECT_EQ(std::string::npos, broker->Log().find("s3cret"));
    std::wstring reopened = L"?";
    RunDialog({[&](HWND d) {
        reopened = ControlText(d, kPassword);
        AutomationCancel(d);
    }});
    EXPECT_EQ(L"", reopened);
}

TEST_F(MqttPlugin, AnOutageKeepsTheNewestFixesAndDeliversThemInOrderOnce) {
    StartBroker();
    mqtttest::WriteSettings(broker->Port(), L"orbimux/unit");
    // A subscriber whose session the broker keeps while either of them is away.
    fixtures::Subscriber watcher(broker->Port(), "orbimux/unit/fix", {"watcher", "", "", ""});
    ASSERT_TRUE(watcher.WaitSubscribed());
    LoadPlugin();
    ASSERT_TRUE(WaitForState(L"Conectado a"));
    Feed({mqtttest::NumberedCycle(0)});
    ASSERT_TRUE(watcher.WaitFor([](const auto &m) { return m.size() == 1; }));

    broker->Stop();
    auto stopped = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitForState(L"Se ha perdido la conexión"));
    // More fixes than the queue keeps, one poll each, while the broker is away for 5 s. A
    // poll must never wait for the network: each one returns well within the poll period.
    const int kOffline = 130;
    auto slowest = std::chrono::steady_clock::duration::zero();
    for (int i = 1; i <= kOffline; ++i) {
        auto start = std::chrono::steady_clock::now();
        Feed({mqtttest::NumberedCycle(i)});
        slowest = std::max(slowest, std::chrono::steady_clock::now() - start);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_LT(slowest, std::chrono::milliseconds(300));
    EXPECT_EQ("MQTT (sin conexión)", ItemText());
    std::this_thread::sleep_until(stopped + std::chrono::seconds(5));
    ASSERT_TRUE(broker->Start());

    // The newest 120 (fixes 11 to 130) follow the one sent before, in order, each once.
    const size_t expected = 1 + 120;
    ASSERT_TRUE(watcher.WaitFor([&](const auto &m) { return m.size() >= expected; }, 60000))
        << watcher.Messages().size();
    ASSERT_TRUE(WaitForState(L"Conectado a"));
    Feed({mqtttest::NumberedCycle(kOffline + 1)});
    ASSERT_TRUE(watcher.WaitFor([&](const auto &m) { return m.size() >= expected + 1; }));
    std::vector<MqttMessage> received = watcher.Messages();
    ASSERT_EQ(expected + 1, received.size());
    std::vector<long long> times, wanted;
    for (const MqttMessage &m : received)
        times.push_back(static_cast<long long>(Number(m.payload, "tst")));
    wanted.push_back(mqtttest::RecordSeconds(fixes[0]));
    for (int i = kOffline - 119; i <= kOffline + 1; ++i)
        wanted.push_back(mqtttest::RecordSeconds(fixes[static_cast<size_t>(i)]));
    EXPECT_EQ(wanted, times);
}

// The program's exit while the broker is away, or while the first connection is still being
// retried, does not wait for the network.
TEST_F(MqttPlugin, UnloadingWhileOfflineEndsAtOnce) {
    StartBroker();
    mqtttest::WriteSettings(broker->Port(), L"orbimux/unit");
    LoadPlugin();
    ASSERT_TRUE(WaitForState(L"Conectado a"));
    broker->Stop();
    ASSERT_TRUE(WaitForState(L"Se ha perdido la conexión"));
    Feed({mqtttest::NumberedCycle(1)});
    auto start = std::chrono::steady_clock::now();
    UnloadPlugins();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

    // Refused from the start: the link's own thread is waiting to try again.
    ASSERT_EQ(LoadPlugins(menu.bar, PLUGIN_FIRST_COMMAND), 1);
    ASSERT_TRUE(WaitForState(L"rechaza la conexión"));
    start = std::chrono::steady_clock::now();
    UnloadPlugins();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// Settings that cannot be used are refused by the dialog, which stays open; nothing of them
// is stored.
TEST_F(MqttPlugin, TheDialogRefusesWildcardsLongPrefixesAndAMissingCaFile) {
    StartBroker();
    mqtttest::WriteSettings(broker->Port(), L"orbimux/unit");
    LoadPlugin();
    struct Case {
        std::vector<std::function<void(HWND)>> steps;
        std::wstring message;
    };
    const Case cases[] = {
        {{SetText(kPrefix, L"orbimux/+/x")}, L"El prefijo no puede contener los comodines + ni #."},
        {{SetText(kPrefix, L"orbimux/#")}, L"El prefijo no puede contener los comodines + ni #."},
        {{SetText(kPrefix, L"o/" + std::wstring(199, L'x'))},
         L"El prefijo no puede pasar de 200 caracteres."},
        {{SetText(kPort, L"70000")}, L"El puerto debe estar entre 1 y 65535."},
        {{[](HWND d) { AutomationSetCheck(d, kOwnTracks, TRUE); },
          SetText(kOwnTracksDevice, L"van/07")},
         L"El usuario y el dispositivo de OwnTracks no pueden estar vacíos ni contener /, + ni #."},
        {{[](HWND d) { AutomationSetCheck(d, kOwnTracks, TRUE); }, SetText(kOwnTracksUser, L"")},
         L"El usuario y el dispositivo de OwnTracks no pueden estar vacíos ni contener /, + ni #."},
        {{SetText(kDiscoveryPrefix, L"home/#")},
         L"El prefijo de descubrimiento no es un tema MQTT válido."},
        {{[](HWND d) { AutomationSetCheck(d, kTls, TRUE); },
          SetText(kCaFile, L"\\My Documents\\missing.pem")},
         L"No se encuentra el certificado CA \"\\My Documents\\missing.pem\"."},
    };
    for (const Case &c : cases) {
        std::vector<std::wstring> boxes = RunDialog({Steps(c.steps)});
        ASSERT_EQ(1u, boxes.size());
        EXPECT_EQ(c.message, boxes[0]);
    }
    WCHAR prefix[256] = L"";
    ProfileGetString(L"mqtt", L"Prefix", L"", prefix, 256);
    EXPECT_STREQ(L"orbimux/unit", prefix);
    EXPECT_EQ(0u, ProfileGetInt(L"mqtt", L"Tls", 0));
    EXPECT_EQ(0u, ProfileGetInt(L"mqtt", L"OwnTracks", 0));
    EXPECT_NE(std::wstring::npos, DialogState().find(L"Conectado a"));

    // A stored prefix that does not pass (written behind the dialog's back) is not used.
    UnloadPlugins();
    DeleteMenu(menu.plugins, kItem, MF_BYCOMMAND); // as a new frame would be
    ProfileWriteString(L"mqtt", L"Prefix", L"orbimux/#");
    fixtures::Subscriber watcher(broker->Port(), "#");
    ASSERT_TRUE(watcher.WaitSubscribed());
    ASSERT_EQ(LoadPlugins(menu.bar, PLUGIN_FIRST_COMMAND), 1);
    EXPECT_EQ(L"Sin conexión: El prefijo no puede contener los comodines + ni #.", DialogState());
    Feed({mqtttest::NumberedCycle(1)});
    EXPECT_EQ("MQTT (sin conexión)", ItemText());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (const MqttMessage &m : watcher.Messages())
        EXPECT_TRUE(m.retained) << m.topic << " " << m.payload; // only the earlier session's
}

// Settings that pass the dialog but cannot reach a broker: the dialog says why, nothing is
// published, the engine goes on. Last, the right CA: TLS works and the fix goes out.
TEST_F(MqttPlugin, ConnectionProblemsShowInTheDialogAndPublishNothing) {
    mqtttest::Certificates certs;
    ASSERT_TRUE(mqtttest::MakeCertificates(brokerFolder, &certs));
    StartBroker({"", certs.serverCert, certs.serverKey});
    mqtttest::WriteSettings(fixtures::FreeTcpPort(), L"orbimux/unit");
    fixtures::Subscriber watcher(broker->Port(), "#", {"", "", "", certs.ca});
    ASSERT_TRUE(watcher.WaitSubscribed());
    LoadPlugin();
    std::filesystem::copy_file(certs.otherCa, folder.root.Host("My Documents/other.pem"));
    std::filesystem::copy_file(certs.ca, folder.root.Host("My Documents/ca.pem"));
    std::ofstream(folder.root.Host("My Documents/junk.pem")) << "not a certificate\n";

    const std::wstring tlsPort = std::to_wstring(broker->Port());
    auto tls = [&](const std::wstring &ca) {
        return Steps({SetText(kHost, L"localhost"), SetText(kPort, tlsPort),
                      [](HWND d) { AutomationSetCheck(d, kTls, TRUE); }, SetText(kCaFile, ca)});
    };
    struct Case {
        std::function<void(HWND)> dialog;
        std::wstring state;
    };
    const Case cases[] = {
        {Steps({}), L"rechaza la conexión."}, // the free port of the stored settings
        {Steps({SetText(kHost, L"no-such-broker.invalid")}),
         L"No se encuentra el servidor \"no-such-broker.invalid\"."},
        {tls(L"\\My Documents\\other.pem"),
         L"El certificado del servidor no es válido para el CA indicado."},
        {tls(L"\\My Documents\\junk.pem"),
         L"No se puede leer el certificado CA \"\\My Documents\\junk.pem\"."},
    };
    int cycle = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(plugintest::Utf8(c.state.c_str()));
        EXPECT_TRUE(RunDialog({c.dialog}).empty());
        EXPECT_TRUE(WaitForState(c.state)) << plugintest::Utf8(DialogState().c_str());
        Feed({mqtttest::NumberedCycle(cycle++)});
        EXPECT_EQ("MQTT (sin conexión)", ItemText());
    }
    EXPECT_EQ(0u, watcher.Messages().size()) << watcher.Messages()[0].topic;

    EXPECT_TRUE(RunDialog({tls(L"\\My Documents\\ca.pem")}).empty());
    ASSERT_TRUE(WaitForState(L"Conectado a localhost")) << plugintest::Utf8(DialogState().c_str());
    Feed({mqtttest::NumberedCycle(cycle++)});
    ASSERT_TRUE(watcher.WaitFor([](const auto &m) { return CountOn(m, "orbimux/unit/fix"); }));
    EXPECT_EQ(mqtttest::RecordSeconds(fixes.back()),
              Number(watcher.On("orbimux/unit/fix")[0].payload, "tst"));
}

} // namespace

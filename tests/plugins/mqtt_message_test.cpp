// What qzmqtt.dll publishes for each fix, in process against a broker of the test's own:
// each field as the cycle gave it and none it did not, Home Assistant's discovery message
// against its documented schema, and the OwnTracks form with its last will.
#include "mqtt_plugin_fixture.h"

#include "fixtures/nmea_sentence.h"
#include "fixtures/run_program.h"
#include "fixtures/wait_until.h"

#include <platform/profile.h>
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
#include <ctime>
#include <map>
#include <set>
#include <sstream>
#include <thread>

namespace {

using fixtures::MqttMessage;
using namespace mqtttest;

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
    EXPECT_NE(std::wstring::npos,
              DialogState().find(L"2 posiciones sin fecha no se han publicado."))
        << plugintest::Utf8(DialogState().c_str());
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

// A receiver of several constellations ("$GN" talker, read with AnyTalker) that sends RMC
// before GGA: the fix of each second is published with the fields of that second's GGA,
// which comes after the RMC in the cycle's sentences.
TEST_F(MqttPlugin, AReceiverSendingRmcFirstGetsItsOwnSecondsFields) {
    engine.SetAnyTalker(true);
    StartBroker();
    mqtttest::WriteSettings(broker->Port(), L"orbimux/unit");
    fixtures::Subscriber watcher(broker->Port(), "orbimux/unit/fix");
    ASSERT_TRUE(watcher.WaitSubscribed());
    LoadPlugin();
    ASSERT_TRUE(WaitForState(L"Conectado a"));
    std::vector<std::string> script;
    const int kSeconds = 4;
    for (int i = 0; i < kSeconds; ++i) {
        const std::string time = "10200" + std::to_string(i);
        const std::string position = "4807." + std::to_string(200 + i) + ",N,01131.000,E";
        // Altitude and HDOP differ each second; the second second has no altitude at all.
        const std::string altitude = i == 1 ? "" : std::to_string(500 + i) + ".0";
        script.push_back(
            fixtures::Sentence("GNRMC," + time + ",A," + position + ",010.0,090.0,230394,,"));
        script.push_back(fixtures::Sentence("GNGGA," + time + "," + position + ",1,0" +
                                            std::to_string(5 + i) + "," + std::to_string(i + 1) +
                                            ".0," + altitude + ",M,,M,,"));
        script.push_back("");
    }
    engine.ReplaceSource(new fixtures::MemorySource(script));
    for (int i = 0; i < kSeconds + 2; ++i)
        engine.Poll();
    // Every second but the last, whose cycle has not ended yet.
    ASSERT_TRUE(watcher.WaitFor([&](const auto &m) { return m.size() >= kSeconds - 1; }));
    std::vector<MqttMessage> published = watcher.Messages();
    for (size_t i = 0; i < published.size(); ++i) {
        const std::string &json = published[i].payload;
        SCOPED_TRACE(json);
        EXPECT_NEAR(48 + (7.200 + i / 1000.0) / 60, Number(json, "lat"), 0.6e-7);
        EXPECT_EQ(5.0 + i, Number(json, "sats"));
        EXPECT_EQ(i + 1.0, Number(json, "hdop"));
        EXPECT_EQ(5.0 * (i + 1), Number(json, "acc"));
        if (i == 1)
            EXPECT_TRUE(std::isnan(Number(json, "alt")));
        else
            EXPECT_EQ(500.0 + i, Number(json, "alt"));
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

    // Switched off in the dialog: the config is cleared (an empty retained message, which
    // removes the tracker), and no attributes follow.
    const size_t configs = watcher.On(configTopic).size();
    EXPECT_TRUE(RunDialog({Steps({[](HWND d) {
                    AutomationSetCheck(d, qzmqtt::IDC_MQTT_DISCOVERY, FALSE);
                }})})
                    .empty());
    EXPECT_EQ(0u, ProfileGetInt(L"mqtt", L"Discovery", 1));
    ASSERT_TRUE(WaitForState(L"Conectado a"));
    ASSERT_TRUE(watcher.WaitFor([&](const auto &m) { return CountOn(m, configTopic) > configs; }));
    const size_t attributeCount = watcher.On("orbimux/van 07/attributes").size();
    Feed({mqtttest::NumberedCycle(3)});
    ASSERT_TRUE(
        watcher.WaitFor([](const auto &m) { return CountOn(m, "orbimux/van 07/fix") >= 3; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(configs + 1, watcher.On(configTopic).size());
    EXPECT_EQ("", watcher.On(configTopic).back().payload);
    EXPECT_EQ(attributeCount, watcher.On("orbimux/van 07/attributes").size());
    fixtures::Subscriber after(broker->Port(), "homeassistant/#");
    ASSERT_TRUE(after.WaitSubscribed());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(0u, after.Messages().size()) << "no config is retained any more";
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
        RunDialog({Steps({[](HWND d) { AutomationSetCheck(d, qzmqtt::IDC_MQTT_OWNTRACKS, TRUE); },
                          SetText(qzmqtt::IDC_MQTT_OT_USER, L"ana"),
                          SetText(qzmqtt::IDC_MQTT_OT_DEVICE, L"van07"),
                          SetText(qzmqtt::IDC_MQTT_DISCOVERY_PREFIX, L"hub")})})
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

} // namespace

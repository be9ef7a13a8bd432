// qzmqtt.dll loaded by the host and fed by the engine in process, against a broker of the
// test's own: what reaches a subscriber for each fix, the retained last fix, logins, an
// outage of the broker, a broker that never answers, and settings that cannot work, entered
// through the plug-in's dialog. The messages' fields and forms: mqtt_message_test.cpp.
#include "mqtt_plugin_fixture.h"

#include "fixtures/run_program.h"
#include "fixtures/wait_until.h"

#include <platform/profile.h>
#include <platform/ui/automation.h>
#include <platform/ui/controls.h>

#include <gtest/gtest.h>
#include "fixtures/full_listener.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

namespace {

using fixtures::MqttMessage;
using namespace mqtttest;

long long MsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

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
    EXPECT_TRUE(RunDialog({Steps({SetText(qzmqtt::IDC_MQTT_PREFIX, L"orbimux/other")})}).empty());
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
    EXPECT_TRUE(RunDialog({Steps({[&](HWND d) {
                                      shownPassword = ControlText(d, qzmqtt::IDC_MQTT_PASSWORD);
                                  },
                                  SetText(qzmqtt::IDC_MQTT_PASSWORD, L"s3cret")})})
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
        reopened = ControlText(d, qzmqtt::IDC_MQTT_PASSWORD);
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
        {{SetText(qzmqtt::IDC_MQTT_PREFIX, L"orbimux/+/x")},
         L"El prefijo no puede contener los comodines + ni #."},
        {{SetText(qzmqtt::IDC_MQTT_PREFIX, L"orbimux/#")},
         L"El prefijo no puede contener los comodines + ni #."},
        {{SetText(qzmqtt::IDC_MQTT_PREFIX, L"o/" + std::wstring(199, L'x'))},
         L"El prefijo no puede pasar de 200 caracteres."},
        {{SetText(qzmqtt::IDC_MQTT_PORT, L"70000")}, L"El puerto debe estar entre 1 y 65535."},
        {{[](HWND d) { AutomationSetCheck(d, qzmqtt::IDC_MQTT_OWNTRACKS, TRUE); },
          SetText(qzmqtt::IDC_MQTT_OT_DEVICE, L"van/07")},
         L"El usuario y el dispositivo de OwnTracks no pueden estar vacíos ni contener /, + ni #."},
        {{[](HWND d) { AutomationSetCheck(d, qzmqtt::IDC_MQTT_OWNTRACKS, TRUE); },
          SetText(qzmqtt::IDC_MQTT_OT_USER, L"")},
         L"El usuario y el dispositivo de OwnTracks no pueden estar vacíos ni contener /, + ni #."},
        {{SetText(qzmqtt::IDC_MQTT_DISCOVERY_PREFIX, L"home/#")},
         L"El prefijo de descubrimiento no es un tema MQTT válido."},
        {{[](HWND d) { AutomationSetCheck(d, qzmqtt::IDC_MQTT_TLS, TRUE); },
          SetText(qzmqtt::IDC_MQTT_CAFILE, L"\\My Documents\\missing.pem")},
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
        return Steps({SetText(qzmqtt::IDC_MQTT_HOST, L"localhost"),
                      SetText(qzmqtt::IDC_MQTT_PORT, tlsPort),
                      [](HWND d) { AutomationSetCheck(d, qzmqtt::IDC_MQTT_TLS, TRUE); },
                      SetText(qzmqtt::IDC_MQTT_CAFILE, ca)});
    };
    struct Case {
        std::function<void(HWND)> dialog;
        std::wstring state;
    };
    const Case cases[] = {
        {Steps({}), L"rechaza la conexión."}, // the free port of the stored settings
        {Steps({SetText(qzmqtt::IDC_MQTT_HOST, L"no-such-broker.invalid")}),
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

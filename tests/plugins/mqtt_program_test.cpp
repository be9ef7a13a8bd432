// The real program with qzmqtt.dll beside it, gpssim as the restored GPS and a broker of the
// test's own: every fix reaches a subscriber with the position and time of its cycle's
// sentences, the fixes of a broker's outage follow it in order, and killing the program makes
// the broker publish the last will. And a broker that never answers: SIGTERM still ends the
// program within 2 s.
#include "mqtt_support.h"

#include "engine/settings.h"
#include "fixtures/device_root.h"
#include "fixtures/full_listener.h"
#include "fixtures/mqtt/broker.h"
#include "fixtures/mqtt/subscriber.h"
#include "fixtures/process.h"
#include "fixtures/run_program.h"
#include "fixtures/wait_until.h"
#include "fixtures/leak_check.h"

#include <platform/profile.h>

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

const std::string kBin = ORBIMUX_BIN_DIR;

std::vector<std::string> Fields(const std::string &sentence) {
    std::vector<std::string> fields;
    std::istringstream in(sentence.substr(0, sentence.find('*')));
    for (std::string field; std::getline(in, field, ',');)
        fields.push_back(field);
    return fields;
}

// ddmm.mmmm with its hemisphere as signed degrees.
double Degrees(const std::string &value, const std::string &hemisphere, int degreeDigits) {
    double degrees =
        std::stod(value.substr(0, degreeDigits)) + std::stod(value.substr(degreeDigits)) / 60.0;
    return hemisphere == "S" || hemisphere == "W" ? -degrees : degrees;
}

struct Expected {
    double lat = NAN, lon = NAN;
    long long tst = -1;
    std::string stamp; // the RMC time and date as sent, fraction included
};

// Position and time of the RMC sentence of a cycle's NMEA text.
Expected FromCycle(const std::string &nmea) {
    Expected e;
    std::istringstream lines(nmea);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> f = Fields(line);
        if (f.size() < 10 || f[0] != "$GPRMC")
            continue;
        e.lat = Degrees(f[3], f[4], 2);
        e.lon = Degrees(f[5], f[6], 3);
        std::tm t{};
        t.tm_hour = std::stoi(f[1].substr(0, 2));
        t.tm_min = std::stoi(f[1].substr(2, 2));
        t.tm_sec = std::stoi(f[1].substr(4, 2));
        t.tm_mday = std::stoi(f[9].substr(0, 2));
        t.tm_mon = std::stoi(f[9].substr(2, 2)) - 1;
        t.tm_year = 100 + std::stoi(f[9].substr(4, 2));
        e.tst = static_cast<long long>(timegm(&t));
        e.stamp = f[9] + f[1];
    }
    return e;
}

// The program in a folder of its own with the plug-in beside it; libplatform.so in ../lib as
// in an installed tree, the driver found through the module path. Started at once.
std::unique_ptr<fixtures::Process> StartProgram(fixtures::DeviceRoot &root) {
    const fs::path bin = fs::path(root.Host("program")) / "bin";
    fs::create_directories(bin);
    fs::create_directory_symlink(fs::path(kBin).parent_path() / "lib", bin.parent_path() / "lib");
    fs::copy_file(kBin + "/orbimux", bin / "orbimux");
    fs::copy_file(ORBIMUX_EXAMPLES_DIR "/qzmqtt.dll", bin / "qzmqtt.dll");
    fixtures::ProcessOptions options;
    options.env = {{"QT_QPA_PLATFORM", "offscreen"}, {"ORBIMUX_MODULE_PATH", kBin}};
    options.err = fixtures::Stream::Capture;
    return std::make_unique<fixtures::Process>((bin / "orbimux").string(),
                                               std::vector<std::string>{}, options);
}

int Devctl(const std::vector<std::string> &args) {
    fixtures::ProgramResult r = fixtures::RunProgram(kBin + "/devctl", args, 30);
    EXPECT_EQ(0, r.status) << "devctl " << args[0] << ": " << r.err;
    return r.status;
}

TEST(MqttProgram, PublishesEachFixOfTheReceiverThroughAnOutageAndDiesIntoItsLastWill) {
    fixtures::DeviceRoot root;
    std::string tty = root.Host("gps-tty");
    // Four fixes a second: every poll finds a cycle waiting, and the outage's fixes stay well
    // within the plug-in's queue.
    fixtures::Process gps(kBin + "/gpssim", {"--link", tty, "--rate", "4", "--satellites", "8"});
    ASSERT_TRUE(fixtures::WaitForPath(tty));
    ASSERT_EQ(0, Devctl({"map", "COM1", tty, "--name", "GPS simulado"}));
    settings::NameCompanyKey();
    ProfileWriteInt(settings::kSection, L"LastLocal", 1);
    ProfileWriteInt(settings::kSection, L"LastBaudrate", 4800);

    std::string brokerFolder = root.Host("broker");
    fs::create_directories(brokerFolder);
    fixtures::Broker broker(brokerFolder);
    ASSERT_TRUE(broker.Running()) << broker.Log();
    mqtttest::WriteSettings(broker.Port(), L"orbimux/field", 1, true);
    // A session the broker keeps across its own restart.
    fixtures::Subscriber watcher(broker.Port(), "orbimux/field/#", {"field-watcher", "", "", ""});
    ASSERT_TRUE(watcher.WaitSubscribed());

    std::unique_ptr<fixtures::Process> started = StartProgram(root);
    fixtures::Process &program = *started;

    // Each fix follows its cycle's NMEA on the same connection: the two must agree. (Fixes
    // of the moments before the first connection come alone: raw NMEA is not kept offline.)
    const size_t kFixes = 6;
    auto pairs = [](const std::vector<fixtures::MqttMessage> &messages) {
        std::vector<std::pair<std::string, std::string>> found; // (nmea, fix)
        for (size_t i = 1; i < messages.size(); ++i)
            if (messages[i].topic == "orbimux/field/fix" &&
                messages[i - 1].topic == "orbimux/field/nmea")
                found.emplace_back(messages[i - 1].payload, messages[i].payload);
        return found;
    };
    ASSERT_TRUE(watcher.WaitFor(
        [&](const auto &messages) { return pairs(messages).size() >= kFixes; }, 60000))
        << program.Errors();
    std::set<std::string> cycles;
    for (const auto &[nmea, fix] : pairs(watcher.Messages())) {
        SCOPED_TRACE(fix + "\n" + nmea);
        Expected e = FromCycle(nmea);
        EXPECT_NEAR(e.lat, mqtttest::Number(fix, "lat"), 0.6e-7);
        EXPECT_NEAR(e.lon, mqtttest::Number(fix, "lon"), 0.6e-7);
        EXPECT_EQ(e.tst, mqtttest::Number(fix, "tst"));
        EXPECT_TRUE(cycles.insert(e.stamp).second) << "one message per fix";
    }
    ASSERT_EQ("online", watcher.On("orbimux/field/status").back().payload);

    // The virtual port read as a client program reads it: the receiver always has a cycle
    // waiting, so every poll writes one or more and the gaps between the port's lines are the
    // intervals of the poll timer.
    using Clock = std::chrono::steady_clock;
    fixtures::ProcessOptions catOptions;
    catOptions.out = fixtures::Stream::Capture;
    catOptions.err = fixtures::Stream::Discard;
    fixtures::Process port(kBin + "/devctl", {"cat", "COM7", "--seconds", "120"}, catOptions);
    std::mutex arrivalsLock;
    std::vector<Clock::time_point> arrivals;
    std::atomic<bool> stopReading{false};
    std::thread reader([&] {
        std::string line;
        while (!stopReading)
            if (port.ReadLine(&line, 200)) {
                std::lock_guard<std::mutex> hold(arrivalsLock);
                arrivals.push_back(Clock::now());
            }
    });
    ASSERT_TRUE(fixtures::WaitUntil([&] {
        std::lock_guard<std::mutex> hold(arrivalsLock);
        return arrivals.size() > 20;
    }));

    // The broker away for 5 s: the polls go on at their pace, and the fixes of that time
    // arrive after it, in order, each once, with no second of the receiver's missing.
    const size_t before = watcher.On("orbimux/field/fix").size();
    const Clock::time_point outageStart = Clock::now();
    broker.Stop();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const Clock::time_point outageEnd = Clock::now();
    ASSERT_TRUE(broker.Start());
    stopReading = true;
    reader.join();
    port.Stop();
    Clock::duration longestGap{};
    Clock::time_point previous = outageStart;
    for (Clock::time_point at : arrivals) {
        if (at <= outageStart)
            continue;
        if (at > outageEnd)
            break;
        longestGap = std::max(longestGap, at - previous);
        previous = at;
    }
    longestGap = std::max(longestGap, outageEnd - previous);
    // 300 ms, and room for a loaded machine's scheduling; a poll that waited for the network
    // would leave a gap of seconds.
    EXPECT_LT(longestGap, std::chrono::milliseconds(800))
        << std::chrono::duration_cast<std::chrono::milliseconds>(longestGap).count() << " ms";
    std::printf("longest gap between polls during the outage: %lld ms\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(longestGap).count()));
    ASSERT_TRUE(watcher.WaitFor(
        [&](const auto &messages) {
            size_t fixes = 0;
            for (const auto &m : messages)
                fixes += m.topic == "orbimux/field/fix";
            return fixes >= before + 20; // 5 s at over 3 a second, and some after
        },
        60000));
    std::vector<fixtures::MqttMessage> fixes = watcher.On("orbimux/field/fix");
    // Each fix once, but one may come twice in a row where the broker came back: QoS 1
    // delivers at least once (a fix passed on before its acknowledgement was lost is sent
    // again), and subscribing again brings the retained copy of a fix already seen.
    std::set<std::string> payloads;
    if (!fixes.empty())
        payloads.insert(fixes[0].payload);
    int redelivered = 0;
    for (size_t i = 1; i < fixes.size(); ++i) {
        SCOPED_TRACE(fixes[i - 1].payload + "\n" + fixes[i].payload);
        double step = mqtttest::Number(fixes[i].payload, "tst") -
                      mqtttest::Number(fixes[i - 1].payload, "tst");
        EXPECT_TRUE(step == 0 || step == 1);
        if (fixes[i].payload == fixes[i - 1].payload)
            ++redelivered;
        else
            EXPECT_TRUE(payloads.insert(fixes[i].payload).second);
    }
    EXPECT_LE(redelivered, 1);

    program.Kill();
    EXPECT_TRUE(watcher.WaitFor(
        [](const auto &messages) {
            return !messages.empty() && messages.back().topic == "orbimux/field/status" &&
                   messages.back().payload == "offline";
        },
        30000))
        << "the broker publishes the last will";
}

// The broker's host never answers (its accept queue is full, so the plug-in's connect hangs
// for minutes): SIGTERM ends the program in order, with status 0, within 2 s all the same.
TEST(MqttProgram, EndsWithinTwoSecondsOfSigtermWhileItsConnectHangs) {
    fixtures::DeviceRoot root;
    settings::NameCompanyKey();
    fixtures::FullListener silent;
    ASSERT_TRUE(silent.Ok());
    mqtttest::WriteSettings(silent.Port(), L"orbimux/field");
    std::unique_ptr<fixtures::Process> program = StartProgram(root);
    ASSERT_TRUE(program->Started());
    ASSERT_TRUE(
        fixtures::WaitUntil([&] { return fixtures::ConnectsUnderWay(silent.Port()) >= 1; }, 60000))
        << "the plug-in never began to connect\n"
        << program->Errors();
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // well into the hang

    const auto signalled = std::chrono::steady_clock::now();
    ASSERT_EQ(0, kill(program->Pid(), SIGTERM));
    // A leak-checking build scans the heap after the run, for a time that grows with the
    // machine's load: there only the orderly end is checked.
    EXPECT_EQ(0, program->Wait(fixtures::kLeakCheckAtExit ? 30000 : 2000)) << program->Errors();
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - signalled)
                             .count();
    std::printf("SIGTERM to exit while the connect hangs: %lld ms\n", ms);
    if (!fixtures::kLeakCheckAtExit) {
        EXPECT_LE(ms, 2000);
    }
}

} // namespace

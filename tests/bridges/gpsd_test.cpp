// gpsd reading the virtual port through devctl serve and through devctl pty, fed by the
// engine's log replay through its driver output (the port's writer, as in the application): gpspipe -w must report one TPV fix per RMC sentence of the log, with
// the log's time, latitude and longitude. gpsd runs in the foreground on a private loopback
// port; without gpsd installed the tests are skipped. As a system service gpsd runs as a user
// of its own in group dialout: one test runs it so, as a throwaway user that it makes (as
// root only), on a pty bridge whose tty is given to that group.
#include "bridge_support.h"

#include "engine/driver_output.h"
#include "engine/log_replay_source.h"
#include "engine/mux_engine.h"
#include "engine/nmea.h"
#include "engine/settings.h"
#include "engine/udp_output.h"
#include "engine/udp_source.h"

#include "fixtures/device_root.h"
#include "fixtures/host_probes.h"
#include "fixtures/nmea_sentence.h"
#include "fixtures/process.h"
#include "fixtures/run_program.h"
#include "fixtures/wait_until.h"

#include <platform/files.h>
#include <platform/profile.h>
#include <platform/registry.h>
#include <platform/sockets.h>
#include <platform/timing.h>

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string kLog = std::string(ORBIMUX_SOURCE_DIR) + "/tests/bridges/data/replay.log";

using fixtures::FindProgram;

struct Fix {
    std::string time; // "2026-03-14T10:30:00"
    double lat = 0, lon = 0;
};

double Degrees(const std::string &value, int degreeDigits, const std::string &hemisphere) {
    double degrees = std::stod(value.substr(0, size_t(degreeDigits)));
    double minutes = std::stod(value.substr(size_t(degreeDigits)));
    double result = degrees + minutes / 60.0;
    return hemisphere == "S" || hemisphere == "W" ? -result : result;
}

// The fix of an RMC sentence (of any talker).
Fix RmcFix(const std::string &line) {
    std::vector<std::string> f;
    std::stringstream fields(line);
    std::string field;
    while (std::getline(fields, field, ','))
        f.push_back(field);
    Fix fix;
    const std::string &t = f[1], &d = f[9];
    fix.time = "20" + d.substr(4, 2) + "-" + d.substr(2, 2) + "-" + d.substr(0, 2) + "T" +
               t.substr(0, 2) + ":" + t.substr(2, 2) + ":" + t.substr(4, 2);
    fix.lat = Degrees(f[3], 2, f[4]);
    fix.lon = Degrees(f[5], 3, f[6]);
    return fix;
}

// The fixes of the log's RMC sentences.
std::vector<Fix> LogFixes() {
    std::vector<Fix> fixes;
    std::ifstream in(kLog);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("$GPRMC,", 0) == 0)
            fixes.push_back(RmcFix(line));
    return fixes;
}

// The text of a JSON member ("time") or its number ("lat"); empty when missing.
std::string Member(const std::string &json, const std::string &name) {
    std::string key = "\"" + name + "\":";
    size_t at = json.find(key);
    if (at == std::string::npos)
        return "";
    at += key.size();
    if (json[at] == '"') {
        size_t end = json.find('"', at + 1);
        return json.substr(at + 1, end - at - 1);
    }
    size_t end = json.find_first_of(",}", at);
    return json.substr(at, end - at);
}

class Gpsd : public ::testing::Test {
protected:
    void SetUp() override {
        gpsd_ = FindProgram("gpsd");
        gpspipe_ = FindProgram("gpspipe");
        if (gpsd_.empty() || gpspipe_.empty())
            GTEST_SKIP() << "gpsd and gpspipe are not installed (tools/deps.sh installs them)";
        output_ = std::make_unique<DriverOutput>();
        ASSERT_TRUE(output_->Start());
        portName_ = "COM" + std::to_string(output_->portIndex);
    }

    // gpsd in the foreground, reading the source now, serving its clients on a free
    // loopback port; read-only (-b), so it sends the port no configuration strings.
    void StartGpsd(const std::string &source) {
        daemon_ = StartDaemon(source, &gpsdPort_);
        ASSERT_TRUE(bridgetest::WaitListening(gpsdPort_));
        ASSERT_TRUE(fixtures::WaitUntil([&] { return output_->ClientCount() == 2; }))
            << "gpsd never opened the port";
        Watch(gpsdPort_);
    }
    std::unique_ptr<fixtures::Process> StartDaemon(const std::string &source, uint16_t *port) {
        *port = bridgetest::FreeTcpPort();
        return std::make_unique<fixtures::Process>(
            gpsd_, std::vector<std::string>{"-N", "-n", "-b", "-S", std::to_string(*port), source});
    }
    void Watch(uint16_t port) {
        ASSERT_TRUE(bridgetest::WaitListening(port));
        fixtures::ProcessOptions lines;
        lines.searchPath = true;
        lines.out = fixtures::Stream::Capture;
        watcher_ = std::make_unique<fixtures::Process>(
            gpspipe_, std::vector<std::string>{"-w", "127.0.0.1:" + std::to_string(port)}, lines);
        std::string line;
        while (watcher_->ReadLine(&line))
            if (line.find("\"class\":\"WATCH\"") != std::string::npos)
                return;
        FAIL() << "gpspipe never watched";
    }

    // The engine's log replay writes the log into the port, a fix about every second; as in
    // the engine's poll, only checksum-valid lines pass.
    void Replay() {
        std::string copy = root_.Host("Temp/replay.log");
        std::ifstream in(kLog, std::ios::binary);
        std::ofstream(copy, std::ios::binary) << in.rdbuf();
        WCHAR devicePath[MAX_PATH];
        ASSERT_NE(0u, PlatformDevicePathFromHostPath(copy.c_str(), devicePath, MAX_PATH));
        std::unique_ptr<LogReplaySource> source(CreateLogReplaySource(devicePath));
        ASSERT_TRUE(source);
        char line[256];
        while (source->ReadLine(line)) {
            if (line[0] && IsChecksumValid(line))
                output_->WriteSentence(line);
            else if (!line[0])
                Sleep(20);
        }
    }

    // The TPV reports with a time and a position, until the log's last fix has come. (A GGA
    // sentence alone gives gpsd a position without a date: that report has no time.)
    std::vector<Fix> Reported(const std::vector<Fix> &expected) {
        std::vector<Fix> fixes;
        std::string line;
        while (watcher_->ReadLine(&line, 20000)) {
            if (line.find("\"class\":\"TPV\"") == std::string::npos ||
                Member(line, "lat").empty() || Member(line, "time").empty())
                continue;
            Fix fix;
            fix.time = Member(line, "time").substr(0, 19);
            if (fix.time < expected.front().time)
                continue; // an earlier stream's (see the UDP test's priming)
            fix.lat = std::stod(Member(line, "lat"));
            fix.lon = std::stod(Member(line, "lon"));
            fixes.push_back(fix);
            if (fix.time == expected.back().time)
                break;
        }
        return fixes;
    }

    void ExpectTheLogsFixes() {
        const std::vector<Fix> expected = LogFixes();
        ASSERT_EQ(12u, expected.size());
        Replay();
        ExpectReported(expected);
    }
    void ExpectReported(const std::vector<Fix> &expected) {
        const std::vector<Fix> reported = Reported(expected);
        ASSERT_EQ(expected.size(), reported.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(expected[i].time, reported[i].time) << i;
            EXPECT_NEAR(expected[i].lat, reported[i].lat, 1e-7) << i;
            EXPECT_NEAR(expected[i].lon, reported[i].lon, 1e-7) << i;
        }
    }

    fixtures::DeviceRoot root_;
    std::unique_ptr<DriverOutput> output_;
    std::string portName_;
    std::string gpsd_, gpspipe_;
    uint16_t gpsdPort_ = 0;
    std::unique_ptr<fixtures::Process> bridge_;
    std::unique_ptr<fixtures::Process> daemon_;
    std::unique_ptr<fixtures::Process> watcher_;
};

// A system user made for one test (useradd, in the given group, no home), removed again.
class ThrowawayUser {
public:
    explicit ThrowawayUser(const std::string &group) {
        const std::string name = "omx" + std::to_string(getpid());
        fixtures::ProgramResult added = fixtures::RunProgram(
            "/usr/sbin/useradd",
            {"--system", "--no-create-home", "--gid", group, "--shell", "/usr/sbin/nologin", name});
        const passwd *entry = getpwnam(name.c_str());
        if (added.status != 0 || !entry) {
            error_ = "useradd: " + added.err;
            return;
        }
        name_ = name;
        uid_ = entry->pw_uid;
        gid_ = entry->pw_gid;
    }
    ~ThrowawayUser() {
        if (!name_.empty())
            fixtures::RunProgram("/usr/sbin/userdel", {name_});
    }
    bool Ok() const { return !name_.empty(); }
    const std::string &Error() const { return error_; }
    // Starts program as this user, with its one group; the child exits with 127 when it
    // could not become the user or start the program.
    std::unique_ptr<fixtures::Process> Run(const std::string &program,
                                           const std::vector<std::string> &args) const {
        // Everything the child needs is made before the fork: it must not allocate.
        struct Command {
            std::vector<std::string> argv;
            std::vector<char *> raw;
        };
        auto command = std::make_shared<Command>();
        command->argv.push_back(program);
        command->argv.insert(command->argv.end(), args.begin(), args.end());
        for (std::string &arg : command->argv)
            command->raw.push_back(arg.data());
        command->raw.push_back(nullptr);
        const uid_t uid = uid_;
        const gid_t gid = gid_;
        return std::make_unique<fixtures::Process>([command, uid, gid] {
            if (setgroups(1, &gid) != 0 || setgid(gid) != 0 || setuid(uid) != 0)
                return 127;
            execv(command->raw[0], command->raw.data());
            return 127;
        });
    }

private:
    std::string name_, error_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

// A program that knows only $GP (a chart plotter, an old gpsd client) on a pty bridge of the
// daemon with --talker GP --sentences RMC,GGA, the port fed a four-constellation $GN
// receiver's capture: gpsd reports every fix of the capture, and every line it is sent is a
// $GPRMC or $GPGGA with a valid checksum.
TEST_F(Gpsd, ReadsEveryFixOfAFourConstellationReceiverThroughAGpProfile) {
    const std::string capture =
        std::string(ORBIMUX_SOURCE_DIR) + "/tests/fixtures/nmea-logs/ublox-neo-m9n-nmea.log";
    std::vector<std::string> lines;
    std::vector<Fix> expected;
    {
        std::ifstream in(capture);
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] != '$')
                continue;
            lines.push_back(line + "\r\n");
            if (line.rfind("$GNRMC,", 0) == 0)
                expected.push_back(RmcFix(line));
        }
    }
    ASSERT_EQ(61u, expected.size());
    const std::string link = root_.Host("gps-gp");
    fixtures::ProgramResult added = fixtures::RunProgram(
        bridgetest::BinPath("devctl"), {"bridge", "add", "plotter", "pty", portName_, "--link",
                                        link, "--talker", "GP", "--sentences", "RMC,GGA"});
    ASSERT_EQ(0, added.status) << added.err;
    ASSERT_TRUE(fixtures::WaitForPath(link));
    StartGpsd(link);
    // What gpsd is sent, as it came (raw).
    fixtures::ProcessOptions rawOptions;
    rawOptions.searchPath = true;
    rawOptions.out = fixtures::Stream::Capture;
    fixtures::Process raw(gpspipe_, {"-R", "127.0.0.1:" + std::to_string(gpsdPort_)}, rawOptions);
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // raw's watch is in place
    for (const std::string &line : lines) {
        output_->WriteSentence(line.c_str());
        if (line.rfind("$GNGBS,", 0) == 0) // the capture's cycle ends here
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    // Until gpsd has learnt the cycle, it may report one fix twice (on the RMC, then the GGA).
    std::vector<Fix> reported = Reported(expected);
    reported.erase(std::unique(reported.begin(), reported.end(),
                               [](const Fix &a, const Fix &b) { return a.time == b.time; }),
                   reported.end());
    ASSERT_EQ(expected.size(), reported.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(expected[i].time, reported[i].time) << i;
        EXPECT_NEAR(expected[i].lat, reported[i].lat, 1e-7) << i;
        EXPECT_NEAR(expected[i].lon, reported[i].lon, 1e-7) << i;
    }
    raw.Stop(2000);
    std::stringstream received(raw.Output());
    std::string line;
    size_t sentences = 0;
    while (std::getline(received, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '{')
            continue; // gpsd's own JSON greeting
        ++sentences;
        EXPECT_TRUE(line.rfind("$GPRMC,", 0) == 0 || line.rfind("$GPGGA,", 0) == 0) << line;
        const size_t star = line.find('*');
        ASSERT_NE(std::string::npos, star) << line;
        EXPECT_EQ(fixtures::Sentence(line.substr(1, star - 1), ""), line) << line;
    }
    EXPECT_GE(sentences, 2 * expected.size());
    EXPECT_EQ(
        0,
        fixtures::RunProgram(bridgetest::BinPath("devctl"), {"bridge", "del", "plotter"}).status);
}

TEST_F(Gpsd, ReadsTheLogsFixesThroughTheTcpServer) {
    const uint16_t serve = bridgetest::FreeTcpPort();
    bridge_ = std::make_unique<fixtures::Process>(
        bridgetest::BinPath("devctl"),
        std::vector<std::string>{"serve", portName_, "--listen",
                                 "127.0.0.1:" + std::to_string(serve)});
    ASSERT_TRUE(bridgetest::WaitListening(serve));
    StartGpsd("tcp://127.0.0.1:" + std::to_string(serve));
    ExpectTheLogsFixes();
}

TEST_F(Gpsd, ReadsTheLogsFixesThroughThePseudoTerminal) {
    const std::string link = root_.Host("gps0");
    bridge_ = std::make_unique<fixtures::Process>(
        bridgetest::BinPath("devctl"), std::vector<std::string>{"pty", portName_, "--link", link});
    ASSERT_TRUE(fixtures::WaitForPath(link));
    StartGpsd(link);
    ExpectTheLogsFixes();
}

// gpsd as a user of group dialout (as Debian's service runs it) reads a pty bridge whose tty
// is given to dialout, and reports the log's fixes; the same user may not give a tty to a
// group it is not in, and devctl says so.
TEST_F(Gpsd, ReadsThePseudoTerminalOfGroupDialoutAsAUserOfThatGroup) {
    if (geteuid() != 0)
        GTEST_SKIP() << "making a throwaway user of group dialout needs root";
    if (!getgrnam("dialout"))
        GTEST_SKIP() << "this system has no group dialout";
    ThrowawayUser user("dialout");
    ASSERT_TRUE(user.Ok()) << user.Error();
    ASSERT_EQ(0, chmod(root_.Path().c_str(), 0711)) << "the user must reach the link";

    const std::string refused = root_.Host("refused");
    auto denied = user.Run(bridgetest::BinPath("devctl"),
                           {"pty", portName_, "--link", refused, "--group", "root"});
    EXPECT_EQ(1, denied->Wait(30000)) << "a user outside group root gave it a tty";
    struct stat st;
    EXPECT_NE(0, lstat(refused.c_str(), &st));

    const std::string link = root_.Host("gps0");
    bridge_ = std::make_unique<fixtures::Process>(
        bridgetest::BinPath("devctl"),
        std::vector<std::string>{"pty", portName_, "--link", link, "--group", "dialout"});
    ASSERT_TRUE(fixtures::WaitForPath(link));
    ASSERT_EQ(0, stat(link.c_str(), &st));
    EXPECT_EQ(getgrnam("dialout")->gr_gid, st.st_gid);
    EXPECT_NE(0u, st.st_mode & S_IWGRP);

    daemon_ = user.Run(gpsd_, {"-N", "-n", "-b", "-S",
                               std::to_string(gpsdPort_ = bridgetest::FreeTcpPort()), link});
    ASSERT_TRUE(bridgetest::WaitListening(gpsdPort_));
    ASSERT_TRUE(fixtures::WaitUntil([&] { return output_->ClientCount() == 2; }))
        << "gpsd, as a user of group dialout, never opened the tty";
    Watch(gpsdPort_);
    ExpectTheLogsFixes();
    daemon_->Stop();
}

// Upstream, gpsd reads the port through devctl serve and gps2udp forwards its NMEA to the
// engine's UDP input; the engine's UDP output sends each fix's cycle to a second gpsd with a
// udp:// source, whose TPV reports must be the log's fixes. Until the whole chain is up
// (checked by its output, not by waiting), a priming fix of an earlier time goes round.
TEST_F(Gpsd, ForwardsThroughGps2udpAndTheEnginesUdpOutput) {
    const std::string gps2udp = FindProgram("gps2udp");
    if (gps2udp.empty())
        GTEST_SKIP() << "gps2udp is not installed (tools/deps.sh installs gpsd-clients)";
    WSADATA wsa;
    ASSERT_EQ(0, WSAStartup(MAKEWORD(2, 2), &wsa));
    const uint16_t serve = bridgetest::FreeTcpPort();
    bridge_ = std::make_unique<fixtures::Process>(
        bridgetest::BinPath("devctl"),
        std::vector<std::string>{"serve", portName_, "--listen",
                                 "127.0.0.1:" + std::to_string(serve)});
    ASSERT_TRUE(bridgetest::WaitListening(serve));
    uint16_t upstreamPort = 0;
    auto upstream = StartDaemon("tcp://127.0.0.1:" + std::to_string(serve), &upstreamPort);
    ASSERT_TRUE(bridgetest::WaitListening(upstreamPort));

    const uint16_t input = bridgetest::FreeTcpPort(), output = bridgetest::FreeTcpPort();
    MuxEngine engine;
    engine.output = new NullOutput;
    ASSERT_TRUE(engine.ReplaceSource(CreateUdpSource(input)));
    ASSERT_NE(nullptr, CreateUdpOutput(output, L"127.0.0.1"));
    fixtures::Process forwarder(gps2udp, {"-n", "-u", "127.0.0.1:" + std::to_string(input),
                                          "127.0.0.1:" + std::to_string(upstreamPort)});
    daemon_ = StartDaemon("udp://127.0.0.1:" + std::to_string(output), &gpsdPort_);
    Watch(gpsdPort_);

    std::atomic<bool> polling{true};
    std::thread poller([&] {
        while (polling.load()) {
            engine.Poll();
            Sleep(20);
        }
    });
    const std::string priming =
        fixtures::Sentence("GPGGA,102900.00,4025.0000,N,00342.0000,W,1,08,0.9,655.0,M,51.2,M,,") +
        fixtures::Sentence("GPRMC,102900.00,A,4025.0000,N,00342.0000,W,2.5,45.0,140326,,,A");
    bool up = false;
    std::string line;
    for (int i = 0; i < 100 && !up; ++i) {
        output_->WriteSentence(priming.c_str());
        while (!up && watcher_->ReadLine(&line, 200))
            up = line.find("\"time\":\"2026-03-14T10:29:00") != std::string::npos;
    }
    ASSERT_TRUE(up) << "the priming fix never came round";
    Replay();
    ExpectReported(LogFixes());
    polling.store(false);
    poller.join();
    DeleteConnectionAt(0);
    WSACleanup();
}

// The real program, killed and started again under gpsd, which reads the port through a
// bridge of the daemon or through devctl pty and is never restarted itself.
class KilledProgram : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override {
        gpsd_ = FindProgram("gpsd");
        gpspipe_ = FindProgram("gpspipe");
        if (gpsd_.empty() || gpspipe_.empty())
            GTEST_SKIP() << "gpsd and gpspipe are not installed (tools/deps.sh installs them)";
        if (access(bridgetest::BinPath("orbimux").c_str(), X_OK) != 0)
            GTEST_SKIP() << "the program is not built (no Qt)";
        // gpssim as COM2, restored at start as the last local GPS.
        const std::string receiver = root_.Host("gps-receiver");
        gpssim_ = std::make_unique<fixtures::Process>(
            bridgetest::BinPath("gpssim"),
            std::vector<std::string>{"--link", receiver, "--rate", "2"});
        ASSERT_TRUE(fixtures::WaitForPath(receiver));
        auto mapped =
            fixtures::RunProgram(bridgetest::BinPath("devctl"), {"map", "COM2", receiver});
        ASSERT_EQ(0, mapped.status) << mapped.err;
        settings::NameCompanyKey();
        ProfileWriteInt(settings::kSection, L"LastLocal", 2);
    }

    void StartProgram() {
        program_ = std::make_unique<fixtures::Process>(bridgetest::BinPath("orbimux"),
                                                       std::vector<std::string>{});
        ASSERT_TRUE(program_->Started());
    }

    // The devices listed by devctl with their open handles ("COM7:" -> 2).
    static std::string Devices() {
        return fixtures::RunProgram(bridgetest::BinPath("devctl"), {"devices"}).out;
    }
    static bool Listed(const std::string &name) {
        return Devices().find(name) != std::string::npos;
    }

    // Whether a TPV report with a position and a time comes within timeoutMs.
    bool Tpv(int timeoutMs) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        std::string line;
        while (std::chrono::steady_clock::now() < end) {
            if (!watcher_->ReadLine(&line, 500))
                continue;
            if (line.find("\"class\":\"TPV\"") != std::string::npos &&
                !Member(line, "lat").empty() && !Member(line, "time").empty())
                return true;
        }
        return false;
    }

    fixtures::DeviceRoot root_;
    std::string gpsd_, gpspipe_;
    std::unique_ptr<fixtures::Process> gpssim_, program_, bridge_, gpsd_process_, watcher_;
};

TEST_P(KilledProgram, ComesBackAsCom7sWriterAndGpsdReportsFixesAgain) {
    const std::string kind = GetParam();
    std::string source;
    if (kind == "tcp") {
        const uint16_t serve = bridgetest::FreeTcpPort();
        auto added = fixtures::RunProgram(bridgetest::BinPath("devctl"),
                                          {"bridge", "add", "nmea", "tcp", "COM7", "--listen",
                                           "127.0.0.1:" + std::to_string(serve)});
        ASSERT_EQ(0, added.status) << added.err;
        source = "tcp://127.0.0.1:" + std::to_string(serve);
    } else {
        source = root_.Host("gps0");
        bridge_ = std::make_unique<fixtures::Process>(
            bridgetest::BinPath("devctl"),
            std::vector<std::string>{"pty", "COM7", "--link", source});
        ASSERT_TRUE(fixtures::WaitForPath(source));
    }
    StartProgram();
    ASSERT_TRUE(fixtures::WaitUntil([] { return Listed("COM7:"); }, 30000));
    const uint16_t gpsdPort = bridgetest::FreeTcpPort();
    gpsd_process_ = std::make_unique<fixtures::Process>(
        gpsd_, std::vector<std::string>{"-N", "-n", "-b", "-S", std::to_string(gpsdPort), source});
    ASSERT_TRUE(bridgetest::WaitListening(gpsdPort));
    fixtures::ProcessOptions lines;
    lines.out = fixtures::Stream::Capture;
    watcher_ = std::make_unique<fixtures::Process>(
        gpspipe_, std::vector<std::string>{"-w", "127.0.0.1:" + std::to_string(gpsdPort)}, lines);
    ASSERT_TRUE(Tpv(20000)) << "gpsd reported no fix before the kill";

    program_->Kill();
    ASSERT_TRUE(fixtures::WaitUntil([] { return !Listed("COM7:"); })) << Devices();
    while (Tpv(1000)) {
    } // what was on its way before the kill

    StartProgram();
    const auto restarted = std::chrono::steady_clock::now();
    EXPECT_TRUE(Tpv(10000)) << "no fix within 10 s of the restart";
    EXPECT_LE(std::chrono::steady_clock::now() - restarted, std::chrono::seconds(10));
    const std::string devices = Devices();
    EXPECT_NE(std::string::npos, devices.find("COM7:")) << devices;
    EXPECT_EQ(std::string::npos, devices.find("COM6:")) << devices;
    HKEY key = nullptr;
    DWORD index = 0, size = sizeof index, type = 0;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Drivers\\ValdorSoft\\Tethrix", 0,
                                           KEY_READ, &key));
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, L"Index", nullptr, &type,
                                              reinterpret_cast<BYTE *>(&index), &size));
    RegCloseKey(key);
    EXPECT_EQ(7u, index);
    EXPECT_EQ(0, program_->Stop(30000));
}

INSTANTIATE_TEST_SUITE_P(Bridges, KilledProgram, ::testing::Values("tcp", "pty"),
                         [](const auto &info) { return std::string(info.param); });

} // namespace

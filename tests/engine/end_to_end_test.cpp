// The engine meeting the world, without the window: gpssim on a pseudo-terminal mapped as
// COM2 with `devctl map`, start-up as the program does it, two `devctl cat` clients on the
// virtual port, a UDP connection to a loopback peer, then shutdown. Also the serial source
// on a mapped pseudo-terminal that the test drives byte by byte.
#include "engine/driver_output.h"
#include "engine/mux_engine.h"
#include "engine/nmea.h"
#include "engine/open_port.h"
#include "engine/output_connection.h"
#include "engine/serial_source.h"
#include "engine/settings.h"
#include "settings/dialog_settings.h"
#include "engine/startup.h"
#include "engine/udp_output.h"
#include "plugins/host/plugin_list.h"
#include "fixtures/device_root.h"
#include "fixtures/memory_source.h"
#include "fixtures/process.h"
#include "fixtures/pty_pair.h"
#include "fixtures/run_program.h"
#include "fixtures/udp_peer.h"
#include "fixtures/wait_until.h"
#include "fixtures/stub_plugin.h"

#include <platform/files.h>
#include <platform/timing.h>
#include <platform/ui/app.h>
#include <platform/ui/automation.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string kBin = ORBIMUX_BIN_DIR;

void AnswerBoxes(const AutomationEvent *event, void *context) {
    if (event->kind != AUTOMATION_MESSAGEBOX || event->reopened)
        return;
    static_cast<std::vector<std::wstring> *>(context)->push_back(event->text ? event->text : L"");
    AutomationClick(event->window, 1);
}

std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The line settings that the host serial driver made on the slave.
termios SlaveSettings(const fixtures::PtyPair &pty) {
    termios tio{};
    int fd = open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    if (fd >= 0) {
        EXPECT_EQ(0, tcgetattr(fd, &tio));
        close(fd);
    }
    return tio;
}

class World : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(platform::ui::EnsureApplication());
        AutomationSetCallback(AnswerBoxes, &boxes_);
        settings::NameCompanyKey();
    }
    void TearDown() override { AutomationSetCallback(nullptr, nullptr); }

    void Map(int n, const std::string &hostDevice) {
        fixtures::ProgramResult r =
            fixtures::RunProgram(kBin + "/devctl", {"map", "COM" + std::to_string(n), hostDevice});
        ASSERT_EQ(0, r.status) << r.err;
    }
    static std::string Next(NmeaSource &source) {
        char line[kNmeaLineSize];
        EXPECT_TRUE(source.ReadLine(line));
        return line;
    }
    // Reads from the source until a line comes (the bytes cross the daemon and the
    // pseudo-terminal asynchronously); bounded in real time.
    static std::string NextArriving(NmeaSource &source) {
        for (int i = 0; i < 2000; ++i) {
            std::string line = Next(source);
            if (!line.empty())
                return line;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return {};
    }

    fixtures::DeviceRoot root_;
    std::vector<std::wstring> boxes_;
};

TEST_F(World, SerialSourceOnAMappedPseudoTerminal) {
    fixtures::PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    Map(2, pty.SlavePath());
    std::unique_ptr<SerialSource> source(CreateSerialSource(2, 4800));
    ASSERT_NE(nullptr, source);
    EXPECT_EQ(2, source->portIndex);

    // 8N1 at the baud rate asked for, no flow control.
    const termios tio = SlaveSettings(pty);
    EXPECT_EQ(B4800, cfgetospeed(&tio));
    EXPECT_EQ(CS8, tio.c_cflag & CSIZE);
    EXPECT_EQ(0u, tio.c_cflag & (PARENB | CSTOPB | CRTSCTS));

    const std::string gga = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n";
    const std::string rmc =
        "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A\r\n";
    ASSERT_TRUE(pty.Write(gga + rmc.substr(0, 30)));
    EXPECT_EQ(gga, NextArriving(*source));
    EXPECT_EQ("", Next(*source)) << "half an RMC waits";
    ASSERT_TRUE(pty.Write(rmc.substr(30)));
    EXPECT_EQ(rmc, NextArriving(*source));

    // 130 bytes without "\n": 128 at once, the other 2 start the next line.
    const std::string noNewline(130, 'z');
    ASSERT_TRUE(pty.Write(noNewline));
    EXPECT_EQ(std::string(128, 'z'), NextArriving(*source));
    ASSERT_TRUE(pty.Write("\r\n"));
    EXPECT_EQ("zz\r\n", NextArriving(*source));

    // The receiver unplugged: empty lines, and the source stays alive.
    pty.CloseMaster();
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ("", Next(*source));
    EXPECT_EQ(1, source->alive);
}

// Watched (WakeOnData): the port's readiness wakes the source once per burst, the burst comes
// in one read, a poll without bytes reads nothing, and a receiver that hangs up leaves the
// source read on every poll, as unwatched.
TEST_F(World, AWatchedSerialSourceWakesOnTheReceiversBytes) {
    fixtures::PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    Map(2, pty.SlavePath());
    // The tty's descriptor can read and write the device: a handle opened only for reading
    // is not given it.
    HANDLE readOnly = CreateFileW(L"COM2:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, readOnly);
    EXPECT_EQ(nullptr, PlatformWakeOnHandle(
                           readOnly, [](void *) {}, nullptr));
    CloseHandle(readOnly);

    std::unique_ptr<SerialSource> source(CreateSerialSource(2, 4800));
    ASSERT_NE(nullptr, source);
    std::atomic<int> wakes{0};
    source->Watch([](void *count) { ++*static_cast<std::atomic<int> *>(count); }, &wakes);
    EXPECT_FALSE(source->BeginPoll()) << "nothing arrived yet";
    EXPECT_EQ("", Next(*source));

    const std::string gga = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n";
    const std::string rmc =
        "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A\r\n";
    for (int burst = 0; burst < 3; ++burst) {
        ASSERT_TRUE(pty.Write(gga + rmc + gga.substr(0, 20)));
        ASSERT_TRUE(fixtures::WaitUntil([&] { return wakes.load() == burst + 1; }));
        // Coalesced: more bytes before the poll make no second wake.
        ASSERT_TRUE(pty.Write(gga.substr(20)));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(burst + 1, wakes.load());
        ASSERT_TRUE(source->BeginPoll());
        EXPECT_EQ(gga, Next(*source));
        EXPECT_EQ(rmc, Next(*source));
        EXPECT_EQ(gga, Next(*source)) << "all of it in one read, taken line by line";
        EXPECT_EQ("", Next(*source));
        source->Drained();
        EXPECT_FALSE(source->BeginPoll());
    }

    pty.CloseMaster();
    ASSERT_TRUE(fixtures::WaitUntil([&] { return source->BeginPoll(); }))
        << "a receiver that hung up is read on every poll";
    source->Drained();
    EXPECT_TRUE(source->BeginPoll());
    EXPECT_EQ("", Next(*source));
    EXPECT_EQ(1, source->alive);
}

TEST_F(World, AnAdoptedModemLineIsHungUpOnTheLine) {
    // Watched or not: the waiter never holds the line, so the hang-up goes out as before.
    for (bool watched : {false, true}) {
        SCOPED_TRACE(watched ? "watched" : "unwatched");
        fixtures::PtyPair pty;
        ASSERT_TRUE(pty.Ok());
        Map(4, pty.SlavePath());
        HANDLE line = INVALID_HANDLE_VALUE;
        ASSERT_TRUE(OpenPortByIndex(line, 4));
        SerialSource *source = AdoptModemLink(line);
        ASSERT_NE(nullptr, source);
        if (watched)
            source->Watch([](void *) {}, nullptr);
        PlatformClockUseVirtual(0, nullptr);
        delete source;
        const DWORD elapsed = GetTickCount();
        PlatformClockUseReal();
        EXPECT_EQ(1000u, elapsed);
        EXPECT_EQ("+++ATH\r", pty.ReadUntil("ATH\r"));
        EXPECT_FALSE(CloseHandle(line)) << "closed by the hang-up";
    }
}

// Keeps the order of the shutdown as the plug-in node sees it.
int unloads = 0;
HMODULE UnloadPlugin(PluginNode *) {
    ++unloads;
    return nullptr;
}
const PluginOps kPluginOps = fixtures::StubPluginOps(UnloadPlugin);

// Run with WakeOnData off and on: the clients, the log and the datagrams get the same.
class WorldWake : public World, public ::testing::WithParamInterface<bool> {};

TEST_P(WorldWake, GpsToTwoClientsAndUdpThenShutdown) {
    // The receiver: 40 cycles at 20 a second, every seventh sentence with a wrong checksum.
    // It is held (SIGSTOP) while the engine starts, which discards what the port holds, and
    // while the clients connect, so that the run does not depend on how fast that goes.
    const std::string link = root_.Host("gps");
    const std::string sent = root_.Host("sent.nmea");
    fixtures::Process gpssim(kBin + "/gpssim",
                             {"--link", link, "--rate", "20", "--count", "40", "--bad-every", "7",
                              "--log", sent, "--start-time", "2026-12-22T10:00:00Z"});
    ASSERT_TRUE(fixtures::WaitForPath(link));
    kill(gpssim.Pid(), SIGSTOP);
    struct Resume {
        pid_t pid;
        ~Resume() { kill(pid, SIGCONT); }
    } resume{gpssim.Pid()};
    Map(2, link);
    settings::WriteLastLocal(2);

    MuxEngine engine;
    ASSERT_TRUE(StartUp(engine));
    std::atomic<int> wakes{0};
    engine.SetWakeOnData(
        GetParam(), [](void *count) { ++*static_cast<std::atomic<int> *>(count); }, &wakes);
    EXPECT_EQ(std::wstring(L"COM2 -> COM7"), engine.statusText.c_str());
    ASSERT_NE(nullptr, dynamic_cast<DriverOutput *>(engine.output));
    EXPECT_TRUE(boxes_.empty());
    engine.SetLogging(true);
    ASSERT_TRUE(engine.IsLogOpen());
    std::string logName;
    for (const auto &entry : std::filesystem::directory_iterator(root_.Host("My Documents")))
        logName = entry.path().string();
    ASSERT_NE(std::string::npos, logName.find("GPS")) << logName;

    fixtures::UdpPeer peer, secondPeer;
    ASSERT_TRUE(peer.Ok() && secondPeer.Ok());
    ASSERT_NE(nullptr, CreateUdpOutput(peer.Port(), L"127.0.0.1"));
    ASSERT_NE(nullptr, CreateUdpOutput(secondPeer.Port(), L"127.0.0.1"));
    static PluginNode plugin{&kPluginOps, nullptr};
    PluginList = &plugin;
    unloads = 0;

    fixtures::ProcessOptions captured;
    captured.out = fixtures::Stream::Capture;
    fixtures::Process first(kBin + "/devctl", {"cat", "COM7"}, captured);
    fixtures::Process second(kBin + "/devctl", {"cat", "COM7"}, captured);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (engine.output->ClientCount() < 3 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(3u, engine.output->ClientCount()) << "the writer and two clients";
    kill(gpssim.Pid(), SIGCONT);

    // Poll until the last sentence gpssim sent has gone through (bounded in real time).
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string lastSent;
    for (;;) {
        engine.Poll();
        if (lastSent.empty()) {
            std::vector<std::string> all = fixtures::MemorySource::Lines(ReadFile(sent));
            int rmcs = 0;
            for (const std::string &l : all)
                rmcs += l.rfind("$GPRMC", 0) == 0;
            if (rmcs == 40 && !all.empty() && all.back().back() == '\n') {
                // The last sentence that can get through: the last one with a good checksum.
                for (auto line = all.rbegin(); line != all.rend() && lastSent.empty(); ++line)
                    if (IsChecksumValid(line->c_str()))
                        lastSent = *line;
            }
        }
        const std::string logged = ReadFile(logName);
        if (!lastSent.empty() && logged.size() >= lastSent.size() &&
            logged.compare(logged.size() - lastSent.size(), lastSent.size(), lastSent) == 0)
            break;
        ASSERT_LT(std::chrono::steady_clock::now(), end)
            << "the stream did not get through; logged " << logged.size() << " bytes, waiting for "
            << lastSent;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(0, gpssim.Wait());
    EXPECT_EQ(GetParam(), wakes.load() > 0);

    // What the engine took in: its log holds exactly the valid sentences.
    const std::string logged = ReadFile(logName);
    const std::vector<std::string> loggedLines = fixtures::MemorySource::Lines(logged);
    ASSERT_GT(loggedLines.size(), 40u) << "a good part of the 40 cycles";
    for (const std::string &line : loggedLines)
        EXPECT_TRUE(IsChecksumValid(line.c_str())) << line;
    // ... which is what gpssim sent from some point on, less the bad ones.
    std::string expectedTail;
    bool sawBad = false;
    for (const std::string &line : fixtures::MemorySource::Lines(ReadFile(sent))) {
        if (IsChecksumValid(line.c_str()))
            expectedTail += line;
        else
            sawBad = true;
    }
    EXPECT_TRUE(sawBad);
    ASSERT_GE(expectedTail.size(), logged.size());
    EXPECT_EQ(expectedTail.substr(expectedTail.size() - logged.size()), logged);

    // Both clients received every valid sentence byte for byte.
    auto allLogged = [&](const std::string &out) { return out.size() >= logged.size(); };
    EXPECT_TRUE(first.WaitForOutput(allLogged));
    EXPECT_TRUE(second.WaitForOutput(allLogged));
    EXPECT_EQ(0, first.Stop());
    EXPECT_EQ(0, second.Stop());
    EXPECT_EQ(logged, first.Output());
    EXPECT_EQ(logged, second.Output());

    // One datagram per cycle with a fix, carrying exactly that cycle's sentences; a cycle
    // whose GGA was dropped has quality 0 and sends nothing.
    std::vector<std::string> withFix;
    std::string cycle;
    size_t closes = 0;
    for (const std::string &line : loggedLines) {
        cycle += line;
        if (line.rfind("$GPRMC,", 0) == 0) {
            ++closes;
            if (cycle.find("$GPGGA,") != std::string::npos)
                withFix.push_back(cycle);
            cycle.clear();
        }
    }
    ASSERT_LT(withFix.size(), closes) << "some cycle lost its GGA to a bad checksum";
    for (fixtures::UdpPeer *p : {&peer, &secondPeer}) {
        std::vector<std::string> datagrams;
        while (p->Pending())
            datagrams.push_back(p->Receive());
        EXPECT_EQ(withFix, datagrams);
    }

    PlatformClockUseVirtual(0, nullptr);
    ShutDown(engine);
    PlatformClockUseReal();
    EXPECT_EQ(1, unloads);
    EXPECT_EQ(nullptr, ConnectionList);
    fixtures::ProgramResult devices = fixtures::RunProgram(kBin + "/devctl", {"devices"});
    EXPECT_EQ(0, devices.status) << devices.err;
    EXPECT_EQ(std::string::npos, devices.out.find("COM7")) << devices.out;
    EXPECT_NE(std::string::npos, devices.out.find("COM2")) << "the host port stays";
}

INSTANTIATE_TEST_SUITE_P(WakeOnData, WorldWake, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "on" : "off");
                         });

TEST_F(World, RestartReopensTheLocalGpsAtTheSharedBaudRate) {
    fixtures::PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    Map(3, pty.SlavePath());
    // A local GPS chosen on COM3 at 9600, then the remote GPS configured at 115200.
    settings::WriteSerialDialog(1, 1, L"AT\r\n", L"1", 3, 9600, true);
    settings::WriteLastLocal(3);
    settings::WriteSerialDialog(1, 1, L"AT\r\n", L"1", 5, 115200, true);

    MuxEngine engine;
    ASSERT_TRUE(StartUp(engine));
    ASSERT_NE(nullptr, engine.source);
    EXPECT_EQ(std::wstring(L"COM3 -> COM7"), engine.statusText.c_str());
    const termios tio = SlaveSettings(pty);
    EXPECT_EQ(B115200, cfgetospeed(&tio));
    PlatformClockUseVirtual(0, nullptr);
    ShutDown(engine);
    PlatformClockUseReal();
}

} // namespace

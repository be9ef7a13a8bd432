// The source selection and the IP connections driven by script on the real program,
// build/bin/orbimux, on a device of its own: gpssim mapped as COM2, the virtual port on COM7
// read by `devctl cat`, UDP peers. Each test checks the transcript, what reached COM7 or the
// peers, and what was stored.
// Script waits are real time; the checks only ask for what must have happened by the end.
#include "engine/settings.h"
#include "fixtures/file_text.h"
#include "fixtures/device_list.h"
#include "fixtures/device_root.h"
#include "fixtures/nmea_sentence.h"
#include "fixtures/process.h"
#include "fixtures/run_program.h"
#include "fixtures/udp_peer.h"
#include "fixtures/wait_until.h"
#include "ui/registry_setup.h"

#include <platform/device_manager.h>
#include <platform/profile.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string kBin = ORBIMUX_BIN_DIR;

// Whether COM7 is active with at least one open handle: the program's own, which makes it
// the port's writer. A client that opened the port before the program would take that place.
bool VirtualPortHeld() {
    const std::vector<std::string> fields = fixtures::DeviceListRow("COM7:");
    return fields.size() >= 5 && fields[4] != "0";
}

// `devctl cat COM7` as a client program of the device, from the moment the program holds the
// port until Output() is asked for; what every run of it received is appended to one file.
// The child keeps no descriptor of the test, so that it never holds another program's pipes
// open.
class PortReader {
public:
    explicit PortReader(std::string outputPath) : path_(std::move(outputPath)) {
        thread_ = std::thread([this] {
            // Everything the child needs is made before fork: it must not allocate.
            const std::string devctl = kBin + "/devctl";
            while (!stop_) {
                if (!VirtualPortHeld()) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    continue;
                }
                pid_t pid = fork();
                if (pid == 0) {
                    int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
                    dup2(fd, 1);
                    close_range(3, ~0u, 0);
                    execl(devctl.c_str(), "devctl", "cat", "COM7", "--seconds", "60",
                          static_cast<char *>(nullptr));
                    _exit(127);
                }
                child_ = pid;
                int status = 0;
                waitpid(pid, &status, 0);
                child_ = -1;
                if (!stop_)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
    }
    // Ends the reading; everything received.
    std::string Output() {
        stop_ = true;
        if (pid_t pid = child_; pid > 0)
            kill(pid, SIGTERM);
        if (thread_.joinable())
            thread_.join();
        return fixtures::FileText(path_);
    }
    ~PortReader() { Output(); }

private:
    std::string path_;
    std::atomic<bool> stop_{false};
    std::atomic<pid_t> child_{-1};
    std::thread thread_;
};

// Sends a datagram to a port every 200 ms until destroyed.
class UdpSender {
public:
    UdpSender(uint16_t port, std::string payload) {
        thread_ = std::thread([this, port, payload] {
            fixtures::UdpPeer peer;
            while (!stop_) {
                peer.SendTo(port, payload);
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        });
    }
    ~UdpSender() {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class ProgramScript : public ::testing::Test {
protected:
    void SetUp() override {
        settings::NameCompanyKey();
        link_ = root.Host("gps-pty");
        gpssim_ = std::make_unique<fixtures::Process>(
            kBin + "/gpssim", std::vector<std::string>{"--link", link_, "--rate", "5"});
        ASSERT_TRUE(fixtures::WaitForPath(link_));
        auto mapped = fixtures::RunProgram(kBin + "/devctl",
                                           {"map", "COM2", link_, "--name", "Receptor GPS"});
        ASSERT_EQ(0, mapped.status) << mapped.err;
    }

    // Runs the program with the script to its end; its exit status. The transcript
    // accumulates in transcript().
    int RunScript(const std::string &script) {
        std::string scriptPath = root.Host("script.txt");
        std::ofstream(scriptPath) << script;
        setenv("ORBIMUX_UI_SCRIPT", scriptPath.c_str(), 1);
        setenv("ORBIMUX_UI_TRANSCRIPT", root.Host("transcript.txt").c_str(), 1);
        auto result = fixtures::RunProgram(kBin + "/orbimux", {}, 90);
        unsetenv("ORBIMUX_UI_SCRIPT");
        unsetenv("ORBIMUX_UI_TRANSCRIPT");
        EXPECT_EQ(0, result.status) << result.err;
        return result.status;
    }
    std::string Transcript() { return fixtures::FileText(root.Host("transcript.txt")); }

    // Log files in the device's "My Documents".
    std::vector<std::string> LogFiles() {
        std::vector<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(root.Host("My Documents")))
            if (entry.path().extension() == ".LOG")
                names.push_back(entry.path().filename().string());
        return names;
    }

    fixtures::DeviceRoot root;

private:
    std::string link_;
    std::unique_ptr<fixtures::Process> gpssim_;
};

TEST_F(ProgramScript, LocalGpsRefusalsPresetsAndACancelledLogBox) {
    ProfileWriteString(settings::kSection, L"LasInit0", L"AT&F\r\n");
    ProfileWriteString(settings::kSection, L"LasInit1", L"ATE0\r\n");
    ProfileWriteString(settings::kSection, L"LasInit2", L"AT+CBST=7\r\n");
    PortReader reader(root.Host("com7-1.txt"));
    ASSERT_EQ(0, RunScript(R"(after 1000: command 32772
dialog 132: check 1003 on; click 1000
dialog 134: select 1004 2; text 1041 4800; click 1
after 2000: command 32772
dialog 132: click 1000
dialog 134: select 1004 2; click 1
messagebox: click 1
dialog 132: click 1000
dialog 134: select 1004 7; click 1
messagebox: click 1
dialog 132: click 1000
dialog 134: select 1004 5; click 1
messagebox: click 1
dialog 132: click 1001
dialog 134: click 1008; click 1008; click 1008; click 2
dialog 132: check 1003 off; click 2
after 2000: close
)"));
    std::string transcript = Transcript();
    for (const char *message :
         {"messagebox \"El puerto 2 est\xc3\xa1 siendo usado como entrada de GPS actualmente.\"",
          "messagebox \"El puerto 7 es la salida del multiplexor, no se puede usar como entrada "
          "de GPS.\"",
          "messagebox \"No se ha podido abrir el puerto serie\""})
        EXPECT_NE(std::string::npos, transcript.find(message)) << message << "\n" << transcript;

    // The receiver's sentences reached the virtual port.
    std::string received = reader.Output();
    EXPECT_NE(std::string::npos, received.find("$GPGGA,")) << received;
    EXPECT_NE(std::string::npos, received.find("$GPRMC,")) << received;

    // LastLocal first, then the settings dialog's values in their order; the presets were
    // there before. The cancelled remote dialog kept the third preset as LastInit.
    const std::vector<std::wstring> order = {
        L"LasInit0", L"LasInit1", L"LasInit2",   L"LastLocal",  L"LastDtr",
        L"LastRts",  L"LastInit", L"LastNumber", L"LastSerial", L"LastBaudrate"};
    EXPECT_EQ(order, uitest::ProfileValueOrder());
    EXPECT_EQ(2, uitest::ProfileInt(L"LastLocal", -7));
    EXPECT_EQ(L"AT+CBST=7\r\n", uitest::ProfileText(L"LastInit", L"?"));

    // The log box ticked then cancelled left the log running: one file, with the stream.
    std::vector<std::string> logs = LogFiles();
    ASSERT_EQ(1u, logs.size());
    std::string logged = fixtures::FileText(root.Host("My Documents/" + logs[0]));
    EXPECT_NE(std::string::npos, logged.find("$GPRMC,"));
}

TEST_F(ProgramScript, ReplayOfARecordedLogThenUdpInputThenNone) {
    // A recording to replay: the local GPS with the log box ticked, for a few seconds.
    ASSERT_EQ(0, RunScript(R"(after 500: command 32772
dialog 132: check 1003 on; click 1000
dialog 134: select 1004 2; click 1
after 3000: command 32772
dialog 132: check 1003 off; click 1039
after 300: close
)"));
    std::vector<std::string> logs = LogFiles();
    ASSERT_EQ(1u, logs.size());
    std::string recorded = fixtures::FileText(root.Host("My Documents/" + logs[0]));
    size_t firstEnd = recorded.find('\n');
    ASSERT_NE(std::string::npos, firstEnd);
    std::string firstLine = recorded.substr(0, firstEnd + 1);

    uint16_t port;
    {
        fixtures::UdpPeer probe;
        port = probe.Port();
    }
    const std::string udpSentence =
        fixtures::Sentence("GPRMC,235959,A,4030.0,N,00330.0,W,0.0,0.0,010199,,");
    UdpSender sender(port, udpSentence);
    PortReader reader(root.Host("com7-2.txt"));
    ASSERT_EQ(0, RunScript("after 1000: command 32772\n"
                           "dialog 132: click 1002\n"
                           "filedialog: choose \\My Documents\\" +
                           logs[0] +
                           "\n"
                           "after 3000: command 32772\n"
                           "dialog 132: click 1040\n"
                           "dialog 137: text 1004 " +
                           std::to_string(port) +
                           "; click 1\n"
                           "after 3000: command 32772\n"
                           "dialog 132: click 1039\n"
                           "after 500: close\n"));
    std::string received = reader.Output();
    EXPECT_NE(std::string::npos, received.find(firstLine)) << received;
    EXPECT_NE(std::string::npos, received.find(udpSentence)) << received;
    EXPECT_EQ(-1, uitest::ProfileInt(L"LastLocal", -7));
    EXPECT_EQ(1u, LogFiles().size()) << "nothing recorded without the box";
}

TEST_F(ProgramScript, ConnectionsAddedAndTheRightOneDeleted) {
    fixtures::UdpPeer first, second;
    ASSERT_TRUE(first.Ok());
    ASSERT_TRUE(second.Ok());
    // Without connections: the message, then an empty popup. 0.0.0.0 adds nothing. Then A and
    // B; the popup lists B first, so position 1 is A. Only then a GPS with fixes.
    ASSERT_EQ(0, RunScript("after 1000: command 32775\n"
                           "messagebox: click 1\n"
                           "popup: cancel\n"
                           "after 200: command 32774\n"
                           "dialog 137: text 1004 4756; text 1045 0.0.0.0; click 1\n"
                           "after 200: command 32775\n"
                           "messagebox: click 1\n"
                           "popup: cancel\n"
                           "after 200: command 32774\n"
                           "dialog 137: text 1004 " +
                           std::to_string(first.Port()) +
                           "; text 1045 127.0.0.1; click 1\n"
                           "after 200: command 32774\n"
                           "dialog 137: text 1004 " +
                           std::to_string(second.Port()) +
                           "; text 1045 127.0.0.1; click 1\n"
                           "after 200: command 32775\n"
                           "popup: choose 1\n"
                           "after 300: command 32772\n"
                           "dialog 132: click 1000\n"
                           "dialog 134: select 1004 2; click 1\n"
                           "after 3000: close\n"));
    std::string transcript = Transcript();
    const std::string none = "messagebox \"No hay conexiones TCP/IP activas.\"";
    size_t at = transcript.find(none);
    ASSERT_NE(std::string::npos, at) << transcript;
    EXPECT_NE(std::string::npos, transcript.find(none, at + 1)) << "0.0.0.0 was added";

    bool received = false;
    std::string datagram = second.Receive(10000, &received);
    EXPECT_TRUE(received);
    EXPECT_NE(std::string::npos, datagram.find("$GPRMC,")) << datagram;
    EXPECT_FALSE(first.Pending()) << "the deleted connection still sent";
}

TEST_F(ProgramScript, RemoteGpsThroughTheModemFeedsTheVirtualPortAndHangsUpAtExit) {
    const std::string link = root.Host("modem-pty");
    const std::string rxLog = root.Host("modem-rx.log");
    fixtures::Process modemsim(
        kBin + "/modemsim", {"--link", link, "--log", rxLog, "--dial-delay", "100", "--rate", "5"});
    ASSERT_TRUE(fixtures::WaitForPath(link));
    auto mapped = fixtures::RunProgram(kBin + "/devctl", {"map", "COM4", link});
    ASSERT_EQ(0, mapped.status) << mapped.err;
    PortReader reader(root.Host("com7-remote.txt"));
    // The connection takes about 12 s (a 10 s wait after "NMEA"); the program closes well after.
    ASSERT_EQ(0, RunScript(R"(after 1500: command 32772
dialog 132: click 1001
dialog 134: select 1004 4; text 1041 9600; click 1
dialog 136:
after 18000: close
)"));
    EXPECT_NE(std::string::npos, Transcript().find("dialog 136")) << Transcript();
    std::string received = reader.Output();
    EXPECT_NE(std::string::npos, received.find("$GPRMC,")) << "no NMEA from the remote unit";
    EXPECT_EQ(-7, uitest::ProfileInt(L"LastLocal", -7));
    std::string sent = fixtures::FileText(rxLog);
    EXPECT_NE(std::string::npos, sent.find("NMEA\r\n")) << testing::PrintToString(sent);
    EXPECT_NE(std::string::npos, sent.find("+++ATH\r")) << "the call is hung up at exit";
}

} // namespace

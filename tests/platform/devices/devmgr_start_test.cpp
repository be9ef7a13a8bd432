// How devmgr starts as a user's service: through systemd's socket (the protocol played by
// systemd-socket-activate), reporting its readiness, with a client's first call served; its
// log in the run folder when a client without a terminal starts it; and the refusals that
// leave nothing half-started (a daemon already running, a log it cannot write).
#include "fixtures/file_text.h"
#include "fixtures/device_root.h"
#include "fixtures/run_program.h"
#include "fixtures/process.h"
#include "fixtures/wait_until.h"

#include <platform/device_manager.h>
#include <platform/devices.h>
#include <platform/files.h>
#include <platform/timing.h>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace {

const std::string kBin = ORBIMUX_BIN_DIR;

// A datagram socket where the daemon's sd_notify messages arrive.
class NotifySocket {
public:
    explicit NotifySocket(const std::string &path) : path_(path) {
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        bound_ = bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    }
    ~NotifySocket() { close(fd_); }
    bool Ok() const { return bound_; }
    // Everything received so far.
    std::string Messages() {
        char buffer[4096];
        ssize_t n;
        while ((n = recv(fd_, buffer, sizeof buffer, 0)) > 0)
            received_.append(buffer, size_t(n)).append("\n");
        return received_;
    }

private:
    std::string path_, received_;
    int fd_ = -1;
    bool bound_ = false;
};

TEST(DevmgrStart, ThroughSystemdsSocketItServesTheFirstCallAndReportsReadiness) {
    fixtures::DeviceRoot root;
    const std::string run = root.Host("run");
    ASSERT_EQ(0, mkdir(run.c_str(), 0700));
    const std::string socketPath = run + "/devmgr.sock";
    NotifySocket notify(root.Host("notify.sock"));
    ASSERT_TRUE(notify.Ok());

    // It listens on the daemon's socket and starts the daemon, with the listening socket as
    // descriptor 3, at the first connection.
    fixtures::Process activator(SYSTEMD_SOCKET_ACTIVATE,
                                {"--seqpacket", "--listen=" + socketPath,
                                 "--setenv=NOTIFY_SOCKET=" + root.Host("notify.sock"),
                                 kBin + "/devmgr", "--root", root.Path()});
    ASSERT_TRUE(fixtures::WaitForPath(socketPath));

    DWORD pid = 0;
    EXPECT_TRUE(PlatformDeviceManagerStatus(&pid)) << "the first call starts and reaches it";
    EXPECT_GT(pid, 0u);
    EXPECT_TRUE(fixtures::WaitUntil([&] {
        return notify.Messages().find("READY=1") != std::string::npos;
    })) << notify.Messages();

    EXPECT_TRUE(PlatformDeviceManagerStop());
    EXPECT_EQ(0, activator.Wait()) << "the daemon ends on the stop request";
    EXPECT_NE(std::string::npos, notify.Messages().find("STOPPING=1")) << notify.Messages();
    struct stat st;
    EXPECT_EQ(0, lstat(socketPath.c_str(), &st)) << "the socket is systemd's: it stays";
}

TEST(DevmgrStart, WithoutATerminalItLogsStampedLinesInTheRunFolder) {
    fixtures::DeviceRoot root;
    fixtures::ProgramResult start = fixtures::RunProgram(kBin + "/devctl", {"start"});
    ASSERT_EQ(0, start.status) << start.err;
    fixtures::RunProgram(kBin + "/devctl", {"stop"});
    const std::string log = fixtures::FileText(root.Host("run/devmgr.log"));
    const std::regex serving(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z devmgr: serving )");
    EXPECT_TRUE(std::regex_search(log, serving)) << log;
}

TEST(DevmgrStart, ASecondDaemonOrAnUnwritableLogIsRefusedAndNothingStarts) {
    fixtures::DeviceRoot root;
    ASSERT_EQ(0, fixtures::RunProgram(kBin + "/devctl", {"start"}).status);
    DWORD pid = 0;
    ASSERT_TRUE(PlatformDeviceManagerStatus(&pid));

    fixtures::ProgramResult second =
        fixtures::RunProgram(kBin + "/devmgr", {"--root", root.Path()}, 60);
    EXPECT_EQ(1, second.status);
    EXPECT_NE(std::string::npos, second.err.find("already running for " + root.Path() + " (pid " +
                                                 std::to_string(pid) + "): not started"))
        << second.err;
    DWORD still = 0;
    EXPECT_TRUE(PlatformDeviceManagerStatus(&still));
    EXPECT_EQ(pid, still) << "the first one serves on";
    EXPECT_TRUE(PlatformDeviceManagerStop());

    fixtures::ProgramResult noLog = fixtures::RunProgram(
        kBin + "/devmgr", {"--root", root.Path(), "--log", root.Host("missing/devmgr.log")});
    EXPECT_EQ(1, noLog.status);
    EXPECT_NE(std::string::npos, noLog.err.find("cannot write its log")) << noLog.err;
    EXPECT_FALSE(PlatformDeviceManagerStatus(&still)) << "nothing was started";
}

// A device root that this user cannot reach (here a path through a file; another user's
// folder does the same) is refused at once, with no daemon started or waited for.
TEST(DevmgrStart, ARootThatCannotBeReachedIsRefusedAtOnce) {
    fixtures::DeviceRoot root;
    std::ofstream(root.Host("plain")) << "a file, not a folder\n";
    setenv("ORBIMUX_DEVICE_ROOT", root.Host("plain/device").c_str(), 1);
    DWORD pid = 0;
    SetLastError(0);
    EXPECT_FALSE(PlatformDeviceManagerStart(&pid));
    EXPECT_EQ(DWORD(ERROR_PATH_NOT_FOUND), GetLastError());
    fixtures::ProgramResult start = fixtures::RunProgram(kBin + "/devctl", {"start"});
    EXPECT_EQ(1, start.status);
    EXPECT_EQ("devctl start: the device root cannot be reached by this user\n", start.err);
    setenv("ORBIMUX_DEVICE_ROOT", root.Path().c_str(), 1);
}

// A daemon that ends at once without serving (here it cannot write its log) is not waited
// for: the call fails as soon as it has gone, well before the 10 s a slow start may take.
TEST(DevmgrStart, ADaemonThatEndsWithoutServingIsNotWaitedFor) {
    fixtures::DeviceRoot root;
    const std::string run = PlatformRunFolder();
    mkdir(run.c_str(), 0700);
    ASSERT_EQ(0, mkdir((run + "/devmgr.log").c_str(), 0700)); // a folder where its log goes
    const DWORD began = GetTickCount();
    DWORD pid = 0;
    EXPECT_FALSE(PlatformDeviceManagerStart(&pid));
    EXPECT_EQ(DWORD(ERROR_NOT_READY), GetLastError());
    EXPECT_LT(GetTickCount() - began, 5000u) << "an upper bound: it ends in milliseconds";
}

} // namespace

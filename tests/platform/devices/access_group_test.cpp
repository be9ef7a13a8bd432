// A device manager shared with a group, as the system-wide service runs it: its own user runs
// it and the multiplexer; a member of the group reads the virtual port and lists the devices
// but may not open the host's port, map one or stop the daemon; a user outside the group is
// refused. Needs root (the processes take users of their own); skipped otherwise.
#include "fixtures/device_root.h"
#include "fixtures/file_text.h"
#include "fixtures/process.h"
#include "fixtures/wait_until.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

const std::string kBin = ORBIMUX_BIN_DIR;
// Users that no account of the machine needs to exist for: the kernel checks ids alone.
constexpr uid_t kDaemon = 64710, kMember = 64711, kOther = 64712;

struct Outcome {
    int status = -1;
    std::string out, err;
};

class AccessGroup : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to run processes as other users";
        struct group *entry = getgrnam("dialout");
        if (!entry)
            GTEST_SKIP() << "no group dialout";
        group_ = entry->gr_gid;
        chmod(root_.Path().c_str(), 0755);
        for (const char *folder : {"sys", "run", "out"}) {
            mkdir(root_.Host(folder).c_str(), 0750);
            chown(root_.Host(folder).c_str(), kDaemon, group_);
        }
        chmod(root_.Host("out").c_str(), 0777);
        env_ = {"ORBIMUX_DEVICE_ROOT=" + root_.Host("sys"), "ORBIMUX_RUN_DIR=" + root_.Host("run"),
                "HOME=" + root_.Host("out"), "PATH=/usr/bin:/bin"};
    }

    // program as uid, with the access group among its groups or not; output to files.
    std::unique_ptr<fixtures::Process> Start(uid_t uid, bool inGroup, const std::string &program,
                                             std::vector<std::string> args, int n) {
        const std::string out = root_.Host("out/" + std::to_string(n) + ".out");
        const std::string err = root_.Host("out/" + std::to_string(n) + ".err");
        std::vector<std::string> env = env_;
        const gid_t group = group_;
        return std::make_unique<fixtures::Process>([=]() -> int {
            int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            dup2(o, 1);
            dup2(e, 2);
            if (setgroups(inGroup ? 1 : 0, &group) != 0 || setresgid(uid, uid, uid) != 0 ||
                setresuid(uid, uid, uid) != 0)
                return 125;
            std::vector<std::string> all = {program};
            all.insert(all.end(), args.begin(), args.end());
            std::vector<char *> argv, envp;
            for (std::string &a : all)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            std::vector<std::string> vars = env;
            for (std::string &v : vars)
                envp.push_back(v.data());
            envp.push_back(nullptr);
            execve(program.c_str(), argv.data(), envp.data());
            return 127;
        });
    }

    Outcome RunAs(uid_t uid, bool inGroup, const std::string &program,
                  std::vector<std::string> args) {
        const int n = ++runs_;
        auto process = Start(uid, inGroup, program, std::move(args), n);
        Outcome run;
        run.status = process->Wait(30000);
        run.out = fixtures::FileText(root_.Host("out/" + std::to_string(n) + ".out"));
        run.err = fixtures::FileText(root_.Host("out/" + std::to_string(n) + ".err"));
        return run;
    }

    fixtures::DeviceRoot root_;
    gid_t group_ = 0;
    std::vector<std::string> env_;
    int runs_ = 100;
};

TEST_F(AccessGroup, MemberReadsTheVirtualPortOnlyAndOthersAreRefused) {
    auto daemon = Start(kDaemon, true, kBin + "/devmgr", {"--group", "dialout"}, 1);
    ASSERT_TRUE(fixtures::WaitForPath(root_.Host("run/devmgr.sock"), 20000));
    struct stat st;
    ASSERT_EQ(0, stat(root_.Host("run/devmgr.sock").c_str(), &st));
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    EXPECT_EQ(st.st_gid, group_);

    const std::string receiver = root_.Host("out/gps0");
    auto gpssim = Start(kDaemon, true, kBin + "/gpssim", {"--link", receiver, "--rate", "5"}, 2);
    ASSERT_TRUE(fixtures::WaitForPath(receiver));
    const std::string conf = root_.Host("out/orbimux.conf");
    std::ofstream(conf) << "[source]\nSerial = \"" << receiver << "\"\n";
    auto orbimux = Start(kDaemon, true, kBin + "/orbimux", {"--headless", "--config", conf}, 3);
    ASSERT_TRUE(fixtures::WaitUntil(
        [&] {
            Outcome devices = RunAs(kMember, true, kBin + "/devctl", {"devices"});
            return devices.out.find("COM7:  1") != std::string::npos &&
                   devices.out.find("COM1:") != std::string::npos;
        },
        30000))
        << fixtures::FileText(root_.Host("out/3.err"));

    Outcome read = RunAs(kMember, true, kBin + "/devctl", {"cat", "COM7", "--seconds", "2"});
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_NE(read.out.find("RMC,"), std::string::npos) << read.err;
    for (const std::vector<std::string> &refused :
         {std::vector<std::string>{"cat", "COM1", "--seconds", "1"},
          std::vector<std::string>{"stop"}, std::vector<std::string>{"map", "COM3", receiver}}) {
        Outcome run = RunAs(kMember, true, kBin + "/devctl", refused);
        EXPECT_NE(run.status, 0) << refused[0] << ": " << run.out;
        EXPECT_EQ(run.out.find("$GP"), std::string::npos);
    }
    Outcome other = RunAs(kOther, false, kBin + "/devctl", {"cat", "COM7", "--seconds", "1"});
    EXPECT_NE(other.status, 0);
    EXPECT_EQ(other.out, "");

    // The daemon is still there, serving its user.
    EXPECT_EQ(RunAs(kDaemon, true, kBin + "/devctl", {"status"}).status, 0);
    orbimux->Stop(30000);
    EXPECT_EQ(RunAs(kDaemon, true, kBin + "/devctl", {"stop"}).status, 0);
    daemon->Wait(10000);
}

} // namespace

namespace {

// A user who joined a group after the daemon started: devctl says to restart it, and does so
// itself when it runs as a systemd service (INVOCATION_ID), after which the bridge of that
// group starts.
TEST_F(AccessGroup, GroupJoinedAfterTheDaemonStartedIsSaidAndMendedUnderSystemd) {
    auto daemon = Start(kDaemon, false, kBin + "/devmgr", {}, 1);
    ASSERT_TRUE(fixtures::WaitForPath(root_.Host("run/devmgr.sock"), 20000));
    const std::string link = root_.Host("out/gps0");
    const std::vector<std::string> add = {"bridge", "add", "g",       "pty",    "COM7",
                                          "--link", link,  "--group", "dialout"};
    Outcome status = RunAs(kDaemon, true, kBin + "/devctl", {"status"});
    EXPECT_NE(status.err.find("started before this user joined group dialout: restart it "
                              "(devctl restart)"),
              std::string::npos)
        << status.err;
    Outcome refused = RunAs(kDaemon, true, kBin + "/devctl", add);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("only root or a member of the group may; the device manager"),
              std::string::npos)
        << refused.err;

    env_.push_back("INVOCATION_ID=0123456789abcdef");
    Outcome mended = RunAs(kDaemon, true, kBin + "/devctl", add);
    EXPECT_EQ(mended.status, 0) << mended.err;
    EXPECT_NE(mended.err.find("restarting it"), std::string::npos) << mended.err;
    struct stat st;
    ASSERT_EQ(0, stat(link.c_str(), &st)) << "no tty at the link";
    EXPECT_EQ(st.st_gid, group_);
    EXPECT_EQ(RunAs(kDaemon, true, kBin + "/devctl", {"stop"}).status, 0);
    daemon->Wait(10000);
}

} // namespace

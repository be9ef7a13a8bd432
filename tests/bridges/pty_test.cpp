// devctl pty run as a program: a tty behind a stable link whose reader handle is open exactly
// while a program has the tty open; the link's rules; the link gone when devctl ends.
#include "bridge_support.h"

#include "fixtures/device_root.h"
#include "fixtures/process.h"
#include "fixtures/raw_tty.h"
#include "fixtures/run_program.h"
#include "fixtures/wait_until.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

using bridgetest::NumberedLine;

namespace {

// Starts devctl pty on a virtual port and watches both ends: the tty through the link, and the
// handles through the port's client count. That count is 1 while no program has the tty, because
// the port counts itself, and 2 while one has it. The fixture tests therefore wait for a count
// before writing, since a line sent before the handle is open would be missed. The last test runs
// devctl without the fixture to check link conflicts, group, mode and bad arguments.
class Pty : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(port_.Ok()) << GetLastError();
        pty_ = std::make_unique<fixtures::Process>(
            bridgetest::BinPath("devctl"),
            std::vector<std::string>{"pty", port_.Name(), "--link", link_, "--mode", "0640"});
        // The link appearing is the sign that devctl is ready; a test body that ran earlier would
        // find nothing to open.
        ASSERT_TRUE(fixtures::WaitForPath(link_));
    }
    // EXPECT is used because ASSERT cannot return from a function with a result; the caller gets
    // an object even when the open failed.
    std::unique_ptr<fixtures::RawTty> OpenTty() {
        auto tty = std::make_unique<fixtures::RawTty>();
        EXPECT_TRUE(tty->Open(link_)) << link_;
        return tty;
    }

    // Declaration order matters: link_ is built from root_, and on teardown pty_ goes first, while
    // the port and the root still exist.
    fixtures::DeviceRoot root_;
    bridgetest::VirtualPort port_{7};
    const std::string link_ = root_.Host("gps0");
    std::unique_ptr<fixtures::Process> pty_;
};

TEST_F(Pty, TheHandleIsOpenOnlyWhileAProgramHasTheTty) {
    struct stat st;
    // stat follows the link, so type and mode are those of the tty; 0640 is the --mode given in
    // SetUp.
    ASSERT_EQ(0, stat(link_.c_str(), &st));
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(0640u, st.st_mode & 0777);
    EXPECT_EQ(1, port_.ClientCount()) << "no program has the tty: no handle";

    auto tty = OpenTty();
    ASSERT_TRUE(port_.WaitClientCount(2));
    const std::string l0 = NumberedLine("L", 0);
    ASSERT_TRUE(port_.Write(l0));
    EXPECT_EQ(l0, tty->ReadUntil(l0));
    EXPECT_TRUE(tty->Write("$PGRMO,,2*75\r\n")); // a program's command to its receiver: dropped
    tty.reset();
    // The handle must be gone before the next write, or the old one could still take that line.
    ASSERT_TRUE(port_.WaitClientCount(1));

    ASSERT_TRUE(port_.Write(NumberedLine("L", 1))); // while nobody has the tty
    tty = OpenTty();
    ASSERT_TRUE(port_.WaitClientCount(2));
    const std::string l2 = NumberedLine("L", 2);
    ASSERT_TRUE(port_.Write(l2));
    EXPECT_EQ(l2, tty->ReadUntil(l2)) << "the next program starts with what comes after its open";
}

TEST_F(Pty, OpeningAndClosingTheTtyInALoopLeavesNoHandleBehind) {
    for (int i = 0; i < 100; ++i) {
        // O_NOCTTY keeps the tty from becoming the test's controlling terminal, and O_NONBLOCK
        // keeps open from waiting for a carrier.
        int fd = open(link_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(fd, 0) << i;
        // The result is ignored on purpose: rounds 0, 10, up to 90 give the handle time to open,
        // the others close at once.
        if (i % 10 == 0)
            port_.WaitClientCount(2, 2000); // now and then long enough to be seen
        close(fd);
    }
    // One handle left over from any of the 100 rounds would hold the count above 1.
    ASSERT_TRUE(port_.WaitClientCount(1));
    auto tty = OpenTty();
    ASSERT_TRUE(port_.WaitClientCount(2));
    const std::string line = NumberedLine("AFTER", 0);
    ASSERT_TRUE(port_.Write(line));
    EXPECT_EQ(line, tty->ReadUntil(line));
    tty.reset();
    EXPECT_TRUE(port_.WaitClientCount(1));
}

TEST_F(Pty, TheLinkIsRemovedWhenDevctlEnds) {
    auto tty = OpenTty();
    ASSERT_TRUE(port_.WaitClientCount(2));
    EXPECT_EQ(0, pty_->Stop());
    struct stat st;
    // lstat looks at the link itself; stat would also fail on a link left dangling after its tty
    // had gone.
    EXPECT_NE(0, lstat(link_.c_str(), &st));
    // The test still holds the tty here, so the handle closes because devctl ended and not because
    // the program left.
    EXPECT_TRUE(port_.WaitClientCount(1));
}

TEST(PtyLink, AnExistingPathIsAnErrorUnlessItIsAStaleLinkOfOurs) {
    fixtures::DeviceRoot root;
    const std::string devctl = bridgetest::BinPath("devctl");
    const std::string file = root.Host("file"), other = root.Host("other"),
                      stale = root.Host("stale");
    {
        FILE *f = fopen(file.c_str(), "w");
        ASSERT_TRUE(f);
        fclose(f);
    }
    ASSERT_EQ(0, symlink(file.c_str(), other.c_str()));
    // symlink does not check its target, so this makes a dangling link of the kind a dead bridge
    // leaves.
    ASSERT_EQ(0, symlink("/dev/pts/999999", stale.c_str()));

    for (const std::string &taken : {file, other}) {
        fixtures::ProgramResult result =
            fixtures::RunProgram(devctl, {"pty", "COM7", "--link", taken});
        EXPECT_EQ(1, result.status) << taken;
        EXPECT_NE(std::string::npos, result.err.find("already exists")) << result.err;
    }
    struct stat st;
    // stat goes through the link to the file, so success means both are still there.
    EXPECT_EQ(0, stat(other.c_str(), &st)) << "the other link is left alone";

    // The stale link alone would be accepted, which leaves the unknown group as the reason for the
    // refusal.
    fixtures::ProgramResult noGroup = fixtures::RunProgram(
        devctl, {"pty", "COM7", "--link", stale, "--group", "no-such-group-here"});
    EXPECT_EQ(1, noGroup.status);
    EXPECT_NE(std::string::npos, noGroup.err.find("no group named 'no-such-group-here'"))
        << noGroup.err;
    EXPECT_EQ(0, lstat(stale.c_str(), &st)) << "a refused bridge leaves the stale link alone";

    // The tty goes to the group asked for: the caller's own, which it may always give.
    const group *own = getgrgid(getegid());
    // getgrgid gives null when the group id has no entry in the group database.
    ASSERT_NE(nullptr, own);
    fixtures::Process pty(devctl, {"pty", "COM7", "--link", stale, "--group", own->gr_name});
    // stat fails while the link dangles, so the wait ends once the link leads to a character
    // device.
    ASSERT_TRUE(fixtures::WaitUntil([&] {
        return stat(stale.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
    })) << "the stale link is replaced by one to the new tty";
    EXPECT_EQ(getegid(), st.st_gid);
    // Without --mode the tty gets 0660, open to owner and group.
    EXPECT_EQ(0660u, st.st_mode & 0777);
    EXPECT_EQ(0, pty.Stop());
    EXPECT_NE(0, lstat(stale.c_str(), &st));

    struct Case {
        std::vector<std::string> args;
        const char *message;
    } usage[] = {{{"pty", "COM7"}, "usage"},
                 {{"pty", "--link", stale}, "usage"},
                 {{"pty", "COM7", "--link", stale, "--mode", "999"}, "--mode expects octal"},
                 {{"pty", "COM7", "--link", stale, "--mode", "rw"}, "--mode expects octal"},
                 {{"pty", "COM7", "--link", stale, "--group", ""}, "--group expects a group name"}};
    for (const Case &c : usage) {
        fixtures::ProgramResult result = fixtures::RunProgram(devctl, c.args);
        // Status 2 means the arguments were refused; the failures above, with well-formed
        // arguments, gave 1.
        EXPECT_EQ(2, result.status);
        EXPECT_NE(std::string::npos, result.err.find(c.message)) << result.err;
    }
}

} // namespace

// ModemLink on a real serial line: modemsim on a pseudo-terminal, mapped as COM4 with
// devctl and opened through the device manager's host serial driver, with the read
// timeouts that make every ReadFile return at once. The exchange of the connection
// sequence runs on the real clock; waits are upper bounds for lines that must come, and a
// try the unit never answers is the only wait that runs out.
#include "modem/modem_link.h"
#include "modem/modem_text.h"

#include "fixtures/device_root.h"
#include "fixtures/process.h"
#include "fixtures/run_program.h"
#include "fixtures/wait_until.h"

#include <platform/comm.h>
#include <platform/files.h>

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

namespace {

constexpr DWORD kMustArriveMs = 10000;

class ModemLine : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string link = root_.Host("modem-pty");
        modem_ = std::make_unique<fixtures::Process>(
            ORBIMUX_BIN_DIR "/modemsim",
            std::vector<std::string>{"--link", link, "--echo", "--split", "3", "--split-delay", "5",
                                     "--dial-delay", "50", "--jecho-try", "2", "--rate", "10",
                                     "--guard", "100", "--log", root_.Host("rx.log")});
        ASSERT_TRUE(fixtures::WaitForPath(link));
        fixtures::ProgramResult mapped =
            fixtures::RunProgram(ORBIMUX_BIN_DIR "/devctl", {"map", "COM4", link});
        ASSERT_EQ(mapped.status, 0) << mapped.err;
        link_ = std::make_unique<ModemLink>();
        link_->commHandle = CreateFileW(L"COM4:", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                        OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(link_->commHandle, INVALID_HANDLE_VALUE) << GetLastError();
        COMMTIMEOUTS immediate{MAXDWORD, 0, 0, 0, 0};
        ASSERT_TRUE(SetCommTimeouts(link_->commHandle, &immediate));
    }
    void TearDown() override {
        if (link_ && link_->commHandle != INVALID_HANDLE_VALUE)
            CloseHandle(link_->commHandle);
    }

    // Sends a command with its carriage return and returns the index of the reply that
    // matched, skipping the echo and other lines; -1 when no line came in time.
    int Command(const std::string &command, const char *const *replies) {
        link_->SendText((command + "\r").c_str());
        char line[256];
        while (link_->WaitForLine(line, 255, kMustArriveMs) > 0) {
            seen_ += line;
            int index = MatchReply(line, replies);
            if (index >= 0)
                return index;
        }
        return -1;
    }

    fixtures::DeviceRoot root_;
    std::unique_ptr<fixtures::Process> modem_;
    std::unique_ptr<ModemLink> link_;
    std::string seen_;
};

TEST_F(ModemLine, ConnectionDialogueThenStreamThenHangUp) {
    // Echoed and split replies are assembled into whole lines before they are matched.
    EXPECT_EQ(Command("AT", InitReplies), 0);
    EXPECT_EQ(Command("ATZ", InitReplies), 0);
    EXPECT_EQ(seen_, "AT\r\r\nOK\r\nATZ\r\r\nOK\r\n");
    ASSERT_EQ(Command("ATDT 069332468", DialReplies), 0);
    EXPECT_NE(seen_.find("CONNECT 9600\r\n"), std::string::npos);

    // The unit leaves the first try unanswered and answers the second.
    char reply[32];
    EXPECT_EQ(link_->SendText("JECHO\r\n"), 7);
    EXPECT_EQ(link_->WaitForLine(reply, 31, 500), 0);
    EXPECT_EQ(link_->SendText("JECHO\r\n"), 7);
    ASSERT_EQ(link_->WaitForLine(reply, 31, kMustArriveMs), 7);
    EXPECT_STREQ(reply, "JECHO\r\n");

    link_->SendText("GPS1\r\n");
    link_->SendText("NMEA\r\n");
    char line[256];
    bool rmc = false;
    while (!rmc && link_->WaitForLine(line, 255, kMustArriveMs) > 0)
        rmc = std::string(line).rfind("$GPRMC,", 0) == 0;
    EXPECT_TRUE(rmc) << "the stream reaches the line";

    // Hang up as the modem source does, with the guard time's silence on the real clock.
    usleep(300 * 1000);
    link_->SendText("+++");
    while (link_->WaitForLine(line, 255, kMustArriveMs) > 0 && MatchReply(line, InitReplies) != 0) {
    }
    seen_.clear();
    EXPECT_EQ(Command("ATH", DialReplies), 5) << seen_ << " (NO CARRIER)";
}

} // namespace

// modemsim through its pseudo-terminal, as the modem line I/O sees it: AT replies, echo,
// dial outcomes, unsolicited and split replies, the remote unit's JECHO on the n-th try,
// GPS1 and NMEA with the stream that follows, and the hang-up by "+++" and "ATH".
// Each reply is read up to its end and compared whole, so a stray byte before it fails.
#include "fixtures/device_root.h"
#include "fixtures/process.h"
#include "fixtures/raw_tty.h"
#include "fixtures/wait_until.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const std::string kModemsim = ORBIMUX_BIN_DIR "/modemsim";

// A modemsim on a link in a temporary folder, with its receive log, and the test's end.
class Modem {
public:
    explicit Modem(std::vector<std::string> args) {
        link_ = dir_.Host("modem");
        log_ = dir_.Host("received.log");
        args.insert(args.end(), {"--link", link_, "--log", log_, "--dial-delay", "0"});
        // A later --dial-delay given by the test wins over the default above.
        process_ = std::make_unique<fixtures::Process>(kModemsim, args);
        ready_ = fixtures::WaitForPath(link_) && tty_.Open(link_);
    }
    bool Ready() const { return ready_; }
    fixtures::RawTty &Line() { return tty_; }
    // Sends bytes and returns what arrives up to and including `until`.
    std::string Exchange(const std::string &bytes, const std::string &until) {
        tty_.Write(bytes);
        return tty_.ReadUntil(until);
    }
    std::string Received() const {
        std::ifstream in(log_, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    int Stop() { return process_->Stop(); }
    // Closes the line and opens it again, as a program that ends and another that starts.
    bool ReopenLine() {
        tty_.Close();
        return tty_.Open(link_);
    }

private:
    fixtures::DeviceRoot dir_;
    std::string link_;
    std::string log_;
    std::unique_ptr<fixtures::Process> process_;
    fixtures::RawTty tty_;
    bool ready_ = false;
};

TEST(Modemsim, AnswersCommandsByOption) {
    struct Case {
        std::vector<std::string> args;
        std::string sent;
        std::string reply;
    } cases[] = {
        {{}, "AT\r", "\r\nOK\r\n"},
        {{}, "ATZ\r", "\r\nOK\r\n"},
        {{}, "at&fe0v1s0=0\r", "\r\nOK\r\n"},
        {{}, "AT+CSQ\r", "\r\nOK\r\n"},
        {{}, "HELLO\r", "\r\nERROR\r\n"},
        {{"--echo"}, "AT\r", "AT\r\r\nOK\r\n"},
        {{"--error-on", "AT&F"}, "at&f\r", "\r\nERROR\r\n"},
        {{"--unsolicited", "RING", "--unsolicited-before"}, "AT\r", "\r\nRING\r\n\r\nOK\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sent);
        Modem modem(c.args);
        ASSERT_TRUE(modem.Ready());
        EXPECT_EQ(modem.Exchange(c.sent, c.reply), c.reply);
        EXPECT_EQ(modem.Stop(), 0);
        EXPECT_EQ(modem.Received(), c.sent);
    }
}

TEST(Modemsim, EchoFollowsAteAndAtzRestoresTheStartSetting) {
    Modem modem({"--echo"});
    ASSERT_TRUE(modem.Ready());
    EXPECT_EQ(modem.Exchange("ATE0\r", "OK\r\n"), "ATE0\r\r\nOK\r\n");
    EXPECT_EQ(modem.Exchange("AT\r", "OK\r\n"), "\r\nOK\r\n");
    EXPECT_EQ(modem.Exchange("ATZ\r", "OK\r\n"), "\r\nOK\r\n");
    EXPECT_EQ(modem.Exchange("AT\r", "OK\r\n"), "AT\r\r\nOK\r\n");
}

TEST(Modemsim, DialEndsWithTheConfiguredOutcome) {
    struct Case {
        std::vector<std::string> args;
        std::string reply;
    } cases[] = {
        {{}, "CONNECT 9600"},
        {{"--connect-text", "CONNECT 115200"}, "CONNECT 115200"},
        {{"--dial", "BUSY"}, "BUSY"},
        {{"--dial", "NO CARRIER"}, "NO CARRIER"},
        {{"--dial", "NO DIALTONE"}, "NO DIALTONE"},
        {{"--dial", "no answer"}, "NO ANSWER"},
        {{"--dial", "ERROR"}, "ERROR"},
        {{"--dial", "OK", "--dial-delay", "50"}, "OK"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reply);
        Modem modem(c.args);
        ASSERT_TRUE(modem.Ready());
        const std::string expected = "\r\n" + c.reply + "\r\n";
        EXPECT_EQ(modem.Exchange("ATDT 069332468\r", expected), expected);
        modem.Stop();
        EXPECT_EQ(modem.Received(), "ATDT 069332468\r");
    }
}

TEST(Modemsim, SilentAndNoisyDialsWaitUntilAKeyAbandonsThem) {
    {
        Modem modem({"--dial", "silent"});
        ASSERT_TRUE(modem.Ready());
        modem.Line().Write("ATD069332468\r");
        // Nothing comes for the dial itself: the key's NO CARRIER is the first reply.
        EXPECT_EQ(modem.Exchange("x", "\r\n"), "\r\n");
        EXPECT_EQ(modem.Line().ReadUntil("\r\n"), "NO CARRIER\r\n");
    }
    {
        Modem modem({"--dial", "noise", "--noise-every", "50"});
        ASSERT_TRUE(modem.Ready());
        modem.Line().Write("ATDT 1\r");
        EXPECT_EQ(modem.Line().ReadUntil("RINGING\r\n"), "\r\nRINGING\r\n");
        EXPECT_EQ(modem.Line().ReadUntil("RINGING\r\n"), "\r\nRINGING\r\n");
        std::string rest = modem.Exchange("\r", "NO CARRIER\r\n");
        EXPECT_NE(rest, "");
        EXPECT_EQ(rest.find("CONNECT"), std::string::npos);
    }
}

TEST(Modemsim, UnsolicitedLinesComeByThemselves) {
    Modem modem({"--unsolicited", "+CREG: 1", "--unsolicited-every", "50"});
    ASSERT_TRUE(modem.Ready());
    EXPECT_EQ(modem.Line().ReadUntil("\r\n+CREG: 1\r\n"), "\r\n+CREG: 1\r\n");
    EXPECT_EQ(modem.Line().ReadUntil("\r\n+CREG: 1\r\n"), "\r\n+CREG: 1\r\n");
}

TEST(Modemsim, SplitRepliesArriveInSeveralPieces) {
    // Six one-byte pieces 100 ms apart: the reader, already waiting, sees them come apart.
    Modem modem({"--split", "1", "--split-delay", "100"});
    ASSERT_TRUE(modem.Ready());
    EXPECT_EQ(modem.Exchange("AT\r", "OK\r\n"), "\r\nOK\r\n");
    EXPECT_GT(modem.Line().Chunks().size(), 1u);
}

TEST(Modemsim, UnitAnswersJechoOnTheNthTryThenStreamsNmea) {
    Modem modem({"--jecho-try", "3", "--rate", "20"});
    ASSERT_TRUE(modem.Ready());
    ASSERT_EQ(modem.Exchange("ATDT 069332468\r", "CONNECT 9600\r\n"), "\r\nCONNECT 9600\r\n");
    modem.Line().Write("JECHO\r\n");
    modem.Line().Write("JECHO\r\n");
    // The first two tries go unanswered: the third try's answer is the first thing back.
    EXPECT_EQ(modem.Exchange("JECHO\r\n", "\r\n"), "JECHO\r\n");
    EXPECT_EQ(modem.Exchange("GPS1\r\n", "\r\n"), "OK\r\n");
    EXPECT_EQ(modem.Exchange("NMEA\r\n", "\r\n"), "OK\r\n");
    std::string cycle = modem.Line().ReadUntil("RMC");
    cycle += modem.Line().ReadUntil("\r\n");
    EXPECT_EQ(cycle.rfind("$GPGGA,", 0), 0u) << cycle;
    EXPECT_NE(cycle.find("$GPGSV,"), std::string::npos);
    EXPECT_EQ(modem.Received(), "ATDT 069332468\rJECHO\r\nJECHO\r\nJECHO\r\nGPS1\r\nNMEA\r\n");
}

TEST(Modemsim, EscapeWithGuardTimesThenAthHangsUp) {
    Modem modem({"--guard", "100", "--rate", "20"});
    ASSERT_TRUE(modem.Ready());
    ASSERT_FALSE(modem.Exchange("ATDT 1\r", "CONNECT 9600\r\n").empty());
    ASSERT_EQ(modem.Exchange("NMEA\r\n", "OK\r\n"), "OK\r\n");
    ASSERT_FALSE(modem.Line().ReadUntil("RMC").empty());
    usleep(200 * 1000); // the silence before "+++" that the guard time asks for
    // The stream stops at the escape: what was in flight comes before the OK.
    std::string beforeOk = modem.Exchange("+++", "\r\nOK\r\n");
    ASSERT_FALSE(beforeOk.empty());
    EXPECT_EQ(modem.Exchange("ATH\r", "NO CARRIER\r\n"), "\r\nNO CARRIER\r\n");
    EXPECT_EQ(modem.Exchange("AT\r", "OK\r\n"), "\r\nOK\r\n") << "back in command mode";
    EXPECT_EQ(modem.Received(), "ATDT 1\rNMEA\r\n+++ATH\rAT\r");
}

// A closed line is DTR dropped: a dial or a call ends, and the next program finds the modem
// in command mode (a dial still running would answer its first byte with NO CARRIER, a call
// would pass "AT" to the unit and answer nothing).
TEST(Modemsim, ClosingTheLineEndsADialOrACall) {
    struct Case {
        std::vector<std::string> args;
        const char *upTo; // what the dial gives before the line closes
    } cases[] = {{{"--dial", "silent"}, ""}, {{"--rate", "20"}, "CONNECT 9600\r\n"}};
    for (const Case &c : cases) {
        Modem modem(c.args);
        ASSERT_TRUE(modem.Ready());
        modem.Line().Write("ATDT 1\r");
        if (*c.upTo)
            ASSERT_FALSE(modem.Line().ReadUntil(c.upTo).empty());
        // The dial taken before the line closes, as a program's wait after it ensures.
        ASSERT_TRUE(fixtures::WaitUntil([&] { return modem.Received() == "ATDT 1\r"; }));
        ASSERT_TRUE(modem.ReopenLine());
        EXPECT_EQ(modem.Exchange("AT\r", "OK\r\n"), "\r\nOK\r\n") << c.args[0] << " " << c.args[1];
    }
}

TEST(Modemsim, OnLineFromTheStartEscapeWithoutGuardTimeHangsUpAtOnce) {
    // "+++" and "ATH\r" written back to back, as a client on the virtual clock does.
    Modem modem({"--online", "--guard", "0", "--rate", "20"});
    ASSERT_TRUE(modem.Ready());
    ASSERT_FALSE(modem.Line().ReadUntil("RMC").empty()) << "streaming without a dialogue";
    EXPECT_FALSE(modem.Exchange("+++ATH\r", "\r\nOK\r\n\r\nNO CARRIER\r\n").empty());
    EXPECT_EQ(modem.Exchange("AT\r", "OK\r\n"), "\r\nOK\r\n");
}

} // namespace

// The bridges the daemon runs from HKLM\Drivers\Bridges, added and removed with devctl
// bridge: woken by the writes that reach the port (they never poll, so data arriving at all
// shows the wake-up), up again with the next daemon, and bad configurations refused.
#include "bridge_support.h"

#include "fixtures/host_probes.h"
#include "fixtures/nmea_sentence.h"
#include "fixtures/device_root.h"
#include "fixtures/raw_tty.h"
#include "fixtures/run_program.h"
#include "fixtures/tcp_client.h"
#include "fixtures/wait_until.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using bridgetest::NumberedLine;
using fixtures::TcpClient;

namespace {

// Runs devctl to its end; a bridge it adds lives on in the daemon, so later calls can list or
// delete it.
fixtures::ProgramResult Devctl(const std::vector<std::string> &args) {
    return fixtures::RunProgram(bridgetest::BinPath("devctl"), args);
}

// The members' order matters: root_ is built before port_ registers its device, and is destroyed
// only after port_ has closed and deregistered it.
class DaemonBridges : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(port_.Ok()) << GetLastError(); }
    std::string Listen() const { return "127.0.0.1:" + std::to_string(tcp_); }

    fixtures::DeviceRoot root_;
    bridgetest::VirtualPort port_{7};
    // The port is only picked here, not held, so the bridge can bind it.
    uint16_t tcp_ = bridgetest::FreeTcpPort();
};

TEST_F(DaemonBridges, ATcpBridgeServesEachConnectionUntilItIsRemoved) {
    fixtures::ProgramResult added =
        Devctl({"bridge", "add", "nmea", "tcp", "COM7", "--listen", Listen()});
    ASSERT_EQ(0, added.status) << added.err;
    ASSERT_TRUE(bridgetest::WaitListening(tcp_));
    fixtures::ProgramResult listed = Devctl({"bridge", "list"});
    // One line per bridge, with tabs between name, kind, port, address and state. COM7 is listed
    // with its colon though it was given without one.
    EXPECT_EQ("nmea\ttcp\tCOM7:\t" + Listen() + "\trunning\n", listed.out);

    TcpClient a, b;
    ASSERT_TRUE(a.Connect(tcp_));
    // The test's own handle and one that the bridge opened for client a. Waiting for it before the
    // write makes sure that a reader is there when the line arrives.
    ASSERT_TRUE(port_.WaitClientCount(2));
    const std::string l0 = NumberedLine("D", 0), l1 = NumberedLine("D", 1);
    ASSERT_TRUE(port_.Write(l0));
    EXPECT_EQ(l0, a.ReadUntil(l0));
    ASSERT_TRUE(b.Connect(tcp_));
    ASSERT_TRUE(port_.WaitClientCount(3));
    // Input from a client must neither reach the other client nor end the connection: both reads
    // below have to equal l1 exactly, with nothing in front of it.
    ASSERT_TRUE(b.Send("garbage that the driver drops\r\n"));
    ASSERT_TRUE(port_.Write(l1));
    EXPECT_EQ(l1, a.ReadUntil(l1));
    EXPECT_EQ(l1, b.ReadUntil(l1));
    b.Close();
    ASSERT_TRUE(port_.WaitClientCount(2));

    fixtures::ProgramResult removed = Devctl({"bridge", "del", "nmea"});
    EXPECT_EQ(0, removed.status) << removed.err;
    // Deleting the bridge ends the connection that is still open and gives back its handle, which
    // leaves only the test's own.
    EXPECT_TRUE(a.WaitClosed());
    EXPECT_TRUE(port_.WaitClientCount(1));
    EXPECT_FALSE(bridgetest::WaitListening(tcp_, 0));
    EXPECT_EQ("", Devctl({"bridge", "list"}).out);
}

TEST_F(DaemonBridges, APtyBridgeOpensItsHandleWhileAProgramHasTheTty) {
    const std::string link = root_.Host("gps-daemon");
    const group *own = getgrgid(getegid()); // one the caller may always give
    ASSERT_NE(nullptr, own);
    const std::string groupName = own->gr_name;
    fixtures::ProgramResult added = Devctl({"bridge", "add", "tty", "pty", "COM7", "--link", link,
                                            "--mode", "0600", "--group", groupName});
    ASSERT_EQ(0, added.status) << added.err;
    // stat follows the link, so the mode and group checked here are those of the tty and not of
    // the link.
    struct stat st;
    ASSERT_EQ(0, stat(link.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    EXPECT_EQ(getegid(), st.st_gid);
    EXPECT_NE(std::string::npos,
              Devctl({"bridge", "list"}).out.find("\t0600\t" + groupName + "\t"));
    // Only the test's handle: the bridge opens none on the port until a program opens the tty.
    EXPECT_EQ(1, port_.ClientCount());

    auto tty = std::make_unique<fixtures::RawTty>();
    ASSERT_TRUE(tty->Open(link));
    ASSERT_TRUE(port_.WaitClientCount(2));
    const std::string line = NumberedLine("TTY", 0);
    ASSERT_TRUE(port_.Write(line));
    EXPECT_EQ(line, tty->ReadUntil(line));
    // Destroying the RawTty closes the tty, on which the bridge must let go of its handle while
    // the bridge itself stays.
    tty.reset();
    EXPECT_TRUE(port_.WaitClientCount(1));

    EXPECT_EQ(0, Devctl({"bridge", "del", "tty"}).status);
    // lstat looks at the link itself; stat would also fail on a link left behind that points to a
    // vanished tty.
    EXPECT_NE(0, lstat(link.c_str(), &st)) << "the link goes with the bridge";
}

// More than the ring in one write overtakes any reader. The bridge must notice, go on at a
// line start and count the drop: every line a client gets is a whole sentence of the stream,
// in order, and the oldest client leaving (whose handle the bridge reads) costs the others
// nothing.
TEST_F(DaemonBridges, AnOvertakenBridgeSendsOnlyWholeLinesInOrderAndCountsItsDrops) {
    ASSERT_EQ(0, Devctl({"bridge", "add", "nmea", "tcp", "COM7", "--listen", Listen()}).status);
    ASSERT_TRUE(bridgetest::WaitListening(tcp_));
    TcpClient clients[3];
    for (TcpClient &client : clients)
        ASSERT_TRUE(client.Connect(tcp_));
    ASSERT_TRUE(port_.WaitClientCount(4));

    std::vector<std::string> sent;
    std::string burst;
    for (int n = 0; n < 12000; ++n) {
        sent.push_back(NumberedLine("BURST", n));
        burst += sent.back();
    }
    const std::string after = NumberedLine("AFTER", 0), last = NumberedLine("AFTER", 1);
    sent.push_back(after);
    ASSERT_GT(burst.size(), 4 * 65536u);
    ASSERT_TRUE(port_.Write(burst));
    // The drop is counted when the bridge reads; bytes written after that read are intact.
    ASSERT_TRUE(fixtures::WaitUntil(
        [&] { return Devctl({"devices"}).out.find("bytes dropped") != std::string::npos; }, 10000));
    ASSERT_TRUE(port_.Write(after));

    for (TcpClient &client : clients) {
        std::string got = client.ReadUntil(after);
        ASSERT_NE(std::string::npos, got.find(after)) << "a line after the drop is lost";
        size_t next = 0, lines = 0;
        for (size_t at = 0; at < got.size();) {
            size_t end = got.find('\n', at);
            ASSERT_NE(std::string::npos, end) << "a partial line at the end";
            std::string line = got.substr(at, end + 1 - at);
            while (next < sent.size() && sent[next] != line)
                ++next;
            ASSERT_LT(next, sent.size()) << "not a line of the stream, or out of order: " << line;
            ++lines;
            at = end + 1;
        }
        EXPECT_LT(lines, sent.size()) << "nothing was dropped: the load did not overtake";
    }
    EXPECT_TRUE(fixtures::WaitUntil(
        [&] {
            return Devctl({"bridge", "list"}).out.find("fell behind the port") != std::string::npos;
        },
        10000));

    clients[0].Close();
    ASSERT_TRUE(port_.WaitClientCount(3));
    ASSERT_TRUE(port_.Write(last));
    EXPECT_EQ(last, clients[1].ReadUntil(last));
    EXPECT_EQ(last, clients[2].ReadUntil(last));
}

// With more clients than the writing thread sends to itself, and more than one shard, the
// rounds of sends are spread over several threads: every client still gets every line, whole
// and in order. Each round stays well inside the ring, so nothing may be dropped.
TEST_F(DaemonBridges, ManyClientsEachGetEveryLineInOrder) {
    ASSERT_EQ(0, Devctl({"bridge", "add", "nmea", "tcp", "COM7", "--listen", Listen()}).status);
    ASSERT_TRUE(bridgetest::WaitListening(tcp_));
    constexpr int kClients = 100;
    std::vector<std::unique_ptr<TcpClient>> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<TcpClient>());
        ASSERT_TRUE(clients.back()->Connect(tcp_)) << i;
    }
    // One handle for each client and the writer's, 101 in all.
    ASSERT_TRUE(port_.WaitClientCount(kClients + 1));

    for (int round = 0; round < 5; ++round) {
        std::string expected;
        for (int n = 0; n < 10; ++n) {
            const std::string line = NumberedLine("MANY", round * 10 + n);
            expected += line;
            ASSERT_TRUE(port_.Write(line));
        }
        const std::string last = NumberedLine("MANY", round * 10 + 9);
        // Each client must have the whole round before the next one is written, so no more than
        // ten lines of 32 bytes, 320 bytes, are ever on their way.
        for (int i = 0; i < kClients; ++i)
            ASSERT_EQ(expected, clients[size_t(i)]->ReadUntil(last)) << "client " << i;
    }
    EXPECT_EQ(std::string::npos, Devctl({"devices"}).out.find("bytes dropped"));
}

// Uses no DaemonBridges fixture, since that would open COM7 at once. Here the bridge is added and
// must listen before the test has made the port.
TEST(DaemonBridgesRestart, AConfiguredBridgeComesUpWithTheNextDaemon) {
    fixtures::DeviceRoot root;
    const uint16_t tcp_ = bridgetest::FreeTcpPort();
    const std::string listen = "127.0.0.1:" + std::to_string(tcp_);
    ASSERT_EQ(0, Devctl({"bridge", "add", "nmea", "tcp", "COM7", "--listen", listen}).status);
    ASSERT_TRUE(bridgetest::WaitListening(tcp_));
    ASSERT_EQ(0, Devctl({"stop"}).status);
    // WaitListening can only wait for a listener to appear. To wait for one to go, its single look
    // with timeout 0 is negated and repeated.
    EXPECT_TRUE(fixtures::WaitUntil([&] { return !bridgetest::WaitListening(tcp_, 0); }));

    bridgetest::VirtualPort again(7); // the first call that needs a daemon starts one
    ASSERT_TRUE(again.Ok());
    // Nobody has added the bridge again, so this listener can only come from the configuration
    // kept across the stop.
    ASSERT_TRUE(bridgetest::WaitListening(tcp_));
    TcpClient client;
    ASSERT_TRUE(client.Connect(tcp_));
    ASSERT_TRUE(again.WaitClientCount(2));
    const std::string line = NumberedLine("AGAIN", 0);
    ASSERT_TRUE(again.Write(line));
    EXPECT_EQ(line, client.ReadUntil(line));
}

// Waits until the text after the last tab of the listing, the state, starts with prefix. Comparing
// only the start leaves room for the line end or further detail: "running" matches "running\n".
// With several bridges listed, the last line decides; an empty listing has no tab and is asked for
// again.
bool StateIs(const std::string &prefix) {
    return fixtures::WaitUntil([&] {
        std::string listed = Devctl({"bridge", "list"}).out;
        size_t tab = listed.rfind('\t');
        return tab != std::string::npos && listed.compare(tab + 1, prefix.size(), prefix) == 0;
    });
}

// The port's device goes (the program that activated it ended) and comes back: the bridges
// keep their TCP client and the program holding the tty, say in their state that the port is
// missing, and serve them again. A port that never comes back leaves them waiting, and the
// bridge is still removed cleanly.
TEST(DaemonBridgesFollow, ClientsStayWhileThePortIsAwayAndGetTheStreamWhenItIsBack) {
    fixtures::DeviceRoot root;
    const uint16_t tcp = bridgetest::FreeTcpPort();
    const std::string link = root.Host("gps-follow");
    auto port = std::make_unique<bridgetest::VirtualPort>(7);
    ASSERT_TRUE(port->Ok());
    ASSERT_EQ(0, Devctl({"bridge", "add", "nmea", "tcp", "COM7", "--listen",
                         "127.0.0.1:" + std::to_string(tcp)})
                     .status);
    ASSERT_EQ(0, Devctl({"bridge", "add", "tty", "pty", "COM7", "--link", link}).status);
    TcpClient client;
    ASSERT_TRUE(client.Connect(tcp));
    fixtures::RawTty tty;
    ASSERT_TRUE(tty.Open(link));
    // The writer's handle, the one for the TCP client and the one for the open tty.
    ASSERT_TRUE(port->WaitClientCount(3));

    for (int round = 0; round < 2; ++round) {
        const std::string line = NumberedLine("FOLLOW", round);
        ASSERT_TRUE(port->Write(line));
        EXPECT_EQ(line, client.ReadUntil(line)) << round;
        EXPECT_EQ(line, tty.ReadUntil(line)) << round;
        // Closes the writer's handle and deregisters the device, as when the program that owns the
        // port ends.
        port.reset();
        EXPECT_TRUE(StateIs("waiting for COM7:")) << Devctl({"bridge", "list"}).out;
        // Round 0 brings the port back, so round 1 shows that the stream resumes. Round 1 leaves
        // it away, so the bridges are deleted below while they wait for it.
        if (round == 0) {
            port = std::make_unique<bridgetest::VirtualPort>(7);
            ASSERT_TRUE(port->Ok());
            // Neither the client nor the tty was opened again, so the two handles besides the
            // writer's are ones the bridges reopened themselves.
            ASSERT_TRUE(port->WaitClientCount(3));
            EXPECT_TRUE(StateIs("running"));
        }
    }
    EXPECT_FALSE(client.WaitClosed(500)) << "the client stays while the port is away";
    EXPECT_EQ(0, Devctl({"bridge", "del", "nmea"}).status);
    EXPECT_EQ(0, Devctl({"bridge", "del", "tty"}).status);
    EXPECT_TRUE(client.WaitClosed());
}

// A name that exists is refused unless --replace is given; a replacement that cannot start
// leaves the old bridge running as it was.
TEST_F(DaemonBridges, AnExistingNameIsReplacedOnlyWhenAskedAndAFailedReplacementKeepsTheOld) {
    // Keeps a TCP port occupied, so that a bridge told to listen there fails only when it starts.
    fixtures::BusyTcpPort busy;
    ASSERT_TRUE(busy.Ok());
    const std::string inUse = busy.Address();
    const uint16_t other = bridgetest::FreeTcpPort();
    const std::string otherListen = "127.0.0.1:" + std::to_string(other);
    const std::string original = "nmea\ttcp\tCOM7:\t" + Listen() + "\trunning\n";

    ASSERT_EQ(0, Devctl({"bridge", "add", "nmea", "tcp", "COM7", "--listen", Listen()}).status);
    // The name differs only in case from the existing one and must still count as the same.
    fixtures::ProgramResult again =
        Devctl({"bridge", "add", "NMEA", "tcp", "COM7", "--listen", otherListen});
    EXPECT_EQ(1, again.status);
    EXPECT_NE(std::string::npos, again.err.find("exists already")) << again.err;
    EXPECT_EQ(original, Devctl({"bridge", "list"}).out);
    // The refused bridge must not have opened its listener either.
    EXPECT_FALSE(bridgetest::WaitListening(other, 0));

    fixtures::ProgramResult failed =
        Devctl({"bridge", "add", "nmea", "tcp", "COM7", "--listen", inUse, "--replace"});
    EXPECT_EQ(1, failed.status);
    EXPECT_NE(std::string::npos, failed.err.find("is kept")) << failed.err;
    EXPECT_EQ(original, Devctl({"bridge", "list"}).out);
    // The listing alone could be out of date; the old address must really be listening after the
    // failed replacement.
    EXPECT_TRUE(bridgetest::WaitListening(tcp_));

    // Also covers the --listen=address spelling and --replace standing before another option.
    fixtures::ProgramResult replaced =
        Devctl({"bridge", "add", "nmea", "tcp", "COM7", "--replace", "--listen=" + otherListen});
    EXPECT_EQ(0, replaced.status) << replaced.err;
    EXPECT_EQ("nmea\ttcp\tCOM7:\t" + otherListen + "\trunning\n", Devctl({"bridge", "list"}).out);
    EXPECT_TRUE(bridgetest::WaitListening(other));
    // The old address must be given up too; polled, as its listener may close a little after
    // devctl returns.
    EXPECT_TRUE(fixtures::WaitUntil([&] { return !bridgetest::WaitListening(tcp_, 0); }));
}

// A profiled bridge: its clients get the rewritten, filtered stream while an unprofiled one
// beside it gets the port's; the profile is kept in the key (and so in the list) and shown
// by devctl devices with its drop counts.
TEST_F(DaemonBridges, AProfiledBridgeSendsItsConsumersTheirStream) {
    const uint16_t plainPort = bridgetest::FreeTcpPort();
    const std::string plainListen = "127.0.0.1:" + std::to_string(plainPort);
    fixtures::ProgramResult added =
        Devctl({"bridge", "add", "old", "tcp", "COM7", "--listen", Listen(), "--talker", "gp",
                "--sentences", "rmc,GGA", "--rate", "1"});
    ASSERT_EQ(0, added.status) << added.err;
    ASSERT_EQ(0, Devctl({"bridge", "add", "plain", "tcp", "COM7", "--listen", plainListen}).status);
    ASSERT_TRUE(bridgetest::WaitListening(tcp_));
    ASSERT_TRUE(bridgetest::WaitListening(plainPort));
    const std::string profile =
        "talker=GP sentences=RMC,GGA rate=1; dropped 0 cycles (0 bytes), 0 bad lines";
    EXPECT_EQ("old\ttcp\tCOM7:\t" + Listen() + "\trunning\t" + profile + "\nplain\ttcp\tCOM7:\t" +
                  plainListen + "\trunning\n",
              Devctl({"bridge", "list"}).out);
    EXPECT_NE(std::string::npos, Devctl({"devices"}).out.find("bridge old: " + profile + "\n"));

    TcpClient profiled, plain;
    ASSERT_TRUE(profiled.Connect(tcp_));
    ASSERT_TRUE(plain.Connect(plainPort));
    ASSERT_TRUE(port_.WaitClientCount(3));
    // Six cycles at 2 Hz, 12:00:00.0 to 12:00:02.5: the consumer gets the cycle that begins
    // each second after the first one the bridge saw, 12:00:01.0 and 12:00:02.0, talkers
    // rewritten and GSV dropped.
    std::string all;
    for (int half = 0; half < 6; ++half) {
        char time[16];
        std::snprintf(time, sizeof time, "12000%d.%d0", half / 2, half % 2 * 5);
        const std::string cycle =
            fixtures::Sentence(std::string("GNRMC,") + time +
                               ",A,4025.0000,N,00342.0000,W,0.1,,140326,,,A") +
            fixtures::Sentence(std::string("GNGGA,") + time +
                               ",4025.0000,N,00342.0000,W,1,14,0.7,650.0,M,51.0,M,,") +
            fixtures::Sentence("GPGSV,1,1,01,01,40,083,40");
        all += cycle;
        ASSERT_TRUE(port_.Write(cycle));
    }
    EXPECT_EQ(all, plain.ReadCount(all.size()));
    const std::string want =
        fixtures::Sentence("GPRMC,120001.00,A,4025.0000,N,00342.0000,W,0.1,,140326,,,A") +
        fixtures::Sentence("GPGGA,120001.00,4025.0000,N,00342.0000,W,1,14,0.7,650.0,M,51.0,M,,") +
        fixtures::Sentence("GPRMC,120002.00,A,4025.0000,N,00342.0000,W,0.1,,140326,,,A") +
        fixtures::Sentence("GPGGA,120002.00,4025.0000,N,00342.0000,W,1,14,0.7,650.0,M,51.0,M,,");
    EXPECT_EQ(want, profiled.ReadCount(want.size()));
    EXPECT_EQ("", profiled.ReadFor(200)); // 12:00:02.5 is of a second that has had its cycle
    EXPECT_EQ(0, Devctl({"bridge", "del", "old"}).status);
    EXPECT_EQ(0, Devctl({"bridge", "del", "plain"}).status);
}

TEST_F(DaemonBridges, BadConfigurationsAreRefusedAndNothingIsKept) {
    fixtures::BusyTcpPort busy;
    ASSERT_TRUE(busy.Ok());
    const std::string inUse = busy.Address();
    const std::string existing = root_.Host("My Documents"), unused = root_.Host("unused");

    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    } cases[] = {
        {{"bridge", "add", "x", "udp", "COM7"}, 2, "bad kind"},
        {{"bridge", "add", "x", "tcp", "COM12"}, 2, "bad port"},
        {{"bridge", "add", "a\\b", "tcp", "COM7"}, 2, "bad bridge name"},
        {{"bridge", "add", "x", "pty", "COM7"}, 2, "absolute link"},
        {{"bridge", "add", "x", "tcp", "COM7", "--listen", "example.org:1"}, 2, "numeric"},
        {{"bridge", "add", "x", "pty", "COM7", "--link", unused, "--mode", "8"}, 2, "bad mode"},
        {{"bridge", "add", "x", "tcp", "COM7", "--link", unused},
         2,
         "not an option of a tcp bridge"},
        {{"bridge", "add", "x", "tcp", "COM7", "--listen", inUse}, 1, "cannot listen"},
        {{"bridge", "add", "x", "pty", "COM7", "--link", existing}, 1, "already exists"},
        {{"bridge", "add", "x", "pty", "COM7", "--link", unused, "--group", "no-such-group-here"},
         1,
         "no group named 'no-such-group-here'"},
        {{"bridge", "add", "x", "tcp", "COM7", "--group", "dialout"},
         2,
         "--group is not an option of a tcp bridge"},
        {{"bridge", "add", "x", "tcp", "COM7", "--talker", "XY"}, 2, "unknown talker 'XY'"},
        {{"bridge", "add", "x", "tcp", "COM7", "--sentences", "RMC,ABC"},
         2,
         "unknown sentence type 'ABC'"},
        {{"bridge", "add", "x", "pty", "COM7", "--link", unused, "--drop", "GSV,"},
         2,
         "empty sentence type"},
        {{"bridge", "add", "x", "tcp", "COM7", "--rate", "0"}, 2, "bad rate '0'"},
        {{"bridge", "add", "x", "tcp", "COM7", "--baud", "5000"}, 2, "bad baud rate '5000'"},
        {{"bridge", "del", "nothing"}, 1, "no bridge named"},
        {{"bridge", "frobnicate"}, 2, "usage"},
    };
    for (const Case &c : cases) {
        fixtures::ProgramResult result = Devctl(c.args);
        EXPECT_EQ(c.status, result.status) << c.args[2];
        EXPECT_NE(std::string::npos, result.err.find(c.message)) << c.args[2] << ": " << result.err;
        EXPECT_EQ(1, std::count(result.err.begin(), result.err.end(), '\n')) << result.err;
    }
    EXPECT_EQ("", Devctl({"bridge", "list"}).out);
}

} // namespace

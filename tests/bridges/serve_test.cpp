// devctl serve run as a program: every TCP connection is a reader handle of its own, from the
// moment it connected; slow, silent and hostile clients cost only themselves. The same cases
// run with the bridge inside the daemon (the default) and polling in devctl (--poll).
#include "bridge_support.h"

#include "fixtures/host_probes.h"
#include "fixtures/device_root.h"
#include "fixtures/process.h"
#include "fixtures/run_program.h"
#include "fixtures/tcp_client.h"
#include "fixtures/wait_until.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <signal.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

using bridgetest::NumberedLine;
using fixtures::TcpClient;

namespace {

// Runs devctl serve on a free loopback port and compares what TCP clients receive with what is
// written to the virtual port. The port's client count ties the two sides together: it is 1 with
// no client and grows by one per connection, so tests wait for it before writing. The parameter
// picks the mode, and the same expectations hold for both. Later tests start devctl themselves, to
// cover a port that comes and goes, the default address, IPv6, warnings and refused arguments.
class Serve : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override {
        ASSERT_TRUE(port_.Ok()) << GetLastError();
        tcp_ = bridgetest::FreeTcpPort();
        ASSERT_NE(0, tcp_);
        std::vector<std::string> args{"serve", port_.Name(), "--listen",
                                      "127.0.0.1:" + std::to_string(tcp_)};
        // The conversion to std::string makes this compare the text and not two pointers; "daemon"
        // adds no flag because it is the default.
        if (std::string(GetParam()) == "poll")
            args.push_back("--poll");
        serve_ = std::make_unique<fixtures::Process>(bridgetest::BinPath("devctl"), args);
        // Clients connect without retrying, so the listener has to be up before a test body
        // starts.
        ASSERT_TRUE(bridgetest::WaitListening(tcp_));
    }
    // Returns once the port has counted the new reader, so a line written afterwards reaches it.
    // expectedCount includes the port's own 1: the first client makes 2, the second 3. A failed
    // ASSERT leaves this helper but not the calling test.
    void Connect(TcpClient *client, long expectedCount, int receiveBuffer = 0) {
        ASSERT_TRUE(client->Connect(tcp_, receiveBuffer));
        ASSERT_TRUE(port_.WaitClientCount(expectedCount));
    }

    // Teardown runs upwards through these members: devctl goes first, then the port, then the
    // device root.
    fixtures::DeviceRoot root_;
    bridgetest::VirtualPort port_{7};
    uint16_t tcp_ = 0;
    std::unique_ptr<fixtures::Process> serve_;
};

TEST_P(Serve, EachConnectionIsAReaderFromTheMomentItConnected) {
    TcpClient a, b;
    EXPECT_EQ(1, port_.ClientCount());
    Connect(&a, 2);
    const std::string l0 = NumberedLine("L", 0), l1 = NumberedLine("L", 1),
                      l2 = NumberedLine("L", 2);
    ASSERT_TRUE(port_.Write(l0));
    EXPECT_EQ(l0, a.ReadUntil(l0));
    Connect(&b, 3);
    ASSERT_TRUE(port_.Write(l1));
    EXPECT_EQ(l1, a.ReadUntil(l1));
    EXPECT_EQ(l1, b.ReadUntil(l1)) << "a new client gets nothing sent before it connected";

    // What a client sends goes to its reader handle, which drops it: nobody sees it.
    std::string garbage(16384, '\0');
    // A fixed seed gives the same bytes in each run, so a failure can be repeated.
    std::mt19937 random(7);
    for (char &c : garbage)
        c = char(random());
    // A well-formed line follows the noise: if client input were passed on, a or b would read it
    // ahead of l2 and the comparisons below would fail.
    garbage += NumberedLine("FAKE", 9);
    ASSERT_TRUE(b.Send(garbage));
    ASSERT_TRUE(port_.Write(l2));
    EXPECT_EQ(l2, a.ReadUntil(l2));
    EXPECT_EQ(l2, b.ReadUntil(l2));
    EXPECT_EQ(3, port_.ClientCount());

    // One client leaves by an orderly close and the other by a reset; both must give their handle
    // back, taking the count from 3 to 2 to 1.
    b.Close();
    EXPECT_TRUE(port_.WaitClientCount(2));
    a.Reset();
    EXPECT_TRUE(port_.WaitClientCount(1));
}

TEST_P(Serve, TwoHundredClientsEachReceiveEveryLineInOrder) {
    constexpr int kClients = 200, kLines = 5;
    std::vector<std::unique_ptr<TcpClient>> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<TcpClient>());
        ASSERT_TRUE(clients.back()->Connect(tcp_)) << i;
    }
    // The clients are counted once, after all have connected, so the wait is for 201 and gets a
    // longer limit than usual.
    ASSERT_TRUE(port_.WaitClientCount(kClients + 1, 30000));

    std::string expected;
    for (int n = 0; n < kLines; ++n) {
        if (n > 0)
            std::this_thread::sleep_for(std::chrono::seconds(1)); // one sentence a second
        std::string line = NumberedLine("SEQ", n);
        expected += line;
        ASSERT_TRUE(port_.Write(line));
    }
    // Nobody has read until now, so the five lines sit in buffers. Comparing the whole text at
    // once catches a lost, repeated or swapped line, and ASSERT stops at the first bad client
    // instead of reporting up to 200.
    for (int i = 0; i < kClients; ++i)
        ASSERT_EQ(expected, clients[i]->ReadCount(expected.size())) << "client " << i;
    EXPECT_EQ(kClients + 1, port_.ClientCount());
    // Shrinking the vector destroys the last 100 clients, which closes their connections; the
    // count must fall from 201 to 101.
    clients.resize(kClients / 2);
    EXPECT_TRUE(port_.WaitClientCount(kClients / 2 + 1, 30000));
}

TEST_P(Serve, AClientThatNeverReadsIsDroppedWhileTheOthersLoseNothing) {
    TcpClient silent, good1, good2;
    // The small receive buffer makes this client's side fill up sooner, so fewer chunks are needed
    // before it is dropped.
    Connect(&silent, 2, 4096);
    Connect(&good1, 3);
    Connect(&good2, 4);

    // Chunks well under the ring's size, each sent once both readers have the last one, so
    // the writer never outruns a reader that keeps up; the silent one fills its buffers.
    std::string sent, got1, got2;
    int line = 0;
    // Ends as soon as the count leaves 4, that is, when a client has been dropped. The limit of
    // 4000 chunks, 120000 lines, keeps the test finite if that never happens.
    for (int chunk = 0; chunk < 4000 && port_.ClientCount() == 4; ++chunk) {
        std::string text;
        for (int i = 0; i < 30; ++i)
            text += NumberedLine("FLOOD", line++);
        ASSERT_TRUE(port_.Write(text));
        sent += text;
        // The final 40 bytes mark the end of the chunk for ReadUntil, which returns all it read up
        // to there. A chunk must be at least that long, or the subtraction would wrap around.
        const std::string last = text.substr(text.size() - 40);
        got1 += good1.ReadUntil(last);
        got2 += good2.ReadUntil(last);
        // Checking sizes after each chunk names the first one that went wrong; the full texts are
        // compared once at the end.
        ASSERT_EQ(sent.size(), got1.size()) << "chunk " << chunk;
        ASSERT_EQ(sent.size(), got2.size()) << "chunk " << chunk;
    }
    // Three are left: the port itself, good1 and good2. If the loop ran out of chunks, the count
    // is still 4 and this fails.
    ASSERT_TRUE(port_.WaitClientCount(3)) << "the silent client was never dropped";
    EXPECT_TRUE(silent.WaitClosed());
    EXPECT_EQ(sent, got1);
    EXPECT_EQ(sent, got2);

    // Dropping a client must not disturb the bridge, so the remaining two still have to get a new
    // line.
    const std::string after = NumberedLine("AFTER", 0);
    ASSERT_TRUE(port_.Write(after));
    EXPECT_EQ(after, good1.ReadUntil(after));
    EXPECT_EQ(after, good2.ReadUntil(after));
}

TEST_P(Serve, HalfClosedAndResetConnectionsAreClosedAndUncounted) {
    TcpClient halfClosed, reset, stays;
    Connect(&stays, 2);
    Connect(&halfClosed, 3);
    Connect(&reset, 4);
    // SHUT_WR ends the sending direction but the client could still receive. The bridge takes the
    // end of input as the client leaving, and WaitClosed sees it close the other direction too.
    ASSERT_EQ(0, shutdown(halfClosed.Fd(), SHUT_WR));
    EXPECT_TRUE(halfClosed.WaitClosed());
    reset.Reset();
    // Both departures are awaited together: from 4 down to 2, the port itself and stays.
    EXPECT_TRUE(port_.WaitClientCount(2));
    const std::string line = NumberedLine("STAYS", 1);
    ASSERT_TRUE(port_.Write(line));
    EXPECT_EQ(line, stays.ReadUntil(line));
}

TEST_P(Serve, AKilledServeLeavesNoListenerAndNoReaderBehind) {
    TcpClient a, b;
    Connect(&a, 2);
    Connect(&b, 3);
    // SIGKILL cannot be caught, so devctl has no chance to clean up. With --poll the kernel closes
    // its sockets; in the default mode the daemon has to notice that devctl is gone.
    ASSERT_EQ(0, kill(serve_->Pid(), SIGKILL));
    // Collecting the process first makes sure that it has ended before its traces are looked for.
    serve_->Wait();
    EXPECT_TRUE(a.WaitClosed());
    EXPECT_TRUE(b.WaitClosed());
    EXPECT_TRUE(port_.WaitClientCount(1));
    // A limit of 0 makes WaitListening a single question, which WaitUntil repeats until the answer
    // is no; the listener may take a moment to go.
    EXPECT_TRUE(fixtures::WaitUntil([this] { return !bridgetest::WaitListening(tcp_, 0); }))
        << "the listener outlived devctl serve";
}

// The mode strings double as test name suffixes, so a new one must be unique and made of letters,
// digits or underscores. SetUp compares the same strings.
INSTANTIATE_TEST_SUITE_P(Modes, Serve, ::testing::Values("daemon", "poll"),
                         [](const auto &info) { return std::string(info.param); });

// The port is missing when a client connects, comes, goes and comes back: the client stays
// connected throughout, devctl says each change once on standard error, and the client gets
// the stream whenever a device of that name is active.
class ServeFollows : public ::testing::TestWithParam<const char *> {};

TEST_P(ServeFollows, ClientsWaitForThePortAndStayWhileItIsAway) {
    fixtures::DeviceRoot root;
    const uint16_t tcp = bridgetest::FreeTcpPort();
    std::vector<std::string> args{"serve", "COM7", "--listen", "127.0.0.1:" + std::to_string(tcp)};
    if (std::string(GetParam()) == "poll")
        args.push_back("--poll");
    fixtures::ProcessOptions options;
    // Errors() is read below to count the messages, so standard error has to be captured.
    options.err = fixtures::Stream::Capture;
    fixtures::Process serve(bridgetest::BinPath("devctl"), args, options);
    ASSERT_TRUE(bridgetest::WaitListening(tcp));
    // Waits until text occurs exactly that many times in all output so far. Counts add up over the
    // test: the second absence is said("missing", 2), and a message repeated before then would
    // already have made it 3.
    auto said = [&](const std::string &text, size_t times) {
        return fixtures::WaitUntil([&] {
            std::string errors = serve.Errors();
            size_t count = 0;
            for (size_t at = errors.find(text); at != std::string::npos;
                 at = errors.find(text, at + 1))
                ++count;
            return count == times;
        });
    };
    TcpClient early;
    // With no port there is no client count to wait for; the "missing" message shows that the
    // bridge noticed the client.
    ASSERT_TRUE(early.Connect(tcp));
    EXPECT_TRUE(said("missing", 1)) << serve.Errors();

    auto port = std::make_unique<bridgetest::VirtualPort>(7);
    ASSERT_TRUE(port->Ok());
    TcpClient later;
    ASSERT_TRUE(later.Connect(tcp));
    // Three are the port itself, later, and early, which gets its handle now although it connected
    // before the port existed.
    ASSERT_TRUE(port->WaitClientCount(3));
    EXPECT_TRUE(said("back", 1)) << serve.Errors();
    for (int round = 0; round < 2; ++round) {
        const std::string line = NumberedLine("FOLLOW", round);
        ASSERT_TRUE(port->Write(line));
        EXPECT_EQ(line, early.ReadUntil(line)) << round;
        EXPECT_EQ(line, later.ReadUntil(line)) << round;
        if (round == 0) {
            // Round 0 ends by removing the port. Its replacement has the same number, and round 1
            // then writes through it to the connections made earlier.
            port.reset();
            EXPECT_TRUE(said("missing", 2)) << serve.Errors();
            // False is the good result: the connection stayed open for the whole wait.
            EXPECT_FALSE(early.WaitClosed(300));
            port = std::make_unique<bridgetest::VirtualPort>(7);
            ASSERT_TRUE(port->Ok());
            // Both clients are counted again without reconnecting; a line written before this
            // could miss one of them.
            ASSERT_TRUE(port->WaitClientCount(3));
            EXPECT_TRUE(said("back", 2)) << serve.Errors();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, ServeFollows, ::testing::Values("daemon", "poll"),
                         [](const auto &info) { return std::string(info.param); });

TEST(ServeDefaults, ListensOnLoopbackPort10110) {
    fixtures::DeviceRoot root;
    // This port is fixed, unlike the free ones elsewhere, so another listener on the host would
    // make the result meaningless.
    if (bridgetest::WaitListening(10110, 0))
        GTEST_SKIP() << "something else listens on port 10110";
    fixtures::Process serve(bridgetest::BinPath("devctl"), {"serve", "COM7"});
    ASSERT_TRUE(bridgetest::WaitListening(10110));
    // Only the loopback address: nothing listens on the wildcard address.
    TcpClient client;
    EXPECT_TRUE(client.Connect(10110));
    EXPECT_EQ(0, serve.Stop());
}

TEST(ServeIpv6, ListensOnTheIpv6LoopbackWhenAsked) {
    {
        int probe = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in6 any{};
        any.sin6_family = AF_INET6;
        any.sin6_addr = in6addr_loopback;
        // The port is zero, so the kernel picks one and bind fails only for want of a socket or of
        // the address, not because a port is taken.
        bool usable =
            probe >= 0 && bind(probe, reinterpret_cast<sockaddr *>(&any), sizeof any) == 0;
        if (probe >= 0)
            close(probe);
        if (!usable)
            GTEST_SKIP() << "this host has no IPv6 loopback";
    }
    fixtures::DeviceRoot root;
    bridgetest::VirtualPort port(7);
    ASSERT_TRUE(port.Ok());
    const uint16_t tcp = bridgetest::FreeTcpPort();
    fixtures::Process serve(bridgetest::BinPath("devctl"),
                            {"serve", "COM7", "--listen", "[::1]:" + std::to_string(tcp)});
    ASSERT_TRUE(bridgetest::WaitListening(tcp));
    int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(tcp);
    address.sin6_addr = in6addr_loopback;
    timeval bound{10, 0}; // an upper bound for the bytes that must come
    // Without a limit, recv would block forever if the line never came; after ten seconds it
    // returns -1 and the ASSERT below fails.
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    ASSERT_EQ(0, connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address));
    ASSERT_TRUE(port.WaitClientCount(2));
    const std::string line = NumberedLine("V6", 0);
    ASSERT_TRUE(port.Write(line));
    std::string got;
    char chunk[256];
    // TCP keeps no message boundaries, so the line may arrive in pieces and is gathered until its
    // full length is there. A result of 0 would mean the bridge had closed the connection.
    while (got.size() < line.size()) {
        ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        ASSERT_GT(n, 0);
        got.append(chunk, size_t(n));
    }
    EXPECT_EQ(line, got);
    close(fd);
    EXPECT_TRUE(port.WaitClientCount(1));
}

// A bridge may start before its port exists, but it says so: serve and pty (which then fail
// here on purpose, so that they end), and a stored bridge that starts.
TEST(ServeWithoutDevice, EveryBridgeNamesAPortThatIsNotActive) {
    fixtures::DeviceRoot root;
    bridgetest::VirtualPort port(7);
    ASSERT_TRUE(port.Ok());
    // Holds a TCP port for the whole test, so that a bridge told to listen there fails with status
    // 1 instead of running on.
    fixtures::BusyTcpPort busy;
    ASSERT_TRUE(busy.Ok());
    const std::string inUse = busy.Address();
    const std::string free = "127.0.0.1:" + std::to_string(bridgetest::FreeTcpPort());
    const std::string existing = root.Host("My Documents");

    // The serve and pty cases come in pairs that differ only in the port name: COM7 is active and
    // COM9 is not. The status stays 1 and just the warning changes. The stored bridge on COM9 has
    // a free address, so it starts, warns and gives 0.
    const struct {
        std::vector<std::string> args;
        int status;
        bool warned;
    } kCases[] = {
        {{"serve", "COM9", "--listen", inUse}, 1, true},
        {{"serve", "COM7", "--listen", inUse}, 1, false},
        {{"pty", "COM9", "--link", existing}, 1, true},
        {{"pty", "COM7", "--link", existing}, 1, false},
        {{"bridge", "add", "later", "tcp", "COM9", "--listen", free}, 0, true},
        {{"bridge", "add", "now", "tcp", "COM7", "--listen", inUse}, 1, false},
    };
    for (const auto &c : kCases) {
        fixtures::ProgramResult r = fixtures::RunProgram(bridgetest::BinPath("devctl"), c.args);
        EXPECT_EQ(c.status, r.status) << c.args[0] << " " << c.args[1] << ": " << r.err;
        bool warned = r.err.find("COM9: is not an active port") != std::string::npos;
        EXPECT_EQ(c.warned, warned) << c.args[0] << " " << c.args[1] << ": " << r.err;
    }
    // A stored bridge outlives the command that added it, so "later" has to be deleted by name.
    fixtures::RunProgram(bridgetest::BinPath("devctl"), {"bridge", "del", "later"});
}

TEST(ServeErrors, BadArgumentsAndAddressesAreRefusedWithAMessage) {
    fixtures::DeviceRoot root;
    fixtures::BusyTcpPort busy;
    ASSERT_TRUE(busy.Ok());
    const std::string inUse = busy.Address();

    // Status 2 is for arguments refused before listening is tried, such as port 70000, above the
    // limit of 65535, or a bracket left open. Status 1 is for a well-formed address that cannot be
    // bound: one is in use, the other belongs to a range reserved for documentation, so the host
    // should not have it.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    } cases[] = {
        {{"serve"}, 2, "usage"},
        {{"serve", "COM12"}, 2, "usage"},
        {{"serve", "COM7", "--listen"}, 2, "--listen needs a value"},
        {{"serve", "COM7", "--listen", "localhost:10110"}, 2, "numeric"},
        {{"serve", "COM7", "--listen", "127.0.0.1:70000"}, 2, "bad port"},
        {{"serve", "COM7", "--listen", "127.0.0.1:"}, 2, "bad port"},
        {{"serve", "COM7", "--listen", "[::1"}, 2, "bad address"},
        {{"serve", "COM7", "--listen", inUse}, 1, "cannot listen"},
        {{"serve", "COM7", "--listen", "192.0.2.1:10110"}, 1, "cannot listen"},
    };
    for (const Case &c : cases) {
        fixtures::ProgramResult result =
            fixtures::RunProgram(bridgetest::BinPath("devctl"), c.args);
        EXPECT_EQ(c.status, result.status) << c.args.back();
        EXPECT_NE(std::string::npos, result.err.find(c.message))
            << c.args.back() << ": " << result.err;
    }
}

} // namespace

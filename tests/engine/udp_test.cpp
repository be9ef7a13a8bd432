// UDP: the socket helpers, the UDP input source and the UDP output connections, against a
// loopback peer.
#include "engine/mux_engine.h"
#include "engine/output_connection.h"
#include "engine/udp_output.h"
#include "engine/udp_socket.h"
#include "engine/udp_source.h"
#include "fixtures/memory_source.h"
#include "fixtures/nmea_sentence.h"
#include "fixtures/recording_output.h"
#include "fixtures/udp_peer.h"
#include "fixtures/wait_until.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using fixtures::Sentence;
using fixtures::UdpPeer;
using fixtures::WaitReadable;

class Udp : public ::testing::Test {
protected:
    void SetUp() override {
        WSADATA data;
        ASSERT_EQ(0, WSAStartup(MAKEWORD(2, 2), &data));
    }
    void TearDown() override {
        DestroyAllConnections();
        WSACleanup();
    }
    static uint16_t BoundPort(SOCKET s) {
        sockaddr_in local;
        socklen_t length = sizeof local;
        EXPECT_EQ(0, getsockname(s, reinterpret_cast<sockaddr *>(&local), &length));
        return ntohs(local.sin_port);
    }
    static std::string Next(NmeaSource &source) {
        char line[kNmeaLineSize];
        EXPECT_TRUE(source.ReadLine(line));
        return line;
    }
};

const std::string kGga = Sentence("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,");
const std::string kGgaNoFix = Sentence("GPGGA,123520,,,,,0,00,,,M,,M,,");
const std::string kGsv = Sentence("GPGSV,1,1,01,07,40,080,46");
const std::string kRmc = Sentence("GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,,");

TEST_F(Udp, AddressHelpersWorkInHostByteOrder) {
    EXPECT_EQ(10u * (1u << 24) + 1u, ParseDottedAddress("10.0.0.1"));
    EXPECT_EQ(192u * (1u << 24) + 168u * (1u << 16) + 1u * (1u << 8) + 10u,
              ResolveHost("192.168.1.10"));
    EXPECT_EQ(0xFFFFFFFFu, ParseDottedAddress("gps.example"));
    EXPECT_EQ(0xFFFFFFFFu, ResolveHost("no-such-host.invalid"));
    EXPECT_EQ(0xFFFFFFFFu, ResolveHost(nullptr));
    EXPECT_EQ(0u, HostEntryAddress(nullptr));
    uint32_t loopback = ResolveHost("localhost");
    EXPECT_EQ(127u, loopback >> 24) << std::hex << loopback;
}

TEST_F(Udp, ReceiveReportsTheSenderAndRefusesADatagramTooLargeForTheBuffer) {
    SOCKET s = INVALID_SOCKET;
    ASSERT_TRUE(CreateUdpSocket(s));
    ASSERT_TRUE(BindUdpSocket(s, INADDR_LOOPBACK, 0));
    const uint16_t port = BoundPort(s);
    UdpPeer peer;
    ASSERT_TRUE(peer.Ok());

    char buffer[16];
    uint32_t address = 0;
    uint16_t from = 0;
    ASSERT_TRUE(peer.SendTo(port, "hello"));
    ASSERT_TRUE(WaitReadable(s));
    EXPECT_EQ(5, ReceiveUdp(s, buffer, sizeof buffer, &address, &from));
    EXPECT_EQ(std::string("hello"), std::string(buffer, 5));
    EXPECT_EQ(0x7F000001u, address);
    EXPECT_EQ(peer.Port(), from);

    // Both outputs left out: only the buffer is filled.
    ASSERT_TRUE(peer.SendTo(port, "again"));
    ASSERT_TRUE(WaitReadable(s));
    EXPECT_EQ(5, ReceiveUdp(s, buffer, sizeof buffer, nullptr, nullptr));

    // Larger than the buffer: an error, and the datagram is gone.
    ASSERT_TRUE(peer.SendTo(port, std::string(40, 'x')));
    ASSERT_TRUE(WaitReadable(s));
    EXPECT_EQ(SOCKET_ERROR, ReceiveUdp(s, buffer, sizeof buffer, &address, &from));
    ASSERT_TRUE(peer.SendTo(port, "next"));
    ASSERT_TRUE(WaitReadable(s));
    EXPECT_EQ(4, ReceiveUdp(s, buffer, sizeof buffer, nullptr, nullptr));

    // Non-blocking and empty: an error at once.
    unsigned long on = 1;
    ASSERT_EQ(0, ioctlsocket(s, FIONBIO, &on));
    EXPECT_EQ(SOCKET_ERROR, ReceiveUdp(s, buffer, sizeof buffer, nullptr, nullptr));
    CloseUdpSocket(s);
    EXPECT_EQ(INVALID_SOCKET, s);
}

TEST_F(Udp, SourceCutsLinesAcrossDatagrams) {
    std::unique_ptr<UdpSource> source(CreateUdpSource(0)); // any free port
    ASSERT_NE(nullptr, source);
    const uint16_t port = BoundPort(source->socket);
    EXPECT_EQ(-1, source->portIndex);
    UdpPeer sender;
    EXPECT_EQ("", Next(*source)) << "nothing sent yet: an empty line at once";

    const std::string half = kRmc.substr(0, 20);
    ASSERT_TRUE(sender.SendTo(port, kGga + half));
    ASSERT_TRUE(WaitReadable(source->socket));
    EXPECT_EQ(kGga, Next(*source));
    EXPECT_EQ("", Next(*source)) << "the beginning of the RMC waits";
    ASSERT_TRUE(sender.SendTo(port, kRmc.substr(20) + kGsv));
    ASSERT_TRUE(WaitReadable(source->socket));
    EXPECT_EQ(kRmc, Next(*source));
    EXPECT_EQ(kGsv, Next(*source));
    EXPECT_EQ("", Next(*source));

    // Over-long lines never come out, and never keep later datagrams out.
    ASSERT_TRUE(sender.SendTo(port, std::string(300, 'g') + "\r\n" + kGga));
    ASSERT_TRUE(WaitReadable(source->socket));
    EXPECT_EQ(kGga, Next(*source));
    ASSERT_TRUE(sender.SendTo(port, std::string(2000, 'h')));
    ASSERT_TRUE(WaitReadable(source->socket));
    EXPECT_EQ("", Next(*source));
    ASSERT_TRUE(sender.SendTo(port, "\r\n" + kRmc));
    ASSERT_TRUE(WaitReadable(source->socket));
    EXPECT_EQ("\r\n", Next(*source)) << "the tail of the dropped line, for the checksum gate";
    EXPECT_EQ(kRmc, Next(*source));
    EXPECT_EQ(1, source->alive);
}

// WakeOnData: the socket's readiness asks for a poll, once for what arrives before it; the
// poll hands its sentences to the port in one write, and a poll without datagrams reads
// nothing.
TEST_F(Udp, AWatchedSourceWakesOnDatagramsAndWritesEachPollOnce) {
    MuxEngine engine;
    auto *output = new fixtures::RecordingOutput(7);
    engine.output = output;
    UdpSource *source = CreateUdpSource(0);
    ASSERT_NE(nullptr, source);
    const uint16_t port = BoundPort(source->socket);
    engine.ReplaceSource(source);
    std::atomic<int> wakes{0};
    engine.SetWakeOnData(
        true, [](void *count) { ++*static_cast<std::atomic<int> *>(count); }, &wakes);
    EXPECT_FALSE(engine.Poll());
    ASSERT_TRUE(source->Watched());
    EXPECT_FALSE(source->BeginPoll());

    UdpPeer sender;
    ASSERT_TRUE(sender.SendTo(port, kGga + kGsv));
    ASSERT_TRUE(fixtures::WaitUntil([&] { return wakes.load() == 1; }));
    ASSERT_TRUE(sender.SendTo(port, kRmc + kGga.substr(0, 10)));
    ASSERT_TRUE(WaitReadable(source->socket));
    EXPECT_EQ(1, wakes.load()) << "one wake until the poll";
    EXPECT_TRUE(engine.Poll());
    ASSERT_EQ(1u, output->sentences.size());
    EXPECT_EQ(kGga + kGsv + kRmc, output->sentences[0]);
    EXPECT_FALSE(source->BeginPoll());
    EXPECT_FALSE(engine.Poll());
    EXPECT_EQ(1u, output->sentences.size());

    // Turned off, the source is read on every poll again, a write per sentence.
    engine.SetWakeOnData(false, nullptr, nullptr);
    EXPECT_FALSE(source->Watched());
    ASSERT_TRUE(sender.SendTo(port, kGga.substr(10) + kRmc));
    ASSERT_TRUE(WaitReadable(source->socket));
    EXPECT_TRUE(engine.Poll());
    ASSERT_EQ(3u, output->sentences.size());
    EXPECT_EQ(kGga, output->sentences[1]);
    EXPECT_EQ(kRmc, output->sentences[2]);
}

// Ten datagrams of 64 random bytes without a line end before every cycle, as any host of the
// network can send them: the noise left pending is cut off by the next sentence's "$", so
// every sentence of every cycle still reaches the port, in order.
TEST_F(Udp, NoiseBetweenCyclesLosesNoCycle) {
    std::unique_ptr<UdpSource> source(CreateUdpSource(0));
    ASSERT_NE(nullptr, source);
    const uint16_t port = BoundPort(source->socket);
    MuxEngine engine;
    auto *output = new fixtures::RecordingOutput(7);
    engine.output = output;
    engine.ReplaceSource(source.release());
    UdpPeer sender;
    std::mt19937 random(19);
    std::vector<std::string> expected;
    for (int cycle = 0; cycle < 30; ++cycle) {
        for (int n = 0; n < 10; ++n) {
            std::string noise(64, ' ');
            for (char &c : noise)
                do
                    c = char(random());
                while (c == '\n');
            ASSERT_TRUE(sender.SendTo(port, noise));
        }
        const std::string time = "1235" + std::to_string(10 + cycle);
        const std::string gga =
            Sentence("GPGGA," + time + ",4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,");
        const std::string rmc =
            Sentence("GPRMC," + time + ",A,4807.038,N,01131.000,E,022.4,084.4,230394,,");
        ASSERT_TRUE(sender.SendTo(port, gga + rmc));
        expected.push_back(gga);
        expected.push_back(rmc);
        // Loopback queues the datagrams at once; a poll ends at each RMC or when nothing is
        // left, so a bounded number of polls takes all of them.
        for (int poll = 0; poll < 40 && output->sentences.size() < expected.size(); ++poll)
            engine.Poll();
    }
    EXPECT_EQ(expected, output->sentences);
}

// A line whose first byte is NUL reads as no line, so the source receives again, as for no
// line, instead of handing it out: the engine's poll goes on with the next datagram.
TEST_F(Udp, ALineStartingWithNulIsPassedOverForTheNextDatagram) {
    MuxEngine engine;
    fixtures::RecordingOutput output(5);
    engine.output = &output;
    auto *source = CreateUdpSource(0);
    ASSERT_NE(nullptr, source);
    engine.source = source;
    UdpPeer sender;
    const uint16_t port = BoundPort(source->socket);
    ASSERT_TRUE(sender.SendTo(port, kGga + std::string("\0$GP,1\r\n", 8)));
    ASSERT_TRUE(sender.SendTo(port, kRmc));
    ASSERT_TRUE(WaitReadable(source->socket));
    EXPECT_TRUE(engine.Poll()) << "the RMC of the next datagram closes the cycle";
    EXPECT_EQ(kGga + kRmc, output.Bytes());
    engine.output = nullptr;
}

// Junk datagrams of every kind that completes no line (a byte, an empty datagram, one too
// large for the buffer, a NUL) amid a cycle, at 50 a second (15 to a 300 ms poll): the
// source passes over them, so each cycle is in the engine after the one poll that follows it.
TEST_F(Udp, JunkDatagramsAmidACycleNeverEndThePoll) {
    std::unique_ptr<UdpSource> source(CreateUdpSource(0));
    ASSERT_NE(nullptr, source);
    const uint16_t port = BoundPort(source->socket);
    MuxEngine engine;
    fixtures::RecordingOutput output(7);
    engine.output = &output;
    engine.ReplaceSource(source.release());
    UdpPeer sender;
    const std::string junk[] = {"x", "", std::string(3000, 'j'), std::string(1, '\0')};
    for (int cycle = 0; cycle < 8; ++cycle) {
        const std::string time = "1236" + std::to_string(10 + cycle);
        const std::string gga =
            Sentence("GPGGA," + time + ",4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,");
        const std::string rmc =
            Sentence("GPRMC," + time + ",A,4807.038,N,01131.000,E,022.4,084.4,230394,,");
        for (int n = 0; n < 15; ++n) {
            if (n == 5) {
                ASSERT_TRUE(sender.SendTo(port, gga));
            }
            if (n == 10) {
                ASSERT_TRUE(sender.SendTo(port, rmc));
            }
            ASSERT_TRUE(sender.SendTo(port, junk[(cycle + n) % 4]));
        }
        output.sentences.clear();
        EXPECT_TRUE(engine.Poll()) << "cycle " << cycle;
        EXPECT_EQ(gga + rmc, output.Bytes()) << "cycle " << cycle;
    }
    engine.output = nullptr;
}

// A flood fills the socket's queue; the poll after it drains what is queued, so the first
// cycle sent after the flood is in the engine after one more poll. A queue longer than the
// per-poll bound is worked off over several polls, each of which ends.
TEST_F(Udp, AFloodIsDrainedWithinBoundedPolls) {
    std::unique_ptr<UdpSource> source(CreateUdpSource(0));
    ASSERT_NE(nullptr, source);
    const uint16_t port = BoundPort(source->socket);
    const SOCKET socket = source->socket;
    MuxEngine engine;
    fixtures::RecordingOutput output(7);
    engine.output = &output;
    engine.ReplaceSource(source.release());
    UdpPeer sender;
    for (int n = 0; n < 5000; ++n) // more than the default queue holds: the rest is dropped
        ASSERT_TRUE(sender.SendTo(port, "x"));
    ASSERT_TRUE(WaitReadable(socket));
    EXPECT_FALSE(engine.Poll());
    EXPECT_FALSE(fixtures::WaitReadable(socket, 0)) << "one poll drains a full default queue";
    ASSERT_TRUE(sender.SendTo(port, kGga + kRmc));
    ASSERT_TRUE(WaitReadable(socket));
    EXPECT_TRUE(engine.Poll());
    EXPECT_EQ(kGga + kRmc, output.Bytes());

    // With a queue made long enough for more than one poll's bound.
    int size = 8 << 20;
    setsockopt(socket, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char *>(&size), sizeof size);
    socklen_t sizeLength = sizeof size;
    getsockopt(socket, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char *>(&size), &sizeLength);
    const bool longQueue = size >= (kUdpDatagramsPerPoll + 200) * 1024; // small ones: ~830 B
    for (int n = 0; n < kUdpDatagramsPerPoll + 200; ++n)
        ASSERT_TRUE(sender.SendTo(port, "x"));
    ASSERT_TRUE(sender.SendTo(port, kGga + kRmc));
    ASSERT_TRUE(WaitReadable(socket));
    int polls = 0;
    output.sentences.clear();
    while (output.sentences.empty() && polls < 10) {
        engine.Poll();
        ++polls;
    }
    EXPECT_EQ(kGga + kRmc, output.Bytes());
    if (longQueue) {
        EXPECT_EQ(2, polls) << "the first poll stops at its bound, the second takes the rest";
    }
    engine.output = nullptr;
}

TEST_F(Udp, SourceOnAPortAlreadyBoundIsNotCreated) {
    UdpPeer holder;
    ASSERT_TRUE(holder.Ok());
    EXPECT_EQ(nullptr, CreateUdpSource(holder.Port()));
}

TEST_F(Udp, OutputSendsOneDatagramPerCycleWithAFix) {
    UdpPeer peer;
    ASSERT_TRUE(peer.Ok());
    UdpOutput *output = CreateUdpOutput(peer.Port(), L"127.0.0.1");
    ASSERT_NE(nullptr, output);
    EXPECT_EQ(ConnectionList, output);
    EXPECT_EQ(0x7F000001u, output->hostAddress);
    EXPECT_EQ(L"udp://127.0.0.1:" + std::to_wstring(peer.Port()), output->displayName);

    MuxEngine engine;
    fixtures::RecordingOutput port(7);
    engine.output = &port;
    engine.source = new fixtures::MemorySource(
        {kGga, kGsv, kRmc, kGgaNoFix, kRmc, kGsv, kGga, "garbage\r\n", kRmc});
    EXPECT_TRUE(engine.Poll()); // the three queued cycles, each with its datagram or none
    engine.output = nullptr;

    EXPECT_EQ(kGga + kGsv + kRmc, peer.Receive());
    // The cycle of quality 0 sent nothing: the next datagram is the third cycle's.
    EXPECT_EQ(kGsv + kGga + kRmc, peer.Receive());
    EXPECT_FALSE(peer.Pending());
}

TEST_F(Udp, HostsThatDoNotResolveAddNothing) {
    const std::wstring tooLong(300, L'a');
    for (const WCHAR *host : {L"0.0.0.0", L"no-such-host.invalid", tooLong.c_str()})
        EXPECT_EQ(nullptr, CreateUdpOutput(4756, host)) << host;
    EXPECT_EQ(nullptr, ConnectionList);
}

TEST_F(Udp, ALongHostTextIsCutInTheNameOnly) {
    // inet_addr accepts trailing blanks, so this 60-character text is a usable address.
    const std::wstring host = L"127.0.0.1" + std::wstring(51, L' ');
    UdpOutput *output = CreateUdpOutput(65535, host.c_str());
    ASSERT_NE(nullptr, output);
    const std::wstring name = output->displayName;
    EXPECT_EQ(63u, name.size());
    EXPECT_EQ(L"udp://127.0.0.1", name.substr(0, 15));
    EXPECT_EQ(L":65535", name.substr(name.size() - 6));
}

TEST_F(Udp, DeleteConnectionAtCountsFromTheNewest) {
    UdpOutput *a = CreateUdpOutput(1000, L"127.0.0.1");
    UdpOutput *b = CreateUdpOutput(0, L"127.0.0.1"); // port 0 is accepted
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    DeleteConnectionAt(2); // beyond the end
    DeleteConnectionAt(-1);
    ASSERT_EQ(b, ConnectionList);
    ASSERT_EQ(a, ConnectionList->next);
    DeleteConnectionAt(1); // A, the older one
    EXPECT_EQ(b, ConnectionList);
    EXPECT_EQ(nullptr, ConnectionList->next);
    EXPECT_EQ(nullptr, ConnectionList->prev);
    DeleteConnectionAt(0);
    EXPECT_EQ(nullptr, ConnectionList);
}

} // namespace

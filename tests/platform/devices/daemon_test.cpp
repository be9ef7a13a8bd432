// The daemon itself: hostile clients, peers of another user, one daemon per root however
// many clients start it, and its three ways of ending.
#include "device_test_support.h"

#include "fixtures/device_root.h"
#include "fixtures/host_probes.h"
#include "fixtures/run_program.h"
#include "platform/devices/devmgr_protocol.h"

#include <platform/device_manager.h>
#include <platform/devices.h>
#include <platform/registry.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

using namespace devtest;
using namespace platform::devmgr;

namespace {

// Worked out on each call, because each test has a device root of its own and the socket moves
// with it.
std::string SocketFile() { return std::string(PlatformDeviceRoot()) + "/run/devmgr.sock"; }

// Connects without the client library, so that a test can send packets the library would not
// build. It does not start a daemon: with none listening it returns -1. Otherwise the caller owns
// the descriptor.
int RawConnect() {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = SocketFile();
    // The structure was zeroed and the last byte is left out of the copy, so the path stays
    // terminated.
    strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // SOCK_SEQPACKET keeps packet boundaries, so one send is one request, even when it is cut
    // short.
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    timeval limit{10, 0}; // an upper bound for an answer that must come
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return fd;
}

// The flags come last here because few callers need them, but they sit before a, b and c in the
// header itself.
RequestHeader Header(uint32_t op, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0,
                     uint32_t flags = 0) {
    return RequestHeader{kRequestMagic, op, 0, flags, a, b, c, 0};
}

// The payload length is not written into the header. A count passed to Header can therefore
// disagree with the bytes that follow, which several of the bad packets below rely on.
std::vector<uint8_t> Packet(const RequestHeader &header, const void *payload = nullptr,
                            size_t length = 0) {
    std::vector<uint8_t> bytes(sizeof header + length);
    memcpy(bytes.data(), &header, sizeof header);
    if (length)
        memcpy(bytes.data() + sizeof header, payload, length);
    return bytes;
}

// True when the daemon closed the connection instead of answering.
bool ClosedAfter(int fd, const std::vector<uint8_t> &packet) {
    // MSG_NOSIGNAL turns a write to a closed socket into EPIPE instead of a signal that would end
    // the test. EMSGSIZE counts as refused too, since the socket may not take the oversized packet
    // at all.
    if (send(fd, packet.data(), packet.size(), MSG_NOSIGNAL) < 0)
        return errno == EPIPE || errno == ECONNRESET || errno == EMSGSIZE;
    uint8_t reply[256];
    // If neither an answer nor a close comes within the receive limit, recv fails with another
    // error and the result is false, so a daemon that hangs does not pass as one that closed.
    ssize_t n = recv(fd, reply, sizeof reply, 0);
    return n == 0 || (n < 0 && errno == ECONNRESET); // reset: closed with our packet unread
}

// The name travels without a terminating zero; its length follows from the size of the packet.
std::vector<uint8_t> OpenPacket(const std::wstring &name) {
    return Packet(Header(kOpOpen, GENERIC_READ, 0), name.data(), name.size() * sizeof(WCHAR));
}

TEST(Daemon, HostileFramesCloseOnlyTheirConnection) {
    fixtures::DeviceRoot root;
    HANDLE device = RegisterDevice(L"COM", 7, L"Tethrix.dll", 0);
    ASSERT_NE(nullptr, device);
    // These two handles stay open through all the cases. They show that the other clients are
    // unharmed, and they make the open count 2 between cases.
    HANDLE writer = OpenPort(L"COM7:");
    HANDLE reader = OpenPort(L"COM7:");
    ASSERT_TRUE(SetImmediateReads(reader));

    const std::wstring name = L"COM7:";
    const std::wstring longName(2000, L'A');
    // The header's length agrees with the bytes added below, so the size is the one thing wrong
    // with this packet.
    std::vector<uint8_t> oversized = Packet(Header(kOpWrite, kMaxPayload + 100));
    oversized.resize(oversized.size() + kMaxPayload + 100, 'x');
    std::vector<uint8_t> badMagic = Packet(Header(kOpList));
    // The magic is the first field, and flipping all bits of one byte is sure to change it.
    badMagic[0] ^= 0xFF;
    const uint32_t code = IOCTL_SERIAL_GET_DCB;
    // Each packet breaks one rule. For example, the write announces 100 bytes and carries 5, and
    // the piece past its buffer brings 2 bytes for a buffer of 1.
    struct Case {
        const char *legend;
        bool openFirst; // the hostile client holds a handle on COM7: when it misbehaves
        std::vector<uint8_t> packet;
    } cases[] = {
        {"truncated header", false, std::vector<uint8_t>(5, 0x11)},
        {"bad magic", false, badMagic},
        {"unknown op", false, Packet(Header(999))},
        {"read before open", false, Packet(Header(kOpRead, 10))},
        {"odd name length", false, Packet(Header(kOpOpen), "COM7:", 5)},
        {"name too long", false, OpenPacket(longName)},
        {"oversized packet", true, oversized},
        {"write length disagrees", true, Packet(Header(kOpWrite, 100), "short", 5)},
        {"read count too large", true, Packet(Header(kOpRead, 0x7FFFFFFF))},
        {"ioctl lengths disagree", true,
         Packet(Header(kOpIoControl, code, 0, 0x40000000, kHasOut), "", 0)},
        {"ioctl flags unknown", true, Packet(Header(kOpIoControl, code, 0, 0, 0x80))},
        {"staged buffer beyond the maximum", true,
         Packet(Header(kOpStage, 0, kMaxControlBytes + 1), "x", 1)},
        {"staged piece out of order", true, Packet(Header(kOpStage, 5, 100), "x", 1)},
        {"staged piece past its buffer", true, Packet(Header(kOpStage, 0, 1), "xy", 2)},
        {"staged ioctl without its bytes", true,
         Packet(Header(kOpIoControl, code, 0, 100, kHasOut | kStaged))},
        {"fetch without a staged call", true, Packet(Header(kOpFetch, 0, 10))},
        {"second open", true, OpenPacket(name)},
        {"control request on a handle", true, Packet(Header(kOpList))},
    };
    for (const Case &c : cases) {
        int fd = RawConnect();
        ASSERT_GE(fd, 0);
        if (c.openFirst) {
            // A correct open must be answered first. The count of 3 then shows that the daemon
            // really holds a handle for this connection, so the later drop to 2 means it was
            // cleaned up.
            ASSERT_FALSE(ClosedAfter(fd, OpenPacket(name))) << c.legend;
            EXPECT_EQ(3, ClientCount(writer)) << c.legend;
        }
        EXPECT_TRUE(ClosedAfter(fd, c.packet)) << c.legend;
        close(fd);
        // The hostile handle is closed, the others go on as before.
        EXPECT_TRUE(WaitUntil([&] { return ClientCount(writer) == 2; })) << c.legend;
        // Two bytes sent from one surviving handle to the other prove that the daemon still serves
        // them after this case.
        DWORD done = 0;
        ASSERT_TRUE(WriteFile(writer, "ok", 2, &done, nullptr));
        char text[8] = {};
        ASSERT_TRUE(ReadFile(reader, text, sizeof text, &done, nullptr)) << c.legend;
        EXPECT_EQ("ok", std::string(text, done)) << c.legend;
    }

    // A well-formed request with a made-up device handle is answered, not dropped.
    SetLastError(0);
    EXPECT_FALSE(DeactivateDevice(reinterpret_cast<HANDLE>(uintptr_t(4 * 12345 + 2))));
    EXPECT_EQ(DWORD(ERROR_INVALID_HANDLE), GetLastError());
    CloseHandle(reader);
    CloseHandle(writer);
    DeactivateDevice(device);
}

TEST(Daemon, RunFolderIsPrivateAndOtherUsersAreRefused) {
    fixtures::DeviceRoot root;
    DWORD pid = 0;
    ASSERT_TRUE(PlatformDeviceManagerStart(&pid));
    struct stat st;
    ASSERT_EQ(0, stat((root.Path() + "/run").c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 0777);
    // Changing to another user takes root, so without it the test ends after the check of the
    // folder mode.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a client as another user";

    // Open the folders so that only the daemon's own check stands in the way.
    chmod(root.Path().c_str(), 0711);
    chmod((root.Path() + "/run").c_str(), 0711);
    chmod(SocketFile().c_str(), 0666);
    // The exit code tells what went wrong: 20 when the user could not be changed, 21 when the
    // socket could not be reached, 22 when the daemon answered. Only a closed connection gives 0.
    Child stranger([] {
        // The group has to change first; once the user is no longer root, setgid would be refused.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            return 20;
        int fd = RawConnect();
        if (fd < 0)
            return 21;
        return ClosedAfter(fd, Packet(Header(kOpStatus))) ? 0 : 22;
    });
    EXPECT_EQ(0, stranger.Wait());
    chmod((root.Path() + "/run").c_str(), 0700);
    EXPECT_TRUE(PlatformDeviceManagerStatus(&pid)) << "still serving its own user";
}

// What the device root keeps for the daemon and the registry is this user's alone, even when
// the processes that create it run with a umask of 0.
TEST(Daemon, ItsFilesAndTheRegistryAre0600InFolders0700UnderUmask0) {
    // The umask belongs to the process and is inherited by those it starts, so a daemon started
    // here gets no help from it: the modes must come from the code that creates the files. The
    // inner block ends the device root before the old mask is restored.
    const mode_t previous = umask(0);
    {
        fixtures::DeviceRoot root;
        HKEY key = nullptr;
        // Creating a key and a value makes the registry write its files, which are then checked
        // along with the daemon's.
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Modes", 0, nullptr,
                                                 0, 0, nullptr, &key, nullptr));
        DWORD value = 1;
        EXPECT_EQ(ERROR_SUCCESS, RegSetValueExW(key, L"v", 0, REG_DWORD,
                                                reinterpret_cast<const BYTE *>(&value), 4));
        RegCloseKey(key);
        DWORD pid = 0;
        ASSERT_TRUE(PlatformDeviceManagerStart(&pid));

        namespace fs = std::filesystem;
        std::vector<std::string> seen;
        for (const char *folder : {"Windows", "run"}) {
            const fs::path path = fs::path(root.Path()) / folder;
            struct stat st;
            ASSERT_EQ(0, lstat(path.c_str(), &st)) << folder;
            EXPECT_EQ(0700u, st.st_mode & 0777) << folder;
            for (const fs::directory_entry &entry : fs::directory_iterator(path)) {
                // lstat looks at the entry itself and not at what a link points to. A subfolder
                // with mode 0700 would fail here as well.
                ASSERT_EQ(0, lstat(entry.path().c_str(), &st));
                EXPECT_EQ(0600u, st.st_mode & 0777) << entry.path();
                seen.push_back(entry.path().filename());
            }
        }
        // Without this an empty folder would pass, since the loop above checks just the files it
        // happens to find.
        for (const char *expected : {"registry.db", "devmgr.sock", "devmgr.lock"})
            EXPECT_NE(seen.end(), std::find(seen.begin(), seen.end(), expected)) << expected;
        EXPECT_TRUE(PlatformDeviceManagerStop());
    }
    umask(previous);
}

TEST(Daemon, ClientsStartingTogetherMakeOneDaemon) {
    fixtures::DeviceRoot root;
    // The first pipe holds the clients back until all are created; the second brings back the
    // daemon pid that each was given.
    int go[2], pids[2];
    ASSERT_EQ(0, pipe(go));
    ASSERT_EQ(0, pipe(pids));
    std::vector<std::unique_ptr<Child>> clients;
    for (int i = 0; i < 6; ++i)
        clients.push_back(std::make_unique<Child>([&] {
            // A read sees the end of the pipe only when all copies of its write end are closed. A
            // client that kept its inherited copy would wait for itself.
            close(go[1]);
            char c;
            (void)!read(go[0], &c, 1); // all start when the pipe closes
            DWORD pid = 0;
            if (!PlatformDeviceManagerStart(&pid))
                return 1;
            (void)!write(pids[1], &pid, sizeof pid);
            return 0;
        }));
    close(go[0]);
    // This closes the parent's write end, the last one once the clients have closed theirs, and so
    // releases them together.
    close(go[1]);
    std::vector<DWORD> seen;
    for (auto &client : clients) {
        EXPECT_EQ(0, client->Wait());
        DWORD pid = 0;
        // The pids may arrive in another order than the clients are waited for. That does not
        // matter, because all must be equal.
        ASSERT_EQ(ssize_t(sizeof pid), read(pids[0], &pid, sizeof pid));
        seen.push_back(pid);
    }
    for (DWORD pid : seen)
        EXPECT_EQ(seen[0], pid);
    EXPECT_EQ(pid_t(seen[0]), DaemonPid());
    close(pids[0]);
    close(pids[1]);
}

std::string ProbeLog(const fixtures::DeviceRoot &root) {
    std::ifstream log(root.Path() + "/probe.log");
    std::stringstream text;
    text << log.rdbuf();
    return text.str();
}

TEST(Daemon, SigtermClosesHandlesAndDeactivatesInReverseOrder) {
    fixtures::DeviceRoot root;
    // The index is also passed as the last argument, and the probe driver writes that number to
    // its log, which makes the order of shutdown readable.
    for (DWORD index = 1; index <= 3; ++index)
        ASSERT_NE(nullptr, RegisterDevice(L"PRB", index, L"Probe.dll", index));
    HANDLE open = OpenPort(L"PRB2:");
    ASSERT_NE(INVALID_HANDLE_VALUE, open);
    pid_t daemon = DaemonPid();
    ASSERT_TRUE(ProcessAlive(daemon));
    ASSERT_EQ(0, kill(daemon, SIGTERM));
    ASSERT_TRUE(WaitUntil([&] { return !ProcessAlive(daemon); }));
    // The client did not close its handle, so the close comes from the daemon, and it comes before
    // any device goes. The devices then go last made first: 3, 2, 1.
    EXPECT_EQ("close\ndeinit 3\ndeinit 2\ndeinit 1\n", ProbeLog(root));
    DWORD done = 0;
    char text[8];
    // The client's handle outlives the daemon and must fail with a device error. It still has to
    // be closed on this side.
    EXPECT_FALSE(ReadFile(open, text, sizeof text, &done, nullptr));
    EXPECT_EQ(DWORD(ERROR_DEV_NOT_EXIST), GetLastError());
    CloseHandle(open);
}

// A daemon that dies leaves handles that fail cleanly, and the next call starts a new one.
TEST(Daemon, ANewDaemonTakesOverFromOneThatCrashed) {
    fixtures::DeviceRoot root;
    ASSERT_NE(nullptr, RegisterDevice(L"COM", 7, L"Tethrix.dll", 0));
    HANDLE port = OpenPort(L"COM7:");
    ASSERT_NE(INVALID_HANDLE_VALUE, port);
    pid_t crashed = DaemonPid();
    // SIGKILL cannot be caught, so the daemon has no chance to tidy up and its leftovers are there
    // for the next one.
    ASSERT_EQ(0, kill(crashed, SIGKILL));
    ASSERT_TRUE(WaitUntil([&] { return !ProcessAlive(crashed); }));
    // What the dead daemon leaves: its socket, its pid file and the Active key of COM7:.
    const std::string run = std::string(PlatformDeviceRoot()) + "/run/";
    EXPECT_TRUE(std::filesystem::exists(run + "devmgr.sock"));
    EXPECT_TRUE(std::filesystem::exists(run + "devmgr.pid"));
    EXPECT_TRUE(KeyExists(L"Drivers\\Active\\01"));

    DWORD done = 0;
    char text[8];
    SetLastError(0);
    EXPECT_FALSE(ReadFile(port, text, sizeof text, &done, nullptr));
    EXPECT_EQ(DWORD(ERROR_DEV_NOT_EXIST), GetLastError());
    EXPECT_TRUE(CloseHandle(port));

    // The next daemon cleans them at start: only the device the test activates stays listed.
    auto started = fixtures::RunProgram(BinPath("devctl"), {"start"});
    ASSERT_EQ(0, started.status) << started.err;
    // Checked before a device is registered, because the new COM7: takes the number 01 again and
    // would hide a key that was left over.
    EXPECT_FALSE(KeyExists(L"Drivers\\Active\\01"));
    HANDLE again = RegisterDevice(L"COM", 7, L"Tethrix.dll", 0);
    EXPECT_NE(nullptr, again) << "the name is free in the new daemon";
    EXPECT_NE(crashed, DaemonPid());
    EXPECT_TRUE(KeyExists(L"Drivers\\Active\\01"));
    // A key 02 would mean that the new daemon had counted the dead one's device.
    EXPECT_FALSE(KeyExists(L"Drivers\\Active\\02"));
    HANDLE fresh = OpenPort(L"COM7:");
    // The module was loaded anew, so the open held in the dead daemon is not counted.
    EXPECT_EQ(1, ClientCount(fresh));
    CloseHandle(fresh);
}

// A client that dies before the answer to its activation: the device it asked for is
// deactivated as soon as the daemon has made it, and the name is free again.
TEST(Daemon, AnOwnerThatDiesMidCallLeavesNoDevice) {
    fixtures::DeviceRoot root;
    // The raw client below does not start a daemon, so one has to be running first.
    ASSERT_TRUE(PlatformDeviceManagerStart(nullptr));
    Child client([] {
        int fd = RawConnect();
        // The zero is added as a character of its own, since a single literal would be cut off
        // there. The payload is 3 + 1 + 11 = 15 characters, with the prefix and the module name
        // divided by the zero.
        const std::wstring text = std::wstring(L"COM") + L'\0' + L"Tethrix.dll";
        auto packet = Packet(Header(kOpRegister, 7, 0), text.data(), text.size() * sizeof(WCHAR));
        (void)!send(fd, packet.data(), packet.size(), MSG_NOSIGNAL);
        return 0; // gone without reading the answer
    });
    EXPECT_EQ(0, client.Wait());
    HANDLE device = nullptr;
    // While the dead client's device still holds the name, this call fails, so it is repeated
    // until the daemon has removed that device.
    EXPECT_TRUE(WaitUntil([&] {
        device = RegisterDevice(L"COM", 7, L"Tethrix.dll", 0);
        return device != nullptr;
    }));
    EXPECT_TRUE(DeregisterDevice(device));
}

TEST(Daemon, EndsOnStopAndWhenItsRootDisappears) {
    fixtures::DeviceRoot root;
    const std::string devctl = BinPath("devctl");
    auto started = fixtures::RunProgram(devctl, {"start"});
    ASSERT_EQ(0, started.status) << started.err;
    EXPECT_EQ(0, fixtures::RunProgram(devctl, {"status"}).status);
    pid_t first = DaemonPid();
    auto stopped = fixtures::RunProgram(devctl, {"stop"});
    EXPECT_EQ(0, stopped.status) << stopped.err;
    // Checked without waiting: stop may return only after the daemon's process has gone.
    EXPECT_FALSE(ProcessAlive(first));
    // With no daemon running, status ends with 1 and stop ends with an error; neither may report
    // success.
    EXPECT_EQ(1, fixtures::RunProgram(devctl, {"status"}).status);
    EXPECT_NE(0, fixtures::RunProgram(devctl, {"stop"}).status);

    DWORD pid = 0;
    ASSERT_TRUE(PlatformDeviceManagerStart(&pid));
    // The daemon gets no signal or request here. It has to notice by itself that its folder is
    // gone.
    std::filesystem::remove_all(root.Path());
    EXPECT_TRUE(WaitUntil([&] { return !ProcessAlive(pid_t(pid)); }));
    EXPECT_FALSE(std::filesystem::exists(root.Path())) << "the daemon must not recreate its root";
}

// The search goes on one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
size_t Occurrences(const std::string &text, const std::string &what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// Gives an empty string while the log does not exist yet, so it can be polled.
std::string DaemonLog() {
    std::ifstream file(std::string(PlatformDeviceRoot()) + "/run/devmgr.log");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(Daemon, AtItsDescriptorLimitItRefusesNewClientsOnceIdlesAndServesTheOnesItHas) {
    fixtures::DeviceRoot root;
    HANDLE device = RegisterDevice(L"COM", 7, L"Tethrix.dll", 0);
    ASSERT_NE(nullptr, device);
    HANDLE writer = OpenPort(L"COM7:"), reader = OpenPort(L"COM7:");
    ASSERT_NE(INVALID_HANDLE_VALUE, reader);
    const pid_t pid = DaemonPid();
    ASSERT_GT(pid, 0);
    // Leaves room for four more descriptors than the daemon has open now. Lowering the limit does
    // not close those already open, so the two ports keep their connections.
    const rlim_t cap = fixtures::OpenDescriptors(pid) + 4;
    rlimit limit{cap, cap};
    ASSERT_EQ(0, prlimit(pid, RLIMIT_NOFILE, &limit, nullptr)) << strerror(errno);

    // A few are accepted until the limit; the rest are refused and must not stay queued.
    std::vector<int> crowd;
    // Forty attempts are far more than the free descriptors. A connect can succeed before the
    // daemon accepts it, so the number kept in crowd is not the number accepted.
    for (int i = 0; i < 40; ++i)
        if (int fd = RawConnect(); fd >= 0)
            crowd.push_back(fd);
    ASSERT_TRUE(WaitUntil(
        [] { return DaemonLog().find("descriptor limit reached") != std::string::npos; }));
    // Measured once the log shows that the limit was reached. A connection left in the queue keeps
    // the listening socket ready, and a daemon that merely retried would spin; 0.15 s in 3 s is 5
    // % of a core.
    const double before = fixtures::CpuSeconds(pid);
    sleep(3);
    EXPECT_LT(fixtures::CpuSeconds(pid) - before, 0.15) << "more than 5 % of a core at the limit";

    const std::string line = "$GPTXT,01,01,02,STILL SERVED*00\r\n";
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(writer, line.data(), DWORD(line.size()), &written, nullptr));
    std::string got;
    // One read may bring only part of the line, so the pieces are joined until the full length is
    // there.
    EXPECT_TRUE(WaitUntil([&] {
        char buffer[128];
        DWORD n = 0;
        if (ReadFile(reader, buffer, sizeof buffer, &n, nullptr))
            got.append(buffer, n);
        return got.size() >= line.size();
    }));
    EXPECT_EQ(line, got);
    EXPECT_EQ(1u, Occurrences(DaemonLog(), "descriptor limit reached")) << "once per episode";

    // Descriptors freed, new clients are served again.
    for (int fd : crowd)
        close(fd);
    HANDLE late = INVALID_HANDLE_VALUE;
    // The daemon learns of the closed connections in its own time, so the open is repeated until a
    // descriptor is free.
    EXPECT_TRUE(WaitUntil([&] { return (late = OpenPort(L"COM7:")) != INVALID_HANDLE_VALUE; }));
    // Writer, reader and this handle make 3; the crowd connected without opening a device and does
    // not count.
    EXPECT_EQ(3, ClientCount(late));
    CloseHandle(late);
    CloseHandle(reader);
    CloseHandle(writer);
    DeregisterDevice(device);
}

} // namespace

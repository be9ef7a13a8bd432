/*
 * Gives the bridge tests a port to write to and ways to find and watch loopback ports. VirtualPort
 * registers a device and then opens it, and its writes and count queries go through that one
 * handle. ClientCount and Listening each answer for a single moment; the waits hand them to
 * fixtures::WaitUntil, which asks again until the time is up.
 */
#include "bridge_support.h"

#include "fixtures/nmea_sentence.h"
#include "fixtures/wait_until.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

namespace bridgetest {

std::string BinPath(const std::string &name) { return std::string(ORBIMUX_BIN_DIR) + "/" + name; }

// Padding keeps lines of one tag equally long up to 999999: 7 becomes "000007".
std::string NumberedLine(const std::string &tag, int n) {
    char number[16];
    std::snprintf(number, sizeof number, "%06d", n);
    return fixtures::Sentence("GPTXT,01,01,02," + tag + " " + number);
}

// If either step fails, handle_ stays invalid and Ok() is false; a device that was registered but
// not opened is still removed by the destructor.
VirtualPort::VirtualPort(int index) : index_(index) {
    device_ = RegisterDevice(L"COM", DWORD(index), L"Tethrix.dll", 0);
    if (!device_)
        return;
    std::wstring name = L"COM" + std::to_wstring(index) + L":";
    handle_ = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                          nullptr);
}

// Reverse order of the constructor: the handle goes before its device.
VirtualPort::~VirtualPort() {
    if (handle_ != INVALID_HANDLE_VALUE)
        CloseHandle(handle_);
    if (device_)
        DeregisterDevice(device_);
}

bool VirtualPort::Write(std::string_view bytes) {
    DWORD written = 0;
    return WriteFile(handle_, bytes.data(), DWORD(bytes.size()), &written, nullptr) &&
           written == bytes.size();
}

long VirtualPort::ClientCount() {
    DWORD count = 0, returned = 0;
    if (!DeviceIoControl(handle_, kClientCountCode, nullptr, 0, &count, sizeof count, &returned,
                         nullptr))
        return -1;
    return long(count);
}

bool VirtualPort::WaitClientCount(long expected, int timeoutMs) {
    return fixtures::WaitUntil([&] { return ClientCount() == expected; }, timeoutMs);
}

namespace {

bool Bindable(int type, uint16_t port) {
    int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

} // namespace

// Below the kernel's ephemeral range, so that no outgoing connection of a test running at the
// same time takes the port between this check and the bind of the program that gets it.
uint16_t FreeTcpPort() {
    static std::mt19937 random(std::random_device{}());
    for (int attempt = 0; attempt < 1000; ++attempt) {
        // 20000 plus 0 to 11999, so 20000 to 31999.
        uint16_t port = uint16_t(20000 + random() % 12000);
        if (Bindable(SOCK_STREAM, port) && Bindable(SOCK_DGRAM, port))
            return port;
    }
    return 0;
}

namespace {

bool Listening(uint16_t port) {
    char wanted[16];
    // The kernel prints the port as four upper-case hex digits: 20000 is ":4E20".
    std::snprintf(wanted, sizeof wanted, ":%04X", unsigned(port));
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line); // header
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            // State 0A is a listening socket; established connections from the same local port
            // have another state and must not match.
            if (state == "0A" && local.size() > 5 &&
                local.compare(local.size() - 5, 5, wanted) == 0)
                return true;
        }
    }
    return false;
}

} // namespace

bool WaitListening(uint16_t port, int timeoutMs) {
    return fixtures::WaitUntil([port] { return Listening(port); }, timeoutMs);
}

} // namespace bridgetest

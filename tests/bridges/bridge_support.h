// Helpers of the bridge tests: the virtual port with the test as its writer, the programs of
// the build, free loopback ports, and waits bounded in real time (never measurements).
#pragma once

#include <platform/devices.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace bridgetest {

constexpr DWORD kClientCountCode = 0x001B00F0; // the virtual port driver's own control code

std::string BinPath(const std::string &name);
// "$GPTXT,01,01,02,<tag> <n, 6 digits>*HH\r\n": a sentence that says which it is.
std::string NumberedLine(const std::string &tag, int n);

// The virtual port driver registered as COM<index>: with the test process's handle opened
// first, so the test is the port's writer, as the application is.
class VirtualPort {
public:
    explicit VirtualPort(int index = 7);
    ~VirtualPort();
    VirtualPort(const VirtualPort &) = delete;
    VirtualPort &operator=(const VirtualPort &) = delete;

    bool Ok() const { return handle_ != INVALID_HANDLE_VALUE; }
    std::string Name() const { return "COM" + std::to_string(index_); }
    bool Write(std::string_view bytes);
    // IOCTL_GET_CLIENT_COUNT: every handle open on the port, the writer's included; -1 on error.
    long ClientCount();
    bool WaitClientCount(long expected, int timeoutMs = 10000);

private:
    int index_;
    HANDLE device_ = nullptr;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// A loopback port, free now for TCP and UDP alike, outside the range of ephemeral ports.
uint16_t FreeTcpPort();
// True once something listens on 127.0.0.1 at the port (read off /proc, without connecting).
bool WaitListening(uint16_t port, int timeoutMs = 10000);

} // namespace bridgetest

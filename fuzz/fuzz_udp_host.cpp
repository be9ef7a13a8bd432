// The host text of a UDP output connection, as the IP connection dialog hands it over: wide
// characters of any value (three bytes each here) and a port from the first two bytes. Names
// are resolved by a stand-in for the resolver (below), so no lookup leaves the process.
// Checks that a connection is made only for an address that is neither 0 nor 255.255.255.255,
// that a dotted address is the one it spells, and that the connection's name is
// "udp://<host>:<port>", whole when it fits its 64 characters and cut in the host only
// otherwise.
#include "engine/output_connection.h"
#include "engine/udp_output.h"
#include "fuzz_support.h"

#include <platform/codepage.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cstdint>
#include <cstring>
#include <cwchar>
#include <string>

// The resolver of this process: "localhost" and names ending in ".test" resolve to a
// loopback address, anything else is unknown. It stands in for the system's, which would
// send the fuzzer's names to the network.
extern "C" int getaddrinfo(const char *node, const char *, const addrinfo *, addrinfo **result) {
    const size_t length = node ? std::strlen(node) : 0;
    const bool known = (length == 9 && std::strcmp(node, "localhost") == 0) ||
                       (length > 5 && std::strcmp(node + length - 5, ".test") == 0);
    if (!known)
        return EAI_NONAME;
    auto *address = new sockaddr_in{};
    address->sin_family = AF_INET;
    address->sin_addr.s_addr = htonl(0x7F000001u + uint32_t(length % 200));
    auto *entry = new addrinfo{};
    entry->ai_family = AF_INET;
    entry->ai_socktype = SOCK_DGRAM;
    entry->ai_addrlen = sizeof *address;
    entry->ai_addr = reinterpret_cast<sockaddr *>(address);
    *result = entry;
    return 0;
}

extern "C" void freeaddrinfo(addrinfo *entry) {
    while (entry) {
        addrinfo *next = entry->ai_next;
        delete reinterpret_cast<sockaddr_in *>(entry->ai_addr);
        delete entry;
        entry = next;
    }
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::DeviceRoot();
    WSADATA data;
    fuzz::Check(WSAStartup(MAKEWORD(2, 2), &data) == 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2)
        return 0;
    const uint16_t port = uint16_t(data[0] | (data[1] << 8));
    std::wstring host;
    for (size_t at = 2; at + 3 <= size; at += 3) {
        const wchar_t c = wchar_t(data[at] | (data[at + 1] << 8) | (data[at + 2] << 16));
        if (c == 0)
            break;
        host += c;
    }
    UdpOutput *output = CreateUdpOutput(port, host.c_str());
    if (!output)
        return 0;
    fuzz::Check(ConnectionList == output);
    fuzz::Check(output->hostAddress != 0 && output->hostAddress != 0xFFFFFFFFu);
    fuzz::Check(output->port == port);
    char narrow[kHostTextSize];
    fuzz::Check(WideCharToMultiByte(CP_ACP, 0, host.c_str(), -1, narrow, kHostTextSize, nullptr,
                                    nullptr) > 0);
    const in_addr_t dotted = inet_addr(narrow);
    if (dotted != INADDR_NONE)
        fuzz::Check(output->hostAddress == ntohl(dotted));
    const std::wstring name = output->displayName;
    const std::wstring suffix = L":" + std::to_wstring(port);
    fuzz::Check(name.size() < size_t(kConnectionNameSize));
    fuzz::Check(name.compare(0, 6, L"udp://") == 0);
    fuzz::Check(name.size() >= suffix.size() &&
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0);
    if (6 + host.size() + suffix.size() < size_t(kConnectionNameSize))
        fuzz::Check(name == L"udp://" + host + suffix);
    else
        fuzz::Check(name.compare(6, name.size() - 6 - suffix.size(), host, 0,
                                 name.size() - 6 - suffix.size()) == 0);
    output->Destroy();
    fuzz::Check(ConnectionList == nullptr);
    return 0;
}

// The listen address of a TCP bridge ("HOST:PORT", "[V6]:PORT" or "PORT"). Checks that an
// accepted address is of its family with the length of that family and a port 1..65535, and
// that an IPv4 address reads back exactly as it was written.
#include "bridges/listen_address.h"
#include "fuzz_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    bridges::ListenAddress address;
    std::string error;
    if (!bridges::ParseListenAddress(text, &address, &error)) {
        fuzz::Check(!error.empty());
        return 0;
    }
    fuzz::Check(address.text == text);
    if (address.address.ss_family == AF_INET) {
        fuzz::Check(address.length == sizeof(sockaddr_in));
        const auto *v4 = reinterpret_cast<const sockaddr_in *>(&address.address);
        fuzz::Check(ntohs(v4->sin_port) != 0);
        char shown[INET_ADDRSTRLEN] = {};
        fuzz::Check(inet_ntop(AF_INET, &v4->sin_addr, shown, sizeof shown) != nullptr);
        const size_t colon = text.rfind(':');
        std::string host = colon == std::string::npos ? "127.0.0.1" : text.substr(0, colon);
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
            host = host.substr(1, host.size() - 2);
        fuzz::Check(host == shown);
        const std::string port = colon == std::string::npos ? text : text.substr(colon + 1);
        fuzz::Check(std::stoul(port) == ntohs(v4->sin_port));
    } else {
        fuzz::Check(address.address.ss_family == AF_INET6);
        fuzz::Check(address.length == sizeof(sockaddr_in6));
        fuzz::Check(ntohs(reinterpret_cast<const sockaddr_in6 *>(&address.address)->sin6_port) !=
                    0);
    }
    return 0;
}

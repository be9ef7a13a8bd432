// The listen address of a TCP bridge: only numeric addresses written out in full, so that
// nothing short or mistyped ends up listening on every interface.
#include "bridges/listen_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

namespace {

TEST(ListenAddress, OnlyAddressesWrittenOutInFullAreTaken) {
    struct {
        std::string text;
        const char *address; // as inet_ntop writes it; null: refused
        uint16_t port;
    } cases[] = {
        {"10110", "127.0.0.1", 10110},
        {"127.0.0.1:1", "127.0.0.1", 1},
        {"0.0.0.0:10110", "0.0.0.0", 10110},
        {"[::]:10110", "::", 10110},
        {"[::1]:65535", "::1", 65535},
        {"0:10110", nullptr, 0},
        {"127.1:10110", nullptr, 0},
        {"0x7f.0.0.1:10110", nullptr, 0},
        {"010.0.0.1:10110", nullptr, 0},
        {"2130706433:10110", nullptr, 0},
        {":10110", nullptr, 0},
        {"localhost:10110", nullptr, 0},
        {"127.0.0.1:0", nullptr, 0},
        {"[::1]10110", nullptr, 0},
        {std::string("0\0[:1:10", 8), nullptr, 0}, // the resolver would stop at the NUL
    };
    for (const auto &c : cases) {
        bridges::ListenAddress parsed;
        std::string error;
        const bool ok = bridges::ParseListenAddress(c.text, &parsed, &error);
        ASSERT_EQ(c.address != nullptr, ok) << c.text.c_str() << ": " << error;
        if (!ok) {
            EXPECT_FALSE(error.empty()) << c.text.c_str();
            continue;
        }
        char shown[INET6_ADDRSTRLEN] = {};
        uint16_t port = 0;
        if (parsed.address.ss_family == AF_INET) {
            const auto *v4 = reinterpret_cast<const sockaddr_in *>(&parsed.address);
            inet_ntop(AF_INET, &v4->sin_addr, shown, sizeof shown);
            port = ntohs(v4->sin_port);
        } else {
            const auto *v6 = reinterpret_cast<const sockaddr_in6 *>(&parsed.address);
            inet_ntop(AF_INET6, &v6->sin6_addr, shown, sizeof shown);
            port = ntohs(v6->sin6_port);
        }
        EXPECT_STREQ(c.address, shown) << c.text.c_str();
        EXPECT_EQ(c.port, port) << c.text.c_str();
    }
}

} // namespace

// gethostbyname on getaddrinfo: the result is copied into a host entry owned by the calling
// thread, so callers on different threads never share (or free) each other's entries.
#include <platform/sockets.h>

#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

namespace {

constexpr size_t kMaxAddresses = 35;

// The pointers in entry lead into the other members, so a filled HostEntry must stay where it is:
// a copy's entry would still point into the original. What the caller receives holds until the
// same thread next gets an answer from the resolver.
struct HostEntry {
    hostent entry{};
    std::string name;
    // No aliases are reported; the lone null is the terminator of an empty list.
    char *aliases[1] = {nullptr};
    std::vector<in_addr> addresses;
    std::vector<char *> list;
};

thread_local HostEntry hostEntry;

int LookupError(int gaiError) {
    switch (gaiError) {
    case EAI_NONAME:
        return WSAHOST_NOT_FOUND;
    case EAI_AGAIN:
        return WSATRY_AGAIN;
#ifdef EAI_NODATA
    case EAI_NODATA:
        return WSANO_DATA;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
        return WSANO_DATA;
#endif
    case EAI_MEMORY:
        return WSAENOBUFS;
    default:
        return WSANO_RECOVERY;
    }
}

} // namespace

extern "C" PLATFORM_API struct hostent *PlatformGetHostByName(const char *name) {
    char own[HOST_NAME_MAX + 1] = {};
    if (!name || !*name) {
        // own starts zeroed and its last byte is withheld from gethostname, so a host name cut to
        // fit still ends in NUL.
        if (gethostname(own, sizeof own - 1) != 0) {
            WSASetLastError(WSANO_RECOVERY);
            return nullptr;
        }
        name = own;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM; // one answer per address
    hints.ai_flags = AI_CANONNAME;
    addrinfo *found = nullptr;
    if (int error = getaddrinfo(name, nullptr, &hints, &found)) {
        WSASetLastError(LookupError(error));
        return nullptr;
    }
    HostEntry &e = hostEntry;
    // Copied now because freeaddrinfo below releases ai_canonname.
    e.name = (found->ai_canonname && *found->ai_canonname) ? found->ai_canonname : name;
    e.addresses.clear();
    for (addrinfo *a = found; a && e.addresses.size() < kMaxAddresses; a = a->ai_next) {
        if (a->ai_family != AF_INET || !a->ai_addr)
            continue;
        in_addr address = reinterpret_cast<const sockaddr_in *>(a->ai_addr)->sin_addr;
        bool seen = false;
        for (const in_addr &known : e.addresses)
            seen = seen || known.s_addr == address.s_addr;
        if (!seen)
            e.addresses.push_back(address);
    }
    freeaddrinfo(found);
    if (e.addresses.empty()) {
        WSASetLastError(WSANO_DATA);
        return nullptr;
    }
    // Pointers are taken only once addresses has its final size, since a push_back that
    // reallocates would leave earlier ones dangling. Two addresses give three list items, the last
    // being null.
    e.list.clear();
    for (in_addr &address : e.addresses)
        e.list.push_back(reinterpret_cast<char *>(&address));
    e.list.push_back(nullptr);
    e.entry.h_name = e.name.data();
    e.entry.h_aliases = e.aliases;
    e.entry.h_addrtype = AF_INET;
    e.entry.h_length = sizeof(in_addr);
    e.entry.h_addr_list = e.list.data();
    return &e.entry;
}

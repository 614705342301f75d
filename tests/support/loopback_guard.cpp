// Linked into every test program: a socket that connects or sends to an address outside the
// loopback, or a name lookup through the system resolver, fails the running test and is refused.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <dlfcn.h>
#include <netdb.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>

namespace {

// True for addresses that stay on this machine, and for families other than IP.
bool Loopback(const sockaddr* a, socklen_t len) {
    // Without an address there is nothing to judge: a send on a connected socket passes here, as
    // its connect was already checked.
    if (!a) return true;
    if (a->sa_family == AF_INET && len >= socklen_t(sizeof(sockaddr_in))) {
        uint32_t ip = ntohl(reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr);
        return (ip >> 24) == 127;
    }
    if (a->sa_family == AF_INET6 && len >= socklen_t(sizeof(sockaddr_in6))) {
        const in6_addr& ip = reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr;
        if (IN6_IS_ADDR_LOOPBACK(&ip)) return true;
        return IN6_IS_ADDR_V4MAPPED(&ip) && ip.s6_addr[12] == 127;
    }
    // An IP address whose length is too short for its family also ends here and is refused.
    return a->sa_family != AF_INET && a->sa_family != AF_INET6;
}

std::string Text(const sockaddr* a) {
    char text[INET6_ADDRSTRLEN] = "?";
    if (a->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a)->sin_addr, text, sizeof text);
    else if (a->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr, text, sizeof text);
    return text;
}

template <typename F>
F Next(const char* name) {
    // RTLD_NEXT finds the definition after this one in the search order; a plain call by name
    // would come back to the wrapper itself.
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

// ADD_FAILURE marks the test as failed but doesn't stop it, so the caller still gets an ordinary
// error, -1 with ENETUNREACH, and can run its own failure path.
extern "C" int connect(int fd, const sockaddr* to, socklen_t len) {
    if (!Loopback(to, len)) {
        ADD_FAILURE() << "a test connected to " << Text(to) << ", outside the loopback";
        errno = ENETUNREACH;
        return -1;
    }
    // Looked up once, on the first call that is let through.
    static auto next = Next<int (*)(int, const sockaddr*, socklen_t)>("connect");
    return next(fd, to, len);
}

extern "C" ssize_t sendto(int fd, const void* data, size_t size, int flags, const sockaddr* to, socklen_t len) {
    if (!Loopback(to, len)) {
        ADD_FAILURE() << "a test sent a datagram to " << Text(to) << ", outside the loopback";
        errno = ENETUNREACH;
        return -1;
    }
    static auto next = Next<ssize_t (*)(int, const void*, size_t, int, const sockaddr*, socklen_t)>("sendto");
    return next(fd, data, size, flags, to, len);
}

extern "C" ssize_t sendmsg(int fd, const msghdr* m, int flags) {
    // The target is inside the message header; a null header goes on to the real call.
    if (m && !Loopback(static_cast<const sockaddr*>(m->msg_name), m->msg_namelen)) {
        ADD_FAILURE() << "a test sent a message to " << Text(static_cast<const sockaddr*>(m->msg_name))
                      << ", outside the loopback";
        errno = ENETUNREACH;
        return -1;
    }
    static auto next = Next<ssize_t (*)(int, const msghdr*, int)>("sendmsg");
    return next(fd, m, flags);
}

// Refuses every name, even localhost, and never asks the real resolver. The result is set to null
// so the caller isn't left with a stray pointer.
extern "C" int getaddrinfo(const char* node, const char*, const addrinfo*, addrinfo** res) {
    ADD_FAILURE() << "a test asked the system resolver for " << (node ? node : "(null)");
    if (res) *res = nullptr;
    return EAI_FAIL;
}

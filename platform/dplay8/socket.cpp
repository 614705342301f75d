/*
 * Wraps IPv4 TCP and UDP sockets in calls that take addresses and ports in host order and convert
 * them at the system call. TcpConnect, or TcpListen with TcpAccept, yields a descriptor that the
 * caller owns until Close. Time-outs are arguments, enforced by polling before the call that would
 * block. Frames are built and checked by the wire functions, while SendAll and RecvAll join
 * partial transfers into whole ones. The resolver and the broadcast address are process-wide
 * atomics.
 */
#include "platform/dplay8/socket.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/host/host.h"

namespace dp8net {
namespace {

sockaddr_in Addr(uint32_t ip, uint16_t port) {
    sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(ip);
    a.sin_port = htons(port);
    return a;
}

// Waits for the events on fd; >0 ready, 0 time-out, <0 error.
int Wait(int fd, short events, int timeoutMs) {
    // poll also reports errors and hang-ups that were not asked for, so a positive result can mean
    // a broken connection; the call that follows tells which.
    pollfd p{fd, events, 0};
    for (;;) {
        int r = poll(&p, 1, timeoutMs);
        if (r < 0 && errno == EINTR) continue;
        return r;
    }
}

int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool SystemResolve(const char* host, uint32_t* ip) {
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    // Limits the results to IPv4, which makes the cast to sockaddr_in below valid; the first
    // result is taken.
    hints.ai_family = AF_INET;
    addrinfo* res = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &res) != 0 || !res) return false;
    *ip = ntohl(reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr);
    freeaddrinfo(res);
    return true;
}

std::atomic<Resolver> g_resolver{nullptr};
std::atomic<uint32_t> g_broadcast{0xffffffffu};

}  // namespace

bool Resolve(const char* host, uint32_t* ip) {
    if (!host || !*host) return false;
    in_addr a;
    if (inet_pton(AF_INET, host, &a) == 1) {
        *ip = ntohl(a.s_addr);
        return true;
    }
    // Loaded once, so a SetResolver on another thread cannot put null between the test and the
    // call.
    Resolver r = g_resolver.load();
    return (r ? r : SystemResolve)(host, ip);
}

void SetResolver(Resolver resolver) { g_resolver = resolver; }

uint32_t BroadcastAddress() { return g_broadcast; }

void SetBroadcastAddress(uint32_t ip) { g_broadcast = ip; }

std::string IpText(uint32_t ip) {
    in_addr a;
    a.s_addr = htonl(ip);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

int TcpListen(uint32_t ip, uint16_t port, uint16_t* bound) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // After bind, getsockname overwrites this with the real address, so port 0 becomes the port
    // the system picked.
    sockaddr_in a = Addr(ip, port);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 16) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        close(fd);
        return -1;
    }
    if (bound) *bound = ntohs(a.sin_port);
    return fd;
}

int TcpAccept(int listener, int timeoutMs) {
    if (Wait(listener, POLLIN, timeoutMs) <= 0) return -1;
    int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
        int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    return fd;
}

int TcpConnect(uint32_t ip, uint16_t port, int timeoutMs) {
    if (host::ShouldFail("socket connect")) return -1;
    // Non-blocking, since a blocking connect would wait for the system's own limit and ignore
    // timeoutMs.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    sockaddr_in a = Addr(ip, port);
    int r = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    if (r != 0 && errno == EINPROGRESS) {
        int err = 0;
        socklen_t len = sizeof err;
        // POLLOUT comes for a refused connection as well as a finished one; SO_ERROR tells them
        // apart. Unless all three checks pass, r stays nonzero and the socket is closed below.
        if (Wait(fd, POLLOUT, timeoutMs) > 0 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && !err)
            r = 0;
    }
    if (r != 0) {
        close(fd);
        return -1;
    }
    // Back to blocking: SendAll would take EAGAIN from a full send buffer for a failed connection.
    int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

bool SendAll(int fd, const void* data, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (size) {
        ssize_t n = send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        // send may take less than asked: with 100 bytes left and 60 taken, the loop goes on with
        // the last 40.
        p += n;
        size -= size_t(n);
    }
    return true;
}

bool RecvAll(int fd, void* data, size_t size, int timeoutMs) {
    uint8_t* p = static_cast<uint8_t*>(data);
    // One deadline covers all pieces: with timeoutMs 1000 and a first piece after 300 ms, the next
    // wait gets 700.
    const int64_t end = timeoutMs < 0 ? 0 : NowMs() + timeoutMs;
    while (size) {
        int wait = -1;
        if (timeoutMs >= 0) {
            int64_t left = end - NowMs();
            if (left <= 0) return false;
            wait = int(left);
        }
        if (Wait(fd, POLLIN, wait) <= 0) return false;
        ssize_t n = recv(fd, p, size, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

bool RecvFrame(int fd, Dp8FrameHeader* header, std::vector<uint8_t>* payload, int timeoutMs) {
    uint8_t h[DP8_FRAME_HEADER];
    if (!RecvAll(fd, h, sizeof h, timeoutMs) || !Dp8ParseHeader(h, sizeof h, header)) return false;
    // The parsed length is at most DP8_MAX_PAYLOAD, which bounds this allocation. Header and
    // payload reads each get the full timeoutMs.
    payload->resize(header->length);
    return header->length == 0 || RecvAll(fd, payload->data(), header->length, timeoutMs);
}

bool SendFrame(int fd, Dp8Frame type, const void* payload, size_t size) {
    if (size > DP8_MAX_PAYLOAD) return false;
    std::vector<uint8_t> f = Dp8MakeFrame(type, payload, size);
    return SendAll(fd, f.data(), f.size());
}

// Leaves the descriptor open, so its number cannot be reused while another thread still holds it;
// Close must follow.
void Shutdown(int fd) {
    if (fd >= 0) shutdown(fd, SHUT_RDWR);
}

void Close(int fd) {
    if (fd >= 0) close(fd);
}

int UdpOpen(uint32_t ip, uint16_t port, uint16_t* bound) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in a = Addr(ip, port);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        close(fd);
        return -1;
    }
    if (bound) *bound = ntohs(a.sin_port);
    return fd;
}

bool UdpSend(int fd, uint32_t ip, uint16_t port, const void* data, size_t size) {
    sockaddr_in a = Addr(ip, port);
    return sendto(fd, data, size, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&a), sizeof a) == ssize_t(size);
}

int UdpRecv(int fd, void* data, size_t size, int timeoutMs, uint32_t* fromIp, uint16_t* fromPort) {
    int w = Wait(fd, POLLIN, timeoutMs);
    if (w <= 0) return w;
    sockaddr_in a;
    socklen_t len = sizeof a;
    // MSG_TRUNC makes recvfrom return the datagram's full length even when it was cut: 1500 bytes
    // into a 1000-byte buffer give 1500, which the size check below catches.
    ssize_t n = recvfrom(fd, data, size, MSG_TRUNC, reinterpret_cast<sockaddr*>(&a), &len);
    if (n < 0) return errno == EINTR ? 0 : -1;
    if (size_t(n) > size) return 0;  // truncated: not a datagram of ours
    if (fromIp) *fromIp = ntohl(a.sin_addr.s_addr);
    if (fromPort) *fromPort = ntohs(a.sin_port);
    return int(n);
}

}  // namespace dp8net

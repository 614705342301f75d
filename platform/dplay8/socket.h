// The sockets under the TCP/IP service provider (IPv4), for the client here and for the game
// servers that tests run. Descriptors are plain ints, -1 for none.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/dplay8/wire.h"

namespace dp8net {

// A host name or dotted address to an IPv4 address in host order; false when it does not resolve.
// Dotted addresses are read here; names go to the resolver.
bool Resolve(const char* host, uint32_t* ip);
// The name lookup behind Resolve; nullptr restores the system resolver.
using Resolver = bool (*)(const char* name, uint32_t* ip);
void SetResolver(Resolver resolver);
std::string IpText(uint32_t ip);

// Listens on ip:port (port 0: any free port); the bound port goes to *bound.
int TcpListen(uint32_t ip, uint16_t port, uint16_t* bound);
// Waits up to timeoutMs for a connection; -1 on time-out or error.
int TcpAccept(int listener, int timeoutMs);
// Connects within timeoutMs; -1 on failure ("socket connect" can be failed by the host's test hooks).
int TcpConnect(uint32_t ip, uint16_t port, int timeoutMs);
// Writes every byte (no SIGPIPE); false when the connection failed.
bool SendAll(int fd, const void* data, size_t size);
// Reads exactly size bytes, waiting up to timeoutMs in all (-1: without limit); false on end,
// error or time-out.
bool RecvAll(int fd, void* data, size_t size, int timeoutMs);
// Reads one frame: false on end, error, time-out or a header that wire.h refuses.
bool RecvFrame(int fd, Dp8FrameHeader* header, std::vector<uint8_t>* payload, int timeoutMs);
bool SendFrame(int fd, Dp8Frame type, const void* payload, size_t size);
// Ends both directions, waking a thread blocked on the socket.
void Shutdown(int fd);
void Close(int fd);

// A UDP socket bound to ip:port (port 0: any), broadcast allowed.
int UdpOpen(uint32_t ip, uint16_t port, uint16_t* bound);
bool UdpSend(int fd, uint32_t ip, uint16_t port, const void* data, size_t size);
// Waits up to timeoutMs for one datagram; its size (0 on time-out, -1 on error) with its sender.
int UdpRecv(int fd, void* data, size_t size, int timeoutMs, uint32_t* fromIp, uint16_t* fromPort);

constexpr uint32_t LOOPBACK = 0x7f000001u;
// Where a search without a host name asks besides this machine; 255.255.255.255 unless set.
uint32_t BroadcastAddress();
void SetBroadcastAddress(uint32_t ip);

}  // namespace dp8net

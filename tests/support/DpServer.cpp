/*
 * Runs a session server on threads of its own: one accepts TCP connections, one answers UDP
 * searches, and each accepted connection gets a thread in Serve. Serve takes a client through
 * connect, announcements, the receive loop and removal, recording each message before Relay may
 * pass it on. lock_ guards the client lists, messages and search reply, and changed_ wakes the
 * waiting calls. SendTo, Find and Clients take lock_ themselves, so code that holds it must not
 * call them.
 */
#include "tests/support/DpServer.h"

#include "core/base.h"
#include "platform/dplay8/socket.h"
#include "platform/dplay8/wire.h"
#include "platform/win32/winmm.h"

namespace test {

namespace {
constexpr uint32_t kServerId = 1;
constexpr uint32_t kToAll = 0x7fffffff;
}  // namespace

// A size below 16 gives a short message: the full header is written first and then cut, as PutWord
// would grow the vector back. Size 6 leaves command and the low two bytes of id.
std::vector<uint8_t> NetMessage(uint32_t command, uint32_t id, uint32_t from, uint32_t to, size_t size) {
    std::vector<uint8_t> m(size < 16 ? 16 : size, 0);
    PutWord(m, 0, command);
    PutWord(m, 4, id);
    PutWord(m, 8, from);
    PutWord(m, 12, to);
    if (size < 16) m.resize(size);
    return m;
}

uint32_t Word(const std::vector<uint8_t>& m, size_t at) {
    if (at + 4 > m.size()) return 0xdeadbeef;
    return uint32_t(m[at]) | uint32_t(m[at + 1]) << 8 | uint32_t(m[at + 2]) << 16 | uint32_t(m[at + 3]) << 24;
}

void PutWord(std::vector<uint8_t>& m, size_t at, uint32_t v) {
    if (at + 4 > m.size()) m.resize(at + 4, 0);
    for (int i = 0; i < 4; ++i) m[at + size_t(i)] = uint8_t(v >> (8 * i));
}

DpServer::DpServer(Options options)
    : options_(std::move(options)), answerSearch_(options_.answerSearch), relay_(options_.relay) {
    // TCP settles the port and UDP must then get the same number, so a taken UDP port means
    // closing the listener and trying afresh, up to 20 times. A fixed port gets one try. If none
    // works, port_ stays 0 and no thread starts.
    for (int attempt = 0; attempt < (options_.port ? 1 : 20) && !port_; ++attempt) {
        uint16_t port = 0;
        int l = dp8net::TcpListen(options_.ip, options_.port, &port);
        if (l < 0) continue;
        int u = dp8net::UdpOpen(options_.ip, port, nullptr);
        if (u < 0) {
            dp8net::Close(l);
            continue;
        }
        listener_ = l;
        udp_ = u;
        port_ = port;
    }
    if (!port_) return;
    accept_ = std::thread([this] { AcceptLoop(); });
    search_ = std::thread([this] { SearchLoop(); });
}

DpServer::~DpServer() {
    stop_ = true;
    if (accept_.joinable()) accept_.join();
    if (search_.joinable()) search_.join();
    std::vector<std::shared_ptr<Client>> all;
    {
        std::lock_guard g(lock_);
        all = clients_;
        all.insert(all.end(), finished_.begin(), finished_.end());
        for (auto& c : clients_) dp8net::Shutdown(c->fd);
    }
    // Joined without lock_, since a Serve thread takes it to remove its client before it ends.
    for (auto& c : all)
        if (c->thread.joinable()) c->thread.join();
    for (auto& c : all) dp8net::Close(c->fd);
    dp8net::Close(listener_);
    dp8net::Close(udp_);
}

std::string DpServer::Address() const { return dp8net::IpText(options_.ip) + ":" + std::to_string(port_); }

std::vector<uint32_t> DpServer::Clients() {
    std::lock_guard g(lock_);
    std::vector<uint32_t> ids;
    for (auto& c : clients_) ids.push_back(c->id);
    return ids;
}

std::vector<DpServer::Received> DpServer::Messages() {
    std::lock_guard g(lock_);
    return received_;
}

void DpServer::ClearMessages() {
    std::lock_guard g(lock_);
    received_.clear();
}

bool DpServer::WaitMessages(const std::function<bool(const std::vector<Received>&)>& pred,
                            std::chrono::milliseconds timeout) {
    std::unique_lock g(lock_);
    // pred runs with lock_ held, so it must look only at its argument; calling Messages() or
    // SendTo() from it would deadlock.
    return changed_.wait_for(g, timeout, [&] { return pred(received_); });
}

bool DpServer::WaitClients(size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock g(lock_);
    return changed_.wait_for(g, timeout, [&] { return clients_.size() == count; });
}

// Finds connected clients only. The shared pointer keeps the Client alive for the caller even if
// Serve takes it off the list meanwhile.
std::shared_ptr<DpServer::Client> DpServer::Find(uint32_t id) {
    std::lock_guard g(lock_);
    for (auto& c : clients_)
        if (c->id == id) return c;
    return nullptr;
}

bool DpServer::SendData(const std::shared_ptr<Client>& c, const std::vector<uint8_t>& m) {
    // Several Serve threads may relay to the same client at once; the lock keeps their frames from
    // mixing in its stream.
    std::lock_guard g(c->sendLock);
    return dp8net::SendFrame(c->fd, Dp8Frame::Data, m.data(), m.size());
}

bool DpServer::SendTo(uint32_t client, const std::vector<uint8_t>& message) {
    auto c = Find(client);
    return c && SendData(c, message);
}

bool DpServer::SendRaw(uint32_t client, const std::vector<uint8_t>& bytes) {
    auto c = Find(client);
    if (!c) return false;
    std::lock_guard g(c->sendLock);
    return dp8net::SendAll(c->fd, bytes.data(), bytes.size());
}

void DpServer::Drop(uint32_t client) {
    // Only the socket is shut down here; the client's Serve thread removes it and sends 101, so
    // Clients() may still list the id for a moment.
    if (auto c = Find(client)) dp8net::Shutdown(c->fd);
}

void DpServer::Announce(uint32_t command, uint32_t about, const std::string& name, uint32_t to) {
    std::vector<uint8_t> m = NetMessage(command, command, about, to);
    if (command == 100) {
        m.insert(m.end(), name.begin(), name.end());
        m.push_back(0);
    }
    SendTo(to, m);
}

void DpServer::SetSearchReply(std::vector<uint8_t> raw) {
    std::lock_guard g(lock_);
    searchReply_ = std::move(raw);
}

void DpServer::AcceptLoop() {
    while (!stop_) {
        int fd = dp8net::TcpAccept(listener_, 50);
        if (fd < 0) continue;
        auto c = std::make_shared<Client>();
        c->fd = fd;
        std::lock_guard g(lock_);
        finished_.push_back(c);  // joined at the end, whatever happens to the session
        c->thread = std::thread([this, c] { Serve(c); });
    }
}

void DpServer::SearchLoop() {
    std::vector<uint8_t> buffer(DP8_FRAME_HEADER + DP8_MAX_PAYLOAD);
    while (!stop_) {
        uint32_t ip = 0;
        uint16_t port = 0;
        int n = dp8net::UdpRecv(udp_, buffer.data(), buffer.size(), 50, &ip, &port);
        if (n <= 0 || !answerSearch_) continue;
        Dp8FrameHeader h;
        Dp8EnumQuery q;
        if (!Dp8ParseHeader(buffer.data(), size_t(n), &h) || h.type != uint16_t(Dp8Frame::EnumQuery) ||
            !Dp8DecodeEnumQuery(buffer.data() + DP8_FRAME_HEADER, h.length, &q))
            continue;
        if (!(q.application == GUID_NULL) && !(q.application == options_.application)) continue;
        Dp8EnumResponse r;
        r.stamp = q.stamp;
        r.application = options_.application;
        r.instance = options_.instance;
        r.maxPlayers = options_.maxPlayers;
        // Clients() takes lock_, so this stays outside the locked block below. Two clients and an
        // extra of 3 are reported as 6.
        r.currentPlayers = uint32_t(Clients().size()) + 1 + extraPlayers_;
        r.port = port_;
        r.name = options_.session;
        std::vector<uint8_t> f = Dp8MakeFrame(Dp8Frame::EnumResponse, Dp8EncodeEnumResponse(r));
        {
            std::lock_guard g(lock_);
            if (!searchReply_.empty()) f = searchReply_;
        }
        dp8net::UdpSend(udp_, ip, port, f.data(), f.size());
    }
}

void DpServer::Serve(std::shared_ptr<Client> c) {
    Dp8FrameHeader h;
    std::vector<uint8_t> payload;
    Dp8Connect hello;
    if (!dp8net::RecvFrame(c->fd, &h, &payload, 5000) || h.type != uint16_t(Dp8Frame::Connect) ||
        !Dp8DecodeConnect(payload.data(), payload.size(), &hello))
        return;
    bool accept = !options_.refuse && (hello.application == options_.application);
    Dp8ConnectReply reply{accept ? 0 : int32_t(0x80158200), 0, kServerId};
    {
        std::lock_guard g(lock_);
        if (accept) reply.clientId = c->id = nextId_++;
    }
    std::vector<uint8_t> r = Dp8EncodeConnectReply(reply);
    // Sent without sendLock because c is not in clients_ yet, so no other thread can find it to
    // send.
    if (!dp8net::SendFrame(c->fd, Dp8Frame::ConnectReply, r.data(), r.size()) || !accept) return;
    char name[260] = "";
    WideToMultiByte(name, reinterpret_cast<const WCHAR*>(hello.name.c_str()), sizeof name);
    c->name = name;
    std::vector<std::shared_ptr<Client>> others;
    {
        // Copying and adding under one lock means that, of two clients joining at once, just one
        // finds the other in others, so neither is announced to the other twice.
        std::lock_guard g(lock_);
        others = clients_;
        clients_.push_back(c);
    }
    // With 0x1001 present, a joining 0x1002 is sent 102 for itself, 100 for 0x1001 and 100 for
    // itself; then 0x1001 is sent 100 for 0x1002.
    Announce(102, c->id, "", c->id);
    for (auto& o : others) Announce(100, o->id, o->name, c->id);
    Announce(100, c->id, c->name, c->id);
    for (auto& o : others) Announce(100, c->id, c->name, o->id);
    changed_.notify_all();

    for (;;) {
        // Tested between frames, so a receive already waiting can still take one more frame after
        // reading is turned off. stop_ is tested here because a thread that is not receiving does
        // not notice its socket being shut down.
        if (!reading_) {
            if (stop_) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        if (!dp8net::RecvFrame(c->fd, &h, &payload, -1) || h.type != uint16_t(Dp8Frame::Data)) break;
        {
            std::lock_guard g(lock_);
            received_.push_back({c->id, payload});
        }
        changed_.notify_all();
        if (relay_) Relay(c->id, payload);
    }
    {
        std::lock_guard g(lock_);
        for (auto it = clients_.begin(); it != clients_.end(); ++it)
            if (*it == c) {
                clients_.erase(it);
                break;
            }
        others = clients_;
    }
    dp8net::Shutdown(c->fd);
    for (auto& o : others) Announce(101, c->id, "", o->id);
    changed_.notify_all();
}

void DpServer::Relay(uint32_t from, const std::vector<uint8_t>& m) {
    if (m.size() < 16) return;
    const uint32_t command = Word(m, 0), id = Word(m, 4), to = Word(m, 12);
    // 1018 is matched in the command word, while the answer carries 1017 in the id word. With
    // answerDone off, the message is routed like the rest.
    if (command == 1018 && options_.answerDone) {
        SendTo(from, NetMessage(0, 1017, 0, 0));
        return;
    }
    if (to == 0) {
        if (id < 1002 || id > 1016) return;  // the server's own business
        for (uint32_t c : Clients()) SendTo(c, m);
    } else if (to == kToAll) {
        // The sender is among Clients() while connected, so it gets its own message back.
        for (uint32_t c : Clients()) SendTo(c, m);
    } else {
        SendTo(to, m);
    }
}

}  // namespace test

// IDirectPlay8Client over wire.h: a thread per host search (UDP) and one for the session (TCP).
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <thread>

#include "platform/dplay8/internal.h"
#include "platform/dplay8/socket.h"
#include "platform/host/host.h"
#include "platform/win32/kernel.h"
#include "platform/win32/winmm.h"

namespace {

constexpr DWORD kRetryInterval = 1500;  // ms between queries of a search
// With these defaults a search sends at about 0, 1500, 3000, 4500 and 6000 ms and ends near 7500
// ms.
constexpr DWORD kEnumCount = 5;
constexpr DWORD kEnumTimeout = 1500;    // ms after the last query
constexpr int kConnectTimeout = 5000;   // ms for the TCP connect and for the server's reply
constexpr int kPollSlice = 50;          // ms a search waits before it looks at its cancel flag
// Counts message bytes without frame headers: 1048576 in all.
constexpr size_t kSendQueueBytes = 1 << 20;  // queued and unsent bytes that end the session

int64_t NowMs() {
    using namespace std::chrono;
    // The steady clock doesn't jump when the system time is changed, so the search deadlines hold.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Runs the client with background threads: each search has one that sends queries and reads
// answers, and a session has one that connects and receives and one that writes queued messages.
// Their results reach the program through the handler, which is called on those threads with none
// of the locks held. Initialize must come first and Close ends the threads. lock_ guards the
// general state, queueLock_ the send queue, and sendLock_ keeps one frame's bytes together on the
// socket.
class Dp8Client final : public ComObject<IDirectPlay8Client, IID_IDirectPlay8Client> {
public:
    // Destroying a std::thread that is still joinable ends the program, so the threads have to be
    // dealt with before the members go.
    ~Dp8Client() { Close(0); }


    HRESULT Initialize(PVOID context, PFNDPNMESSAGEHANDLER handler, DWORD flags) override {
        if (!handler) return DPNERR_INVALIDPARAM;
        if (host::ShouldFail("IDirectPlay8Client::Initialize")) return DPNERR_GENERIC;
        std::lock_guard g(lock_);
        // Close clears the flag, so the handler can't be swapped while threads may be calling it.
        if (initialized_) return DPNERR_ALREADYINITIALIZED;
        context_ = context;
        handler_ = handler;
        initialized_ = true;
        return S_OK;
    }

    HRESULT EnumHosts(DPN_APPLICATION_DESC* desc, IDirectPlay8Address* host, IDirectPlay8Address* device,
                      PVOID, DWORD, DWORD enumCount, DWORD retryInterval, DWORD timeOut, PVOID userContext,
                      DPNHANDLE* handle, DWORD flags) override;
    HRESULT CancelAsyncOperation(DPNHANDLE handle, DWORD flags) override;
    HRESULT Connect(const DPN_APPLICATION_DESC* desc, IDirectPlay8Address* host, IDirectPlay8Address* device,
                    const DPN_SECURITY_DESC*, const DPN_SECURITY_CREDENTIALS*, const void*, DWORD, void* context,
                    DPNHANDLE* handle, DWORD flags) override;
    HRESULT Send(const DPN_BUFFER_DESC* buffers, DWORD count, DWORD timeOut, void* context, DPNHANDLE* handle,
                 DWORD flags) override;

    HRESULT SetClientInfo(const DPN_PLAYER_INFO* info, PVOID, DPNHANDLE*, DWORD) override {
        if (!info || info->dwSize < sizeof(DPN_PLAYER_INFO)) return DPNERR_INVALIDPARAM;
        std::lock_guard g(lock_);
        if (!initialized_) return DPNERR_UNINITIALIZED;
        if (info->dwInfoFlags & DPNINFO_NAME) {
            // Connect copies the name into its greeting, so it must be set before that; a later
            // change isn't sent to the server. Names are cut at DP8_MAX_NAME units, and a null
            // pointer gives an empty name.
            name_.clear();
            for (const WCHAR* p = info->pwszName; p && *p && name_.size() < DP8_MAX_NAME; ++p) name_ += *p;
        }
        return S_OK;
    }

    HRESULT GetSPCaps(const GUID* sp, DPN_SP_CAPS* caps, DWORD) override {
        if (!sp || !caps || caps->dwSize < sizeof(DPN_SP_CAPS)) return DPNERR_INVALIDPARAM;
        if (!(*sp == CLSID_DP8SP_TCPIP)) return DPNERR_DOESNOTEXIST;
        caps->dwFlags = 0;
        caps->dwNumThreads = 1;
        // These are the values EnumHosts puts in for arguments of 0.
        caps->dwDefaultEnumCount = kEnumCount;
        caps->dwDefaultEnumRetryInterval = kRetryInterval;
        caps->dwDefaultEnumTimeout = kEnumTimeout;
        caps->dwMaxEnumPayloadSize = 0;
        caps->dwBuffersPerThread = 0;
        caps->dwSystemBufferSize = 0;
        return S_OK;
    }

    HRESULT Close(DWORD) override;

    HRESULT RegisterLobby(DPNHANDLE connection, IDirectPlay8LobbiedApplication* app, DWORD flags) override {
        std::lock_guard g(lock_);
        if (!initialized_) return DPNERR_UNINITIALIZED;
        if (!app || !(flags & (DPNLOBBY_REGISTER | DPNLOBBY_UNREGISTER))) return DPNERR_INVALIDPARAM;
        if (host::ShouldFail("IDirectPlay8Client::RegisterLobby")) return DPNERR_GENERIC;
        // Registering wins if both flags are set.
        lobbyConnection_ = flags & DPNLOBBY_REGISTER ? connection : 0;
        return S_OK;
    }

private:
    // One host search. The fields are filled in before its thread starts and stay fixed after
    // that, except for cancel, which is atomic because another thread sets it.
    struct Search {
        DPNHANDLE handle = 0;
        PVOID userContext = nullptr;
        GUID application = GUID_NULL;
        std::vector<uint32_t> targets;  // addresses asked, with the port below
        uint16_t port = 0;
        DWORD count = 0, retry = 0, timeOut = 0;
        int fd = -1;
        std::atomic<bool> cancel{false};
        std::thread thread;
    };

    // Must not be called with lock_ held: the handler may call back into Send or
    // CancelAsyncOperation, which take it, and a std::mutex can't be locked twice by one thread.
    void Deliver(DWORD id, void* message) {
        if (handler_) handler_(context_, id, message);
    }
    void RunSearch(Search* s);
    void RunSession(DPNHANDLE handle, void* userContext, std::string host, uint16_t port, Dp8Connect hello);
    // RunSession calls this exactly once on each of its paths, whether the connection worked or
    // not.
    void ConnectComplete(DPNHANDLE handle, void* userContext, HRESULT hr) {
        DPNMSG_CONNECT_COMPLETE m{sizeof m, handle, userContext, hr, nullptr, 0};
        Deliver(DPN_MSGID_CONNECT_COMPLETE, &m);
    }
    // Stops and joins a search that is no longer in the list.
    void EndSearch(std::unique_ptr<Search> s);
    // Writes the queued messages of the session, in order, until Close.
    void RunSender();

    struct Outgoing {
        // An own copy, so the caller's buffers may go as soon as Send returns.
        std::vector<uint8_t> data;
        DPNHANDLE handle;
        void* context;
        bool complete;  // a DPN_MSGID_SEND_COMPLETE follows
    };

    std::mutex lock_;  // everything below but what the threads own
    bool initialized_ = false;
    PVOID context_ = nullptr;
    PFNDPNMESSAGEHANDLER handler_ = nullptr;
    std::u16string name_;
    DPNHANDLE nextHandle_ = 1;
    DPNHANDLE lobbyConnection_ = 0;
    std::vector<std::unique_ptr<Search>> searches_;
    std::vector<std::unique_ptr<Search>> ended_;  // cancelled from their own thread, joined at Close
    // The session.
    std::thread session_;
    bool sessionStarted_ = false;
    std::atomic<bool> closing_{false};
    std::atomic<bool> connected_{false};
    // The session's socket, -1 while there is none. RunSession sets it and Close closes it.
    int fd_ = -1;
    // Taken around each data frame, because a synchronous Send and the sender thread can write to
    // the same socket.
    std::mutex sendLock_;
    // The send queue, guarded by queueLock_; overflowed_ marks the session it ended.
    std::mutex queueLock_;
    std::condition_variable queueChanged_;
    std::deque<Outgoing> queue_;
    // The sum of the data sizes in queue_; a message the sender has taken out no longer counts.
    size_t queued_ = 0;
    std::atomic<bool> overflowed_{false};
    std::thread sender_;
};

HRESULT Dp8Client::EnumHosts(DPN_APPLICATION_DESC* desc, IDirectPlay8Address* host, IDirectPlay8Address*,
                             PVOID, DWORD, DWORD enumCount, DWORD retryInterval, DWORD timeOut,
                             PVOID userContext, DPNHANDLE* handle, DWORD flags) {
    if (!desc || desc->dwSize < sizeof(DPN_APPLICATION_DESC) || !host || !handle) return DPNERR_INVALIDPARAM;
    if (flags & DPNENUMHOSTS_SYNC) return DPNERR_INVALIDFLAGS;
    // The host name and port are read through Dp8Address itself, so another implementation of the
    // interface is refused.
    Dp8Address* address = dynamic_cast<Dp8Address*>(host);
    if (!address) return DPNERR_INVALIDPARAM;
    GUID sp;
    if (FAILED(address->GetSP(&sp)) || !(sp == CLSID_DP8SP_TCPIP)) return DPNERR_ADDRESSING;

    auto s = std::make_unique<Search>();
    std::string name;
    uint16_t port = 0;
    // A named host is the only one asked. Without a name the query goes to the broadcast address
    // and to this machine.
    if (address->HostAndPort(&name, &port)) {
        uint32_t ip;
        if (!dp8net::Resolve(name.c_str(), &ip)) return DPNERR_INVALIDHOSTADDRESS;
        s->targets.push_back(ip);
    } else {
        s->targets = {dp8net::BroadcastAddress(), dp8net::LOOPBACK};
    }
    s->port = port ? port : DPNA_DEFAULT_PORT;
    s->application = desc->guidApplication;
    s->userContext = userContext;
    s->count = enumCount ? enumCount : kEnumCount;
    s->retry = retryInterval ? retryInterval : kRetryInterval;
    s->timeOut = timeOut ? timeOut : kEnumTimeout;
    s->fd = dp8net::UdpOpen(0, 0, nullptr);
    if (s->fd < 0) return DPNERR_NOCONNECTION;

    std::lock_guard g(lock_);
    if (!initialized_) {
        // Search has no destructor that closes the socket, so this early return must do it.
        dp8net::Close(s->fd);
        return DPNERR_UNINITIALIZED;
    }
    // The handle is written before the thread starts, so the handler can already recognise it in
    // the first message.
    s->handle = *handle = nextHandle_++;
    // The list takes over the unique_ptr, but the Search itself doesn't move, so the thread's raw
    // pointer stays valid until EndSearch lets go of it.
    Search* raw = s.get();
    s->thread = std::thread([this, raw] { RunSearch(raw); });
    searches_.push_back(std::move(s));
    return DPNSUCCESS_PENDING;
}

// Alternates between sending queries that are due and waiting briefly for an answer, until the
// deadline or a cancel. It ends with a DPN_MSGID_ASYNC_OP_COMPLETE either way.
void Dp8Client::RunSearch(Search* s) {
    std::vector<uint8_t> query;
    DWORD sent = 0;
    // An end of 0 means no deadline yet; the first query is due at once.
    int64_t nextSend = NowMs(), end = 0;
    HRESULT result = S_OK;
    std::vector<uint8_t> buffer(DP8_FRAME_HEADER + DP8_MAX_PAYLOAD);
    for (;;) {
        if (s->cancel) {
            result = DPNERR_USERCANCEL;
            break;
        }
        int64_t now = NowMs();
        if (now >= nextSend && (s->count == INFINITE || sent < s->count)) {
            std::vector<uint8_t> q = Dp8MakeFrame(Dp8Frame::EnumQuery, Dp8EncodeEnumQuery({timeGetTime(), s->application}));
            for (uint32_t ip : s->targets) dp8net::UdpSend(s->fd, ip, s->port, q.data(), q.size());
            ++sent;
            nextSend = now + s->retry;
            // The deadline counts from the last query. With a timeout of INFINITE it stays 0 and
            // the search runs until it is cancelled.
            if (sent == s->count && s->timeOut != INFINITE) end = now + s->timeOut;
        }
        if (end && now >= end) break;
        int64_t wait = kPollSlice;
        // Shortens the wait when a query is due sooner: with 20 ms left it waits 20 and not 50. A
        // wait below zero is raised to 0 in the call.
        if ((s->count == INFINITE || sent < s->count) && nextSend - now < wait) wait = nextSend - now;
        uint32_t fromIp = 0;
        uint16_t fromPort = 0;
        int n = dp8net::UdpRecv(s->fd, buffer.data(), buffer.size(), int(wait < 0 ? 0 : wait), &fromIp, &fromPort);
        if (n <= 0) continue;
        Dp8FrameHeader h;
        Dp8EnumResponse r;
        // A datagram must hold exactly one frame, so a length that differs from the bytes received
        // is dropped, as are other types and payloads that don't decode.
        if (!Dp8ParseHeader(buffer.data(), size_t(n), &h) || h.type != uint16_t(Dp8Frame::EnumResponse) ||
            h.length != size_t(n) - DP8_FRAME_HEADER ||
            !Dp8DecodeEnumResponse(buffer.data() + DP8_FRAME_HEADER, h.length, &r))
            continue;
        // A search for GUID_NULL accepts every application.
        if (!(s->application == GUID_NULL) && !(r.application == s->application)) continue;
        // The flag may have been set during the wait; looking again keeps a late answer from the
        // handler.
        if (s->cancel) continue;
        std::u16string name = r.name;
        DPN_APPLICATION_DESC desc;
        std::memset(&desc, 0, sizeof desc);
        desc.dwSize = sizeof desc;
        desc.dwFlags = DPNSESSION_CLIENT_SERVER;
        desc.guidInstance = r.instance;
        desc.guidApplication = r.application;
        desc.dwMaxPlayers = r.maxPlayers;
        desc.dwCurrentPlayers = r.currentPlayers;
        desc.pwszSessionName = name.data();
        // The IP address comes from the datagram but the port from the answer's content, as the
        // answer may have been sent from a different port than the one to connect to.
        Dp8Address* sender = Dp8NewAddress(dp8net::IpText(fromIp).c_str(), r.port);
        Dp8Address* local = Dp8NewAddress(nullptr, 0);
        if (sender && local) {
            DPNMSG_ENUM_HOSTS_RESPONSE m;
            std::memset(&m, 0, sizeof m);
            m.dwSize = sizeof m;
            m.pAddressSender = sender;
            m.pAddressDevice = local;
            m.pApplicationDescription = &desc;
            m.pvUserContext = s->userContext;
            // The unsigned subtraction stays right when the timer wraps: a stamp of 0xfffffff0 and
            // a time of 0x10 give 32 ms.
            m.dwRoundTripLatencyMS = timeGetTime() - r.stamp;
            Deliver(DPN_MSGID_ENUM_HOSTS_RESPONSE, &m);
        }
        // The handler has to add its own reference to keep an address past the call. The
        // description and the name are locals here and must be copied.
        if (sender) sender->Release();
        if (local) local->Release();
    }
    DPNMSG_ASYNC_OP_COMPLETE done{sizeof done, s->handle, s->userContext, result};
    Deliver(DPN_MSGID_ASYNC_OP_COMPLETE, &done);
}

// Takes ownership of the search. Call it without lock_: it may take that itself, and the thread
// being joined may need it inside its handler.
void Dp8Client::EndSearch(std::unique_ptr<Search> s) {
    s->cancel = true;
    if (s->thread.joinable()) {
        // A thread that joined itself would never return, so this case only parks the search for
        // Close.
        if (s->thread.get_id() == std::this_thread::get_id()) {
            // Cancelled from its own handler: the thread ends once the handler returns.
            std::lock_guard g(lock_);
            ended_.push_back(std::move(s));
            return;
        }
        s->thread.join();
    }
    // Closed after the join, so the thread can't use a descriptor number that has since been given
    // to another socket.
    dp8net::Close(s->fd);
}

// Called from another thread, this returns after the search's completion message has been
// delivered. A search that ended by itself stays listed, so cancelling it still succeeds. Handles
// from Connect or Send aren't searches and give DPNERR_INVALIDHANDLE.
HRESULT Dp8Client::CancelAsyncOperation(DPNHANDLE handle, DWORD) {
    std::unique_ptr<Search> found;
    {
        std::lock_guard g(lock_);
        if (!initialized_) return DPNERR_UNINITIALIZED;
        for (auto it = searches_.begin(); it != searches_.end(); ++it)
            if ((*it)->handle == handle) {
                found = std::move(*it);
                searches_.erase(it);
                break;
            }
    }
    if (!found) return DPNERR_INVALIDHANDLE;
    // Runs after lock_ is released, because the join would deadlock if the search's handler were
    // waiting for it.
    EndSearch(std::move(found));
    return S_OK;
}

HRESULT Dp8Client::Connect(const DPN_APPLICATION_DESC* desc, IDirectPlay8Address* host, IDirectPlay8Address*,
                           const DPN_SECURITY_DESC*, const DPN_SECURITY_CREDENTIALS*, const void*, DWORD,
                           void* context, DPNHANDLE* handle, DWORD flags) {
    if (!desc || desc->dwSize < sizeof(DPN_APPLICATION_DESC) || !host) return DPNERR_INVALIDPARAM;
    if (flags & DPNCONNECT_SYNC) return DPNERR_INVALIDFLAGS;
    Dp8Address* address = dynamic_cast<Dp8Address*>(host);
    std::string name;
    uint16_t port = 0;
    if (!address || !address->HostAndPort(&name, &port)) return DPNERR_INVALIDHOSTADDRESS;
    std::lock_guard g(lock_);
    if (!initialized_) return DPNERR_UNINITIALIZED;
    if (sessionStarted_) return DPNERR_ALREADYCONNECTED;
    sessionStarted_ = true;
    DPNHANDLE h = nextHandle_++;
    // Set before the session thread starts, so that the completion message can't arrive ahead of
    // it.
    if (handle) *handle = h;
    Dp8Connect hello{desc->guidApplication, desc->guidInstance, name_};
    // Everything is captured by value, since the caller's description and address may be gone when
    // the thread runs.
    session_ = std::thread([this, h, context, name, port, hello] {
        RunSession(h, context, name, port ? port : DPNA_DEFAULT_PORT, hello);
    });
    // Started before there is a connection. It just waits, as Send queues nothing until connected_
    // is set.
    sender_ = std::thread([this] { RunSender(); });
    return DPNSUCCESS_PENDING;
}

// Connects, exchanges the greeting and then delivers incoming data until the session ends.
// Failures up to the server's reply are reported by the connect message, later ones by
// DPN_MSGID_TERMINATE_SESSION.
void Dp8Client::RunSession(DPNHANDLE handle, void* userContext, std::string hostName, uint16_t port,
                           Dp8Connect hello) {
    uint32_t ip;
    if (!dp8net::Resolve(hostName.c_str(), &ip)) {
        ConnectComplete(handle, userContext, DPNERR_INVALIDHOSTADDRESS);
        return;
    }
    int fd = dp8net::TcpConnect(ip, port, kConnectTimeout);
    if (fd < 0) {
        ConnectComplete(handle, userContext, DPNERR_NOCONNECTION);
        return;
    }
    {
        // Close sets closing_ and looks at fd_ under the same lock. Either it finds this socket
        // and shuts it down, or its flag is seen here, so a Close during the connect isn't missed.
        std::lock_guard g(lock_);
        fd_ = fd;
        if (closing_) dp8net::Shutdown(fd);
    }
    Dp8FrameHeader h;
    std::vector<uint8_t> payload;
    Dp8ConnectReply reply;
    std::vector<uint8_t> c = Dp8EncodeConnect(hello);
    HRESULT hr = S_OK;
    if (!dp8net::SendFrame(fd, Dp8Frame::Connect, c.data(), c.size()) ||
        !dp8net::RecvFrame(fd, &h, &payload, kConnectTimeout) || h.type != uint16_t(Dp8Frame::ConnectReply) ||
        !Dp8DecodeConnectReply(payload.data(), payload.size(), &reply))
        hr = closing_ ? DPNERR_USERCANCEL : DPNERR_NOCONNECTION;
    else if (reply.result != 0)
        hr = DPNERR_HOSTREJECTEDCONNECTION;
    // Set before the handler hears of it, so that it can call Send straight from the connect
    // message.
    if (hr == S_OK) connected_ = true;
    ConnectComplete(handle, userContext, hr);
    if (hr != S_OK) return;

    HRESULT reason = DPNERR_CONNECTIONLOST;
    // Shutting the socket down, as Close and an overflowing Send do, makes the receive fail and
    // ends the loop.
    while (dp8net::RecvFrame(fd, &h, &payload, -1)) {
        if (h.type == uint16_t(Dp8Frame::Disconnect)) {
            Dp8Reader r(payload.data(), payload.size());
            int32_t why;
            // A code that isn't a failure, or a payload too short to hold one, leaves the reason
            // at DPNERR_CONNECTIONLOST.
            if (r.I32(&why) && FAILED(why)) reason = why;
            break;
        }
        if (h.type != uint16_t(Dp8Frame::Data) || payload.empty()) break;  // not the protocol
        DPNMSG_RECEIVE m;
        std::memset(&m, 0, sizeof m);
        m.dwSize = sizeof m;
        m.dpnidSender = reply.serverId;
        // Points into the buffer the next frame reuses, so the handler must copy what it wants to
        // keep.
        m.pReceiveData = payload.data();
        m.dwReceiveDataSize = DWORD(payload.size());
        Deliver(DPN_MSGID_RECEIVE, &m);
    }
    connected_ = false;
    if (overflowed_) reason = DPNERR_TIMEDOUT;
    // A session that Close ended gets no terminate message.
    if (!closing_) {
        DPNMSG_TERMINATE_SESSION m{sizeof m, reason, nullptr, 0};
        Deliver(DPN_MSGID_TERMINATE_SESSION, &m);
    }
}

// Joins the buffers into one message. With DPNSEND_SYNC it writes on the caller's thread and
// returns the outcome; otherwise it queues the message for the sender thread and returns
// DPNSUCCESS_PENDING.
HRESULT Dp8Client::Send(const DPN_BUFFER_DESC* buffers, DWORD count, DWORD, void* context, DPNHANDLE* handle,
                        DWORD flags) {
    if (!buffers || !count) return DPNERR_INVALIDPARAM;
    std::vector<uint8_t> data;
    for (DWORD i = 0; i < count; ++i) {
        if (!buffers[i].pBufferData && buffers[i].dwBufferSize) return DPNERR_INVALIDPARAM;
        // Tested before the copy, so the joined message never grows past the limit.
        if (data.size() + buffers[i].dwBufferSize > DP8_MAX_PAYLOAD) return DPNERR_SENDTOOLARGE;
        data.insert(data.end(), buffers[i].pBufferData, buffers[i].pBufferData + buffers[i].dwBufferSize);
    }
    if (data.empty()) return DPNERR_INVALIDPARAM;
    int fd;
    DPNHANDLE h;
    {
        std::lock_guard g(lock_);
        if (!initialized_) return DPNERR_UNINITIALIZED;
        if (!connected_ || overflowed_) return DPNERR_NOCONNECTION;
        fd = fd_;
        h = nextHandle_++;
        // Written before the message is queued, so a quick completion message can't come ahead of
        // it. A synchronous send has no later message and gets 0.
        if (handle) *handle = (flags & DPNSEND_SYNC) ? 0 : h;
    }
    if (flags & DPNSEND_SYNC) {
        std::lock_guard g(sendLock_);
        return dp8net::SendFrame(fd, Dp8Frame::Data, data.data(), data.size()) ? S_OK : DPNERR_CONNECTIONLOST;
    }
    {
        std::lock_guard q(queueLock_);
        if (queued_ + data.size() <= kSendQueueBytes) {
            // The size is added before the next line moves data away and leaves it empty. A queue
            // that comes to exactly kSendQueueBytes is still accepted.
            queued_ += data.size();
            queue_.push_back({std::move(data), h, context, !(flags & DPNSEND_NOCOMPLETE)});
            queueChanged_.notify_one();
            return DPNSUCCESS_PENDING;
        }
    }
    // The server has stopped taking what is sent: the session ends instead of growing the queue.
    overflowed_ = true;
    // The flag is set before the shutdown wakes RunSession, so that it reports DPNERR_TIMEDOUT as
    // the reason.
    dp8net::Shutdown(fd);
    return DPNERR_TIMEDOUT;
}

// Writes one message at a time, so completion messages come in the order of the queue.
void Dp8Client::RunSender() {
    for (;;) {
        Outgoing m;
        {
            std::unique_lock q(queueLock_);
            queueChanged_.wait(q, [this] { return closing_ || !queue_.empty(); });
            if (closing_) return;  // what is still queued goes with the session
            // Moved out so that queueLock_ is free during the write, which may block, and Send can
            // go on queueing.
            m = std::move(queue_.front());
            queue_.pop_front();
            queued_ -= m.data.size();
        }
        int fd;
        {
            std::lock_guard g(lock_);
            fd = fd_;
        }
        const DWORD start = timeGetTime();
        bool sent;
        {
            std::lock_guard g(sendLock_);
            sent = dp8net::SendFrame(fd, Dp8Frame::Data, m.data.data(), m.data.size());
        }
        if (m.complete) {
            // A failed write is reported too and the loop goes on, so messages left behind it each
            // get a DPNERR_CONNECTIONLOST unless Close comes first.
            DPNMSG_SEND_COMPLETE done{sizeof done, m.handle, m.context, sent ? S_OK : DPNERR_CONNECTIONLOST,
                                      timeGetTime() - start};
            Deliver(DPN_MSGID_SEND_COMPLETE, &done);
        }
    }
}

// Tells the threads to stop, waits for them, and only then closes the socket and clears the
// handler they use. The waiting is done without lock_, since a handler still running may need it.
HRESULT Dp8Client::Close(DWORD) {
    std::vector<std::unique_ptr<Search>> searches;
    {
        std::lock_guard g(lock_);
        if (!initialized_) return DPNERR_UNINITIALIZED;
        closing_ = true;
        searches.swap(searches_);
        for (auto& e : ended_) searches.push_back(std::move(e));
        ended_.clear();
        // Only shut down here: that wakes a blocked send or receive, while the descriptor stays
        // reserved until the threads are done with it.
        if (fd_ >= 0) dp8net::Shutdown(fd_);
    }
    for (auto& s : searches) EndSearch(std::move(s));
    {
        // closing_ was set without this lock, so the sender may have just tested it and be about
        // to wait. Taking the lock puts the wake-up after the wait has begun, where it can't be
        // lost.
        std::lock_guard q(queueLock_);
        queueChanged_.notify_all();
    }
    if (sender_.joinable()) {
        // The handler may call Close on the sender's own thread, which can't join itself; the
        // session thread below is treated alike.
        if (sender_.get_id() == std::this_thread::get_id()) sender_.detach();
        else sender_.join();
    }
    {
        std::lock_guard q(queueLock_);
        // Messages dropped here get no DPN_MSGID_SEND_COMPLETE.
        queue_.clear();
        queued_ = 0;
    }
    if (session_.joinable()) {
        if (session_.get_id() == std::this_thread::get_id()) session_.detach();
        else session_.join();
    }
    std::lock_guard g(lock_);
    {
        // Waits for a synchronous Send that is still writing, so the descriptor isn't closed under
        // it.
        std::lock_guard s(sendLock_);
        dp8net::Close(fd_);
        fd_ = -1;
    }
    connected_ = false;
    initialized_ = false;
    handler_ = nullptr;
    context_ = nullptr;
    return S_OK;
}

}  // namespace

HRESULT Dp8NewClient(REFIID iid, void** out) {
    Dp8Client* c = new (std::nothrow) Dp8Client;
    if (!c) return E_OUTOFMEMORY;
    HRESULT hr = c->QueryInterface(iid, out);
    // The query has taken the caller's reference, so the creation one goes. If it failed, this
    // deletes the client.
    c->Release();
    return hr;
}

// A game server stand-in for tests: speaks the TCP/IP provider's protocol on 127.0.0.1 (or another
// loopback address) at an ephemeral port (TCP for sessions, UDP on the same port for the host search). It answers the
// search, accepts connects, gives each client its id (102), announces players (100, 101),
// relays application messages by their to word and answers 1018 with 1017.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/ole.h"

namespace test {

class DpServer {
public:
    struct Options {
        GUID application = GUID_NULL;
        GUID instance = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
        std::u16string session = u"table";
        uint32_t maxPlayers = 4;
        bool answerSearch = true;
        bool refuse = false;   // answer connects with a failure
        bool relay = true;     // pass application messages on
        bool answerDone = true;  // 1018 -> 1017 to the sender
        uint16_t port = 0;       // 0: an ephemeral port
        uint32_t ip = 0x7f000001;  // a loopback address, host order
    };
    struct Received {
        uint32_t client;             // the sender's id
        std::vector<uint8_t> bytes;  // the application message
    };

    explicit DpServer(Options options);
    ~DpServer();
    DpServer(const DpServer&) = delete;
    DpServer& operator=(const DpServer&) = delete;

    bool Ok() const { return port_ != 0; }
    uint16_t Port() const { return port_; }
    // "127.0.0.1:port", as a player types it.
    std::string Address() const;
    void SetAnswerSearch(bool on) { answerSearch_ = on; }
    void SetRelay(bool on) { relay_ = on; }
    // Off: the server stops reading its clients' streams (their sends back up).
    void SetReading(bool on) { reading_ = on; }
    void SetCurrentPlayersExtra(uint32_t n) { extraPlayers_ = n; }
    // Answers every search with these bytes instead of a proper answer (empty: a proper one).
    void SetSearchReply(std::vector<uint8_t> raw);

    // Ids of the connected clients, in connect order.
    std::vector<uint32_t> Clients();
    std::vector<Received> Messages();
    void ClearMessages();
    // Waits (bounded) until pred holds over the received messages; false on time-out.
    bool WaitMessages(const std::function<bool(const std::vector<Received>&)>& pred,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10));
    bool WaitClients(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // An application message to one client, as the server sends it.
    bool SendTo(uint32_t client, const std::vector<uint8_t>& message);
    // Raw bytes on the client's TCP stream (frames of any shape).
    bool SendRaw(uint32_t client, const std::vector<uint8_t>& bytes);
    // Closes the client's connection.
    void Drop(uint32_t client);

private:
    struct Client {
        uint32_t id = 0;
        int fd = -1;
        std::string name;  // code page 932
        std::thread thread;
        std::mutex sendLock;
        bool gone = false;
    };
    void AcceptLoop();
    void SearchLoop();
    void Serve(std::shared_ptr<Client> c);
    void Relay(uint32_t from, const std::vector<uint8_t>& m);
    bool SendData(const std::shared_ptr<Client>& c, const std::vector<uint8_t>& m);
    void Announce(uint32_t command, uint32_t about, const std::string& name, uint32_t to);
    std::shared_ptr<Client> Find(uint32_t id);

    Options options_;
    std::atomic<bool> answerSearch_;
    std::atomic<bool> relay_;
    std::atomic<bool> reading_{true};
    std::atomic<uint32_t> extraPlayers_{0};
    uint16_t port_ = 0;
    int listener_ = -1;
    int udp_ = -1;
    std::atomic<bool> stop_{false};
    std::thread accept_, search_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::shared_ptr<Client>> clients_;
    std::vector<std::shared_ptr<Client>> finished_;
    std::vector<Received> received_;
    std::vector<uint8_t> searchReply_;
    uint32_t nextId_ = 0x1001;
};

// An application message: header {command, id, from, to} and payload words or bytes.
std::vector<uint8_t> NetMessage(uint32_t command, uint32_t id, uint32_t from, uint32_t to, size_t size = 16);
uint32_t Word(const std::vector<uint8_t>& m, size_t at);
void PutWord(std::vector<uint8_t>& m, size_t at, uint32_t v);

}  // namespace test

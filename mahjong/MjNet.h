// The senders the mahjong engine calls into the network client. The network client installs
// its own; until then every call goes to a sender that does nothing. The client's writes into
// the match take CqMjMatch::Lock() and find the match through g_pMjMatch under it.
#pragma once
#include <cstdint>

class MjNet {
public:
    virtual ~MjNet() = default;

    // True while a network client exists that the senders can reach.
    virtual bool HasClient() { return false; }
    // The client's own DirectPlay id (0 without a client).
    virtual uint32_t OwnId() { return 0; }
    // Closes the client; the application's tear-down calls it before the match is deleted.
    virtual void Close() {}

    virtual void HostSendEnd() {}
    virtual void HostSendChanges() {}
    virtual void SendPlayersDone() {}
    // State messages 1007 to 1016.
    virtual void SendSessionState(int32_t) {}
    virtual void SendRules(int32_t) {}
    virtual void SendWall(int32_t) {}
    virtual void SendDiscards(int32_t) {}
    virtual void SendHands(int32_t) {}
    virtual void SendScore(int32_t) {}
    virtual void SendDice(int32_t) {}
    virtual void SendRound(int32_t) {}
    virtual void SendPlayers(int32_t) {}
    virtual void SendPhase(int32_t) {}
    // Messages 1002 to 1006.
    virtual void SendReady(bool) {}
    virtual void SendSetup(bool) {}
    virtual void Send1004(bool) {}
    virtual void Send1005() {}
    virtual void Send1006(bool) {}
};

// Never null: the installed sender, or the one that does nothing.
MjNet* MjNetGet();
// Installs a sender (null puts the one that does nothing back); the caller keeps ownership.
void MjNetSet(MjNet* net);

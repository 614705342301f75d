/*
 * Turns the mahjong match's state into flat byte messages and back. A sender takes the match lock,
 * fills a Msg at fixed byte offsets and passes it to the network client. NetOnReceive goes the
 * other way: it checks the header and the size, takes the same lock and lets Apply store the words
 * in the match. NetMsgSize ties both directions together, being the length that is sent and the
 * least length accepted, so an offset changed in a sender must change in Apply as well. The engine
 * reaches the senders through the NetSenders object that NetInstallSenders registers.
 */
#include "net/netmsg.h"

#include <cstring>
#include <vector>

#include "core/qgapp.h"
#include "mahjong/CqMjMatch.h"
#include "mahjong/MjNet.h"
#include "net/CqDpc.h"
#include "net/netclient.h"

namespace {

// Built from shifts, so neither the host's byte order nor the pointer's alignment matters: the
// bytes 01 02 00 00 give 0x0201, or 513.
uint32_t Get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void Put32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v), p[1] = uint8_t(v >> 8), p[2] = uint8_t(v >> 16), p[3] = uint8_t(v >> 24);
}

// A message being built: zero-filled, header {id, id, own id, server} unless told otherwise.
class Msg {
public:
    // The header fills the first 16 bytes, so size must be at least 16. An id for which NetMsgSize
    // gives 0 must not be built this way.
    Msg(uint32_t id, size_t size, uint32_t from) : b_(size, 0) { NetWriteHeader(b_.data(), {id, id, from, 0}); }
    // Offsets count from the start of the message, header included, so the first free word is at
    // 16. Nothing checks that at + 4 stays inside the size given to the constructor.
    void Word(size_t at, uint32_t v) { Put32(&b_[at], v); }
    template <class T>
    void Words(size_t at, const T* v, int n) {
        // Values pass through uint32_t, so a signed -1 travels as 0xFFFFFFFF and turns back into
        // -1 when In::Words casts it to a signed type.
        for (int i = 0; i < n; ++i) Put32(&b_[at + 4 * size_t(i)], uint32_t(v[i]));
    }
    void Byte(size_t at, int8_t v) { b_[at] = uint8_t(v); }
    void Send() { NetSend(b_.data(), uint32_t(b_.size()), 0); }

private:
    std::vector<uint8_t> b_;
};

// A received message, read word by word inside its checked size.
class In {
public:
    // Keeps the bare pointer and no length. The caller must have compared the message with
    // NetMsgSize(id) first, and the buffer must outlive this object.
    explicit In(const uint8_t* p) : p_(p) {}
    uint32_t Word(size_t at) const { return Get32(p_ + at); }
    template <class T>
    void Words(size_t at, T* out, int n) const {
        for (int i = 0; i < n; ++i) out[i] = T(Get32(p_ + at + 4 * size_t(i)));
    }
    int8_t Byte(size_t at) const { return int8_t(p_[at]); }

private:
    const uint8_t* p_;
};

// Read afresh on each call, since the client can be deleted and the pointer may then be null.
CqDpc* Client() { return qgapp.pDpc; }

// The match and the client's own id, or null when a sender has nothing to do.
CqMjMatch* SenderMatch(uint32_t* own) {
    // Call it with the match lock held, because the returned pointer is used after this function
    // ends. The id is stored as soon as there is a client, even when the match turns out to be
    // null.
    CqDpc* dpc = Client();
    if (!dpc) return nullptr;
    *own = dpc->GetOwnId();
    return g_pMjMatch;
}

// Sends message id built by fill(msg, match, game) under the match lock.
template <class F>
void SendState(uint32_t id, F fill) {
    // Taken before the match pointer is read and held until the message is sent, so all words of
    // one message describe the same moment. NetOnReceive takes this lock on DirectPlay's threads.
    CqLock lock(CqMjMatch::Lock());
    uint32_t own = 0;
    CqMjMatch* m = SenderMatch(&own);
    if (!m) return;
    CqMjGame* g = m->Game();
    // With any part of the game missing nothing is sent, which lets the fill functions use the
    // table, score, dice and round without testing them.
    if (!g || !g->Table() || !g->Score() || !g->Dice() || !g->Round()) return;
    Msg msg(id, NetMsgSize(id), own);
    fill(msg, m, g);
    msg.Send();
}

// The variant for messages that need the match's context alone; unlike SendState it also sends
// while no game exists.
template <class F>
void SendMatchWords(uint32_t id, F fill) {
    CqLock lock(CqMjMatch::Lock());
    uint32_t own = 0;
    CqMjMatch* m = SenderMatch(&own);
    if (!m) return;
    Msg msg(id, NetMsgSize(id), own);
    fill(msg, m->Context());
    msg.Send();
}

// Shared by two messages that place the rules at different offsets: 20 in the setup message, 16 in
// the rules message. Both leave 80 bytes, 20 words, before their next field at 100 or 96.
void RulesOut(Msg& msg, size_t at, const MjRules& rules) {
    uint32_t w[MJ_RULES_WORDS];
    MjRulesToWords(rules, w);
    msg.Words(at, w, MJ_RULES_WORDS);
}

MjRules RulesIn(const In& in, size_t at) {
    uint32_t w[MJ_RULES_WORDS];
    in.Words(at, w, MJ_RULES_WORDS);
    MjRules rules;
    MjRulesFromWords(w, &rules);
    // The point values come from a peer, so they are brought into the engine's range before the
    // match sees them.
    for (int32_t& p : rules.startPoints) p = MjClampPoints(p);
    rules.notenPayment = MjClampPoints(rules.notenPayment);
    return rules;
}

// The cast to signed comes first, so 0xFFFFFFFF is clamped as -1 and not as a huge positive
// number.
int32_t PeerPoints(uint32_t word) { return MjClampPoints(int32_t(word)); }

// Writes a received state message into the match; the caller holds the match lock.
void Apply(CqMjMatch* m, uint32_t id, const In& in) {
    // Works in two stages. The first switch handles ids that need just the match and returns; the
    // second handles ids that write into the game, and such a message is dropped when the game or
    // one of its parts is missing.
    MjContext* c = m->Context();
    CqMjGame* g = m->Game();
    CqMjTable* table = g ? g->Table() : nullptr;
    CqMjScore* score = g ? g->Score() : nullptr;
    CqMjDice* dice = g ? g->Dice() : nullptr;
    CqMjRound* round = g ? g->Round() : nullptr;
    switch (id) {
    case NETMSG_READY: c->sessionWord |= 0x2; return;
    case NETMSG_SETUP: {
        // The word at 16 holds the sender's flag and is not read here; the rules start after it.
        MjRules rules = RulesIn(in, 20);
        m->SetRules(&rules);
        c->sessionWord = in.Word(100);
        return;
    }
    case NETMSG_SCRIPT_WORDS: in.Words(20, c->scriptWords, 4); return;
    // Of the 84 bytes just the word at 20 is taken. The sender fills 16 and 20 and leaves the rest
    // zero.
    case NETMSG_SCRIPT_WORD16: c->scriptWords16[0] = int32_t(in.Word(20)); return;
    case NETMSG_SESSION_STATE:
        c->sessionWord = in.Word(16);
        in.Words(20, c->netPlayerIds, 4);
        in.Words(36, c->scriptWords, 4);
        return;
    case NETMSG_RULES: {
        MjRules rules = RulesIn(in, 16);
        m->SetRules(&rules);
        c->pauseMask = in.Word(96);
        // Seats and player numbers from a peer: anything outside 0 to 3 means none.
        auto seat = [](int8_t v) { return int8_t(v >= 0 && v <= 3 ? v : -1); };
        for (int i = 0; i < 4; ++i) {
            c->playerToSeat[i] = seat(in.Byte(100 + size_t(i)));
            c->seatToPlayer[i] = seat(in.Byte(104 + size_t(i)));
        }
        // SetSeating takes 32-bit words, so the checked bytes are widened; a seat of -1 stays -1.
        int32_t words[4];
        for (int i = 0; i < 4; ++i) words[i] = c->seatToPlayer[i];
        m->SetSeating(words);
        return;
    }
    case NETMSG_END: c->mode &= ~MJ_MODE_WAITING; return;
    default: break;
    }
    if (!table || !score || !dice || !round) return;
    switch (id) {
    // The tiles occupy bytes 16 to 559, that is 544 / 4 = 136 words, followed by the break and the
    // draw position.
    case NETMSG_WALL: {
        MjTile wall[MJ_TILES];
        in.Words(16, wall, MJ_TILES);
        table->SetWall(wall);
        table->SetBreak(int32_t(in.Word(560)));
        table->SetDrawPos(int32_t(in.Word(564)));
        return;
    }
    case NETMSG_DISCARDS:
        for (int s = 0; s < 4; ++s) {
            MjTile row[MJ_DISCARD_ROW];
            // One row after the other, seat 0 first. The message has 1040 - 16 = 1024 bytes of
            // rows, so each seat gets 256 bytes, or 64 words.
            in.Words(16 + size_t(s) * MJ_DISCARD_ROW * 4, row, MJ_DISCARD_ROW);
            table->SetDiscards(s, row);
        }
        return;
    case NETMSG_HANDS:
        for (int s = 0; s < 4; ++s) {
            MjTile hand[MJ_HAND_WORDS];
            in.Words(16 + size_t(s) * MJ_HAND_WORDS * 4, hand, MJ_HAND_WORDS);
            table->SetHand(s, hand);
        }
        return;
    case NETMSG_SCORE:
        score->SetHonba(PeerPoints(in.Word(16)));
        score->SetRiichiPool(PeerPoints(in.Word(20)));
        // Two runs of four words: points at 24 to 39 and deposits at 40 to 55, which ends exactly
        // at the message size of 56.
        for (int s = 0; s < 4; ++s) {
            score->SetPoints(s, PeerPoints(in.Word(24 + 4 * size_t(s))));
            score->SetDeposit(s, PeerPoints(in.Word(40 + 4 * size_t(s))));
        }
        return;
    // Get returns a pointer to the dice's words, and the received pair is written straight through
    // it.
    case NETMSG_DICE: in.Words(16, dice->Get(nullptr), 2); return;
    case NETMSG_ROUND:
        // The mask keeps seats and winds within 0 to 3 whatever the peer sent; a 5, for instance,
        // becomes 1.
        round->SetWindRound(int32_t(in.Word(16) & 3));
        round->SetFirstDealer(int32_t(in.Word(20) & 3));
        round->SetDealer(int32_t(in.Word(24) & 3));
        round->SetTurn(int32_t(in.Word(28) & 3));
        return;
    case NETMSG_PLAYERS:
        for (int n = 0; n < 4; ++n) {
            uint32_t block[MJ_PLAYER_BLOCK_WORDS];
            in.Words(16 + size_t(n) * NETMSG_PLAYER_BLOCK_BYTES, block, MJ_PLAYER_BLOCK_WORDS);
            // A missing player's block is skipped without moving the others, because a block's
            // place depends on n alone: player 2 starts at 16 + 2 * 632 = 1280.
            if (CqMjPlayer* p = m->Player(n)) p->SetPlayerBlock(block);
        }
        return;
    case NETMSG_PHASE: {
        m->SetRunFlags(in.Word(16));
        int32_t state[MJ_STATE_WORDS];
        in.Words(20, state, MJ_STATE_WORDS);
        m->SetState(state);
        return;
    }
    default: return;
    }
}

// Adapter between the engine's interface and the free functions below. The int32_t arguments are
// ignored, as is the bool of SendReady; the flags of SendSetup, Send1004 and Send1006 are passed
// on.
class NetSenders final : public MjNet {
public:
    bool HasClient() override { return qgapp.pDpc != nullptr; }
    uint32_t OwnId() override { return qgapp.pDpc ? qgapp.pDpc->GetOwnId() : 0; }
    void Close() override { ClientDisconnect(); }
    void SendPlayersDone() override { NetSendPlayersDone(); }
    void SendSessionState(int32_t) override { NetSendSessionState(); }
    void SendRules(int32_t) override { NetSendRules(); }
    void SendWall(int32_t) override { NetSendWall(); }
    void SendDiscards(int32_t) override { NetSendDiscards(); }
    void SendHands(int32_t) override { NetSendHands(); }
    void SendScore(int32_t) override { NetSendScore(); }
    void SendDice(int32_t) override { NetSendDice(); }
    void SendRound(int32_t) override { NetSendRound(); }
    void SendPlayers(int32_t) override { NetSendPlayers(); }
    void SendPhase(int32_t) override { NetSendPhase(); }
    void SendReady(bool) override { NetSendReady(); }
    void SendSetup(bool flag) override { NetSendSetup(flag); }
    void Send1004(bool flag) override { NetSend1004(flag); }
    void Send1005() override { NetSend1005(); }
    void Send1006(bool flag) override { NetSend1006(flag); }
};

// Has static lifetime, so the address given to MjNetSet stays valid while the program runs.
NetSenders g_senders;

}  // namespace

// The 0 for other ids, such as chat, signals and NETMSG_PLAYERS_DONE, is what makes NetOnReceive
// ignore them.
size_t NetMsgSize(uint32_t id) {
    switch (id) {
    case NETMSG_READY: return 16;
    case NETMSG_SETUP: return 104;
    case NETMSG_SCRIPT_WORDS: return 36;
    case NETMSG_SCRIPT_WORD16: return 84;
    case NETMSG_SESSION_STATE: return 56;
    case NETMSG_RULES: return 108;
    case NETMSG_WALL: return 568;
    case NETMSG_DISCARDS: return 1040;
    case NETMSG_HANDS: return 528;
    case NETMSG_SCORE: return 56;
    case NETMSG_DICE: return 24;
    case NETMSG_ROUND: return 32;
    case NETMSG_PLAYERS: return 16 + 4 * NETMSG_PLAYER_BLOCK_BYTES;
    case NETMSG_PHASE: return 36;
    case NETMSG_END: return 16;
    default: return 0;
    }
}

// On failure out is left as it was, so the caller must test the result before using it.
bool NetReadHeader(const void* data, size_t size, NetMsgHeader* out) {
    if (!data || size < NETMSG_HEADER_SIZE) return false;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    *out = {Get32(p), Get32(p + 4), Get32(p + 8), Get32(p + 12)};
    return true;
}

void NetWriteHeader(void* out, const NetMsgHeader& h) {
    uint8_t* p = static_cast<uint8_t*>(out);
    Put32(p, h.command);
    Put32(p + 4, h.id);
    Put32(p + 8, h.from);
    Put32(p + 12, h.to);
}

void NetSend(const void* message, uint32_t size, uint32_t flags) {
    if (CqDpc* dpc = Client()) dpc->Send(message, size, flags);
}

void NetSendSessionState() {
    SendMatchWords(NETMSG_SESSION_STATE, [](Msg& msg, MjContext* c) {
        msg.Word(16, c->sessionWord);
        msg.Words(20, c->netPlayerIds, 4);
        msg.Words(36, c->scriptWords, 4);
    });
}

void NetSendRules() {
    // Does not go through SendMatchWords, whose fill function gets the context but not the match
    // that holds the rules.
    CqLock lock(CqMjMatch::Lock());
    uint32_t own = 0;
    CqMjMatch* m = SenderMatch(&own);
    if (!m) return;
    MjContext* c = m->Context();
    Msg msg(NETMSG_RULES, NetMsgSize(NETMSG_RULES), own);
    RulesOut(msg, 16, *m->GetRules(nullptr));
    msg.Word(96, c->pauseMask);
    for (int i = 0; i < 4; ++i) {
        msg.Byte(100 + size_t(i), c->playerToSeat[i]);
        msg.Byte(104 + size_t(i), c->seatToPlayer[i]);
    }
    msg.Send();
}

void NetSendWall() {
    SendState(NETMSG_WALL, [](Msg& msg, CqMjMatch*, CqMjGame* g) {
        msg.Words(16, g->Table()->GetWall(nullptr), MJ_TILES);
        msg.Word(560, uint32_t(g->Table()->GetBreak()));
        msg.Word(564, uint32_t(g->Table()->GetDrawPos()));
    });
}

void NetSendDiscards() {
    SendState(NETMSG_DISCARDS, [](Msg& msg, CqMjMatch*, CqMjGame* g) {
        for (int s = 0; s < 4; ++s)
            msg.Words(16 + size_t(s) * MJ_DISCARD_ROW * 4, g->Table()->GetDiscards(s, nullptr), MJ_DISCARD_ROW);
    });
}

void NetSendHands() {
    SendState(NETMSG_HANDS, [](Msg& msg, CqMjMatch*, CqMjGame* g) {
        for (int s = 0; s < 4; ++s)
            msg.Words(16 + size_t(s) * MJ_HAND_WORDS * 4, g->Table()->GetHand(s, nullptr), MJ_HAND_WORDS);
    });
}

void NetSendScore() {
    SendState(NETMSG_SCORE, [](Msg& msg, CqMjMatch*, CqMjGame* g) {
        CqMjScore* sc = g->Score();
        msg.Word(16, uint32_t(sc->GetHonba()));
        msg.Word(20, uint32_t(sc->GetRiichiPool()));
        for (int s = 0; s < 4; ++s) {
            msg.Word(24 + 4 * size_t(s), uint32_t(sc->GetPoints(s)));
            msg.Word(40 + 4 * size_t(s), uint32_t(sc->GetDeposit(s)));
        }
    });
}

void NetSendDice() {
    SendState(NETMSG_DICE, [](Msg& msg, CqMjMatch*, CqMjGame* g) { msg.Words(16, g->Dice()->Get(nullptr), 2); });
}

void NetSendRound() {
    SendState(NETMSG_ROUND, [](Msg& msg, CqMjMatch*, CqMjGame* g) {
        CqMjRound* r = g->Round();
        msg.Word(16, uint32_t(r->GetWindRound()));
        msg.Word(20, uint32_t(r->GetFirstDealer()));
        msg.Word(24, uint32_t(r->GetDealer()));
        msg.Word(28, uint32_t(r->GetTurn()));
    });
}

void NetSendPlayers() {
    CqLock lock(CqMjMatch::Lock());
    uint32_t own = 0;
    CqMjMatch* m = SenderMatch(&own);
    if (!m) return;
    Msg msg(NETMSG_PLAYERS, NetMsgSize(NETMSG_PLAYERS), own);
    for (int n = 0; n < 4; ++n) {
        // Zeroed for each player, so an absent one is sent as a block of zeros and not as the
        // previous player's data.
        uint32_t block[MJ_PLAYER_BLOCK_WORDS] = {};
        if (CqMjPlayer* p = m->Player(n)) p->GetPlayerBlock(block);
        msg.Words(16 + size_t(n) * NETMSG_PLAYER_BLOCK_BYTES, block, MJ_PLAYER_BLOCK_WORDS);
    }
    msg.Send();
}

void NetSendPhase() {
    CqLock lock(CqMjMatch::Lock());
    uint32_t own = 0;
    CqMjMatch* m = SenderMatch(&own);
    if (!m) return;
    Msg msg(NETMSG_PHASE, NetMsgSize(NETMSG_PHASE), own);
    msg.Word(16, m->GetRunFlags());
    int32_t state[MJ_STATE_WORDS];
    m->GetState(state);
    msg.Words(20, state, MJ_STATE_WORDS);
    msg.Send();
}

void NetSendReady() {
    // A header without a body reads nothing from the match, so no match lock is taken.
    if (CqDpc* dpc = Client()) dpc->SendHeader(dpc->GetOwnId(), NETMSG_TO_SERVER, NETMSG_READY, NETMSG_READY, 0);
}

void NetSendSetup(bool flag) {
    CqLock lock(CqMjMatch::Lock());
    uint32_t own = 0;
    CqMjMatch* m = SenderMatch(&own);
    if (!m) return;
    Msg msg(NETMSG_SETUP, NetMsgSize(NETMSG_SETUP), own);
    msg.Word(16, flag ? 1 : 0);
    RulesOut(msg, 20, *m->GetRules(nullptr));
    msg.Word(100, m->Context()->sessionWord);
    msg.Send();
}

void NetSend1004(bool flag) {
    SendMatchWords(NETMSG_SCRIPT_WORDS, [flag](Msg& msg, MjContext* c) {
        msg.Word(16, flag ? 1 : 0);
        msg.Words(20, c->scriptWords, 4);
    });
}

void NetSend1005() {
    if (CqDpc* dpc = Client()) dpc->SendHeader(0, NETMSG_TO_SERVER, NETMSG_1005, 0, 0);
}

void NetSend1006(bool flag) {
    SendMatchWords(NETMSG_SCRIPT_WORD16, [flag](Msg& msg, MjContext* c) {
        msg.Word(16, flag ? 1 : 0);
        msg.Word(20, uint32_t(c->scriptWords16[0]));
    });
}

void NetSendPlayersDone() {
    // NetSendPlayers takes the same lock again further down, so this relies on a lock that one
    // thread may enter twice.
    CqLock lock(CqMjMatch::Lock());
    CqDpc* dpc = Client();
    CqMjMatch* m = g_pMjMatch;
    if (!dpc || !m) return;
    int32_t state[MJ_STATE_WORDS];
    m->GetState(state);
    const int32_t running = state[2];
    // The player blocks go out first, and just for these steps of the play phase; the closing
    // message follows in either case.
    if (state[0] == MJ_PHASE_PLAY &&
        (running == 3 || running == 7 || running == 8 || running == 12 || running == 15))
        NetSendPlayers();
    dpc->SendHeader(dpc->GetOwnId(), NETMSG_TO_ALL, NETMSG_PLAYERS_DONE, 0, 0);
}

HRESULT NetOnReceive(PVOID context, DWORD messageId, PVOID message) {
    if (messageId != DPN_MSGID_RECEIVE || !context || !message) return S_OK;
    const auto* r = static_cast<const DPNMSG_RECEIVE*>(message);
    NetMsgHeader h;
    if (!NetReadHeader(r->pReceiveData, r->dwReceiveDataSize, &h)) return S_OK;
    const size_t need = NetMsgSize(h.id);
    if (!need || r->dwReceiveDataSize < need) return S_OK;  // no state, or too short to hold it
    // Drops state messages (1009 to 1016) that this client sent itself, so that an echo cannot
    // overwrite newer local state with an older copy. The test relies on these ids being
    // consecutive; setup, session and rules messages are applied even when they are the client's
    // own.
    if (h.id >= NETMSG_WALL && h.id <= NETMSG_PHASE && h.from == static_cast<CqDpc*>(context)->GetOwnId())
        return S_OK;
    CqLock lock(CqMjMatch::Lock());
    // The match pointer is read under the lock. A message longer than needed is accepted and its
    // tail is ignored.
    if (CqMjMatch* m = g_pMjMatch) Apply(m, h.id, In(r->pReceiveData));
    return S_OK;
}

void NetInstallSenders() { MjNetSet(&g_senders); }

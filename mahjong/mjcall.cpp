/*
 * Serves system call 255: the script passes a command number with up to two arguments, and the
 * command reads or changes the mahjong match. Cvm_ff takes the match lock and hands over to
 * Command, which fetches the match's parts and branches in stages: first commands that need no
 * table, then those that do, then the network senders. Script arrays go through Array, which
 * checks the whole range before Out or In touches it. Command 1000 has to create a match before
 * commands 1001 to 1999 have an effect.
 */
#include "mahjong/mjcall.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/engine.h"
#include "core/nameentry.h"
#include "core/qgapp.h"
#include "mahjong/CqMjMatch.h"
#include "mahjong/MjNet.h"
#include "mahjong/mjstack.h"
#include "vm/CqTsk.h"
#include "vm/pcode.h"
#include "vm/syscall.h"

namespace {

// A script array of n words, or null when the address is 0, the keep marker or not all of
// the n words lie inside script memory.
uint8_t* Array(CqTsk* task, int32_t address, int32_t words) {
    if (!task || address == 0 || words <= 0) return nullptr;
    return task->ScriptPtr(address, int64_t(words) * 4);
}

// Writes each value as four bytes, low byte first, whatever the host's byte order: 0x01020304 is
// stored as 04 03 02 01. The copy goes byte by byte, so dst needs no alignment.
template <class T>
void Out(uint8_t* dst, const T* src, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        uint32_t v = uint32_t(src[i]);
        uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        std::memcpy(dst + 4 * i, b, 4);
    }
}

template <class T>
void In(T* dst, const uint8_t* src, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        const uint8_t* b = src + 4 * i;
        dst[i] = T(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
    }
}

bool ValidSeat(int32_t seat) { return seat >= 0 && seat <= 3; }

// The own seat and player number of the script's side of the match; -1 for none.
void OwnSeat(CqMjMatch* m, int32_t* seat, int32_t* player) {
    *seat = *player = -1;
    MjContext* c = m->Context();
    // Off the network the own seat is the lowest one whose player is not a CPU; if there is none,
    // both answers stay -1.
    if (!(c->mode & MJ_MODE_NETWORK)) {
        for (int s = 0; s < 4; ++s) {
            CqMjPlayer* p = c->playersBySeat[s];
            if (p && !p->IsCpu()) {
                *seat = s;
                *player = c->seatToPlayer[s];
                return;
            }
        }
        return;
    }
    if (c->mode & MJ_MODE_HOST) return;
    MjNet* net = MjNetGet();
    if (!net->HasClient()) return;
    uint32_t id = net->OwnId();
    for (int n = 0; n < 4; ++n)
        if (c->netPlayerIds[n] == id) {
            *player = n;
            // The player number can be known without a seat: a mapping outside 0 to 3 answers the
            // number with seat -1.
            int32_t s = c->playerToSeat[n];
            *seat = ValidSeat(s) ? s : -1;
            return;
        }
}

// Runs the command in a[0] with its arguments in a[1] and a[2], so a must hold three words. A
// command that fails its checks may leave *result untouched, as 1022 does on an empty seat.
void Command(CqTsk* task, const int32_t* a, int32_t* result) {
    const int32_t cmd = a[0];
    if (cmd == 0) {
        // Fills name strings 0 and 1; the answer is the dialog's (1 OK, 2 cancel).
        *result = static_cast<int32_t>(DialogBoxParamA(qgapp.hInst, MAKEINTRESOURCEA(DIALOG_NAME_ENTRY_ID),
                                                       qgapp.hWnd, NameEntryDlgProc, 0));
        return;
    }
    if (cmd == 1000) {
        MjMatchCreate(a[1]);
        return;
    }
    CqMjMatch* m = qgapp.pMjMatch;
    if (cmd < 1001 || cmd > 1999 || !m) return;
    MjContext* c = m->Context();
    CqMjGame* game = m->Game();
    CqMjTable* table = game ? game->Table() : nullptr;
    CqMjScore* score = game ? game->Score() : nullptr;
    CqMjDice* dice = game ? game->Dice() : nullptr;
    CqMjRound* round = game ? game->Round() : nullptr;
    // Seat commands: a1 is a seat with a player.
    CqMjPlayer* p = ValidSeat(a[1]) ? c->playersBySeat[a[1]] : nullptr;
    MjNet* net = MjNetGet();
    uint8_t* arr;

    switch (cmd) {
    // The match is freed here, so c, p and the parts fetched above dangle and nothing but the
    // return may follow.
    case 1001: MjMatchDelete(); return;
    case 1002:
        if ((arr = Array(task, a[1], MJ_RULES_SCRIPT_WORDS))) {
            int32_t w[MJ_RULES_SCRIPT_WORDS];
            In(w, arr, MJ_RULES_SCRIPT_WORDS);
            MjRules rules;
            MjRulesFromScript(w, &rules);
            m->SetRules(&rules);
        }
        return;
    case 1003: m->SetPauseMask(uint32_t(a[1])); return;
    case 1004: {
        if (a[1] < 0) return;
        MjPlayerSettings s;
        std::memset(&s, 0, sizeof s);
        // Without an array the player gets all-zero settings. Otherwise word 0 is the flags and
        // words 1 to 37 fill param[0] to param[36], each cut to its low 8 bits, so 256 is stored
        // as 0. A bad address changes nothing.
        if (a[2]) {
            if (!(arr = Array(task, a[2], 38))) return;
            int32_t w[38];
            In(w, arr, 38);
            s.flags = uint32_t(w[0]);
            for (int i = 1; i <= 37; ++i) s.param[i - 1] = uint8_t(w[i]);
        }
        m->SetPlayerSettings(a[1], &s);
        return;
    }
    case 1005:
        // Address 0 is a request of its own and passes null to the setter, while a bad address
        // leaves the seating alone. Commands 1026, 1029 and 1031 make the same distinction.
        if (!a[1]) {
            m->SetSeating(nullptr);
        } else if ((arr = Array(task, a[1], 4))) {
            int32_t w[4];
            In(w, arr, 4);
            m->SetSeating(w);
        }
        return;
    case 1006: m->Start(); return;
    case 1007:
        *result = m->Step();
        // The senders run while the match lock is still held, so they see the state exactly as
        // this step left it.
        if (*result && net->HasClient()) {
            net->HostSendEnd();
            net->HostSendChanges();
        }
        return;
    case 1008: *result = int32_t(m->GetRunFlags()); return;
    case 1009: m->SetRunFlags(uint32_t(a[1])); return;
    case 1010:
        if ((arr = Array(task, a[1], MJ_STATE_WORDS))) Out(arr, m->GetState(nullptr), MJ_STATE_WORDS);
        return;
    case 1011:
        if ((arr = Array(task, a[1], MJ_STATE_WORDS))) {
            int32_t w[MJ_STATE_WORDS];
            In(w, arr, MJ_STATE_WORDS);
            m->SetState(w);
        }
        return;
    case 1012:
        // Both bits are masked so that only a network player who is not the host matches. That
        // side marks itself as waiting, even without a client; a host or a local match drops the
        // paused flag instead.
        if ((c->mode & (MJ_MODE_NETWORK | MJ_MODE_HOST)) == MJ_MODE_NETWORK) {
            c->mode |= MJ_MODE_WAITING;
            if (net->HasClient()) net->SendPlayersDone();
        } else {
            m->SetRunFlags(m->GetRunFlags() & ~MJ_RUN_PAUSED);
        }
        return;
    // A seat number outside 0 to 3 also answers 1, because p is null for it just as for an empty
    // seat.
    case 1013: *result = p ? 0 : 1; return;
    case 1014:
        *result = 0;
        if (p) *result = p->IsCpu() ? 1 : 0;
        return;
    case 1015:
        if (p && (arr = Array(task, a[2], 16))) Out(arr, p->GetRiichiCandidates(nullptr), 16);
        return;
    case 1016:
        if (p && (arr = Array(task, a[2], 4))) Out(arr, p->GetKanOptions(nullptr), 4);
        return;
    case 1017:
        if (p && (arr = Array(task, a[2], 4))) Out(arr, p->GetChiOptions(nullptr), 4);
        return;
    case 1018:
        if (p && (arr = Array(task, a[2], 16))) Out(arr, p->GetWaits(nullptr), 16);
        return;
    case 1019:
        if (p && (arr = Array(task, a[2], 38))) {
            const MjWinRecord* r = p->GetWinRecord(nullptr);
            int32_t w[38];
            // Flattens the record: pair i goes to words 2i and 2i + 1, so pair 3 fills words 6 and
            // 7. Sixteen pairs take words 0 to 31, and six single values follow in 32 to 37.
            for (int i = 0; i < 16; ++i) w[2 * i] = r->yaku[i][0], w[2 * i + 1] = r->yaku[i][1];
            w[32] = r->yakuCount, w[33] = r->fu, w[34] = r->result;
            w[35] = r->payA, w[36] = r->payB, w[37] = r->liable;
            Out(arr, w, 38);
        }
        return;
    case 1020:
        if (p && (arr = Array(task, a[2], 2))) {
            int32_t w[2] = {g_mjTurn.sourceSeat, int32_t(g_mjTurn.tile)};
            Out(arr, w, 2);
        }
        return;
    case 1021:
        if (p) p->SetTurnContext(a[1], a[2] < 0 ? -1 : a[2]);
        return;
    case 1022:
        if (p) *result = int32_t(p->GetAction());
        return;
    case 1023:
        if (p) p->SetAction(uint32_t(a[2]));
        return;
    case 1024:
        if (p) p->SetParam(a[2]);
        return;
    default:
        break;
    }

    // Commands from 1500 up use only the context or the network, so they go on when a part is
    // missing; lower ones stop here.
    if (!table || !score || !dice || !round) {
        if (cmd < 1500) return;
    }
    switch (cmd) {
    case 1025:
        if ((arr = Array(task, a[1], MJ_TILES))) Out(arr, table->GetWall(nullptr), MJ_TILES);
        return;
    case 1026:
        if (!a[1]) {
            table->SetWall(nullptr);
        } else if ((arr = Array(task, a[1], MJ_TILES))) {
            MjTile w[MJ_TILES];
            In(w, arr, MJ_TILES);
            table->SetWall(w);
        }
        return;
    case 1027: *result = table->GetBreak(); return;
    case 1028:
        // The seat is wrapped, not checked: 5 means seat 1 and -1 means seat 3. Commands 1029,
        // 1030, 1031 and 1039 do the same.
        if ((arr = Array(task, a[2], MJ_DISCARD_ROW))) Out(arr, table->GetDiscards(a[1] & 3, nullptr), MJ_DISCARD_ROW);
        return;
    case 1029:
        if (!a[2]) {
            table->SetDiscards(a[1] & 3, nullptr);
        } else if ((arr = Array(task, a[2], MJ_DISCARD_ROW))) {
            MjTile w[MJ_DISCARD_ROW];
            In(w, arr, MJ_DISCARD_ROW);
            table->SetDiscards(a[1] & 3, w);
        }
        return;
    case 1030:
        if ((arr = Array(task, a[2], MJ_HAND_WORDS))) Out(arr, table->GetHand(a[1] & 3, nullptr), MJ_HAND_WORDS);
        return;
    case 1031:
        if (!a[2]) {
            table->SetHand(a[1] & 3, nullptr);
        } else if ((arr = Array(task, a[2], MJ_HAND_WORDS))) {
            MjTile w[MJ_HAND_WORDS];
            In(w, arr, MJ_HAND_WORDS);
            table->SetHand(a[1] & 3, w);
        }
        return;
    case 1032:
        if ((arr = Array(task, a[1], MJ_SCORE_WORDS))) {
            int32_t w[MJ_SCORE_WORDS];
            score->GetScoreBlock(w);
            Out(arr, w, MJ_SCORE_WORDS);
        }
        return;
    case 1033:
        if ((arr = Array(task, a[1], MJ_SCORE_WORDS))) {
            int32_t w[MJ_SCORE_WORDS];
            In(w, arr, MJ_SCORE_WORDS);
            score->SetScoreBlock(w);
        }
        return;
    case 1034:
        if ((arr = Array(task, a[1], 2))) Out(arr, dice->Get(nullptr), 2);
        return;
    case 1035:
        // Writes straight through the pointer that Get returns, so the dice change without a
        // setter call.
        if ((arr = Array(task, a[1], 2))) In(dice->Get(nullptr), arr, 2);
        return;
    case 1036:
        if ((arr = Array(task, a[1], MJ_DEALERS_WORDS))) {
            int32_t w[MJ_DEALERS_WORDS];
            round->GetDealersBlock(w);
            Out(arr, w, MJ_DEALERS_WORDS);
        }
        return;
    case 1037:
        if ((arr = Array(task, a[1], MJ_DEALERS_WORDS))) {
            int32_t w[MJ_DEALERS_WORDS];
            In(w, arr, MJ_DEALERS_WORDS);
            round->SetDealersBlock(w);
        }
        return;
    case 1038: *result = round->GetDealer(); return;
    case 1039:
        round->SetFirstDealer(a[1] & 3);
        round->SetDealer(a[1] & 3);
        return;
    case 1040:
    case 1041: {
        if (!c->playersBySeat[0]) return;
        // 1040 passes three numbers from which PickPattern fills the pattern, while 1041 passes
        // the pattern itself.
        uint8_t* in = Array(task, a[1], cmd == 1040 ? 3 : MJ_PATTERN_WORDS);
        uint8_t* out = Array(task, a[2], MJ_PATTERN_HAND);
        if (!in || !out) return;
        int32_t pattern[MJ_PATTERN_WORDS] = {};
        if (cmd == 1040) {
            int32_t w[3];
            In(w, in, 3);
            PickPattern(w[0], w[1], w[2], pattern);
        } else {
            In(pattern, in, MJ_PATTERN_WORDS);
        }
        int32_t kinds[MJ_PATTERN_OUT];
        BuildPatternHand(pattern, kinds);
        Out(out, kinds, MJ_PATTERN_HAND);
        return;
    }
    case 1042:
        if (p) *result = p->GetScriptWord();
        return;
    case 1043:
        if (p) p->SetScriptWord(a[2]);
        return;
    case 1044:
    case 1045: {
        int32_t seat, player;
        OwnSeat(m, &seat, &player);
        *result = cmd == 1044 ? seat : player;
        return;
    }
    case 1046:
        if ((arr = Array(task, a[1], MJ_RULES_SCRIPT_WORDS))) {
            int32_t w[MJ_RULES_SCRIPT_WORDS];
            MjRulesToScript(*m->GetRules(nullptr), w);
            Out(arr, w, MJ_RULES_SCRIPT_WORDS);
        }
        return;
    case 1047: m->ResetGame(a[1]); return;
    case 1500: *result = int32_t(c->sessionWord); return;
    case 1501: c->sessionWord = uint32_t(a[1]); return;
    case 1502: *result = int32_t(c->mode); return;
    // Replaces the whole mode word, so the script must pass back the bits it wants kept, such as
    // MJ_MODE_WAITING from 1012.
    case 1503: c->mode = uint32_t(a[1]); return;
    case 1510:
        if ((arr = Array(task, a[1], 4))) Out(arr, c->netPlayerIds, 4);
        return;
    case 1512:
        if ((arr = Array(task, a[1], 4))) Out(arr, c->scriptWords, 4);
        return;
    case 1513:
        if ((arr = Array(task, a[1], 4))) In(c->scriptWords, arr, 4);
        return;
    case 1514:
        if ((arr = Array(task, a[1], 4))) {
            int32_t w[4];
            for (int i = 0; i < 4; ++i) w[i] = c->scriptBytes[i];
            Out(arr, w, 4);
        }
        return;
    case 1515:
        if ((arr = Array(task, a[1], 4))) {
            int32_t w[4];
            In(w, arr, 4);
            // Each word is cut to a signed byte: 200 turns into -56, while -128 to 127 pass
            // unchanged.
            for (int i = 0; i < 4; ++i) c->scriptBytes[i] = int8_t(w[i]);
        }
        return;
    case 1516:
    case 1517: {
        // A count above 16 is capped, not refused: 20 moves 16 words. Zero and negative counts do
        // nothing.
        int32_t n = std::min(a[2], 16);
        if (n <= 0 || !(arr = Array(task, a[1], n))) return;
        if (cmd == 1516) Out(arr, c->scriptWords16, n);
        else In(c->scriptWords16, arr, n);
        return;
    }
    default:
        break;
    }

    if (!net->HasClient()) return;
    switch (cmd) {
    case 1600: net->SendSessionState(0); return;
    case 1601: net->SendRules(0); return;
    case 1602: net->SendWall(0); return;
    case 1603: net->SendDiscards(0); return;
    case 1604: net->SendHands(0); return;
    case 1605: net->SendScore(0); return;
    case 1606: net->SendDice(0); return;
    case 1607: net->SendRound(0); return;
    case 1608: net->SendPlayers(0); return;
    case 1609: net->SendPhase(0); return;
    case 1700: net->SendReady(a[1] != 0); return;
    case 1701: net->SendSetup(a[1] != 0); return;
    case 1702: net->Send1004(a[1] != 0); return;
    case 1703: net->Send1005(); return;
    case 1704: net->Send1006(a[1] != 0); return;
    default: return;
    }
}

constexpr SyscallRow kRows[] = {{255, Cvm_ff}};

}  // namespace

// Holds the match lock for the whole command, so no other holder of the lock can replace the match
// while Command uses pointers into it. The lock has to be re-entrant, since commands 1000 and 1001
// take it again on the same thread. The return value is PCODE_GO whatever the command did.
int32_t Cvm_ff(CqTsk* task, const int32_t* args, int32_t* result) {
    if (!args || !result) return PCODE_GO;
    CqLock lock(CqMjMatch::Lock());
    Command(task, args, result);
    return PCODE_GO;
}

void MjSyscallInstall() { SyscallInstall(kRows); }

void MjMatchDelete() {
    CqLock lock(CqMjMatch::Lock());
    CqMjMatch* m = qgapp.pMjMatch;
    // Both pointers are cleared before the delete, so code that looks the match up during its
    // destruction finds none. Without a match the delete gets null and does nothing.
    g_pMjMatch = nullptr;
    qgapp.pMjMatch = nullptr;
    delete m;
}

void MjMatchCreate(int32_t mode) {
    CqLock lock(CqMjMatch::Lock());
    MjMatchDelete();
    // If the allocation fails both pointers become null, and later commands from 1001 up return
    // without effect.
    CqMjMatch* m = new (std::nothrow) CqMjMatch(mode);
    qgapp.pMjMatch = m;
    g_pMjMatch = m;
}

void MjMatchShutdown() {
    // Close runs before this function takes the lock. It needs no null check, because MjNetGet
    // falls back to the sender that does nothing.
    MjNetGet()->Close();
    MjMatchDelete();
}

void InstallMahjong() {
    MjSyscallInstall();
    Engine().deleteMatch = MjMatchShutdown;
}

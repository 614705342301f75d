// The session stream as the client reads it: frames parsed one after another, each data frame
// handed to the client's handler with the program's hook, and the match run one step after
// every message. Other frame types go through their decoders.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/qgapp.h"
#include "mahjong/CqMjMatch.h"
#include "mahjong/mjcall.h"
#include "mahjong/mjcpu.h"
#include "net/CqDpc.h"
#include "net/netclient.h"
#include "platform/dplay8/wire.h"
#include "platform/win32/crt.h"
#include "tests/fuzz/fuzz_host.h"

namespace {

// The byte is folded into 2 to 4 players: 5 gives 2 + 5 % 3 = 4, and 6 gives 2. The rest is fixed,
// so the input can choose the table size but not make the rules nonsensical; zeroing first leaves
// each field not set here at 0.
MjRules Rules(uint8_t players) {
    MjRules r;
    std::memset(&r, 0, sizeof r);
    r.players = 2 + players % 3;
    r.windRounds = 1;
    for (int s = 0; s < 4; ++s) r.startPoints[s] = 25000;
    r.notenPayment = 3000;
    r.deadWall = 14;
    for (auto& m : r.yakuMask) m = 0xffffffffu;
    r.ruleBits = MJ_RULE_OPEN_TANYAO | MJ_RULE_URA_DORA | MJ_RULE_KAN_DORA | MJ_RULE_HONBA_STICK;
    return r;
}

// Built on the first call and kept for the life of the process, so the hook is installed once and
// every input meets the same client object.
CqDpc* Client() {
    static CqDpc* dpc = [] {
        fuzz::QuietHost();
        CqDpc* d = new CqDpc;
        *d->GetHook(1) = ClientMessagePost;
        return d;
    }();
    return dpc;
}

// One step of the match past any pause.
void RunMatch(CqMjMatch* m) {
    // The flag is cleared before each step because a message may have left the match paused, and
    // later frames would then meet a match that no longer moves.
    m->SetRunFlags(m->GetRunFlags() & ~MJ_RUN_PAUSED);
    m->Step();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first byte picks the match kind and the second the number of players; frames start at
    // offset 2.
    if (size < 2) return 0;
    fuzz::Run run;
    CqDpc* dpc = Client();
    qgapp.pDpc = dpc;
    // A fixed seed makes the random numbers the same on every run, so an input that fails can be
    // replayed.
    crt::srand(1);
    MjMatchCreate(data[0] & 3);
    CqMjMatch* m = qgapp.pMjMatch;
    if (!m) return 0;
    MjRules rules = Rules(data[1]);
    m->SetRules(&rules);
    MjPlayerSettings cpu;
    std::memset(&cpu, 0, sizeof cpu);
    cpu.flags = MJ_SETTINGS_CPU;
    for (int n = 0; n < 4; ++n) m->SetPlayerSettings(n, &cpu);
    m->Start();

    size_t at = 2;
    std::vector<uint8_t> payload;
    while (at < size) {
        Dp8FrameHeader h;
        if (!Dp8ParseHeader(data + at, size - at, &h)) break;
        at += DP8_FRAME_HEADER;
        // A header that claims 100 bytes when 40 are left ends the input here; the copy below
        // would otherwise read past it.
        if (h.length > size - at) break;
        payload.assign(data + at, data + at + h.length);
        at += h.length;
        switch (Dp8Frame(h.type)) {
        case Dp8Frame::Data: {
            DPNMSG_RECEIVE r;
            std::memset(&r, 0, sizeof r);
            r.dwSize = sizeof r;
            r.pReceiveData = payload.data();
            r.dwReceiveDataSize = DWORD(payload.size());
            CqDpc::MessageHandler(dpc, DPN_MSGID_RECEIVE, &r);
            RunMatch(m);
            break;
        }
        case Dp8Frame::ConnectReply: {
            Dp8ConnectReply reply;
            Dp8DecodeConnectReply(payload.data(), payload.size(), &reply);
            break;
        }
        case Dp8Frame::EnumResponse: {
            Dp8EnumResponse reply;
            Dp8DecodeEnumResponse(payload.data(), payload.size(), &reply);
            break;
        }
        default: break;
        }
    }
    // The match lasts for one input only, while the client stays for the next one and is merely
    // unhooked from the global.
    MjMatchDelete();
    qgapp.pDpc = nullptr;
    return 0;
}

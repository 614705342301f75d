// Tiles, the rules block, actions, the win record, the player settings and the context of a match.
// Every block is a plain run of 32-bit words: scripts and peers index into them.
#pragma once
#include <cstddef>
#include <cstdint>

class CqMjPlayer;
class CqMjGame;

// ---- tiles -------------------------------------------------------------------------------------

// Bits 0-3 number, 4-5 suit (3 honours), 6-7 copy, then the flags below; 0 is an empty slot.
using MjTile = uint32_t;

constexpr MjTile MJ_TILE_SELF = 0x100;            // drawn from the wall
constexpr MjTile MJ_TILE_REPLACEMENT = 0x200;     // with MJ_TILE_SELF: drawn from the dead wall
constexpr MjTile MJ_TILE_LAST_LIVE = 0x400;       // the last live tile of the wall
constexpr MjTile MJ_TILE_LAST_DISCARD = 0x800;    // discarded when no live tile was left
constexpr MjTile MJ_TILE_ADDED_KAN = 0x1000;      // the added fourth tile of an added kan
constexpr MjTile MJ_TILE_AFTER_KAN = 0x2000;      // a discard made after a kan
constexpr MjTile MJ_TILE_SEQ_MASK = 0xff0000;     // action sequence number
constexpr int MJ_TILE_SEQ_SHIFT = 16;
constexpr MjTile MJ_TILE_FACE_DOWN = 0x1000000;
constexpr MjTile MJ_TILE_JUST_DRAWN = 0x2000000;
constexpr MjTile MJ_TILE_SIDEWAYS = 0x4000000;
constexpr MjTile MJ_TILE_CLAIMED = 0x8000000;
constexpr MjTile MJ_TILE_DORA_SHOWN = 0x10000000;

constexpr int MJ_KINDS = 64;   // kinds index tables of 64 entries
constexpr int MJ_TILES = 136;  // the tile set and the wall
constexpr int MJ_EAST = 49, MJ_SOUTH = 50, MJ_WEST = 51, MJ_NORTH = 52;
constexpr int MJ_WHITE = 53, MJ_GREEN = 54, MJ_RED = 55;

constexpr int MjKind(MjTile t) { return int(t & 0x3f); }
constexpr int MjIdentity(MjTile t) { return int(t & 0xff); }
constexpr int MjNumber(int kind) { return kind & 15; }
constexpr int MjSuit(int kind) { return (kind >> 4) & 3; }
constexpr int MjSeqOf(MjTile t) { return int((t & MJ_TILE_SEQ_MASK) >> MJ_TILE_SEQ_SHIFT); }
constexpr MjTile MjSeqStamp(int32_t seq) { return MjTile(seq & 0xff) << MJ_TILE_SEQ_SHIFT; }

// One of the 34 kinds: 1-9, 17-25, 33-41, 49-55.
constexpr bool MjIsKind(int k) {
    if (k < 1 || k > 55) return false;
    int n = MjNumber(k);
    return MjSuit(k) == 3 ? n >= 1 && n <= 7 : n >= 1 && n <= 9;
}
constexpr bool MjIsNumberKind(int k) { return MjIsKind(k) && k < 49; }
constexpr bool MjIsHonour(int k) { return MjIsKind(k) && k >= 49; }
constexpr bool MjIsWind(int k) { return k >= MJ_EAST && k <= MJ_NORTH; }
constexpr bool MjIsDragon(int k) { return k >= MJ_WHITE && k <= MJ_RED; }
constexpr bool MjIsTerminal(int k) { return MjIsNumberKind(k) && (MjNumber(k) == 1 || MjNumber(k) == 9); }
constexpr bool MjIsTerminalOrHonour(int k) { return MjIsTerminal(k) || MjIsHonour(k); }
constexpr bool MjIsSimple(int k) { return MjIsNumberKind(k) && MjNumber(k) >= 2 && MjNumber(k) <= 8; }

// ---- rules -------------------------------------------------------------------------------------

// The 20-word rules block.
struct MjRules {
    uint32_t players;         // 0: 4, or 2 (seats step by 2)
    uint32_t windRounds;      // 1: 1 East only, 2 East and South ...
    int32_t startPoints[4];   // 2-5
    int32_t notenPayment;     // 6: split among the tenpai seats at an exhaustive draw
    uint32_t deadWall;        // 7: dead-wall size in tiles
    uint32_t yakuMask[4];     // 8-11: one enable bit per yaku
    uint32_t unused[4];       // 12-15
    uint32_t abortRules;      // 16
    uint32_t liabilityRules;  // 17
    uint32_t redFives;        // 18: bytes 0-2 red copies of the 5 of suits 0-2
    uint32_t ruleBits;        // 19
};
static_assert(sizeof(MjRules) == 80);
constexpr int MJ_RULES_WORDS = 20;
constexpr int MJ_RULES_SCRIPT_WORDS = 18;

// Rules word 16.
constexpr uint32_t MJ_ABORT_FOUR_WINDS = 0x1;
constexpr uint32_t MJ_ABORT_NINE_TERMINALS = 0x2;
constexpr uint32_t MJ_ABORT_FOUR_KANS = 0x4;
constexpr uint32_t MJ_ABORT_FOUR_RIICHI = 0x8;
constexpr uint32_t MJ_ABORT_TRIPLE_RON = 0x10;
// Rules word 17.
constexpr uint32_t MJ_LIABLE_FOUR_KANS = 0x1;
constexpr uint32_t MJ_LIABLE_BIG_DRAGONS = 0x2;
constexpr uint32_t MJ_LIABLE_BIG_WINDS = 0x4;
constexpr uint32_t MJ_LIABLE_OPEN_KAN_REPLACEMENT = 0x8;
// Rules word 19.
constexpr uint32_t MJ_RULE_OPEN_TANYAO = 0x1;
constexpr uint32_t MJ_RULE_ONE_SIDED_OK = 0x2;
constexpr uint32_t MJ_RULE_URA_DORA = 0x4;
constexpr uint32_t MJ_RULE_KAN_DORA = 0x8;
constexpr uint32_t MJ_RULE_HONBA_BACK = 0x10;
constexpr uint32_t MJ_RULE_BUST_BELOW_0 = 0x20;
constexpr uint32_t MJ_RULE_BUST_BELOW_1 = 0x40;
constexpr uint32_t MJ_RULE_RIICHI_UNDER_1000 = 0x80;
constexpr uint32_t MJ_RULE_TWO_HAN_AT_500 = 0x100;
constexpr uint32_t MJ_RULE_WAREME = 0x200;
constexpr uint32_t MJ_RULE_DOUBLE_RON = 0x400;
constexpr uint32_t MJ_RULE_TRIPLE_RON = 0x800;
constexpr uint32_t MJ_RULE_HONBA_STICK = 0x1000;
constexpr uint32_t MJ_RULE_DRAW_DEALER_KEEPS = 0x2000;
constexpr uint32_t MJ_RULE_DRAW_DEAL_PASSES = 0x4000;
constexpr uint32_t MJ_RULE_ABORT_DEALER_KEEPS = 0x8000;

// Values the engine can work with, whatever was written into the block.
inline int MjPlayers(const MjRules& r) { return r.players == 2 ? 2 : 4; }
inline int MjSeatStep(const MjRules& r) { return 4 / MjPlayers(r); }
inline int MjWindRounds(const MjRules& r) { return r.windRounds > 4 ? 4 : int(r.windRounds); }
inline int MjDeadWall(const MjRules& r) { return r.deadWall > MJ_TILES ? MJ_TILES : int(r.deadWall); }
inline int MjRedFives(const MjRules& r, int suit) { return suit < 3 ? int((r.redFives >> (8 * suit)) & 0xff) : 0; }

// Points, pools and payments from outside (a peer, a script) are kept within this bound, so that
// the settlements' sums of every score word and a hand's payments stay inside 32 bits.
constexpr int32_t MJ_POINTS_LIMIT = 10'000'000;
inline int32_t MjClampPoints(int32_t v) {
    return v < -MJ_POINTS_LIMIT ? -MJ_POINTS_LIMIT : v > MJ_POINTS_LIMIT ? MJ_POINTS_LIMIT : v;
}

// Brings rules from a script or a peer into range: players 2 or 4, 1 to 4 wind rounds,
// a dead wall of 1 to 136 tiles (0 gives the usual 14).
void MjNormalizeRules(MjRules* rules);
// The 20 words in order (little-endian when they travel).
void MjRulesToWords(const MjRules& rules, uint32_t out[MJ_RULES_WORDS]);
void MjRulesFromWords(const uint32_t in[MJ_RULES_WORDS], MjRules* rules);
// The 18-word script layout: words 0-11, 16, 17, the three bytes of word 18, word 19.
void MjRulesFromScript(const int32_t in[MJ_RULES_SCRIPT_WORDS], MjRules* rules);
void MjRulesToScript(const MjRules& rules, int32_t out[MJ_RULES_SCRIPT_WORDS]);

// ---- actions -----------------------------------------------------------------------------------

constexpr uint32_t MJ_ACT_PON = 0x01;
constexpr uint32_t MJ_ACT_CHI = 0x02;
constexpr uint32_t MJ_ACT_CLOSED_KAN = 0x04;
constexpr uint32_t MJ_ACT_OPEN_KAN = 0x08;
constexpr uint32_t MJ_ACT_ADDED_KAN = 0x10;
constexpr uint32_t MJ_ACT_RON = 0x20;
constexpr uint32_t MJ_ACT_TSUMO = 0x40;
constexpr uint32_t MJ_ACT_RIICHI = 0x80;
constexpr uint32_t MJ_ACT_DISCARD = 0x100;
constexpr uint32_t MJ_ACT_NINE_TERMINALS = 0x1000;

// BuildOffers situations.
constexpr int MJ_SIT_DISCARD_ONLY = -1;
constexpr int MJ_SIT_OWN_DRAW = 0;
constexpr int MJ_SIT_REPLACEMENT = 1;
constexpr int MJ_SIT_DISCARD = 2;
constexpr int MJ_SIT_ADDED_KAN = 3;

// ---- win record --------------------------------------------------------------------------------

constexpr int MJ_MAX_SETS = 16;
constexpr int MJ_MAX_YAKU = 32;

struct MjWinRecord {
    int32_t sets[MJ_MAX_SETS][2];   // 0-31: {type, kind}
    int32_t setCount;               // 32
    int32_t form;                   // 33: MJ_FORM_*
    int32_t yaku[MJ_MAX_YAKU][2];   // 34-97: {yaku id, han}
    int32_t yakuCount;              // 98
    int32_t fu;                     // 99
    int32_t payA;                   // 100
    int32_t payB;                   // 101
    int32_t result;                 // 102: level, 1 tenpai, or an abort kind
    int32_t liable;                 // 103: seat, -1 for none
};
static_assert(sizeof(MjWinRecord) == 104 * 4);
constexpr int MJ_WIN_RECORD_WORDS = 104;

constexpr int MJ_FORM_NONE = 0;
constexpr int MJ_FORM_SETS = 1;
constexpr int MJ_FORM_SEVEN_PAIRS = 2;
constexpr int MJ_FORM_THIRTEEN = 3;

constexpr int32_t MJ_SET_SINGLE = 1;
constexpr int32_t MJ_SET_PAIR = 2;
constexpr int32_t MJ_SET_RUN = 3;
constexpr int32_t MJ_SET_TRIPLET = 4;
constexpr int32_t MJ_SET_CLOSED_KAN = 5;
constexpr int32_t MJ_SET_OPEN = 0x100;
constexpr int32_t MJ_SET_CHI = 0x103;
constexpr int32_t MJ_SET_PON = 0x104;
constexpr int32_t MJ_SET_OPEN_KAN = 0x105;
// Where the claimed tile of a chi sat.
constexpr int32_t MJ_CHI_LOW_END = 0x1000;
constexpr int32_t MJ_CHI_HIGH_END = 0x2000;
constexpr int32_t MJ_CHI_EDGE = 0x4000;
constexpr int32_t MJ_CHI_MIDDLE = 0x8000;
constexpr int MjSetBase(int32_t type) { return type & 0x1ff; }

// Result levels and abort kinds (record word 102).
constexpr int32_t MJ_RESULT_TENPAI = 1;
constexpr int32_t MJ_LEVEL_TABLE = 2;
constexpr int32_t MJ_LEVEL_MANGAN = 3;
constexpr int32_t MJ_LEVEL_YAKUMAN = 8;
constexpr int32_t MJ_ABORT_KIND_FOUR_WINDS = 14;
constexpr int32_t MJ_ABORT_KIND_NINE_TERMINALS = 15;
constexpr int32_t MJ_ABORT_KIND_FOUR_KANS = 16;
constexpr int32_t MJ_ABORT_KIND_FOUR_RIICHI = 17;
constexpr int32_t MJ_ABORT_KIND_TRIPLE_RON = 18;

// ---- player settings ---------------------------------------------------------------------------

// 11 words: the flag word, then parameter bytes 4 to 40 (bytes 41 to 43 are 0).
struct MjPlayerSettings {
    uint32_t flags;       // bit 0: played by the computer
    uint8_t param[40];    // param[b - 4] is settings byte b
};
static_assert(sizeof(MjPlayerSettings) == 44);
constexpr int MJ_SETTINGS_WORDS = 11;
constexpr uint32_t MJ_SETTINGS_CPU = 0x1;

// ---- state blocks ------------------------------------------------------------------------------

constexpr int MJ_DISCARD_ROW = 64;
constexpr int MJ_HAND_SLOTS = 16;
constexpr int MJ_MELDS = 4;

// A seat's hand block: 16 concealed slots, then 4 melds of 4 words (first word 0 = unused).
struct MjHandBlock {
    MjTile concealed[MJ_HAND_SLOTS];
    MjTile melds[MJ_MELDS][4];
};
static_assert(sizeof(MjHandBlock) == 32 * 4);
constexpr int MJ_HAND_WORDS = 32;

constexpr int MJ_SCORE_WORDS = 10;     // points 0-3, deposits 0-3, honba pool, riichi pool
constexpr int MJ_DEALERS_WORDS = 3;    // first dealer, wind-round counter, dealer
constexpr int MJ_PLAYER_BLOCK_WORDS = 158;

// ---- the context shared by every object of a match ---------------------------------------------

struct MjContext {
    MjRules rules;
    uint32_t pauseMask;
    int8_t playerToSeat[4];        // -1 when not seated
    int8_t seatToPlayer[4];        // -1 for an empty seat
    CqMjPlayer* playersBySeat[4];  // null for an empty seat
    CqMjGame* game;
    uint32_t sessionWord;
    uint32_t netPlayerIds[4];
    int32_t scriptWords[4];
    int8_t scriptBytes[4];
    int32_t scriptWords16[16];
    uint32_t mode;
};

// ---- the turn context --------------------------------------------------------------------------

// One block for the process: the view of the table of the player that last called
// CqMjPlayer::SetTurnContext (window thread only).
struct MjTurnContext {
    MjTile tile;                  // the tile in question; bit 8 marks it self-drawn
    int32_t sourceSeat;
    int32_t dealer;
    int32_t ownSeat;              // -1 when the player is not seated
    int32_t roundWind;            // kinds
    int32_t seatWind;
    int32_t tilesLeft;
    uint8_t kindTable[MJ_KINDS];  // 1 for every kind
    uint8_t unseen[MJ_KINDS];     // 4 less the tiles in sight
    uint8_t unseenLessOwn[MJ_KINDS];
    MjTile ownKinds[MJ_HAND_SLOTS];  // sorted ascending, 0-filled
    int32_t ownCount;
    uint8_t ownCounts[MJ_KINDS];
    MjTile ownMelds[MJ_MELDS * 4];
    int32_t mainSuit;             // 0x00, 0x10 or 0x20
};

// The computer player: the hand plan of a hand, the choice among offered actions and the
// discard. CqMjPlayer::CpuPickAction and CqMjPlayer::CpuDiscard are defined with these.
#pragma once
#include <cstdint>

#include "mahjong/mjtypes.h"

class CqMjPlayer;

// Settings bytes of the computer player (byte b of the 44-byte settings block).
constexpr int MJ_CPU_CHANCE_PON = 4;
constexpr int MJ_CPU_CHANCE_CHI = 5;
constexpr int MJ_CPU_CHANCE_OPEN_KAN = 6;
constexpr int MJ_CPU_CHANCE_ADDED_KAN = 7;
constexpr int MJ_CPU_CHANCE_CLOSED_KAN = 8;
constexpr int MJ_CPU_CHANCE_RIICHI = 9;
constexpr int MJ_CPU_CHANCE_TSUMO = 10;
constexpr int MJ_CPU_CHANCE_RON = 11;
constexpr int MJ_CPU_CHANCE_NINE = 12;
constexpr int MJ_CPU_ATTITUDE = 13;      // 13 to 16: towards seats 0 to 3
constexpr int MJ_CPU_FORM_KEEP = 17;
constexpr int MJ_CPU_FORM_WEIGHTS = 18;  // 18 to 23
constexpr int MJ_CPU_FORM = 24;
constexpr int MJ_CPU_ELEMENT_KEEP = 25;
constexpr int MJ_CPU_ELEMENT_WEIGHTS = 26;  // 26 to 31
constexpr int MJ_CPU_ELEMENT = 32;
constexpr int MJ_STACK_CHANCE = 33;
constexpr int MJ_STACK_CLASS = 34;
constexpr int MJ_STACK_FREE = 35;

// Flag-word bits of the computer player.
constexpr uint32_t MJ_CPU_READ_SUJI = 0x100;
constexpr uint32_t MJ_CPU_READ_EARLY = 0x200;
constexpr uint32_t MJ_CPU_READ_LATE = 0x400;
constexpr uint32_t MJ_CPU_READ_WALL = 0x1000;
constexpr uint32_t MJ_CPU_READ_WALL2 = 0x2000;
constexpr uint32_t MJ_CPU_EXCHANGE = 0x10000;
constexpr uint32_t MJ_CPU_EXCHANGE_RAN = 0x20000;
constexpr uint32_t MJ_CPU_READ_WAITS = 0x10000000;

// Settings byte b of a block (0 outside 4 to 40).
uint8_t MjSettingsByte(const MjPlayerSettings& s, int b);
void MjSetSettingsByte(MjPlayerSettings* s, int b, uint8_t v);

// Picks the hand form (byte 24) and element (byte 32) of a computer seat at the start of a hand.
// A human seat is left alone and draws nothing.
void PickStrategy(CqMjPlayer* player);

// The four threat tables a deciding player reads from a seat's discards and waits.
struct MjThreat {
    uint8_t table[4][MJ_KINDS];
};
void MjAddThreat(CqMjPlayer* player, int32_t seat, MjThreat* threat);

// The discard candidates of the deciding player by its form and element (shuffled tiers);
// returns their number (at most 64).
int32_t MjDiscardCandidates(int32_t form, int32_t element, int32_t* out, int32_t max);

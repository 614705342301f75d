// Stacked deals: yaku patterns drawn from tables, hands built for a pattern, and the exchange
// of a seat's starting tiles with wall tiles towards such a hand.
#pragma once
#include <cstdint>

#include "mahjong/mjtypes.h"

class CqMjPlayer;

constexpr int MJ_PATTERN_WORDS = 4;
constexpr int MJ_PATTERN_HAND = 14;   // tiles a built hand holds at most
constexpr int MJ_PATTERN_OUT = 16;    // words BuildPatternHand clears

// Group types of a built hand.
constexpr int32_t MJ_GROUP_SINGLE = 1;
constexpr int32_t MJ_GROUP_PAIR = 2;
constexpr int32_t MJ_GROUP_RUN = 3;
constexpr int32_t MJ_GROUP_TRIPLET = 4;

// Tile classes a group can be asked for.
enum MjTileClass : int32_t {
    MJ_CLASS_ANY = 0,
    MJ_CLASS_SIMPLE = 1,        // every tile a simple
    MJ_CLASS_OUTSIDE = 2,       // holds a terminal or an honour
    MJ_CLASS_TERMINAL = 3,      // holds a terminal, no honour
    MJ_CLASS_HONOUR = 4,        // honours only
    MJ_CLASS_TERMINALS_HONOURS = 5,  // terminals and honours only
    MJ_CLASS_NUMBER = 6,        // number tiles only
};

// Draws a pattern of four yaku ids for a hand form (0 to 4), element (0 to 4) and pattern class;
// true when it came from the tables. out is cleared first; the fallback of an empty table is
// left in out[0].
bool PickPattern(int32_t form, int32_t element, int32_t patternClass, int32_t out[MJ_PATTERN_WORDS]);

// Up to 14 kinds forming a hand for the pattern; out gets 16 words, 0 after the last kind.
// Returns the number of kinds written.
int32_t BuildPatternHand(const int32_t pattern[MJ_PATTERN_WORDS], int32_t out[MJ_PATTERN_OUT]);

// Takes a group of the asked type and class from the remaining counts. suit 0 to 3 looks only
// there; -1 starts at a random number suit and tries the others. number 0 starts at a random
// number and walks up, else only that number (the lowest tile of a run). group gets {type, kind}.
bool TakeGroup(uint8_t counts[MJ_KINDS], int32_t group[2], int32_t type, int32_t tileClass,
               int32_t suit, int32_t number);

// Whether a group of that type starting at kind fits the class.
bool MjGroupFits(int32_t type, int32_t kind, int32_t tileClass);

// Stacks the player's starting hand by its settings bytes 33 to 35 (chance, pattern class,
// tiles left to chance) and its hand form and element (bytes 24, 32).
void StackHand(CqMjPlayer* player);

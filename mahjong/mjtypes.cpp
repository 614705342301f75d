/*
 * Keeps the rules block in range and converts it between the struct, its 20 words and the 18-word
 * script layout. Both script conversions go through the 20-word form, so the two word functions
 * alone decide where a field sits. The conversions pass values as they come; bringing them into
 * range is the separate step MjNormalizeRules.
 */
#include "mahjong/mjtypes.h"

void MjNormalizeRules(MjRules* r) {
    if (r->players != 2) r->players = 4;
    if (r->windRounds < 1) r->windRounds = 1;
    if (r->windRounds > 4) r->windRounds = 4;
    if (r->deadWall == 0) r->deadWall = 14;
    if (r->deadWall > MJ_TILES) r->deadWall = MJ_TILES;
}

void MjRulesToWords(const MjRules& r, uint32_t out[MJ_RULES_WORDS]) {
    out[0] = r.players;
    out[1] = r.windRounds;
    for (int i = 0; i < 4; i++) out[2 + i] = uint32_t(r.startPoints[i]);
    out[6] = uint32_t(r.notenPayment);
    out[7] = r.deadWall;
    for (int i = 0; i < 4; i++) out[8 + i] = r.yakuMask[i];
    for (int i = 0; i < 4; i++) out[12 + i] = r.unused[i];
    out[16] = r.abortRules;
    out[17] = r.liabilityRules;
    out[18] = r.redFives;
    out[19] = r.ruleBits;
}

void MjRulesFromWords(const uint32_t in[MJ_RULES_WORDS], MjRules* r) {
    r->players = in[0];
    r->windRounds = in[1];
    for (int i = 0; i < 4; i++) r->startPoints[i] = int32_t(in[2 + i]);
    r->notenPayment = int32_t(in[6]);
    r->deadWall = in[7];
    for (int i = 0; i < 4; i++) r->yakuMask[i] = in[8 + i];
    for (int i = 0; i < 4; i++) r->unused[i] = in[12 + i];
    r->abortRules = in[16];
    r->liabilityRules = in[17];
    r->redFives = in[18];
    r->ruleBits = in[19];
}

void MjRulesFromScript(const int32_t in[MJ_RULES_SCRIPT_WORDS], MjRules* r) {
    // Zeroed because the script layout has no place for words 12 to 15, which therefore become 0
    // in the rules.
    uint32_t w[MJ_RULES_WORDS] = {};
    for (int i = 0; i < 12; i++) w[i] = uint32_t(in[i]);
    w[16] = uint32_t(in[12]);
    w[17] = uint32_t(in[13]);
    // Each count is cut to its low byte before packing: 1, 0 and 2 give 0x020001.
    w[18] = (uint32_t(in[14]) & 0xff) | (uint32_t(in[15]) & 0xff) << 8 | (uint32_t(in[16]) & 0xff) << 16;
    w[19] = uint32_t(in[17]);
    MjRulesFromWords(w, r);
}

void MjRulesToScript(const MjRules& r, int32_t out[MJ_RULES_SCRIPT_WORDS]) {
    uint32_t w[MJ_RULES_WORDS];
    MjRulesToWords(r, w);
    for (int i = 0; i < 12; i++) out[i] = int32_t(w[i]);
    out[12] = int32_t(w[16]);
    out[13] = int32_t(w[17]);
    // The cast makes each byte signed, so 0xff comes back as -1 and not as 255.
    for (int i = 0; i < 3; i++) out[14 + i] = int8_t(w[18] >> (8 * i));
    out[17] = int32_t(w[19]);
}

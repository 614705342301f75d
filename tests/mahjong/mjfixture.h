// A seated four-player table for the rules tests, and tile notation: "123m456p789s1234567z".
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mahjong/CqMjGame.h"
#include "mahjong/CqMjPlayer.h"
#include "mahjong/mjtypes.h"
#include "platform/win32/crt.h"

// Kinds of a tile string: digits followed by m, p, s (suits 0 to 2) or z (honours 1 to 7).
inline std::vector<int> MjKinds(const char* text) {
    std::vector<int> out, digits;
    for (const char* c = text; *c; c++) {
        if (*c >= '0' && *c <= '9') {
            digits.push_back(*c - '0');
            continue;
        }
        int suit = *c == 'm' ? 0 : *c == 'p' ? 1 : *c == 's' ? 2 : *c == 'z' ? 3 : -1;
        if (suit < 0) continue;
        for (int d : digits) out.push_back(suit * 16 + d);
        digits.clear();
    }
    return out;
}

inline int MjK(const char* text) { return MjKinds(text).at(0); }

// Common rules: every yaku but the local ones (44, 80, 81, 97 to 107), open tanyao, ura and
// kan dora, double ron.
inline MjRules MjStandardRules() {
    MjRules r;
    std::memset(&r, 0, sizeof r);
    r.players = 4;
    r.windRounds = 2;
    for (int& p : r.startPoints) p = 25000;
    r.notenPayment = 3000;
    r.deadWall = 14;
    r.yakuMask[0] = 0x3ffff;
    r.yakuMask[1] = 0x1ffff & ~0x800u;
    r.yakuMask[2] = 0x7eef;
    r.yakuMask[3] = 0;
    r.ruleBits = MJ_RULE_OPEN_TANYAO | MJ_RULE_URA_DORA | MJ_RULE_KAN_DORA | MJ_RULE_DOUBLE_RON;
    return r;
}

class MjTableTest : public ::testing::Test {
protected:
    MjTableTest() {
        std::memset(&ctx, 0, sizeof ctx);
        ctx.rules = MjStandardRules();
        ctx.game = &game;
        game.Create(&ctx);
        for (int s = 0; s < 4; s++) {
            players[s] = new CqMjPlayer(&ctx);
            ctx.playersBySeat[s] = players[s];
            ctx.seatToPlayer[s] = int8_t(s);
            ctx.playerToSeat[s] = int8_t(s);
        }
        crt::srand(12345);
        for (int s = 0; s < 4; s++) Score()->SetPoints(s, 25000);
        // A full face-down wall with the break at 0: no indicator is revealed.
        MjTile wall[MJ_TILES];
        for (int i = 0; i < MJ_TILES; i++) wall[i] = MJ_TILE_FACE_DOWN | MjTile(MjK("9s"));
        Table()->SetWall(wall);
        Table()->SetBreak(0);
    }
    ~MjTableTest() override {
        for (CqMjPlayer* p : players) delete p;
    }

    CqMjTable* Table() { return game.Table(); }
    CqMjScore* Score() { return game.Score(); }
    CqMjRound* Round() { return game.Round(); }

    // A tile word of the kind with the next unused copy index.
    MjTile NewTile(int kind) { return MjTile(kind) | MjTile((copies[kind]++ & 3) << 6); }

    // Concealed tiles and melds: "P555z" pon, "C345m" chi (claimed tile first), "K1111m" closed
    // kan, "O2222p" open kan, "A3333s" added kan; a trailing digit 1 to 3 is the source seat
    // counted from the caller (1 the seat before, 2 opposite, 3 the seat after; default 1).
    void SetHand(int seat, const char* concealed, const char* melds = "") {
        MjHandBlock h;
        std::memset(&h, 0, sizeof h);
        int i = 0;
        for (int k : MjKinds(concealed)) h.concealed[i++] = NewTile(k);
        int m = 0;
        std::string all = melds;
        size_t pos = 0;
        while (pos < all.size()) {
            size_t end = all.find(' ', pos);
            if (end == std::string::npos) end = all.size();
            std::string tok = all.substr(pos, end - pos);
            pos = end + 1;
            if (tok.empty()) continue;
            char type = tok[0];
            int rel = 1;
            if (tok.size() > 1 && tok.back() >= '1' && tok.back() <= '3' && !isalpha(tok[tok.size() - 1])) {
                char last = tok.back();
                char before = tok[tok.size() - 2];
                if (before == 'm' || before == 'p' || before == 's' || before == 'z') {
                    rel = last - '0';
                    tok.pop_back();
                }
            }
            std::vector<int> ks = MjKinds(tok.c_str() + 1);
            MjTile* w = h.melds[m++];
            for (size_t j = 0; j < ks.size() && j < 4; j++) w[j] = NewTile(ks[j]);
            int sideways = rel == 1 ? 0 : rel == 2 ? 1 : 2;
            switch (type) {
            case 'P': w[sideways] |= MJ_TILE_SIDEWAYS; break;
            case 'C': w[0] |= MJ_TILE_SIDEWAYS; break;
            case 'K': w[0] |= MJ_TILE_FACE_DOWN; w[3] |= MJ_TILE_FACE_DOWN; break;
            case 'O': w[rel == 3 ? 3 : sideways] |= MJ_TILE_SIDEWAYS; break;
            case 'A': w[sideways] |= MJ_TILE_SIDEWAYS; w[3] |= MJ_TILE_SIDEWAYS | MJ_TILE_ADDED_KAN; break;
            }
        }
        Table()->SetHand(seat, reinterpret_cast<MjTile*>(&h));
    }

    // The identity of the first concealed tile of the kind in the seat's hand.
    MjTile HandTile(int seat, int kind) {
        for (MjTile t : Table()->HandBlock(seat)->concealed)
            if (t && MjKind(t) == kind) return MjTile(MjIdentity(t));
        return MjTile(kind);
    }

    // A real discard by the seat (the tile passes through its hand).
    void DiscardBy(int seat, int kind, bool riichi = false, MjTile extra = 0) {
        MjHandBlock saved = *Table()->HandBlock(seat);
        MjTile t = NewTile(kind);
        Table()->SetHand(seat, nullptr);
        Table()->AddToHand(seat, t);
        if (riichi)
            Table()->DiscardRiichi(seat, t | extra);
        else
            Table()->Discard(seat, t | extra);
        Table()->SetHand(seat, reinterpret_cast<MjTile*>(&saved));
    }

    MjContext ctx;
    CqMjGame game;
    CqMjPlayer* players[4];
    int copies[MJ_KINDS] = {};
};

// Hand evaluation: a full FinalizeWin on a mix of winning hands, and FindWaits on tenpai hands.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "mahjong/CqMjGame.h"
#include "mahjong/CqMjPlayer.h"

namespace {

// Times win evaluation and wait search on hands written as text, where digits are held until a
// letter gives their suit. Hand turns such a text into tiles, numbering repeated tiles in the top
// two bits, so "11m" gives 0x01 and 0x41. Table wires a context, game and one player at seat 1.
// Each iteration places the next hand there and sets the turn context before evaluating, so the
// rate is an average over the mix.
std::vector<MjTile> Hand(const char* text) {
    std::vector<MjTile> out;
    std::vector<int> digits;
    int copies[MJ_KINDS] = {};
    for (const char* c = text; *c; c++) {
        if (*c >= '0' && *c <= '9') {
            digits.push_back(*c - '0');
            continue;
        }
        int suit = *c == 'm' ? 0 : *c == 'p' ? 1 : *c == 's' ? 2 : 3;
        for (int d : digits) {
            // The suit takes the bits from 4 up and the digit the low four: 7z is 3 * 16 + 7 = 55.
            int k = suit * 16 + d;
            out.push_back(MjTile(k) | MjTile((copies[k]++ & 3) << 6));
        }
        digits.clear();
    }
    return out;
}

struct Table {
    MjContext ctx;
    CqMjGame game;
    CqMjPlayer* player;
    Table() {
        std::memset(&ctx, 0, sizeof ctx);
        ctx.rules.players = 4;
        ctx.rules.windRounds = 2;
        ctx.rules.deadWall = 14;
        for (uint32_t& m : ctx.rules.yakuMask) m = 0xffffffff;
        ctx.rules.ruleBits = MJ_RULE_OPEN_TANYAO | MJ_RULE_URA_DORA | MJ_RULE_KAN_DORA;
        ctx.game = &game;
        game.Create(&ctx);
        player = new CqMjPlayer(&ctx);
        ctx.playersBySeat[1] = player;
        MjTile wall[MJ_TILES];
        // The wall is filled with one identical face-down tile, so every run sees the same wall.
        for (MjTile& t : wall) t = MJ_TILE_FACE_DOWN | 1;
        game.Table()->SetWall(wall);
    }
    ~Table() { delete player; }
    void Hold(const std::vector<MjTile>& tiles) {
        // Slots beyond the given tiles stay zero, so nothing of the longer hand before remains.
        MjHandBlock h = {};
        for (size_t i = 0; i < tiles.size() && i < 16; i++) h.concealed[i] = tiles[i];
        game.Table()->SetHand(1, reinterpret_cast<MjTile*>(&h));
    }
};

const char* kWinning[] = {
    "234m567m234567p88s", "223344m556677p88s", "11223344556677p", "111222333m456p77s",
    "119m19p19s1234567z", "11123455678999m",   "123m456m789m234m99m", "222333444m567p88s",
};

const char* kTenpai[] = {
    "1112345678999m", "23m456p789s234s55s", "222m456p567s99s78s", "111222333m46p77s", "11223344556677m",
};

void BM_FinalizeWin(benchmark::State& state) {
    Table t;
    std::vector<std::vector<MjTile>> hands;
    for (const char* h : kWinning) hands.push_back(Hand(h));
    size_t i = 0;
    for (auto _ : state) {
        const std::vector<MjTile>& h = hands[i++ % hands.size()];
        t.Hold(h);
        // The last tile of the text is handed over as the turn's tile, so the order in which a
        // hand is written matters.
        t.player->SetTurnContext(3, int32_t(h.back()));
        t.player->FinalizeWin();
        benchmark::DoNotOptimize(t.player->GetWinRecord(nullptr)->payA);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("hands");
}
BENCHMARK(BM_FinalizeWin);

void BM_FindWaits(benchmark::State& state) {
    Table t;
    std::vector<std::vector<MjTile>> hands;
    for (const char* h : kTenpai) hands.push_back(Hand(h));
    size_t i = 0;
    int32_t waits[16];
    for (auto _ : state) {
        const std::vector<MjTile>& h = hands[i++ % hands.size()];
        t.Hold(h);
        t.player->SetTurnContext(3, 0);
        benchmark::DoNotOptimize(t.player->FindWaits(nullptr, 0, waits));
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("hands");
}
BENCHMARK(BM_FindWaits);

}  // namespace

BENCHMARK_MAIN();

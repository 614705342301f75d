/*
 * Builds and frees the four parts of a game as one set sharing a context; Create releases the old
 * set first, so pointers fetched before it dangle.
 */
#include "mahjong/CqMjGame.h"

#include <new>

CqMjGame::CqMjGame() : table_(nullptr), score_(nullptr), dice_(nullptr), round_(nullptr) {}

CqMjGame::~CqMjGame() { Release(); }

void CqMjGame::Create(MjContext* context) {
    Release();
    table_ = new (std::nothrow) CqMjTable(context);
    score_ = new (std::nothrow) CqMjScore(context);
    dice_ = new (std::nothrow) CqMjDice(context);
    round_ = new (std::nothrow) CqMjRound(context);
}

void CqMjGame::Release() {
    delete table_;
    delete score_;
    delete dice_;
    delete round_;
    table_ = nullptr;
    score_ = nullptr;
    dice_ = nullptr;
    round_ = nullptr;
}

// The table: the wall with its dead wall and dora indicators, the discard rows and the hands.
#pragma once
#include <cstdint>

#include "mahjong/mjtypes.h"

class CqMjTable {
public:
    explicit CqMjTable(MjContext* context);
    virtual ~CqMjTable();
    CqMjTable(const CqMjTable&) = delete;
    CqMjTable& operator=(const CqMjTable&) = delete;

    void Reset();
    void ClearWall();
    // The copy operations return the block inside the table, copying it out first when given
    // a destination.
    MjTile* GetWall(MjTile* destination);
    // Null builds and shuffles a new wall; positions are not touched.
    void SetWall(const MjTile* source);
    // index >= 0: that slot (mod 136); index < 0: the next live tile. 0 for an empty slot.
    MjTile Draw(int32_t index);
    MjTile DrawReplacement();
    // Revealed indicators (0 to 5); destination gets 10 identities: indicator 0, the tile under
    // it, indicators 1 to 4, the tiles under them.
    int32_t GetDoraIndicators(int32_t* destination) const;
    void RevealDora(int32_t n);
    void RevealUraDora(int32_t seat);
    static int32_t DoraFromIndicator(MjTile tile);
    void SetBreak(int32_t position);
    void SetDrawPos(int32_t position);
    int32_t GetBreak() const { return break_; }
    int32_t GetDrawPos() const { return drawPos_; }
    int32_t TilesLeft() const;
    // Wall slot of indicator i (0 to 4) and of the tile under it.
    int32_t IndicatorSlot(int32_t i) const;
    int32_t UnderIndicatorSlot(int32_t i) const;

    void ClearDiscards();
    MjTile* GetDiscards(int32_t seat, MjTile* destination);
    void SetDiscards(int32_t seat, const MjTile* source);
    int32_t GetDiscardCount(int32_t seat) const;
    int32_t GetSequence() const { return sequence_; }

    void ClearHands();
    MjTile* GetHand(int32_t seat, MjTile* destination);
    void SetHand(int32_t seat, const MjTile* source);
    MjHandBlock* HandBlock(int32_t seat) { return &hands_[seat & 3]; }
    const MjHandBlock* HandBlock(int32_t seat) const { return &hands_[seat & 3]; }
    void AddToHand(int32_t seat, MjTile tile);
    void Discard(int32_t seat, MjTile tile);
    void DiscardRiichi(int32_t seat, MjTile tile);
    void ClosedKan(int32_t seat, MjTile tile);
    void AddedKan(int32_t seat, MjTile tile);
    void TakeRonTile(int32_t winner, int32_t payer, MjTile tile);
    void OpenKan(int32_t caller, int32_t source, MjTile tile);
    void Pon(int32_t caller, int32_t source, MjTile tile);
    void Chi(int32_t caller, int32_t source, MjTile tile, uint32_t pair);
    void ClearDrawnMarks(int32_t seat);
    bool TakeKanFlag();
    bool IsFourWindsAbort() const;
    bool IsFourKansAbort() const;

private:
    void DiscardTile(int32_t seat, MjTile tile, MjTile extra);
    int32_t LastDiscardSlot(int32_t seat) const;
    MjTile* FreeMeld(int32_t seat);
    int32_t TakeConcealed(int32_t seat, int32_t kind, int32_t max, int32_t* identities);
    int32_t CountConcealed(int32_t seat, int32_t kind) const;

    MjTile wall_[MJ_TILES];
    int32_t break_;
    int32_t drawPos_;
    MjTile discards_[4][MJ_DISCARD_ROW];
    int32_t discardCount_[4];
    int32_t sequence_;
    MjHandBlock hands_[4];
    uint32_t event_;
    MjContext* context_;
};

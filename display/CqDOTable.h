// The display table: 1024 ids whose create codes make the display types.
#pragma once
#include "core/CqObj.h"

constexpr int32_t DISP_TABLE_SIZE = 1024;
constexpr int DISP_NAME_COUNT = 32;
constexpr int DISP_NAME_SIZE = 80;
// A game save's display state: the object records, then the name strings.
constexpr size_t DISP_SAVE_SIZE = DISP_TABLE_SIZE * OBJ_RECORD_SIZE + DISP_NAME_COUNT * DISP_NAME_SIZE;

// Display type codes (create messages).
enum : int {
    DT_IMAGE = 2,
    DT_SPRITE = 3,
    DT_MSGWIN2 = 4,
    DT_MODEL2D = 5,
    DT_MOVIE = 6,
    DT_CAMERA = 7,
    DT_LIGHT = 8,
    DT_BOARD = 9,
    DT_MSGWIN3 = 10,
    DT_MODEL3D = 11,
    DT_PRIM2D = 12,
    DT_PRIM3D = 13,
    DT_MDL = 14,
    DT_XMODEL = 15,
};
// Display kinds: the top byte of an object's flags word.
constexpr uint32_t DK_MASK = 0xFF000000u;
// The kind without the picture category of an image (bits 28 and 29).
constexpr uint32_t DK_KIND_MASK = 0x8F000000u;
// The flags a create call gives: its kind bits are dropped, the type writes its own kind.
constexpr uint32_t CreateFlags(int32_t given) { return static_cast<uint32_t>(given) & ~DK_KIND_MASK; }
constexpr uint32_t DK_IMAGE = 0x01000000u;
constexpr uint32_t DK_SPRITE = 0x02000000u;

class CqDOTable : public CqObjT {
public:
    // Game data only: the records, then the 32 name strings (DISP_SAVE_SIZE bytes).
    bool SaveAll(uint8_t* block, size_t size, int kind) const override;
    // Brings back only the images: blank ones made again, file ones read again unless the id
    // already holds that file and entry.
    bool LoadAll(const uint8_t* block, size_t size, int kind) override;

protected:
    CqObj* Create(int code) override;
};

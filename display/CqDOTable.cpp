/*
 * Makes the display object for a create code, and packs the table's state into one save block and
 * back. A save is the base class's object records followed by the name strings. A load restores
 * the names first and then goes through the ids: blank images are created again, file images are
 * read unless already held, and ids saved as something else are emptied. Those other objects come
 * back only if the caller creates them again.
 */
#include "display/CqDOTable.h"

#include <cstring>

#include "core/qgapp.h"
#include "display/CqDOBrd.h"
#include "display/CqDOCam.h"
#include "display/CqDOGr.h"
#include "display/CqDOHm.h"
#include "display/CqDOMv.h"
#include "display/CqDOLt.h"
#include "display/CqDOMd.h"
#include "display/CqDOMw2.h"
#include "display/CqDOMw3.h"
#include "display/CqDOPr2.h"
#include "display/CqDOPr3.h"
#include "display/CqDOSl2.h"
#include "display/CqDOSl3.h"
#include "display/CqDOSpr.h"
#include "display/CqDisp.h"

namespace {

// Reads a little-endian word byte by byte, so p needs no alignment: 78 56 34 12 gives 0x12345678.
// The top byte is made unsigned before its shift because a value of 0x80 or more would not fit a
// signed int.
uint32_t Get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

constexpr size_t kNameOffset = 8;
constexpr size_t kNumberOffset = 268;
constexpr size_t kParamOffset = 272;

}  // namespace

CqObj* CqDOTable::Create(int code) {
    switch (code) {
    case DT_IMAGE: return new CqDOGr;
    case DT_SPRITE: return new CqDOSpr;
    case DT_MOVIE: return new CqDOMv;
    case DT_MSGWIN2: return new CqDOMw2;
    case DT_MODEL2D: return new CqDOSl2;
    case DT_CAMERA: return new CqDOCam;
    case DT_LIGHT: return new CqDOLt;
    case DT_BOARD: return new CqDOBrd;
    case DT_MSGWIN3: return new CqDOMw3;
    case DT_MODEL3D: return new CqDOSl3;
    case DT_PRIM2D: return new CqDOPr2;
    case DT_PRIM3D: return new CqDOPr3;
    case DT_MDL: return new CqDOMd;
    case DT_XMODEL: return new CqDOHm;
    // The other display types are not made yet: their codes only clear the id.
    default: return nullptr;
    }
}

bool CqDOTable::SaveAll(uint8_t* block, size_t size, int kind) const {
    if (kind != 1 || !block || size < DISP_SAVE_SIZE) return false;
    if (!CqObjT::SaveAll(block, size, kind)) return false;
    std::memcpy(block + static_cast<size_t>(DISP_TABLE_SIZE) * OBJ_RECORD_SIZE, CqDisp::NameStrings(),
                DISP_NAME_COUNT * DISP_NAME_SIZE);
    return true;
}

bool CqDOTable::LoadAll(const uint8_t* block, size_t size, int kind) {
    // Checked before anything is changed, so a refused block leaves names and objects as they
    // were.
    if (kind != 1 || !block || size < DISP_SAVE_SIZE || !objects_) return false;
    char (*names)[DISP_NAME_SIZE] = CqDisp::NameStrings();
    std::memcpy(names, block + static_cast<size_t>(DISP_TABLE_SIZE) * OBJ_RECORD_SIZE,
                DISP_NAME_COUNT * DISP_NAME_SIZE);
    // The bytes come from a save, so the end of each string is forced here rather than relied on.
    for (int i = 0; i < DISP_NAME_COUNT; ++i) names[i][DISP_NAME_SIZE - 1] = '\0';
    for (int32_t id = 0; id < count_; ++id) {
        const uint8_t* r = block + static_cast<size_t>(id) * OBJ_RECORD_SIZE;
        uint32_t flags = Get32(r);
        uint32_t attr = Get32(r + 4);
        // The picture category does not count: 0x31000000 masks to 0x01000000 and is an image.
        // Nothing else of the saved flags word is used.
        if ((flags & 0x8F000000u) != DK_IMAGE) {
            Delete(id);
            continue;
        }
        CqObjParam p{};
        if (!(attr & 1)) {
            p.arg[0] = static_cast<int32_t>(Get32(r + kParamOffset));
            p.arg[1] = static_cast<int32_t>(Get32(r + kParamOffset + 4));
            p.arg[2] = static_cast<int32_t>(attr);
            Dispatch(id, DT_IMAGE, &p);
            continue;
        }
        char name[260];
        std::memcpy(name, r + kNameOffset, sizeof name);
        name[sizeof name - 1] = '\0';
        int32_t number = static_cast<int32_t>(Get32(r + kNumberOffset));
        // A file image without a file name cannot be read again.
        if (!name[0]) {
            Delete(id);
            continue;
        }
        // A match keeps the present object untouched; the saved attr is not applied to it.
        if (IsNamed(id, name, number)) continue;
        std::memcpy(p.text, name, sizeof p.text);
        p.arg[0] = number;
        p.arg[1] = static_cast<int32_t>(attr);
        Dispatch(id, DT_IMAGE, &p);
    }
    return true;
}

// The GDI objects shared by the parts of the GDI substitute; DeleteObject deletes any.
#pragma once
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/win32/gdi.h"

struct HGDIOBJ__ {
    virtual ~HGDIOBJ__() = default;
};

namespace win32 {

// A font: its record and the FreeType face it maps to, sized for the record.
struct FontObject : HGDIOBJ__ {
    ~FontObject() override;
    LOGFONTA lf{};
    FT_Face face = nullptr;
    int32_t cell = 0;    // ascent + descent in pixels
    int32_t ascent = 0;
    int32_t emX = 0;     // pixel sizes the face is set to
    int32_t emY = 0;
};

// A 32-bit DIB section: width x height words, rows top first.
struct BitmapObject : HGDIOBJ__ {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint32_t> pixels;
};

// Every live GDI object, and the lock that guards the objects and FreeType.
std::mutex& GdiLock();
bool GdiValid(HGDIOBJ object);  // GdiLock held
void GdiAdd(HGDIOBJ object);    // GdiLock held
FT_Library FreeType();          // GdiLock held; null when FreeType cannot start

}  // namespace win32

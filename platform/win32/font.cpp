// Fonts through fontconfig: enumeration of the installed families and the mapping of a
// LOGFONTA face to a font file.
#include "platform/win32/font.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/win32/gdi_internal.h"
#include "platform/win32/internal.h"

namespace {

// fontconfig once per process; its caches go at exit.
bool FontconfigReady() {
    static std::once_flag once;
    static bool ready = false;
    // Threads that arrive together wait for the one FcInit. If it fails, ready stays false and
    // later calls do not try again.
    std::call_once(once, [] {
        ready = FcInit() != FcFalse;
        if (ready) std::atexit([] { FcFini(); });
    });
    return ready;
}

// The handles of all live fonts and bitmaps. A handle is looked up here before it is dereferenced,
// so a deleted one is refused. Access needs GdiLock.
std::set<HGDIOBJ>& Objects() {
    static std::set<HGDIOBJ> objects;
    return objects;
}

// Sizes the face so that ascent + descent make the cell height (positive lfHeight) or the
// em is -lfHeight pixels (negative); a width other than 0 sets the em width to twice it.
bool SizeFace(win32::FontObject* f) {
    FT_Face face = f->face;
    // A face without outline units reports 0 here; 1000 keeps the divisions below valid.
    const int32_t units = face->units_per_EM > 0 ? face->units_per_EM : 1000;
    const int32_t span = face->ascender - face->descender > 0 ? face->ascender - face->descender : units;
    LONG h = f->lf.lfHeight;
    if (h == 0) h = 16;
    if (h > 1024 || h < -1024 || f->lf.lfWidth < 0 || f->lf.lfWidth > 1024) return false;
    // Rounded scaling from cell to em. With 1000 units, ascender 900 and descender -300 the span
    // is 1200: height 24 gives (24000 + 600) / 1200 = 20 for the em and 18 for the ascent. Height
    // -24 takes 24 as the em, and the cell becomes 29.
    const int32_t em = h > 0 ? std::max<int32_t>(1, int32_t((int64_t(h) * units + span / 2) / span)) : -h;
    f->emY = em;
    // lfWidth is the width of a half-width character, half an em, so GetTextMetricsA's emX / 2
    // gives it back as the average width.
    f->emX = f->lf.lfWidth > 0 ? 2 * f->lf.lfWidth : em;
    if (FT_Set_Pixel_Sizes(face, FT_UInt(f->emX), FT_UInt(f->emY)) != 0) return false;
    f->cell = h > 0 ? h : int32_t((int64_t(span) * em + units / 2) / units);
    f->ascent = int32_t((int64_t(face->ascender) * em + units / 2) / units);
    // Rounding or odd metrics could put the ascent beyond the cell, and GetTextMetricsA would then
    // report a negative descent.
    if (f->ascent > f->cell) f->ascent = f->cell;
    return true;
}

// The Windows Japanese faces (UTF-8) and the installed families that stand for them.
struct Alias {
    const char* face;
    const char* family;
};
// Read in both directions: EnumFontFamiliesExA offers a face when its family is installed, and
// ResolveFont replaces the face by the family.
constexpr Alias kAliases[] = {
    {"ＭＳ ゴシック", "IPAGothic"},   {"MS Gothic", "IPAGothic"},   {"ＭＳ Ｐゴシック", "IPAPGothic"},
    {"MS PGothic", "IPAPGothic"},     {"ＭＳ 明朝", "IPAMincho"},   {"MS Mincho", "IPAMincho"},
    {"ＭＳ Ｐ明朝", "IPAPMincho"},    {"MS PMincho", "IPAPMincho"},
};

std::string Utf8Of(const char* cp932) {
    std::string out;
    // A face name may fill all 32 bytes without a terminator, so the length is bounded. A name
    // that does not convert becomes empty, which callers treat as no face named.
    const size_t n = strnlen(cp932, LF_FACESIZE);
    if (!win32::Cp932ToUtf8(cp932, n, &out)) out.clear();
    return out;
}

// Installed family names (first name of each family), optionally only those for Japanese.
std::vector<std::string> Families(bool japanese) {
    std::vector<std::string> out;
    if (!FontconfigReady()) return out;
    FcPattern* pattern = japanese ? FcNameParse(reinterpret_cast<const FcChar8*>(":lang=ja")) : FcPatternCreate();
    FcObjectSet* os = FcObjectSetBuild(FC_FAMILY, nullptr);
    FcFontSet* set = pattern && os ? FcFontList(nullptr, pattern, os) : nullptr;
    std::set<std::string> seen;
    if (set) {
        for (int i = 0; i < set->nfont; ++i) {
            FcChar8* family = nullptr;
            if (FcPatternGetString(set->fonts[i], FC_FAMILY, 0, &family) != FcResultMatch || !family) continue;
            // The string belongs to the font set, so it is copied before the set is destroyed.
            std::string name = reinterpret_cast<const char*>(family);
            // Regular, bold and other styles of a family are separate entries with the same name;
            // only the first is kept, in fontconfig's order.
            if (seen.insert(name).second) out.push_back(name);
        }
        FcFontSetDestroy(set);
    }
    if (os) FcObjectSetDestroy(os);
    if (pattern) FcPatternDestroy(pattern);
    return out;
}

bool Installed(const std::vector<std::string>& families, const char* family) {
    for (const std::string& f : families)
        if (f == family) return true;
    return false;
}

}  // namespace

// The Windows names come first, then the installed families under their own names, so one font can
// be reported under several faces. A wanted face must match exactly, case included.
int EnumFontFamiliesExA(HDC, const LOGFONTA* lf, FONTENUMPROCA proc, LPARAM lParam, DWORD) {
    if (!lf || !proc) return 0;
    const bool japanese = lf->lfCharSet == SHIFTJIS_CHARSET;
    const std::string wanted = Utf8Of(lf->lfFaceName);
    const std::vector<std::string> families = Families(japanese);
    std::vector<std::string> faces;
    for (const Alias& a : kAliases)
        if (Installed(families, a.family)) faces.push_back(a.face);
    faces.insert(faces.end(), families.begin(), families.end());

    int answer = 1;
    for (const std::string& face : faces) {
        if (!wanted.empty() && face != wanted) continue;
        std::string name;
        // Names that have no code page 932 form or do not fit in 31 bytes plus terminator are left
        // out. The copies below rely on this limit, and on the zeroed record for their terminator.
        if (!win32::Utf8ToCp932(face.data(), face.size(), &name) || name.empty() || name.size() >= LF_FACESIZE)
            continue;
        ENUMLOGFONTEXA e{};
        e.elfLogFont.lfCharSet = japanese ? BYTE(SHIFTJIS_CHARSET) : BYTE(DEFAULT_CHARSET);
        e.elfLogFont.lfWeight = FW_NORMAL;
        std::memcpy(e.elfLogFont.lfFaceName, name.data(), name.size());
        std::memcpy(e.elfFullName, name.data(), name.size());
        TEXTMETRICA tm{};
        tm.tmCharSet = e.elfLogFont.lfCharSet;
        tm.tmWeight = FW_NORMAL;
        // elfLogFont is the first member of e, which lets the callback cast the pointer back to
        // the whole record. Only the character set and weight are set in the metrics; the rest is
        // zero.
        answer = proc(&e.elfLogFont, &tm, TRUETYPE_FONTTYPE, lParam);
        if (answer == 0) break;
    }
    return answer;
}

bool win32::ResolveFont(const LOGFONTA& lf, char* path, size_t pathSize, int* index) {
    if (!path || pathSize == 0 || !FontconfigReady()) return false;
    std::string family = Utf8Of(lf.lfFaceName);
    for (const Alias& a : kAliases)
        if (family == a.face) family = a.family;
    FcPattern* pattern = FcPatternCreate();
    if (!pattern) return false;
    // The order of adding is the order of preference: the requested family goes in before the
    // fallback.
    if (!family.empty()) FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    // An unknown face falls back to a Japanese gothic face.
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("IPAGothic"));
    FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>("ja"));
    FcPatternAddInteger(pattern, FC_WEIGHT, lf.lfWeight >= FW_BOLD ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    if (lf.lfItalic) FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ITALIC);
    // fontconfig expects both substitutions before a match: the first applies the configuration's
    // rules, the second fills in properties still unset.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    bool ok = false;
    if (match) {
        FcChar8* file = nullptr;
        int face = 0;
        // The path must fit with its terminator; a longer one is a failure, not a shortened path.
        // The file string belongs to match and is copied before match is destroyed.
        if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file &&
            std::strlen(reinterpret_cast<const char*>(file)) < pathSize) {
            std::strcpy(path, reinterpret_cast<const char*>(file));
            // The index picks a face inside a collection file; without one the first face is used.
            if (FcPatternGetInteger(match, FC_INDEX, 0, &face) != FcResultMatch) face = 0;
            if (index) *index = face;
            ok = true;
        }
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
    return ok;
}

namespace win32 {

FontObject::~FontObject() {
    if (face) FT_Done_Face(face);
}

// One lock for the object registry, the FreeType library and the DC states. GdiValid, GdiAdd and
// FreeType do not take it themselves, so their callers must hold it. It is not recursive: do not
// call a function that locks it while holding it.
std::mutex& GdiLock() {
    static std::mutex lock;
    return lock;
}

// The pointer is only compared, not followed, so a stale handle can be passed.
bool GdiValid(HGDIOBJ object) { return object && Objects().count(object) != 0; }
void GdiAdd(HGDIOBJ object) { Objects().insert(object); }

FT_Library FreeType() {
    static FT_Library library = nullptr;
    static bool tried = false;
    // Plain statics instead of call_once, because the caller holds GdiLock. A failed start is
    // remembered and null is returned from then on.
    if (!tried) {
        tried = true;
        if (FT_Init_FreeType(&library) != 0) library = nullptr;
        else std::atexit([] { FT_Done_FreeType(library); });
    }
    return library;
}

}  // namespace win32

HFONT CreateFontIndirectA(const LOGFONTA* lf) {
    if (!lf) return nullptr;
    char path[4096];
    int index = 0;
    // Done before taking GdiLock, as the fontconfig search touches none of the state that the lock
    // guards.
    if (!win32::ResolveFont(*lf, path, sizeof path, &index)) return nullptr;
    std::lock_guard<std::mutex> guard(win32::GdiLock());
    FT_Library library = win32::FreeType();
    if (!library) return nullptr;
    auto* font = new win32::FontObject;
    font->lf = *lf;
    font->lf.lfFaceName[LF_FACESIZE - 1] = 0;
    // The font is registered only after the face is loaded and sized, so other calls never see an
    // unfinished one. On failure the destructor releases a face that was already opened.
    if (FT_New_Face(library, path, index, &font->face) != 0 || !SizeFace(font)) {
        delete font;
        return nullptr;
    }
    win32::GdiAdd(font);
    return font;
}

BOOL DeleteObject(HGDIOBJ object) {
    std::lock_guard<std::mutex> guard(win32::GdiLock());
    // Leaving the registry comes first, so a second call with the same handle finds nothing and
    // answers FALSE. DCs that still have the object selected are not told; FontOf and BitmapOf
    // notice it.
    if (!object || !Objects().erase(object)) return FALSE;
    delete object;
    return TRUE;
}

int GetObjectA(HGDIOBJ object, int size, LPVOID out) {
    std::lock_guard<std::mutex> guard(win32::GdiLock());
    if (!object || !Objects().count(object)) return 0;
    const auto* font = dynamic_cast<const win32::FontObject*>(object);
    if (!font) return 0;
    // A null buffer asks for the size needed.
    if (!out) return int(sizeof(LOGFONTA));
    if (size < int(sizeof(LOGFONTA))) return 0;
    std::memcpy(out, &font->lf, sizeof(LOGFONTA));
    return int(sizeof(LOGFONTA));
}

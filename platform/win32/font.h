// GDI32 substitute: fonts. A LOGFONTA face (code page 932) is mapped by fontconfig to an
// installed font; the faces of the Windows Japanese fonts map to the IPA fonts.
#pragma once
#include "platform/win32/gdi.h"

#define DEFAULT_CHARSET 1
#define ANSI_CHARSET 0
#define FW_BOLD 700
#define TRUETYPE_FONTTYPE 0x004
#define LF_FULLFACESIZE 64

struct TEXTMETRICA {
    LONG tmHeight;
    LONG tmAscent;
    LONG tmDescent;
    LONG tmInternalLeading;
    LONG tmExternalLeading;
    LONG tmAveCharWidth;
    LONG tmMaxCharWidth;
    LONG tmWeight;
    LONG tmOverhang;
    LONG tmDigitizedAspectX;
    LONG tmDigitizedAspectY;
    BYTE tmFirstChar;
    BYTE tmLastChar;
    BYTE tmDefaultChar;
    BYTE tmBreakChar;
    BYTE tmItalic;
    BYTE tmUnderlined;
    BYTE tmStruckOut;
    BYTE tmPitchAndFamily;
    BYTE tmCharSet;
};
struct ENUMLOGFONTEXA {
    LOGFONTA elfLogFont;
    BYTE elfFullName[LF_FULLFACESIZE];
    BYTE elfStyle[LF_FACESIZE];
    BYTE elfScript[LF_FACESIZE];
};
// lf points at an ENUMLOGFONTEXA; answer 0 to stop.
using FONTENUMPROCA = int (*)(const LOGFONTA* lf, const TEXTMETRICA* tm, DWORD fontType, LPARAM lParam);

// Every family once for the character set of lf (SHIFTJIS_CHARSET: the Japanese faces) and,
// when lf names a face, only that face. Answers the callback's last answer (1 when none ran).
int EnumFontFamiliesExA(HDC dc, const LOGFONTA* lf, FONTENUMPROCA proc, LPARAM lParam, DWORD flags);
// Null for a null record or when no font at all is installed.
HFONT CreateFontIndirectA(const LOGFONTA* lf);
BOOL DeleteObject(HGDIOBJ object);
// For a font: copies its LOGFONTA (size >= 60) and answers 60.
int GetObjectA(HGDIOBJ object, int size, LPVOID out);

namespace win32 {
// The font file (and face index in it) that a record maps to; false when there is none.
bool ResolveFont(const LOGFONTA& lf, char* path, size_t pathSize, int* index);
}  // namespace win32

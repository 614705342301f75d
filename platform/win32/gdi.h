// GDI32 substitute: the font record (its 60-byte layout is stored in saves).
#pragma once
#include "platform/win32/types.h"

#define LF_FACESIZE 32
struct LOGFONTA {
    LONG lfHeight;
    LONG lfWidth;
    LONG lfEscapement;
    LONG lfOrientation;
    LONG lfWeight;
    BYTE lfItalic;
    BYTE lfUnderline;
    BYTE lfStrikeOut;
    BYTE lfCharSet;
    BYTE lfOutPrecision;
    BYTE lfClipPrecision;
    BYTE lfQuality;
    BYTE lfPitchAndFamily;
    CHAR lfFaceName[LF_FACESIZE];
};
static_assert(sizeof(LOGFONTA) == 60, "LOGFONTA is stored in saves");

#define SHIFTJIS_CHARSET 128
#define FW_NORMAL 400
#define PROOF_QUALITY 2
#define FIXED_PITCH 1

// ---- device capabilities (the screen's device context comes from GetDC(null), user.h)
#define BITSPIXEL 12
#define PLANES 14
#define HORZRES 8
#define VERTRES 10
int GetDeviceCaps(HDC dc, int index);

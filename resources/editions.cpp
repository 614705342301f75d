// The string tables and icons of the two editions.
#include <array>

#include "platform/win32/dialog.h"
#include "resources/resources.h"

namespace resources {
namespace {

// A 32 x 32 program icon: a white tile with a red disc on a dark green ground.
constexpr int kIconSize = 32;
// Paints from back to front, each test overwriting the colour before it. Being constexpr, it
// leaves finished pixels in the program and no work at startup.
constexpr std::array<uint32_t, kIconSize * kIconSize> MakeIcon() {
    std::array<uint32_t, kIconSize * kIconSize> px{};
    for (int y = 0; y < kIconSize; ++y) {
        for (int x = 0; x < kIconSize; ++x) {
            uint32_t c = 0xFF1E5A32;                                     // ground
            if (x >= 7 && x < 25 && y >= 3 && y < 29) c = 0xFFF4F0E6;    // tile
            // Doubled coordinates put the centre between pixels 15 and 16, so the disc is
            // symmetric. The limit 12 is then a radius of 6 pixels: in row 15, x = 10 gives 121 +
            // 1, inside 144, while x = 9 gives 169 + 1, outside.
            int dx = 2 * x - 31, dy = 2 * y - 31;
            if (dx * dx + dy * dy <= 12 * 12) c = 0xFFC8202A;           // disc
            px[static_cast<size_t>(y * kIconSize + x)] = c;
        }
    }
    return px;
}
constexpr std::array<uint32_t, kIconSize * kIconSize> kIconPixels = MakeIcon();

// Two 16 x 16 pointers with the tip at the hot spot (0, 0): 'X' outline, '#' fill, '.' clear.
constexpr int kPointerSize = 16;
constexpr const char* kPointerRows[kPointerSize] = {
    "X...............", "XX..............", "X#X.............", "X##X............",
    "X###X...........", "X####X..........", "X#####X.........", "X######X........",
    "X#######X.......", "X########X......", "X#####XXXXX.....", "X##X##X.........",
    "X#X.X##X........", "XX...X##X.......", "X....X##X.......", "......XX........",
};
// Both pointers come from one drawing and differ only in the fill. Clear pixels are 0, with no
// alpha, while the outline is opaque black.
constexpr std::array<uint32_t, kPointerSize * kPointerSize> MakePointer(uint32_t fill) {
    std::array<uint32_t, kPointerSize * kPointerSize> px{};
    for (int y = 0; y < kPointerSize; ++y)
        for (int x = 0; x < kPointerSize; ++x) {
            // Each row must keep its 16 characters, as x runs over all of them without looking for
            // the end of the string.
            const char c = kPointerRows[y][x];
            px[static_cast<size_t>(y * kPointerSize + x)] = c == 'X' ? 0xFF000000 : c == '#' ? fill : 0;
        }
    return px;
}
constexpr std::array<uint32_t, kPointerSize * kPointerSize> kPointerWhite = MakePointer(0xFFFFFFFF);
constexpr std::array<uint32_t, kPointerSize * kPointerSize> kPointerGold = MakePointer(0xFFF0C020);

// The pixel pointers refer to static arrays, which outlive every use of the table.
const ResourceCursor kCursors[] = {
    {CURSOR_SHAPE_SET, kPointerSize, kPointerSize, 0, 0, kPointerGold.data()},
    {CURSOR_SHAPE_CLEAR, kPointerSize, kPointerSize, 0, 0, kPointerWhite.data()},
};

const ResourceString kStandardStrings[] = {
    {IDS_TITLE, "\x82\xca\x82\xe9\x82\xd8\x82\xb1\x81I\x91\xcc\x8c\xb1\x94\xc5"},  // ぬるぺこ！体験版
    {IDS_CLASS, "PAVO"},
    {IDS_MAKER, "Quillon"},
    {IDS_SETTINGS_FILE, "etc\\pavo.ini"},
};

const ResourceString kSimpleStrings[] = {
    {IDS_TITLE, "rova\x81Izeziru"},  // rova！zeziru
    {IDS_CLASS, "PAVO"},
    {IDS_MAKER, "Quillon"},
    {IDS_SETTINGS_FILE, "etc\\pavo.ini"},
};

// The simple edition has no small icon of its own.
const ResourceIcon kStandardIcons[] = {
    {ICON_MAIN, kIconSize, kIconSize, kIconPixels.data()},
    {ICON_SMALL, kIconSize, kIconSize, kIconPixels.data()},
};

// The numbers after the tables are their lengths and must follow any change to them. kDialogCount
// lives in another source file but is a constant, so it is set before this initializer reads it.
HINSTANCE__ g_standard = {"nurupeko",     kStandardStrings, 4, kAccels, 1, kMenus, 1, kStandardIcons, 2, kDialogs, kDialogCount - 2, kCursors, 2};
// Shares the standard icons but counts only the first, which leaves ICON_SMALL out. Starting at
// kDialogs + 2 skips the standard edition's network dialogs.
HINSTANCE__ g_simple = {"nurupeko_lite", kSimpleStrings,   4, kAccels, 1, kMenus, 1, kStandardIcons, 1, kDialogs + 2, kDialogCount - 2, kCursors, 2};

}  // namespace

// The same static module is returned on each call, so callers can compare handles and must not
// free them.
HINSTANCE StandardEdition() { return &g_standard; }
HINSTANCE SimpleEdition() { return &g_simple; }

}  // namespace resources

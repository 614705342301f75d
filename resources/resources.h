// The resource modules of the two editions and the resource numbers the engine uses.
#pragma once
#include "platform/win32/resource.h"

// string table
constexpr UINT IDS_TITLE = 103;
constexpr UINT IDS_CLASS = 109;
constexpr UINT IDS_MAKER = 110;
constexpr UINT IDS_SETTINGS_FILE = 111;
// other resources
constexpr UINT ACCEL_MAIN = 109;
constexpr UINT MENU_SYSTEM = 133;
constexpr UINT ICON_MAIN = 107;
constexpr UINT ICON_SMALL = 108;
constexpr UINT CMD_VERSION = 104;

namespace resources {

// The standard edition (nurupeko) and the simple edition (nurupeko_lite).
HINSTANCE StandardEdition();
HINSTANCE SimpleEdition();

extern const ResourceMenu kMenus[];
extern const int kMenuCount;
extern const ResourceAccel kAccels[];
extern const int kAccelCount;

}  // namespace resources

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
// the simple edition's cursor index 1: bit 0 of its entry set, clear
constexpr UINT CURSOR_SHAPE_SET = 137;
constexpr UINT CURSOR_SHAPE_CLEAR = 154;
// dialogs
constexpr UINT DIALOG_VERSION = 103;
constexpr UINT DIALOG_VOLUME = 134;
constexpr UINT DIALOG_FONT = 136;
constexpr UINT DIALOG_NAME_ENTRY = 144;
constexpr UINT DIALOG_DEBUG = 157;
constexpr UINT DIALOG_ACCESS_CODE = 169;
constexpr int IDC_VERSION_ICON = 1000;  // the version dialog's icon 107
// network dialogs: templates and control ids of each edition
struct NetDialogIds {
    UINT connect, chat;
    int name, address, search, games, join;  // connect dialog
    int targets, text, send, received;      // chat window
};
constexpr NetDialogIds NET_DIALOGS_STANDARD = {177, 182, 1065, 1064, 1068, 1067, 1066, 1069, 1071, 1070, 1072};
constexpr NetDialogIds NET_DIALOGS_SIMPLE = {178, 179, 1064, 1065, 1066, 1067, 1068, 1072, 1073, 1071, 1074};

namespace resources {

// The standard edition (nurupeko) and the simple edition (nurupeko_lite).
HINSTANCE StandardEdition();
HINSTANCE SimpleEdition();

extern const ResourceMenu kMenus[];
extern const int kMenuCount;
extern const ResourceAccel kAccels[];
extern const int kAccelCount;
extern const struct ResourceDialog kDialogs[];
extern const int kDialogCount;

}  // namespace resources

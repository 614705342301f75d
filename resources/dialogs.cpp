// The dialog templates of the engine core (code page 932 texts, with the text in a comment).
#include "platform/win32/commctrl.h"
#include "resources/resources.h"

namespace resources {
namespace {

constexpr DWORD kButton = WS_TABSTOP | BS_PUSHBUTTON;
constexpr DWORD kDefault = WS_TABSTOP | BS_DEFPUSHBUTTON;
constexpr DWORD kCheck = WS_TABSTOP | BS_AUTOCHECKBOX;
// A check box drawn as a button: it stays down until pressed again, so its check state tells
// whether the mode is on.
constexpr DWORD kPushLike = WS_TABSTOP | BS_AUTOCHECKBOX | BS_PUSHLIKE;
constexpr DWORD kEdit = WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL;
// A vertical track bar has its minimum at the top, so a position grows downwards.
constexpr DWORD kSlider = WS_TABSTOP | TBS_VERT | TBS_AUTOTICKS;

// Each row is class, text, id, style, then x, y, width and height in dialog units. "#107" is the
// Win32 way to name a resource by number, here ICON_MAIN.
const ResourceControl kVersion[] = {
    {"STATIC", "#107", IDC_VERSION_ICON, SS_ICON, 10, 10, 21, 20},
    {"STATIC", "pavo Version 2.0", 1001, 0, 40, 10, 130, 8},
    {"STATIC", "Copyright (C) Quillon", 1002, 0, 40, 24, 130, 8},
    {"BUTTON", "OK", IDOK, kDefault, 70, 42, 50, 14},
};

// Three columns 50 units apart, each a label (1006 to 1008) over its slider (1003 to 1005). The
// literals are split after \x82 where the next letter is a hex digit, as the escape would
// otherwise swallow it. The last button's 1000 is also the version icon's id; ids need to be
// unique only within one dialog.
const ResourceControl kVolume[] = {
    {"STATIC", "\x82""a\x82""f\x82l", 1006, 0, 10, 6, 40, 8},                  // ＢＧＭ
    {"STATIC", "\x8c\xf8\x89\xca\x89\xb9", 1007, 0, 60, 6, 40, 8},             // 効果音
    {"STATIC", "\x89\xb9\x90\xba", 1008, 0, 110, 6, 40, 8},                    // 音声
    {TRACKBAR_CLASSA, "", 1003, kSlider, 15, 18, 24, 100},
    {TRACKBAR_CLASSA, "", 1004, kSlider, 65, 18, 24, 100},
    {TRACKBAR_CLASSA, "", 1005, kSlider, 115, 18, 24, 100},
    {"BUTTON", "OK", IDOK, kDefault, 160, 18, 50, 14},
    {"BUTTON", "\xb7\xac\xdd\xbe\xd9", IDCANCEL, kButton, 160, 36, 50, 14},       // ｷｬﾝｾﾙ
    {"BUTTON", "\x8f\x89\x8a\xfa\x89\xbb", 1000, kButton, 160, 104, 50, 14},     // 初期化
};

// The list has no LBS_SORT, so names stay in the order they are added. The edit field is read-only
// and has no tab stop, so the keyboard order passes it by.
const ResourceControl kFont[] = {
    {"LISTBOX", "", 1016, WS_TABSTOP | WS_BORDER | WS_VSCROLL | LBS_NOTIFY, 7, 7, 130, 100},
    {"BUTTON", "\x83""C\x83^\x83\x8a\x83""b\x83N", 1017, kCheck, 145, 7, 60, 10},  // イタリック
    {"BUTTON", "\x83{\x81[\x83\x8b\x83h", 1018, kCheck, 145, 20, 60, 10},          // ボールド
    {"EDIT", "", 1019, WS_BORDER | ES_READONLY | ES_AUTOHSCROLL, 7, 112, 198, 24},
    {"BUTTON", "OK", IDOK, kDefault, 155, 60, 50, 14},
    {"BUTTON", "Cancel", IDCANCEL, kButton, 155, 78, 50, 14},
};

// Tab order follows the rows, so the left field comes first although its id, 1027, is the higher
// one.
const ResourceControl kNameEntry[] = {
    {"EDIT", "", 1027, kEdit, 10, 10, 80, 20},
    {"EDIT", "", 1026, kEdit, 100, 10, 80, 20},
    {"BUTTON", "OK", IDOK, kDefault, 40, 40, 50, 16},
    {"BUTTON", "Cancel", IDCANCEL, kButton, 100, 40, 50, 16},
};

// The small columns start at 7, 45, 83 and 121, a step of 38 for controls 36 wide. No button has
// IDOK or IDCANCEL, so the dialog's code must handle these numbers itself.
const ResourceControl kDebug[] = {
    {"EDIT", "", 1028, kEdit, 7, 7, 100, 12},
    {"BUTTON", "Go", 1034, kButton, 110, 7, 24, 12},
    {"BUTTON", "Ref", 1039, kButton, 136, 7, 24, 12},
    {"STATIC", "", 1044, 0, 7, 24, 153, 8},
    {"STATIC", "", 1041, 0, 7, 36, 36, 8},
    {"STATIC", "", 1042, 0, 45, 36, 36, 8},
    {"STATIC", "", 1043, 0, 83, 36, 36, 8},
    {"STATIC", "", 1046, 0, 121, 36, 36, 8},
    {"EDIT", "", 1035, WS_TABSTOP | WS_BORDER | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL, 7, 48, 153, 120},
    {"BUTTON", "Watch", 1032, kPushLike, 7, 172, 36, 12},
    {"BUTTON", "Edit", 1036, kPushLike, 45, 172, 36, 12},
    {"BUTTON", "Init", 1037, kButton, 7, 186, 36, 12},
    {"BUTTON", "Get", 1038, kButton, 45, 186, 36, 12},
    {"BUTTON", "Set", 1040, kButton, 83, 186, 36, 12},
    {"BUTTON", "List", 1045, kButton, 121, 186, 36, 12},
};

// ES_PASSWORD hides the typed characters on screen only; the window text still holds what was
// entered.
const ResourceControl kAccessCode[] = {
    {"EDIT", "", 1063, kEdit | ES_PASSWORD, 10, 10, 100, 12},
    {"BUTTON", "OK", IDOK, kDefault, 10, 28, 48, 14},
    {"BUTTON", "Cancel", IDCANCEL, kButton, 62, 28, 48, 14},
};

// WS_VISIBLE is left out because a modal dialog is shown by the call that runs it.
constexpr DWORD kModal = DS_MODALFRAME | DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU;
// A modeless dialog appears on creation only if its template has WS_VISIBLE. The debug dialog
// spells out its style without that flag, so its creator has to show it.
constexpr DWORD kModeless = DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE;
constexpr const char* kPGothic = "\x82\x6c\x82\x72\x20\x82\x6f\x83\x53\x83\x56\x83\x62\x83\x4e";  // ＭＳ Ｐゴシック

// The editions share one layout but not the ids, which even trade places: name and address are
// 1065 and 1064 in the standard edition, 1064 and 1065 in the simple one. Labels use -1 as no code
// needs to find them. The join button starts disabled until code enables it. Notes inside the
// macro must be block comments, since a line comment would run on through the backslash and
// swallow the rows below.
#define NET_CONNECT_CONTROLS(ids)                                                                              \
    {"STATIC", "\x83\x76\x83\x8c\x81\x5b\x83\x84\x81\x5b\x96\xbc", -1, 0, 7, 10, 40, 8},  /* プレーヤー名 */ \
    {"EDIT", "", ids.name, kEdit, 50, 7, 105, 14},                                                               \
    {"STATIC", "\x82\x68\x82\x6f\x83\x41\x83\x68\x83\x8c\x83\x58", -1, 0, 10, 30, 40, 8},  /* ＩＰアドレス */ \
    {"EDIT", "", ids.address, kEdit, 50, 27, 87, 14},                                                            \
    {"BUTTON", "\x8c\x9f\x8d\xf5\x8a\x4a\x8e\x6e", ids.search, kPushLike, 146, 40, 50, 14},  /* 検索開始 */   \
    {"STATIC", "\x83\x51\x81\x5b\x83\x80\x83\x8a\x83\x58\x83\x67", -1, 0, 7, 50, 60, 8},  /* ゲームリスト */ \
    {"LISTBOX", "", ids.games, WS_TABSTOP | WS_BORDER | WS_VSCROLL | LBS_SORT | LBS_NOTIFY, 7, 61, 189, 83},      \
    {"BUTTON", "\x90\xda\x91\xb1", ids.join, kButton | WS_DISABLED, 7, 152, 50, 14},  /* 接続 */                 \
    {"BUTTON", "\xb7\xac\xdd\xbe\xd9", IDCANCEL, kButton, 146, 152, 50, 14},  /* ｷｬﾝｾﾙ */

// ES_WANTRETURN lets Enter start a new line in the text field; without it Enter would press the
// default button and send. The target list takes several selections at once, and the received text
// is read-only but can still be scrolled and copied.
#define NET_CHAT_CONTROLS(ids)                                                                                    \
    {"STATIC", "\x91\x97\x90\x4d\x90\xe6\x83\x8a\x83\x58\x83\x67", -1, 0, 7, 11, 60, 8},  /* 送信先リスト */ \
    {"LISTBOX", "", ids.targets, WS_TABSTOP | WS_BORDER | WS_VSCROLL | LBS_MULTIPLESEL | LBS_NOTIFY, 7, 25, 85, 42}, \
    {"STATIC", "\x91\x97\x90\x4d\x83\x65\x83\x4c\x83\x58\x83\x67", -1, 0, 97, 11, 60, 8},  /* 送信テキスト */ \
    {"EDIT", "", ids.text, WS_TABSTOP | WS_BORDER | ES_MULTILINE | ES_WANTRETURN, 96, 25, 138, 42},                 \
    {"BUTTON", "\x91\x97\x90\x4d", ids.send, kDefault, 184, 7, 50, 14},  /* 送信 */                                \
    {"STATIC", "\x8e\xf3\x90\x4d\x83\x65\x83\x4c\x83\x58\x83\x67", -1, 0, 7, 71, 60, 8},  /* 受信テキスト */ \
    {"EDIT", "", ids.received, WS_BORDER | WS_VSCROLL | ES_MULTILINE | ES_READONLY, 7, 82, 227, 126},

// The macros end in a comma, which an initializer list allows. They yield 9 and 7 rows, and
// kDialogs repeats these numbers by hand, so a row added to a macro must be counted in both
// editions' entries.
const ResourceControl kConnectStandard[] = {NET_CONNECT_CONTROLS(NET_DIALOGS_STANDARD)};
const ResourceControl kConnectSimple[] = {NET_CONNECT_CONTROLS(NET_DIALOGS_SIMPLE)};
const ResourceControl kChatStandard[] = {NET_CHAT_CONTROLS(NET_DIALOGS_STANDARD)};
const ResourceControl kChatSimple[] = {NET_CHAT_CONTROLS(NET_DIALOGS_SIMPLE)};
constexpr const char* kConnectTitle = "\x83\x4e\x83\x89\x83\x43\x83\x41\x83\x93\x83\x67\x90\xda\x91\xb1";  // クライアント接続
constexpr const char* kChatTitle = "\x83\x60\x83\x83\x83\x62\x83\x67";  // チャット

}  // namespace

// The standard edition's module sees the first kDialogCount - 2 entries, the simple edition's
// the last kDialogCount - 2: the common ones sit between the two editions' network dialogs.
const ResourceDialog kDialogs[] = {
    {NET_DIALOGS_STANDARD.connect, kConnectTitle, kModal, 0, 0, 203, 173, kPGothic, 9, kConnectStandard, 9},
    {NET_DIALOGS_STANDARD.chat, kChatTitle, kModeless, 0, 0, 241, 215, kPGothic, 9, kChatStandard, 7},
    {DIALOG_VERSION, "Version", kModal, 22, 17, 190, 64, nullptr, 9, kVersion, 4},
    {DIALOG_VOLUME, "\x89\xb9\x97\xca\x90\xdd\x92\xe8", kModal, 20, 20, 220, 126, nullptr, 9, kVolume, 9},  // 音量設定
    {DIALOG_FONT, "\xcc\xab\xdd\xc4\x90\xdd\x92\xe8", kModal, 20, 20, 212, 142, nullptr, 9, kFont, 6},       // ﾌｫﾝﾄ設定
    {DIALOG_NAME_ENTRY, "\x96\xbc\x91O\x93\xfc\x97\xcd", kModal, 20, 20, 190, 62,                       // 名前入力
     "\x82l\x82r \x82o\x83S\x83V\x83""b\x83N", 24, kNameEntry, 4},                                       // ＭＳ Ｐゴシック
    {DIALOG_DEBUG, "Debug", DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU, 0, 0, 167, 204, nullptr, 9, kDebug, 15},
    {DIALOG_ACCESS_CODE, "Who are you ?", kModal, 40, 40, 120, 48, nullptr, 9, kAccessCode, 3},
    {NET_DIALOGS_SIMPLE.connect, kConnectTitle, kModal, 0, 0, 203, 173, kPGothic, 9, kConnectSimple, 9},
    {NET_DIALOGS_SIMPLE.chat, kChatTitle, kModeless, 0, 0, 241, 215, kPGothic, 9, kChatSimple, 7},
};
// Each edition takes 8 of the 10 entries: 0 to 7 for the standard one, 2 to 9 for the simple one.
// A new common dialog therefore belongs between the two network pairs, with this count raised by
// one.
const int kDialogCount = 10;

}  // namespace resources

// Resources shared by both editions (code page 932 texts, with the text in a comment).
#include "resources/resources.h"

namespace resources {

// The texts are raw bytes, so the encoding of the source cannot change them. A second byte that is
// a plain letter stands as itself: in \x95W the W ends the escape because it is no hex digit.
const ResourceMenuItem kSub0[] = {
    {"\x95W\x8f\x80\xb3\xa8\xdd\xc4\xde\xb3", 32774, MF_STRING, nullptr, 0},  // 標準ｳｨﾝﾄﾞｳ
    {"\xcc\xd9\xbd\xb8\xd8\xb0\xdd", 32773, MF_STRING, nullptr, 0}  // ﾌﾙｽｸﾘｰﾝ
};
const ResourceMenuItem kSub1[] = {
    {"\x91\xac\x82\xa2", 32782, MF_STRING, nullptr, 0},  // 速い
    {"\x95\x81\x92\xca", 32783, MF_STRING, nullptr, 0},  // 普通
    {"\x92x\x82\xa2", 32784, MF_STRING, nullptr, 0}  // 遅い
};
const ResourceMenuItem kSub2[] = {
    {"ON", 32807, MF_STRING, nullptr, 0},  // ON
    {"OFF", 32808, MF_STRING, nullptr, 0}  // OFF
};
// The first entry has the same text as the first of kSub4 but another number, 32791 against 32793,
// so the command tells which submenu it came from.
const ResourceMenuItem kSub3[] = {
    {"\xb9\xde\xb0\xd1\x82\xf0\x91\xb1\x82\xaf\x82\xe9", 32791, MF_STRING, nullptr, 0},  // ｹﾞｰﾑを続ける
    {"\xd2\xc6\xad\xb0\x82\xc9\x96\xdf\x82\xe9", 32792, MF_STRING, nullptr, 0}  // ﾒﾆｭｰに戻る
};
const ResourceMenuItem kSub4[] = {
    {"\xb9\xde\xb0\xd1\x82\xf0\x91\xb1\x82\xaf\x82\xe9", 32793, MF_STRING, nullptr, 0},  // ｹﾞｰﾑを続ける
    {"\xb9\xde\xb0\xd1\x82\xf0\x8fI\x82\xed\x82\xe9", 32794, MF_STRING, nullptr, 0}  // ｹﾞｰﾑを終わる
};

// Order here is the order on screen. Entries that open a submenu have command 0 and carry an array
// with its length, which must be changed along with that array; separators have neither text nor
// command.
const ResourceMenuItem kPopupItems[] = {
    {"\x8a\xf9\x93\xc7\xbd\xb7\xaf\xcc\xdf", 32805, MF_STRING, nullptr, 0},  // 既読ｽｷｯﾌﾟ
    {"\x8e\x9f\x82\xcc\x91I\x91\xf0\x8e\x88", 32780, MF_STRING, nullptr, 0},  // 次の選択肢
    {"\xb3\xa8\xdd\xc4\xde\xb3\x8f\xc1\x8b\x8e", 32785, MF_STRING, nullptr, 0},  // ｳｨﾝﾄﾞｳ消去
    {"\x95\xb6\x8f\xcd\x97\x9a\x97\xf0", 32803, MF_STRING, nullptr, 0},  // 文章履歴
    {"\xbe\xb0\xcc\xde", 32795, MF_STRING, nullptr, 0},  // ｾｰﾌﾞ
    {"\xdb\xb0\xc4\xde", 32796, MF_STRING, nullptr, 0},  // ﾛｰﾄﾞ
    {nullptr, 0, MF_SEPARATOR, nullptr, 0},
    {"\x89\xe6\x96\xca\xd3\xb0\xc4\xde", 0, MF_POPUP, kSub0, 2},  // 画面ﾓｰﾄﾞ
    {"\x95\xb6\x8e\x9a\x91\xac\x93x", 0, MF_POPUP, kSub1, 3},  // 文字速度
    {"\x89\xb9\x97\xca\x90\xdd\x92\xe8", 32786, MF_STRING, nullptr, 0},  // 音量設定
    {"\xcc\xab\xdd\xc4\x90\xdd\x92\xe8", 32798, MF_STRING, nullptr, 0},  // ﾌｫﾝﾄ設定
    {"\x89\xe6\x96\xca\xb4\xcc\xaa\xb8\xc4", 0, MF_POPUP, kSub2, 2},  // 画面ｴﾌｪｸﾄ
    {nullptr, 0, MF_SEPARATOR, nullptr, 0},
    {"\xd2\xc6\xad\xb0\x82\xc9\x96\xdf\x82\xe9", 0, MF_POPUP, kSub3, 2},  // ﾒﾆｭｰに戻る
    {"\xb9\xde\xb0\xd1\x82\xf0\x8fI\x82\xed\x82\xe9", 0, MF_POPUP, kSub4, 2},  // ｹﾞｰﾑを終わる
    {nullptr, 0, MF_SEPARATOR, nullptr, 0},
    {"\xce\xb0\xd1\xcd\xdf\xb0\xbc\xde", 32797, MF_STRING, nullptr, 0}  // ﾎｰﾑﾍﾟｰｼﾞ
};

// One top entry wraps the popup. Its 17 counts every row of kPopupItems, the three separators
// included.
const ResourceMenuItem kMenu133[] = {
    {"Menu", 0, MF_POPUP, kPopupItems, 17},
};

// The edition modules in editions.cpp give the length of this table as a plain 1, so a second menu
// must be counted there too.
const ResourceMenu kMenus[] = {{MENU_SYSTEM, kMenu133, 1}};
const int kMenuCount = 1;

// Alt+? and Alt+/ open the version dialog.
const ACCEL kAccel109[] = {
    {FALT, '?', CMD_VERSION},
    {FALT, '/', CMD_VERSION},
};
// Without FVIRTKEY the keys are character codes, so the shifted and unshifted characters need an
// entry each.
const ResourceAccel kAccels[] = {{ACCEL_MAIN, kAccel109, 2}};
const int kAccelCount = 1;

}  // namespace resources

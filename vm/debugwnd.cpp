/*
 * Runs the debug and access-code dialogs and the watch list behind them. InstallDebugWindow hands
 * both to the main window; a matching code sets qgapp.bDebug, without which ToggleDebugWindow does
 * nothing. LoadSymbolFile fills a name table and a watch text; UpdateWatchList parses such a text
 * into entries, resolves names through the table and rebuilds the text with values from the shared
 * works and flags. In watch mode UM_DEBUG_REFRESH reprints the parsed entries; in edit mode the
 * Init, Get and Set buttons parse what was typed. All this state is file-wide, so it outlives the
 * window.
 */
#include "vm/debugwnd.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/CqFile.h"
#include "core/base.h"
#include "core/frameclock.h"
#include "core/mainwnd.h"
#include "core/qgapp.h"
#include "platform/win32/commdlg.h"
#include "platform/win32/registry.h"
#include "platform/win32/windows.h"
#include "vm/CqTsk.h"
#include "vm/CqTskMng.h"

#ifndef PAVO_DEBUG_ACCESS_CODE
#define PAVO_DEBUG_ACCESS_CODE "zumbel"
#endif

namespace {

constexpr size_t kWordMax = 31;
constexpr size_t kStartFileSize = 33;  // 32 characters

// One #define of a symbol file. The value field holds 7 characters and a terminator, enough for
// f65535, the last flag.
struct Symbol {
    char value[8];
    char name[32];
};

// Symbols occupy rows 1 to g_symbolCount. FindSymbol overwrites row 0 as scratch space, so at most
// 127 symbols fit.
Symbol g_symbols[SYMBOL_ROWS];
int g_symbolCount = 0;
char g_watchText[WATCH_TEXT_SIZE];
// The entries of the last parse; WATCH_REFRESH prints from them without looking at the text again.
WatchEntry g_entries[WATCH_ENTRIES];
int g_entryCount = 0;
bool g_watchMode = true;
char g_startFile[kStartFileSize];
uint32_t g_lostSeen = 0;

// Control characters, line ends and the zero byte count as blank too, so loops test for the end
// first. The unsigned argument keeps bytes from 0x80 up from turning negative and passing as
// blanks.
bool Blank(unsigned char c) { return c <= ' '; }
bool WordChar(unsigned char c) { return c > ' ' && c != '='; }

// Reads one word of at most kWordMax characters (the rest of a longer word is skipped).
const char* ReadWord(const char* p, char* out, size_t outSize) {
    while (*p && Blank(static_cast<unsigned char>(*p))) ++p;
    size_t n = 0;
    while (*p && WordChar(static_cast<unsigned char>(*p))) {
        if (n < kWordMax && n + 1 < outSize) out[n++] = *p;
        ++p;
    }
    out[n] = 0;
    // The character that ended the word is not consumed: for "HP=5" the result points at '=',
    // which UpdateWatchList then looks for. An empty word means the end of the text or an '='
    // standing first.
    return p;
}

void Append(char* text, size_t size, const char* more) {
    const size_t have = strnlen(text, size);
    if (have + 1 >= size) return;
    CopyText(text + have, size - have, more);
}


// Makes the controls follow g_watchMode: the field is read-only while watching, and the four
// command buttons lose their labels. They stay enabled, so DebugDlgProc tests the mode again when
// one is pressed.
void ShowWatchButtons(HWND dialog) {
    CheckDlgButton(dialog, IDC_DEBUG_WATCH, g_watchMode ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(dialog, IDC_DEBUG_EDIT, g_watchMode ? BST_UNCHECKED : BST_CHECKED);
    const struct {
        int id;
        const char* label;
    } commands[] = {{IDC_DEBUG_INIT, "Init"}, {IDC_DEBUG_GET, "Get"}, {IDC_DEBUG_SET, "Set"}, {IDC_DEBUG_LIST, "List"}};
    for (const auto& c : commands) SetDlgItemTextA(dialog, c.id, g_watchMode ? "" : c.label);
    SendDlgItemMessageA(dialog, IDC_DEBUG_WATCH_TEXT, EM_SETREADONLY, g_watchMode ? TRUE : FALSE, 0);
}

void ReadWatchField(HWND dialog) { GetDlgItemTextA(dialog, IDC_DEBUG_WATCH_TEXT, g_watchText, sizeof g_watchText); }

// Works on g_watchText in place and does not read the field; call ReadWatchField first where typed
// text has to count, or it is overwritten here.
void RunWatch(HWND dialog, int mode) {
    UpdateWatchList(g_watchText, g_watchText, mode);
    SetDlgItemTextA(dialog, IDC_DEBUG_WATCH_TEXT, g_watchText);
}

bool PickFile(HWND dialog, char* path, size_t size, char* title, size_t titleSize) {
    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = dialog;
    ofn.lpstrFile = path;
    ofn.nMaxFile = DWORD(size);
    ofn.lpstrFileTitle = title;
    ofn.nMaxFileTitle = DWORD(titleSize);
    ofn.lpstrTitle = "Open a File";
    ofn.Flags = OFN_FILEMUSTEXIST | OFN_HIDEREADONLY;
    // The dialog reads the path buffer as its initial file name, so it must be a terminated string
    // before the call. Callers use path and title only after a true result.
    path[0] = 0;
    title[0] = 0;
    return GetOpenFileNameA(&ofn) != FALSE;
}

void Refresh(HWND dialog) {
    char name[PATH_SIZE] = "";
    int32_t number = 0;
    if (qgapp.pTskMng)
        if (CqTsk* t = qgapp.pTskMng->Get(0)) t->GetName(name, &number);
    SetDlgItemTextA(dialog, IDC_DEBUG_PROGRAM, name);
    const char* rate = "";
    switch (qgapp.nFrameMode) {
        case 1: rate = "1/60"; break;
        case 2: rate = "1/30"; break;
        case 3: rate = "1/20"; break;
        case 6: rate = "1/10"; break;
        default: break;
    }
    SetDlgItemTextA(dialog, IDC_DEBUG_FRAME, rate);
    // The milliseconds lost since the previous refresh.
    const uint32_t lost = GetLostMs();
    char text[32];
    // Unsigned subtraction stays right when the counter wraps: from 4294967290 to 4 gives 10.
    std::snprintf(text, sizeof text, "%u", lost - g_lostSeen);
    g_lostSeen = lost;
    SetDlgItemTextA(dialog, IDC_DEBUG_MISS, text);
    std::snprintf(text, sizeof text, "%d", qgapp.nVoiceNo);
    SetDlgItemTextA(dialog, IDC_DEBUG_VOICE, text);
    // In edit mode the field is left alone, since a reprint would wipe out what is being typed.
    if (g_watchMode) RunWatch(dialog, WATCH_REFRESH);
}

}  // namespace

// Starts from the built-in code and replaces it only when the registry yields a REG_SZ value that
// fits 17 bytes; a longer one makes the query fail and keeps the default. The result points at a
// static buffer that the next call rewrites.
const char* DebugAccessCode() {
    static char code[ACCESS_CODE_MAX + 1];
    CopyText(code, sizeof code, PAVO_DEBUG_ACCESS_CODE);
    char subKey[3 * PATH_SIZE];
    std::snprintf(subKey, sizeof subKey, "Software\\%s\\%s", qgapp.szMaker, qgapp.szTitle);
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, subKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
        char value[ACCESS_CODE_MAX + 1] = "";
        DWORD size = sizeof value;
        DWORD type = REG_NONE;
        if (RegQueryValueExA(key, "ACCESSCODE", nullptr, &type, reinterpret_cast<BYTE*>(value), &size) == ERROR_SUCCESS &&
            type == REG_SZ) {
            // Registry strings may be stored without a terminator, so one is forced at the end of
            // the buffer.
            value[ACCESS_CODE_MAX] = 0;
            CopyText(code, sizeof code, value);
        }
        RegCloseKey(key);
    }
    return code;
}

const char* WatchText() { return g_watchText; }
void SetWatchText(const char* text) { CopyText(g_watchText, sizeof g_watchText, text ? text : ""); }
int SymbolCount() { return g_symbolCount; }

void LoadSymbolFile(const char* name) {
    CqFile file;
    void* block = nullptr;
    int32_t size = 0;
    // Until the file is read and copied, the old symbols and watch text stay as they are; a failed
    // load changes nothing.
    if (!name || !file.GetData(name, &block, &size)) return;
    // A terminated copy, so that the reader never runs past the data.
    char* text = static_cast<char*>(MemAlloc(size + 1, "LoadSymbolFile"));
    if (!text) {
        MemFree(&block);
        return;
    }
    if (size > 0) std::memcpy(text, block, size_t(size));
    text[size] = 0;
    MemFree(&block);
    // A zero byte inside the file ends it.
    g_symbolCount = 0;
    std::memset(g_symbols, 0, sizeof g_symbols);
    g_watchText[0] = 0;
    char word[32], a[32], b[32];
    // Every '#' in the text starts a directive, wherever it stands in a line, and unknown words
    // after it are passed over. "#define HP w12" followed by "#display HP" stores HP and w12 in
    // row 1 and adds "HP " to the watch text, which still has to go through UpdateWatchList to get
    // its value.
    for (const char* p = std::strchr(text, '#'); p; p = std::strchr(p, '#')) {
        p = ReadWord(p + 1, word, sizeof word);
        if (std::strcmp(word, "define") == 0) {
            p = ReadWord(p, a, sizeof a);
            p = ReadWord(p, b, sizeof b);
            // Counting starts at row 1 to leave the sentinel row free. Once row 127 is taken,
            // further definitions are dropped.
            if (g_symbolCount + 1 < SYMBOL_ROWS && a[0] && b[0]) {
                Symbol& s = g_symbols[++g_symbolCount];
                CopyText(s.name, sizeof s.name, a);
                CopyText(s.value, sizeof s.value, b);
            }
        } else if (std::strcmp(word, "display") == 0) {
            p = ReadWord(p, a, sizeof a);
            // The 2 stands for the separating space and the terminator; a name that does not fit
            // whole is left out rather than cut.
            if (a[0] && strnlen(g_watchText, sizeof g_watchText) + std::strlen(a) + 2 <= sizeof g_watchText) {
                Append(g_watchText, sizeof g_watchText, a);
                Append(g_watchText, sizeof g_watchText, " ");
            }
        }
    }
    MemFree(&text);
}

bool FindSymbol(const char* text, char* out, size_t outSize, int direction) {
    if (!text || !out || outSize == 0) return false;
    // Passing the text through a field of the same size as the stored ones gives both sides of the
    // comparison the same length limit.
    Symbol& sentinel = g_symbols[0];
    if (direction == 0)
        CopyText(sentinel.name, sizeof sentinel.name, text);
    else
        CopyText(sentinel.value, sizeof sentinel.value, text);
    // Searching from the last row down makes the latest definition win when a name or value occurs
    // twice. Ending at 0 means that only the sentinel is left, so nothing was found.
    int i = g_symbolCount;
    for (; i > 0; --i) {
        const Symbol& s = g_symbols[i];
        if (direction == 0 ? std::strcmp(s.name, sentinel.name) == 0 : std::strcmp(s.value, sentinel.value) == 0) break;
    }
    if (i == 0) return false;
    CopyText(out, outSize, direction == 0 ? g_symbols[i].value : g_symbols[i].name);
    return true;
}

// Accepts 'w' or 'f' followed by decimal digits alone: "f20" gives isFlag 1 and index 20, while
// "w", "w-1" and "w1x" fail. The outputs are written only on success, and the index is not
// compared with the size of the store.
bool ParseVarRef(const char* text, int32_t* isFlag, int32_t* index) {
    if (!text || (text[0] != 'w' && text[0] != 'f') || !text[1]) return false;
    int64_t v = 0;
    for (const char* p = text + 1; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + (*p - '0');
        // Tested after each digit, so the 64-bit sum cannot overflow however long the text is.
        if (v > INT32_MAX) return false;
    }
    if (isFlag) *isFlag = text[0] == 'f';
    if (index) *index = int32_t(v);
    return true;
}

bool ResolveWatchName(const char* token, WatchEntry* entry) {
    if (!token || !entry) return false;
    std::memset(entry, 0, sizeof *entry);
    char other[32];
    // A direct reference is tried before the symbol table, so a symbol that is itself named "w5"
    // cannot hide work 5. With HP defined as w12, both "w12" and "HP" give index 12 and are shown
    // as HP.
    if (ParseVarRef(token, &entry->isFlag, &entry->index)) {
        CopyText(entry->ref, sizeof entry->ref, token);
        CopyText(entry->shown, sizeof entry->shown, FindSymbol(token, other, sizeof other, 1) ? other : token);
        return true;
    }
    if (!FindSymbol(token, other, sizeof other, 0) || !ParseVarRef(other, &entry->isFlag, &entry->index)) return false;
    CopyText(entry->ref, sizeof entry->ref, other);
    CopyText(entry->shown, sizeof entry->shown, token);
    return true;
}

// Parses the text into g_entries unless mode is WATCH_REFRESH, then prints one line for each
// entry. SET stores the given values before reading back, GET ignores them, and INIT leaves the
// value column blank. Printed lines have the form that the parser accepts, so the output can be
// fed in again.
void UpdateWatchList(const char* in, char* out, int mode) {
    if (mode != WATCH_REFRESH) {
        g_entryCount = 0;
        char word[32];
        const char* p = in ? in : "";
        while (*p) {
            const char* before = p;
            p = ReadWord(p, word, sizeof word);
            if (!word[0]) {
                p = p == before ? p + 1 : p;  // a stray '=' or the end
                continue;
            }
            WatchEntry e;
            // An unknown name is dropped from the list. A value behind it is then read as a stray
            // '=' and a word that normally resolves to nothing.
            if (!ResolveWatchName(word, &e)) continue;
            const char* q = p;
            while (*q && Blank(static_cast<unsigned char>(*q))) ++q;
            if (*q == '=') {
                ++q;
                while (*q && Blank(static_cast<unsigned char>(*q))) ++q;
                size_t n = 0;
                if (*q == '-') e.value[n++] = *q++;
                while (*q >= '0' && *q <= '9') {
                    // Digits beyond the buffer are consumed but not kept. The 14 or 15 that remain
                    // are still far outside 32 bits, so the clamp below gives the same result.
                    if (n + 1 < sizeof e.value) e.value[n++] = *q;
                    ++q;
                }
                e.value[n] = 0;
                // A missing number or a lone minus sign does not count as a value, so WATCH_SET
                // leaves that variable unchanged.
                e.hasValue = n > 0 && !(n == 1 && e.value[0] == '-');
                p = q;
            }
            if (g_entryCount < WATCH_ENTRIES) g_entries[g_entryCount++] = e;
        }
    }
    char text[WATCH_TEXT_SIZE];
    text[0] = 0;
    size_t used = 0;
    for (int i = 0; i < g_entryCount; ++i) {
        WatchEntry& e = g_entries[i];
        char value[24] = "";
        if (mode == WATCH_SET && e.hasValue) {
            const long long v = std::strtoll(e.value, nullptr, 10);
            // Out-of-range input is clamped instead of wrapped: 99999999999 is stored as
            // 2147483647.
            const int32_t n = int32_t(v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : v);
            if (e.isFlag) CqTsk::FlagSet(e.index, n);
            else CqTsk::WorkSet(e.index, n);
        }
        if (mode != WATCH_INIT)
            std::snprintf(value, sizeof value, "%d", e.isFlag ? CqTsk::FlagGet(e.index) : CqTsk::WorkGet(e.index));
        char line[96];
        const int n = std::snprintf(line, sizeof line, "%-6s = %s\r\n", e.shown, value);
        // Lines go in whole or not at all, and the first one that does not fit ends the list.
        if (n <= 0 || used + size_t(n) >= sizeof text) break;
        std::memcpy(text + used, line, size_t(n) + 1);
        used += size_t(n);
    }
    // The result is built in a local buffer and copied last, which is what lets in and out be the
    // same memory.
    std::memcpy(out, text, used + 1);
}

INT_PTR AccessCodeDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM) {
    switch (msg) {
        case WM_INITDIALOG:
            SendDlgItemMessageA(dialog, IDC_ACCESS_CODE, EM_LIMITTEXT, ACCESS_CODE_MAX, 0);
            return TRUE;
        case WM_COMMAND:
            if (LOWORD(wParam) == IDOK) {
                char typed[ACCESS_CODE_MAX + 1];
                GetDlgItemTextA(dialog, IDC_ACCESS_CODE, typed, sizeof typed);
                // The comparison is case-sensitive. A wrong code closes the dialog in the same
                // way, without a message and without changing bDebug.
                if (std::strcmp(typed, DebugAccessCode()) == 0) qgapp.bDebug = 1;
                EndDialog(dialog, IDOK);
                return TRUE;
            }
            if (LOWORD(wParam) == IDCANCEL) {
                EndDialog(dialog, IDCANCEL);
                return TRUE;
            }
            return FALSE;
        default: return FALSE;
    }
}

INT_PTR DebugDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM) {
    switch (msg) {
        case WM_INITDIALOG: {
            SendDlgItemMessageA(dialog, IDC_DEBUG_START_FILE, EM_LIMITTEXT, kStartFileSize - 1, 0);
            SendDlgItemMessageA(dialog, IDC_DEBUG_WATCH_TEXT, EM_LIMITTEXT, WATCH_TEXT_SIZE, 0);
            SetDlgItemTextA(dialog, IDC_DEBUG_START_FILE, g_startFile);
            SetDlgItemTextA(dialog, IDC_DEBUG_WATCH_TEXT, g_watchText);
            ShowWatchButtons(dialog);
            const char* colour = qgapp.nDeskBpp == 16 ? "16bit" : qgapp.nDeskBpp == 24 ? "24bit" : "32bit";
            SetDlgItemTextA(dialog, IDC_DEBUG_COLOUR, colour);
            // Makes the first refresh count from the opening of the window, not from the start of
            // the program.
            g_lostSeen = GetLostMs();
            return TRUE;
        }
        case UM_DEBUG_REFRESH: Refresh(dialog); return TRUE;
        case WM_COMMAND: {
            const int id = LOWORD(wParam);
            switch (id) {
                case IDC_DEBUG_GO:
                    GetDlgItemTextA(dialog, IDC_DEBUG_START_FILE, g_startFile, sizeof g_startFile);
                    if (g_startFile[0] && qgapp.pTskMng) qgapp.pTskMng->Start(0, g_startFile, 0, TSK_ACTIVE);
                    return TRUE;
                case IDC_DEBUG_REF: {
                    char path[PATH_SIZE], title[PATH_SIZE];
                    if (PickFile(dialog, path, sizeof path, title, sizeof title)) {
                        // Takes the bare file name, without its directory; the symbol list below
                        // passes the full path instead.
                        CopyText(g_startFile, sizeof g_startFile, title);
                        SetDlgItemTextA(dialog, IDC_DEBUG_START_FILE, g_startFile);
                    }
                    return TRUE;
                }
                case IDC_DEBUG_WATCH:
                case IDC_DEBUG_EDIT: {
                    const bool watch = id == IDC_DEBUG_WATCH;
                    if (g_watchMode != watch) {
                        // The typed text is read before the mode changes, and WATCH_GET parses it
                        // into the entries that later refreshes print. Values typed but not sent
                        // with Set are replaced by the stored ones.
                        ReadWatchField(dialog);
                        g_watchMode = watch;
                        RunWatch(dialog, WATCH_GET);
                    }
                    ShowWatchButtons(dialog);
                    return TRUE;
                }
                case IDC_DEBUG_INIT:
                case IDC_DEBUG_GET:
                case IDC_DEBUG_SET:
                    if (g_watchMode) return TRUE;
                    ReadWatchField(dialog);
                    RunWatch(dialog, id == IDC_DEBUG_INIT ? WATCH_INIT : id == IDC_DEBUG_GET ? WATCH_GET : WATCH_SET);
                    return TRUE;
                case IDC_DEBUG_LIST: {
                    if (g_watchMode) return TRUE;
                    char path[PATH_SIZE], title[PATH_SIZE];
                    if (PickFile(dialog, path, sizeof path, title, sizeof title)) {
                        // Loading replaces g_watchText with the displayed names; the WATCH_GET run
                        // turns them into lines with values.
                        LoadSymbolFile(path);
                        RunWatch(dialog, WATCH_GET);
                    }
                    return TRUE;
                }
                case IDCANCEL:
                    DestroyWindow(dialog);
                    // The handle must be cleared here too, or the next toggle would try to destroy
                    // a window that is already gone.
                    if (qgapp.hDebugWnd == dialog) qgapp.hDebugWnd = nullptr;
                    return TRUE;
                default: return FALSE;
            }
        }
        default: return FALSE;
    }
}

void ToggleDebugWindow() {
    if (!qgapp.bDebug) return;
    if (qgapp.hDebugWnd) {
        DestroyWindow(qgapp.hDebugWnd);
        qgapp.hDebugWnd = nullptr;
        return;
    }
    // If creation fails, the handle stays null and the next key press tries again.
    qgapp.hDebugWnd = CreateDialogParamA(qgapp.hInst, MAKEINTRESOURCEA(DIALOG_DEBUG_ID), qgapp.hWnd, DebugDlgProc, 0);
}

void InstallDebugWindow() {
    SetAccessCodeDialog(AccessCodeDlgProc);
    SetDebugWindowToggle(ToggleDebugWindow);
}

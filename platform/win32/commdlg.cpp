/*
 * Implements a modal open-file dialog and a helper that takes the bare name out of a path.
 * GetOpenFileNameA keeps the dialog's state on its own stack and runs the dialog; WM_INITDIALOG
 * ties that state to the window through the map in Open(), where later commands find it. List
 * picks, typed names and OK lead to Choose, which enters a folder and refills the list, warns and
 * stays open, or ends the dialog. The caller's path buffers are written only just before the
 * dialog ends with IDOK.
 */
#include "platform/win32/commdlg.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/win32/internal.h"
#include "platform/win32/kernel.h"
#include "platform/win32/ui_internal.h"

namespace {

constexpr DWORD kStatic = 0, kButton = WS_TABSTOP | BS_PUSHBUTTON;
const ResourceControl kOpenControls[] = {
    {"STATIC", "", OPENFILE_FOLDER, kStatic, 7, 5, 206, 8},
    {"LISTBOX", "", OPENFILE_LIST, WS_TABSTOP | WS_BORDER | WS_VSCROLL | LBS_NOTIFY, 7, 16, 206, 108},
    {"STATIC", "File name:", -1, kStatic, 7, 131, 56, 8},
    {"EDIT", "", OPENFILE_NAME, WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, 64, 129, 149, 12},
    {"BUTTON", "OK", IDOK, WS_TABSTOP | BS_DEFPUSHBUTTON, 109, 147, 50, 14},
    {"BUTTON", "Cancel", IDCANCEL, kButton, 163, 147, 50, 14},
};
// The closing 6 matches the rows of kOpenControls, so a control added or removed there needs this
// number changed too.
const ResourceDialog kOpenDialog = {OPENFILE_DIALOG, "Open", DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU,
                                    10, 10, 220, 166, nullptr, 9, kOpenControls, 6};

constexpr size_t kNameMax = 259;  // bytes of a name

// List item data: what an entry is.
enum : LPARAM { kFile = 0, kFolder = 1, kParent = 2 };

struct OpenFile {
    // Borrowed from the caller of GetOpenFileNameA; Choose writes the result through it.
    OPENFILENAMEA* ofn;
    std::string root;                 // the starting folder, "" for the current directory
    std::vector<std::string> below;   // the folders entered under it
};

// Only WM_INITDIALOG brings the OpenFile pointer in lParam, so the dialog procedure looks it up
// here by window for every later message. The pointers are not owned.
std::map<HWND, OpenFile*>& Open() {
    static std::map<HWND, OpenFile*> open;
    return open;
}

// The folder shown, as a prefix of the names in it ("" or ending in '\').
std::string Folder(const OpenFile& f) {
    std::string path = f.root;
    // No separator is put after a bare drive such as "C:", since that would turn the drive's
    // current folder into its root. With root "data" and below {"bgm", "old"} the result is
    // "data\bgm\old\"; with an empty root and nothing below it stays "".
    if (!path.empty() && path.back() != '\\' && path.back() != '/' && path.back() != ':') path += '\\';
    for (const std::string& d : f.below) path += d + '\\';
    return path;
}

struct Entry {
    std::string name;  // code page 932
    bool folder;
};

// A folder that cannot be mapped or opened gives an empty list, not an error.
std::vector<Entry> ListFolder(const std::string& folder) {
    std::vector<Entry> out;
    const std::string host = win32::HostPath(folder.empty() ? "." : folder.c_str(), false);
    DIR* dir = host.empty() ? nullptr : opendir(host.c_str());
    if (!dir) return out;
    while (const dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;  // hidden, and the folder itself and its parent
        struct stat st{};
        // stat follows symbolic links, so a link to a folder is listed as a folder and a dangling
        // link is left out.
        if (stat((host + "/" + e->d_name).c_str(), &st) != 0) continue;
        if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue;
        std::string name;
        // A name with no code page 932 form is skipped, as the program could not name the file in
        // its own encoding.
        if (!win32::Utf8ToCp932(e->d_name, std::strlen(e->d_name), &name)) continue;
        out.push_back(Entry{std::move(name), S_ISDIR(st.st_mode)});
    }
    closedir(dir);
    std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) {
        if (a.folder != b.folder) return a.folder;
        return strcasecmp(a.name.c_str(), b.name.c_str()) < 0;
    });
    return out;
}

// Also empties the name field, so a name to be offered must be set after this call.
void Fill(HWND dialog, const OpenFile& f) {
    const std::string folder = Folder(f);
    SetDlgItemTextA(dialog, OPENFILE_FOLDER, folder.empty() ? "." : folder.c_str());
    HWND list = GetDlgItem(dialog, OPENFILE_LIST);
    SendMessageA(list, LB_RESETCONTENT, 0, 0);
    auto add = [&](const std::string& text, LPARAM kind) {
        const LRESULT i = SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
        SendMessageA(list, LB_SETITEMDATA, WPARAM(i), kind);
    };
    // The parent entry appears only below the starting folder, so the list never leads above it.
    if (!f.below.empty()) add("[..]", kParent);
    for (const Entry& e : ListFolder(folder)) add(e.folder ? "[" + e.name + "]" : e.name, e.folder ? kFolder : kFile);
    SetDlgItemTextA(dialog, OPENFILE_NAME, "");
}

// A name of one entry of the folder: not empty, no folder separators, not "." or "..".
bool PlainName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        // The second byte of a double-byte character can equal '\' (0x83 0x5C is one character),
        // so the pair is skipped whole instead of being taken for a separator.
        if (IsDBCSLeadByte(c) && i + 1 < name.size()) {
            ++i;
            continue;
        }
        if (c < 0x20 || c == '\\' || c == '/' || c == ':') return false;
    }
    return true;
}

void Warn(HWND dialog, const std::string& name, const char* what) {
    char text[600];
    std::snprintf(text, sizeof text, "%.260s\n%s", name.c_str(), what);
    char title[260] = "";
    GetWindowTextA(dialog, title, sizeof title);
    MessageBoxA(dialog, text, title, MB_OK | MB_ICONEXCLAMATION);
}

// OK with a name: enter a folder, or end with the file.
void Choose(HWND dialog, OpenFile& f, const std::string& name) {
    // At the starting folder ".." does not match here and falls through to PlainName, which
    // rejects it.
    if (name == ".." && !f.below.empty()) {
        f.below.pop_back();
        Fill(dialog, f);
        return;
    }
    if (name.empty()) return;
    if (!PlainName(name)) {
        Warn(dialog, name, "The name must be that of a file in this folder.");
        return;
    }
    const std::string path = Folder(f) + name;
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        f.below.push_back(name);
        Fill(dialog, f);
        return;
    }
    OPENFILENAMEA& ofn = *f.ofn;
    // Without OFN_FILEMUSTEXIST a name that does not exist is accepted and returned.
    if ((ofn.Flags & OFN_FILEMUSTEXIST) && attributes == INVALID_FILE_ATTRIBUTES) {
        Warn(dialog, name, "There is no such file.");
        return;
    }
    // The comparison is >= because the terminating zero needs a byte as well: a path of 13 bytes
    // needs nMaxFile of at least 14. Both buffers are checked before either is written.
    if (path.size() >= ofn.nMaxFile || (ofn.lpstrFileTitle && name.size() >= ofn.nMaxFileTitle)) {
        EndDialog(dialog, IDCANCEL);  // the caller's buffers are too small
        return;
    }
    std::memcpy(ofn.lpstrFile, path.c_str(), path.size() + 1);
    if (ofn.lpstrFileTitle) std::memcpy(ofn.lpstrFileTitle, name.c_str(), name.size() + 1);
    ofn.nFileOffset = WORD(path.size() - name.size());
    const size_t dot = name.rfind('.');
    // Both offsets count bytes from the start of the path. For "data\song.mid" nFileOffset is 13 -
    // 8 = 5 and nFileExtension is 5 + 4 + 1 = 10, the "m" of "mid". With no dot it points at the
    // terminating zero.
    ofn.nFileExtension = WORD(ofn.nFileOffset + (dot == std::string::npos ? name.size() : dot + 1));
    EndDialog(dialog, IDOK);
}

INT_PTR OpenFileDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_INITDIALOG) {
        OpenFile* f = reinterpret_cast<OpenFile*>(lParam);
        Open()[dialog] = f;
        if (f->ofn->lpstrTitle) SetWindowTextA(dialog, f->ofn->lpstrTitle);
        SendDlgItemMessageA(dialog, OPENFILE_NAME, EM_LIMITTEXT, kNameMax, 0);
        Fill(dialog, *f);
        // An initial name is offered as it is.
        const OPENFILENAMEA& ofn = *f->ofn;
        // Must follow Fill, which clears this field. strnlen keeps the read inside the caller's
        // buffer even when it holds no terminating zero.
        SetDlgItemTextA(dialog, OPENFILE_NAME, std::string(ofn.lpstrFile, strnlen(ofn.lpstrFile, ofn.nMaxFile)).c_str());
        SetFocus(GetDlgItem(dialog, OPENFILE_NAME));
        return FALSE;  // the focus is set
    }
    auto it = Open().find(dialog);
    // Messages that arrive before WM_INITDIALOG has no entry yet to find, and they end here too.
    if (it == Open().end() || msg != WM_COMMAND) return FALSE;
    OpenFile& f = *it->second;
    const int id = LOWORD(wParam), code = HIWORD(wParam);
    auto name = [&] {
        char text[kNameMax + 1] = "";
        GetDlgItemTextA(dialog, OPENFILE_NAME, text, sizeof text);
        return std::string(text);
    };
    if (id == OPENFILE_LIST && (code == LBN_SELCHANGE || code == LBN_DBLCLK)) {
        HWND list = GetDlgItem(dialog, OPENFILE_LIST);
        const int sel = int(SendMessageA(list, LB_GETCURSEL, 0, 0));
        const LRESULT length = SendMessageA(list, LB_GETTEXTLEN, WPARAM(sel), 0);
        if (sel < 0 || length < 0) return TRUE;
        // One extra byte for the zero that LB_GETTEXT writes; the resize below drops it again.
        std::string text(size_t(length) + 1, '\0');
        SendMessageA(list, LB_GETTEXT, WPARAM(sel), reinterpret_cast<LPARAM>(text.data()));
        text.resize(size_t(length));
        const LPARAM kind = SendMessageA(list, LB_GETITEMDATA, WPARAM(sel), 0);
        // The item data decides, not the text, so a file really named "[x]" keeps its brackets.
        if (kind != kFile) text = text.substr(1, text.size() - 2);  // "[name]"
        SetDlgItemTextA(dialog, OPENFILE_NAME, text.c_str());
        if (code == LBN_DBLCLK) Choose(dialog, f, text);
        return TRUE;
    }
    if (id == IDOK) {
        Choose(dialog, f, name());
        return TRUE;
    }
    if (id == IDCANCEL) {
        EndDialog(dialog, IDCANCEL);
        return TRUE;
    }
    return FALSE;
}

}  // namespace

short GetFileTitleA(LPCSTR file, LPSTR title, WORD size) {
    if (!file || !*file) return -1;
    const char* name = file;
    for (const char* p = file; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (IsDBCSLeadByte(c) && p[1]) {
            ++p;  // the second byte of a double-byte character is never a separator
            continue;
        }
        if (c == '\\' || c == '/' || c == ':') name = p + 1;
    }
    const size_t need = std::strlen(name) + 1;
    // The size returned includes the terminating zero: "b.txt" needs 6, so a size of 5 answers 6
    // and writes nothing. The cap keeps the answer positive, apart from the -1 for an empty path.
    if (!title || size < need) return short(need > 0x7fff ? 0x7fff : need);
    std::memcpy(title, name, need);
    return 0;
}

BOOL GetOpenFileNameA(OPENFILENAMEA* ofn) {
    if (!ofn || !ofn->lpstrFile || ofn->nMaxFile == 0) return FALSE;
    OpenFile f{ofn, ofn->lpstrInitialDir ? ofn->lpstrInitialDir : "", {}};
    const INT_PTR result = win32::RunDialog(&kOpenDialog, ofn->hInstance, ofn->hwndOwner, OpenFileDlgProc,
                                            reinterpret_cast<LPARAM>(&f));
    // f is about to go out of scope, so its map entry must not outlive this call. The window
    // handle is not known here, hence the search by pointer, which leaves the entries of other
    // open dialogs alone.
    for (auto it = Open().begin(); it != Open().end();)
        it = it->second == &f ? Open().erase(it) : std::next(it);
    return result == IDOK ? TRUE : FALSE;
}

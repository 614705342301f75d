#include "platform/win32/commdlg.h"

#include <cstring>
#include <string>

#include "platform/win32/kernel.h"
#include "platform/win32/ui_internal.h"

short GetFileTitleA(LPCSTR file, LPSTR title, WORD size) {
    if (!file || !*file) return -1;
    const char* name = file;
    for (const char* p = file; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (((c >= 0x81 && c <= 0x9f) || (c >= 0xe0 && c <= 0xfc)) && p[1]) {
            ++p;  // the second byte of a double-byte character is never a separator
            continue;
        }
        if (c == '\\' || c == '/' || c == ':') name = p + 1;
    }
    const size_t need = std::strlen(name) + 1;
    if (!title || size < need) return short(need > 0x7fff ? 0x7fff : need);
    std::memcpy(title, name, need);
    return 0;
}

BOOL GetOpenFileNameA(OPENFILENAMEA* ofn) {
    if (!ofn || !ofn->lpstrFile || ofn->nMaxFile == 0) return FALSE;
    win32::PumpPosted();
    std::string path;
    if (const host::test::OpenFileResponder& r = win32::Ui().openFileResponder)
        path = r(ofn->lpstrTitle ? ofn->lpstrTitle : "");
    if (path.empty() || path.size() >= ofn->nMaxFile) return FALSE;
    if ((ofn->Flags & OFN_FILEMUSTEXIST) && GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) return FALSE;
    std::memcpy(ofn->lpstrFile, path.c_str(), path.size() + 1);
    char title[260];
    if (GetFileTitleA(path.c_str(), title, sizeof title) == 0) {
        ofn->nFileOffset = WORD(path.size() - std::strlen(title));
        if (ofn->lpstrFileTitle && ofn->nMaxFileTitle > 0) {
            std::strncpy(ofn->lpstrFileTitle, title, ofn->nMaxFileTitle - 1);
            ofn->lpstrFileTitle[ofn->nMaxFileTitle - 1] = 0;
        }
    }
    return TRUE;
}

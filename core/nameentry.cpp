/*
 * Runs a dialog that edits two names: text is read from each field, checked byte by byte and
 * handed to the callbacks in NameLinks(). Opening fills the fields and switches the input methods
 * on; OK stores both names and closes, while Cancel closes without storing. Both exits switch the
 * input methods off.
 */
#include "core/nameentry.h"

#include <utility>

#include "core/base.h"
#include "platform/win32/imm.h"
#include "platform/win32/windows.h"

namespace {

constexpr int kReadSize = 20;  // at most 19 characters are read back

void SetBothIme(HWND dialog, bool open) {
    SetImeOpen(GetDlgItem(dialog, IDC_NAME_FAMILY), open);
    SetImeOpen(GetDlgItem(dialog, IDC_NAME_GIVEN), open);
}

// Reads a field; refuses it with the message when it is not all full-width.
bool StoreName(HWND dialog, int id, int slot) {
    char text[kReadSize];
    GetDlgItemTextA(dialog, id, text, sizeof text);
    if (!IsAllFullWidth(text)) {
        ErrorBox("\x91S\x8ap\x95\xb6\x8e\x9a\x82\xf0\x93\xfc\x82\xea\x82\xc4\x82\xad\x82\xbe\x82\xb3\x82\xa2");  // 全角文字を入れてください
        return false;
    }
    // Without a setter the name still counts as accepted, and nothing is stored.
    if (NameLinks().SetNameSlot) NameLinks().SetNameSlot(slot, text);
    return true;
}

}  // namespace

NameEntryLinks& NameLinks() {
    static NameEntryLinks links;
    return links;
}

bool IsAllFullWidth(const char* text) {
    if (!text) return false;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p;) {
        // Any other byte is taken as a lead byte and skipped together with the next, so 82 B1
        // passes although B1 on its own would be refused.
        if (*p < 0x80 || (*p >= 0xA1 && *p <= 0xDF)) return false;
        if (p[1] == 0) return false;  // a lead byte without its second byte
        p += 2;
    }
    return true;
}

bool SetImeOpen(HWND hwnd, bool open) {
    HIMC imc = ImmGetContext(hwnd);
    if (!imc) return false;
    if ((ImmGetOpenStatus(imc) != FALSE) != open) ImmSetOpenStatus(imc, open ? TRUE : FALSE);
    // Each context obtained must be given back, also when the state was already right.
    ImmReleaseContext(hwnd, imc);
    return true;
}

INT_PTR NameEntryDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM) {
    switch (msg) {
        case WM_INITDIALOG: {
            SendDlgItemMessageA(dialog, IDC_NAME_FAMILY, EM_LIMITTEXT, NAME_ENTRY_LIMIT, 0);
            SendDlgItemMessageA(dialog, IDC_NAME_GIVEN, EM_LIMITTEXT, NAME_ENTRY_LIMIT, 0);
            char name[80];
            for (const auto& [id, slot] : {std::pair{IDC_NAME_FAMILY, 0}, std::pair{IDC_NAME_GIVEN, 1}}) {
                // Keeps the field empty when no getter is set.
                name[0] = 0;
                if (NameLinks().GetNameSlot) NameLinks().GetNameSlot(slot, name, sizeof name);
                SetDlgItemTextA(dialog, id, name);
            }
            SetBothIme(dialog, true);
            return TRUE;
        }
        case WM_COMMAND:
            if (LOWORD(wParam) == IDOK) {
                // The first name stays stored when the second one is refused.
                if (!StoreName(dialog, IDC_NAME_FAMILY, 0) || !StoreName(dialog, IDC_NAME_GIVEN, 1)) return TRUE;
                // Reached only when both names passed; a refusal leaves the dialog open for
                // another try.
                SetBothIme(dialog, false);
                EndDialog(dialog, IDOK);
                return TRUE;
            }
            if (LOWORD(wParam) == IDCANCEL) {
                SetBothIme(dialog, false);
                EndDialog(dialog, IDCANCEL);
                return TRUE;
            }
            return FALSE;
        default: return FALSE;
    }
}

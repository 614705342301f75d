// Test hooks for popup menus and dialog boxes (the open-file dialog is one, see commdlg.h). A
// test answers them as a player would: choose a menu item, move a trackbar, type into an edit,
// press a button.
#pragma once
#include <functional>
#include <string>

#include "platform/win32/types.h"

namespace host::test {

// Answers TrackPopupMenu with a command id (0: dismissed). Without a responder every menu
// is dismissed. A grey or unknown item cannot be chosen: the menu answers 0 then.
using MenuResponder = std::function<UINT(HMENU menu, int x, int y)>;
void SetMenuResponder(MenuResponder responder);

// Called once a modal dialog is initialised and its posted messages are handled. A dialog
// that is still open when the responder returns is cancelled (IDCANCEL, as Esc does).
using DialogResponder = std::function<void(HWND dialog, UINT templateId)>;
void SetDialogResponder(DialogResponder responder);

// Clears the two responders.
void ClearUiResponders();

// What a player does to a control, with the notifications a real control sends. A disabled
// control ignores them. Each answers false when there is no such control.
bool Click(HWND dialog, int id);
// Replaces the text as typing it would: cut to the edit's limit; a read-only edit keeps its text.
bool TypeText(HWND dialog, int id, const std::string& text);
// Drags the trackbar's thumb to pos and lets go (TB_THUMBTRACK, then TB_ENDTRACK).
bool MoveTrackbar(HWND dialog, int id, int pos);
bool SelectListItem(HWND dialog, int id, int index);
// What the control shows (an edit with ES_PASSWORD shows one '*' per character).
std::string ShownText(HWND dialog, int id);
// What an edit shows of the input method's composition, not yet part of its text.
std::string ComposedText(HWND dialog, int id);
// Hands what arrived (injected host events, posted messages) to the windows, as a turn of the
// dialog's message loop does.
void DeliverInput();

}  // namespace host::test

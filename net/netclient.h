// The player's side of network play: connect and disconnect, the chat, the script signal, and
// the two hooks the network client calls on DirectPlay's threads for every message.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/app.h"
#include "net/CqDpc.h"
#include "platform/win32/dialog.h"

// Makes (or reuses) qgapp.pDpc, initialises it and connects it with the lobby's settings or
// through the connect dialog; false (no client left) when that fails or is cancelled.
bool ClientConnect();
// Closes the chat and deletes the client.
void ClientDisconnect();
// Opens the chat window for a connected client; "CreateDialog err" when one is open or it
// cannot be made.
bool OpenChatWindow();
void CloseChatWindow();
// The chat window, or null.
HWND ChatWindow();
// System call 292: {106 or 105, 0, own id, all players}.
void ClientSignal(bool on);

HRESULT ClientMessagePre(PVOID context, DWORD messageId, PVOID message);
HRESULT ClientMessagePost(PVOID context, DWORD messageId, PVOID message);

// The dialogs' templates and control ids follow the edition (InstallNetwork sets it).
void NetSetEdition(Edition edition);
INT_PTR ClientConnectDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
INT_PTR ChatDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
// The connect dialog while it is open, or null.
HWND ConnectDialog();

// What the connect dialog's search button, game list and connect button do.

// The search button: starts a search of the typed address (host, host:port, or empty for the
// local network) when none runs, else stops it. True while a search runs afterwards.
bool NetSearchButton(CqDpc* dpc, const char* address);

// The game list as the dialog shows it: alive servers, newest first, and the selected one.
struct NetHostItem {
    std::string text;
    CqDpcHost* entry;
    GUID instance;
};
struct NetHostList {
    std::vector<NetHostItem> items;
    int selected = -1;
    bool connectEnabled = false;
};
void ResetHostList(NetHostList* list);
// Refills the list from the client's host list, keeping the selection on the same server.
void RefreshHostList(CqDpc* dpc, NetHostList* list);
// Takes the player name, connects to the selected server; false with nothing selected.
bool ConnectSelectedHost(CqDpc* dpc, const char* playerName, NetHostList* list);

// The chat text (2047 bytes at most): cleared when a chat opens, appended from DirectPlay's threads.
std::string ChatText();
// Sends text (at most 257 bytes are kept, then CR LF) to each destination (at most 16) and then
// to the client itself; nothing without a destination or a text.
void ChatSend(const std::vector<DPNID>& destinations, const char* text);

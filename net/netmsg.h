// The application messages: the 16-byte header, the message ids, the senders of the mahjong
// state and NetOnReceive, which writes received state into the match. Every message is a run of
// little-endian 32-bit words; a received message is read only as far as its size reaches.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/dplay8/dplay8.h"

// {command, id, from, to}: the server reads the command, receivers dispatch on the id.
struct NetMsgHeader {
    uint32_t command;
    uint32_t id;
    uint32_t from;
    uint32_t to;
};
constexpr size_t NETMSG_HEADER_SIZE = 16;
constexpr uint32_t NETMSG_TO_SERVER = 0;
constexpr uint32_t NETMSG_TO_ALL = 0x7fffffff;

enum NetMsgId : uint32_t {
    NETMSG_PLAYER_JOINED = 100,
    NETMSG_PLAYER_LEFT = 101,
    NETMSG_YOUR_ID = 102,
    NETMSG_CHAT_COMMAND = 103,
    NETMSG_CHAT = 104,
    NETMSG_SIGNAL_OFF = 105,
    NETMSG_SIGNAL_ON = 106,
    NETMSG_READY = 1002,
    NETMSG_SETUP = 1003,
    NETMSG_SCRIPT_WORDS = 1004,
    NETMSG_1005 = 1005,
    NETMSG_SCRIPT_WORD16 = 1006,
    NETMSG_SESSION_STATE = 1007,
    NETMSG_RULES = 1008,
    NETMSG_WALL = 1009,
    NETMSG_DISCARDS = 1010,
    NETMSG_HANDS = 1011,
    NETMSG_SCORE = 1012,
    NETMSG_DICE = 1013,
    NETMSG_ROUND = 1014,
    NETMSG_PLAYERS = 1015,
    NETMSG_PHASE = 1016,
    NETMSG_END = 1017,
    NETMSG_PLAYERS_DONE = 1018,
};

// Whole message sizes, header included.
constexpr size_t NETMSG_CHAT_SIZE = 276;
constexpr size_t NETMSG_CHAT_TEXT = 260;
constexpr size_t NETMSG_PLAYER_BLOCK_BYTES = 632;
// The size a message of this id must reach to be applied; 0 for ids that carry no state.
size_t NetMsgSize(uint32_t id);

// false when fewer than 16 bytes are given.
bool NetReadHeader(const void* data, size_t size, NetMsgHeader* out);
void NetWriteHeader(void* out, const NetMsgHeader& h);

// Senders (window thread; each does nothing without a client or a match).
void NetSend(const void* message, uint32_t size, uint32_t flags);
void NetSendSessionState();
void NetSendRules();
void NetSendWall();
void NetSendDiscards();
void NetSendHands();
void NetSendScore();
void NetSendDice();
void NetSendRound();
void NetSendPlayers();
void NetSendPhase();
void NetSendReady();
void NetSendSetup(bool flag);
void NetSend1004(bool flag);
void NetSend1005();
void NetSend1006(bool flag);
void NetSendPlayersDone();

// The network client's last step for every DirectPlay message (DirectPlay's threads): writes
// the state of a received message into the match under the match lock. context is the client
// that received it. Returns 0.
HRESULT NetOnReceive(PVOID context, DWORD messageId, PVOID message);

// Puts the senders behind the mahjong engine's network interface.
void NetInstallSenders();

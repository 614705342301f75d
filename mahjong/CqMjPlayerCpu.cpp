// Computer decisions. Until the computer player is played here the offers stand as built:
// every offered action stays for the match to resolve and the discard is the parameter's slot.
#include "mahjong/CqMjPlayer.h"

void CqMjPlayer::CpuPickAction(int32_t situation) {}

void CqMjPlayer::CpuDiscard() {}

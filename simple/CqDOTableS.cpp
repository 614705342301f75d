#include "simple/CqDOTableS.h"

CqObj* CqDOTableS::Create(int code) {
    if (code < DT_IMAGE || code > DT_MOVIE) return nullptr;
    return CqDOTable::Create(code);
}

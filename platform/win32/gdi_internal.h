// The GDI object base shared by the parts of the GDI substitute; DeleteObject deletes any.
#pragma once
#include "platform/win32/types.h"

struct HGDIOBJ__ {
    virtual ~HGDIOBJ__() = default;
};

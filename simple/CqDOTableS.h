// The simple edition's display table: only the 2D types (images on DirectDraw surfaces, sprites,
// screen-space message windows, 2D models, movies); every other create code only empties the id.
#pragma once
#include "display/CqDOTable.h"

class CqDOTableS : public CqDOTable {
protected:
    CqObj* Create(int code) override;
};

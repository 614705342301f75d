/*
 * Maps a create code to a new display object, handing sprites, message windows and 2D models their
 * drawing function; codes it does not know give null.
 */
#include "simple/CqDOTableS.h"

#include "display/CqDOMv.h"
#include "display/CqDOMw2.h"
#include "display/CqDOSl2.h"
#include "display/CqDOSpr.h"
#include "simple/Cq2DRR.h"
#include "simple/CqDOGrS.h"

CqObj* CqDOTableS::Create(int code) {
    switch (code) {
    case DT_IMAGE: return new CqDOGrS;
    case DT_SPRITE: return new CqDOSpr(Cq2DRR::Make);
    case DT_MSGWIN2: return new CqDOMw2(Cq2DRR::Make);
    case DT_MODEL2D: return new CqDOSl2(CqDOGrS::BlitToScreen);
    case DT_MOVIE: return new CqDOMv(true);
    default: return nullptr;
    }
}

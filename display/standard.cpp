// The standard edition's display: the Direct3D 8 device and the table of every display type.
#include "display/Cq3d8.h"
#include "display/CqDisp.h"

namespace {

CqDispDevice* MakeDevice() { return new Cq3d8; }
CqDOTable* MakeTable() { return new CqDOTable; }

}  // namespace

const CqDispEdition& StandardDisplay() {
    static const CqDispEdition edition{MakeDevice, MakeTable};
    return edition;
}

void InstallDisplay() { InstallDisplayFacade(StandardDisplay()); }

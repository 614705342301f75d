/*
 * Supplies the display facade with the DirectDraw device and the 2D table.
 */
#include "simple/display_simple.h"

#include "core/qgapp.h"
#include "display/CqDisp.h"
#include "simple/CqDOTableS.h"
#include "simple/CqDrw.h"
#include "simple/syscall_simple.h"

namespace {

CqDispDevice* MakeDevice() { return new CqDrw; }
CqDOTable* MakeTable() { return new CqDOTableS; }

}  // namespace

const CqDispEdition& SimpleDisplay() {
    static const CqDispEdition edition{MakeDevice, MakeTable};
    return edition;
}

// The rows go in last, so that they replace those of the display family.
void InstallSimpleDisplay() {
    InstallDisplayFacade(SimpleDisplay());
    InstallSimpleDisplayRows();
}

// Null too when the device is another class.
CqDrw* SimpleDisplayDevice() {
    return qgapp.pDisp ? dynamic_cast<CqDrw*>(qgapp.pDisp->GetDeviceObject()) : nullptr;
}

// The simple edition's display: the DirectDraw device CqDrw under the display facade, the 2D-only
// table and its system-call rows; a failure of the device ends start-up.
#pragma once

struct CqDispEdition;
class CqDrw;

const CqDispEdition& SimpleDisplay();
void InstallSimpleDisplay();
// The device of the running program, or null.
CqDrw* SimpleDisplayDevice();

// The simple edition's display in start-up, the frame and tear-down: the DirectDraw device
// CqDrw takes the device's place; its failure ends start-up.
#pragma once

class CqDrw;

void InstallSimpleDisplay();
// The device of the running program, or null.
CqDrw* SimpleDisplayDevice();

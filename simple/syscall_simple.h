// The simple edition's system-call rows: the rows that serve only the 3D display types do
// nothing (camera, aim, creation of types 7 to 15) or pause one frame (fog, message 63 with a
// file name, .x model slots, MDL parts and the ray test).
#pragma once

// Installs the rows over the display family; call after the display rows are installed.
void InstallSimpleDisplayRows();

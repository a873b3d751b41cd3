// Every pane form of the console, from the editors' folders: what the program and the tests build the
// main window with.
#pragma once

#include "console/core/panes.h"

namespace kestrova {

// Each folder's panes in the bar's order of its tabs, an upper pane before its lower pane.
PaneList allPanes();

}  // namespace kestrova

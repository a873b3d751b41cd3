// The panes of the event sources, in the bar's order of each folder's tabs.
#pragma once

#include "console/core/panes.h"

namespace kestrova {

PaneList sourcePanes();

}  // namespace kestrova

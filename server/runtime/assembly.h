// The server put together: the step table with every procedure that has been built. A subsystem that
// builds one of the table's procedures puts it in here with one line.
#pragma once

#include "server/runtime/check_steps.h"

namespace kestrova {

// notAvailableSteps() with the built procedures filled in.
CheckSteps serverSteps();

}  // namespace kestrova

#include "server/runtime/assembly.h"

#include "server/runtime/reload.h"

namespace kestrova {

CheckSteps serverSteps() {
  CheckSteps t = notAvailableSteps();
  t.ReadDb_Updates = ReadDb_Updates;
  return t;
}

}  // namespace kestrova

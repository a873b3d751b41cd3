// KestrovaSrv: the Kestrova server, run by systemd in the foreground.
#include <cstdlib>
#include <iostream>

#include "platform/background.h"
#include "server/app/command_line.h"

int main(int argc, char** argv) {
  const kestrova::MessageBoxes box{std::cout, std::cerr};
  const int status = kestrova::kestrovaSrvMain(argc, argv, box);
  // Work a stop did not wait for (a copy, a look-up, a transfer given up) ends with the process, which
  // does not destroy what that work may still use.
  if (kestrova::detachedRunning() > 0) {
    std::cout.flush();
    std::cerr.flush();
    std::_Exit(status);
  }
  return status;
}

// KestrovaSrv: the Kestrova server, run by systemd in the foreground.
#include <iostream>

#include "server/app/command_line.h"

int main(int argc, char** argv) {
  const kestrova::MessageBoxes box{std::cout, std::cerr};
  return kestrova::kestrovaSrvMain(argc, argv, box);
}

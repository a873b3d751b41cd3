// The unzip tool as a test peer: its exit code and its standard output (standard error apart), with
// the tool's option variables of the machine left out.
#pragma once

#include <stdlib.h>

#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace kestrova {

struct UnzipRun {
  int code{-1};
  std::string out;
};

inline UnzipRun runUnzip(const TempDir& work, std::vector<std::string> args) {
  ::unsetenv("UNZIP");
  ::unsetenv("UNZIPOPT");
  SystemClock clock;
  RealProcessRunner runner{clock};
  const auto pid = runner.start({"/usr/bin/unzip", std::move(args), "", work.file("unzip.out"), work.file("unzip.err")});
  if (!pid.ok()) return {};
  const auto status = waitForExit(runner, *pid, clock, 20000);
  if (!status.ok() || !status->has_value()) return {};
  return {(*status)->code, work.read("unzip.out")};
}

}  // namespace kestrova

// A process that holds a file open, as a server or a console holds the database, until it is ended:
// a shell that opens the file on descriptor 3 and becomes `sleep` (which keeps it).
#pragma once

#include <string>

#include "platform/process.h"

namespace kestrova::testing {

inline Result<Pid> startFileHolder(ProcessRunner& runner, const std::string& file) {
  SpawnRequest request;
  request.program = "/bin/sh";
  request.args = {"-c", "exec 3<\"$0\"; exec sleep 600", file};
  return runner.start(request);
}

}  // namespace kestrova::testing

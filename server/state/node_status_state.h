// The node-status input's state held by the server: what the hourly run needs besides the settings.
#pragma once

#include <chrono>

namespace kestrova {

class ProcessRunner;

// The start sequence sets the runner; a run without one cannot start the export program (reported as a
// failed start).
struct NodeStatusState {
  ProcessRunner* processes{};  // starts and ends the export program
  std::chrono::milliseconds ExportWaitLimit{401000};  // longest run of one export before it is ended
};

}  // namespace kestrova

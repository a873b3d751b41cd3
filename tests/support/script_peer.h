// A peer script of tests/support under Debian's python3 on 127.0.0.1 that says its port on the first
// line of its standard output ("PORT n"): started through the process runner, its standard output and
// error kept in a folder of the test's, ended with the test.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/temp_dir.h"

namespace kestrova {

class ScriptPeer {
 public:
  // Starts tests/support/<script> with `args`, its output in `folder` (port.txt, stderr.txt), and waits
  // (at most 60 s) until it says its port.
  ScriptPeer(ProcessRunner& runner, const TempDir& folder, const std::string& script, std::vector<std::string> args);
  ~ScriptPeer();
  ScriptPeer(const ScriptPeer&) = delete;
  ScriptPeer& operator=(const ScriptPeer&) = delete;

  // 0 when it did not start.
  int port() const { return port_; }
  std::optional<Pid> pid() const { return pid_; }
  std::string stderrText() const { return folder_.read("stderr.txt"); }

 private:
  ProcessRunner& runner_;
  const TempDir& folder_;
  std::optional<Pid> pid_;
  int port_{0};
};

}  // namespace kestrova

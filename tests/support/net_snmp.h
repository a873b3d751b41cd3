// The net-snmp tools and daemons as test peers, started one way only: without MIB modules (every
// name numeric, no MIB warnings), reading their configuration from and keeping their persistent files
// in a folder of their own, so that neither the machine's or the user's settings nor a first start's
// notice can change what they print. The test reads their standard output; standard error stays apart.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace kestrova {

// The environment entries that give a net-snmp program `folder` as its own; makes the folder with the
// subfolder a first start would announce creating.
std::vector<std::string> netSnmpEnv(const std::filesystem::path& folder);

namespace detail {
struct NetSnmpFolder {
  TempDir folder;
};
}  // namespace detail

// A net-snmp tool or daemon (args[0]: "snmpget", "snmptrapd"...) in a fresh folder of its own, removed
// after it; `env` adds entries of the test's.
class NetSnmpProcess : private detail::NetSnmpFolder, public ChildProcess {
 public:
  explicit NetSnmpProcess(const std::vector<std::string>& args, const std::vector<std::string>& env = {});
  const std::filesystem::path& folder() const { return NetSnmpFolder::folder.path(); }
};

enum class Stream { Out, Err };

struct ToolRun {
  int status{-1};   // exit status, -1 when it did not end in time
  std::string out;  // standard output
  std::string err;  // standard error
  const std::string& of(Stream stream) const { return stream == Stream::Out ? out : err; }
};

// A tool's time-out (-t) for a request that must be answered: the shared wait limit, in seconds. A
// request meant to go unanswered gives a short one of its own.
inline const std::string kAnswerWait = std::to_string(kWaitLimit.count());

// Runs a net-snmp tool to its end, at most `limit`.
ToolRun runNetSnmpTool(const std::vector<std::string>& args, std::chrono::milliseconds limit = kWaitLimit);

// snmptrapd on 127.0.0.1, logging every notification to its standard output and accepting
// `community`, on a port below 32768 that was free a moment ago.
class TrapDaemon {
 public:
  explicit TrapDaemon(const std::string& community = "public");

  // True once the daemon has said it runs (within the shared wait limit).
  bool ready();
  // True once `text` has appeared `times` times in its output (within the shared wait limit).
  bool saw(const std::string& text, int times = 1);
  int port() const { return port_; }
  const std::string& output() const { return process_->output(); }
  // Standard output and error, for the message of a failed assertion.
  std::string both() const { return process_->both(); }

 private:
  TempDir conf_;  // its configuration file, named on its command line
  int port_{};
  std::unique_ptr<NetSnmpProcess> process_;
};

}  // namespace kestrova

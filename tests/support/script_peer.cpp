/*
 * Starts the script and polls the file that receives its standard output until the port line is
 * there; the destructor kills what was started. Runner and folder are held by reference and must
 * outlive the object.
 */
#include "support/script_peer.h"

#include <chrono>

#include "support/test_paths.h"
#include "support/wait.h"

namespace kestrova {

ScriptPeer::ScriptPeer(ProcessRunner& runner, const TempDir& folder, const std::string& script,
                       std::vector<std::string> args)
    : runner_(runner), folder_(folder) {
  SpawnRequest r;
  r.program = "/usr/bin/python3";
  r.args = {testSourceDir() + "/tests/support/" + script};
  r.args.insert(r.args.end(), args.begin(), args.end());
  r.stdoutPath = folder.file("port.txt");
  r.stderrPath = folder.file("stderr.txt");
  auto pid = runner.start(r);
  if (!pid.ok()) return;
  pid_ = *pid;
  waitUntil(
      [&] {
        const std::string text = folder.read("port.txt");
        // The newline is required too: a half-written "PORT 51" of "PORT 5123" would otherwise
        // give 51.
        if (text.rfind("PORT ", 0) != 0 || text.find('\n') == std::string::npos) return false;
        port_ = std::stoi(text.substr(5));
        return true;
      },
      std::chrono::seconds(60));  // a loaded machine may take long to start Python and its imports
}

ScriptPeer::~ScriptPeer() {
  if (pid_) runner_.kill(*pid_);
}

}  // namespace kestrova

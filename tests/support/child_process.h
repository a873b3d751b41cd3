// An outside program as a test peer: started from PATH with a few environment entries of the test's,
// its standard output read through a pipe (what the test checks) and its standard error kept apart in
// a file (for the messages of a failed assertion, and for the tests that check what a tool reports
// there). Ended on scope exit.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace kestrova {

class ChildProcess {
 public:
  // Runs args[0] from PATH; `env` entries ("NAME=value") are added to (or replace those of) this
  // process's environment. Standard input is /dev/null.
  explicit ChildProcess(const std::vector<std::string>& args, const std::vector<std::string>& env = {});
  ~ChildProcess();  // SIGTERM to the process group, then reaped
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  // Reads standard output until `done(output)` holds, the output ends or the timeout passes; answers
  // done's verdict.
  bool readUntil(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds timeout);
  // Reads all output and reaps the process; the exit status, or -1 after the timeout.
  int finish(std::chrono::milliseconds timeout);
  // Standard output read so far.
  const std::string& output() const { return output_; }
  // Standard error written so far.
  std::string errorOutput() const;
  // Both, for the message of a failed assertion.
  std::string both() const { return output_ + errorOutput(); }

 private:
  bool readSome(std::chrono::milliseconds timeout);  // false when the output has ended
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;  // an unlinked file the program writes its standard error to
  std::string output_;
};

}  // namespace kestrova

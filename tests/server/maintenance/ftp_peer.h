// The FTP server peer of the upload tests: tests/support/ftp_server.py (pyftpdlib) under Debian's
// python3 on 127.0.0.1, with its own root folder and a record of the commands it received; ended with
// the test.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/process.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "support/wait.h"

namespace kestrova::testing {

class FtpPeer {
 public:
  struct Options {
    std::string user{"kestrova"};
    std::string password{"Upl0ad-S3cret"};
    double stallStor{0};  // seconds each STOR waits for its answer
  };
  explicit FtpPeer(ProcessRunner& runner) : FtpPeer(runner, Options{}) {}
  FtpPeer(ProcessRunner& runner, Options o) : runner_(runner), options_(std::move(o)) {
    std::filesystem::create_directories(root());
    SpawnRequest r;
    r.program = "/usr/bin/python3";
    r.args = {testSourceDir() + "/tests/support/ftp_server.py", "--root", root(), "--user",
              options_.user, "--password", options_.password, "--events", dir_.file("events.txt")};
    if (options_.stallStor > 0) r.args.insert(r.args.end(), {"--stall-stor", std::to_string(options_.stallStor)});
    r.stdoutPath = dir_.file("port.txt");
    r.stderrPath = dir_.file("stderr.txt");
    auto pid = runner.start(r);
    if (!pid.ok()) return;
    pid_ = *pid;
    waitUntil(
        [&] {
          const std::string text = dir_.read("port.txt");
          if (text.rfind("PORT ", 0) != 0 || text.find('\n') == std::string::npos) return false;
          port_ = std::stoi(text.substr(5));
          return true;
        },
        std::chrono::seconds(10));
  }
  ~FtpPeer() {
    if (pid_) runner_.kill(*pid_);
  }
  FtpPeer(const FtpPeer&) = delete;
  FtpPeer& operator=(const FtpPeer&) = delete;

  int port() const { return port_; }
  const Options& options() const { return options_; }
  std::string root() const { return (dir_.path() / "root").string(); }
  // A file as it arrived ("" when it did not).
  std::string received(const std::string& relative) const { return TempDir::readFile(root() + "/" + relative); }
  bool has(const std::string& relative) const { return std::filesystem::exists(root() + "/" + relative); }
  // The commands received, one a line ("PASS ***" for the password).
  std::string commands() const { return dir_.read("events.txt"); }
  std::string stderrText() const { return dir_.read("stderr.txt"); }

 private:
  ProcessRunner& runner_;
  Options options_;
  TempDir dir_;
  std::optional<Pid> pid_;
  int port_{0};
};

}  // namespace kestrova::testing

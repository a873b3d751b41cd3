// The FTP server peer of the upload tests: tests/support/ftp_server.py (pyftpdlib) on 127.0.0.1 (a
// ScriptPeer), with its own root folder and a record of the commands it received; ended with the test.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/script_peer.h"
#include "support/temp_dir.h"

namespace kestrova {

class FtpPeer {
 public:
  struct Options {
    std::string user{"kestrova"};
    std::string password{"Upl0ad-S3cret"};
    double stallStor{0};      // seconds each STOR waits for its answer
    bool neverConfirmStor{};  // a STOR is answered "150" and its data taken, but never confirmed
    bool highPort{};          // a port above 32767 (below 32768 otherwise)
    bool anonymous{};         // the anonymous login too, with the same rights
  };
  explicit FtpPeer(ProcessRunner& runner) : FtpPeer(runner, Options{}) {}
  FtpPeer(ProcessRunner& runner, Options o)
      : options_(std::move(o)), peer_(runner, dir_, "ftp_server.py", arguments(dir_, options_)) {}
  FtpPeer(const FtpPeer&) = delete;
  FtpPeer& operator=(const FtpPeer&) = delete;

  int port() const { return peer_.port(); }
  const Options& options() const { return options_; }
  std::string root() const { return (dir_.path() / "root").string(); }
  // A file as it arrived ("" when it did not).
  std::string received(const std::string& relative) const { return TempDir::readFile(root() + "/" + relative); }
  bool has(const std::string& relative) const { return std::filesystem::exists(root() + "/" + relative); }
  // The commands received, one a line ("PASS ***" for the password).
  std::string commands() const { return dir_.read("events.txt"); }
  std::string stderrText() const { return peer_.stderrText(); }

 private:
  static std::vector<std::string> arguments(const TempDir& dir, const Options& o) {
    const std::string root = (dir.path() / "root").string();
    std::filesystem::create_directories(root);
    std::vector<std::string> args{"--root", root, "--user", o.user, "--password", o.password,
                                  "--events", dir.file("events.txt")};
    if (o.stallStor > 0) args.insert(args.end(), {"--stall-stor", std::to_string(o.stallStor)});
    if (o.highPort) args.emplace_back("--high-port");
    if (o.neverConfirmStor) args.emplace_back("--never-confirm-stor");
    if (o.anonymous) args.emplace_back("--anonymous");
    return args;
  }

  TempDir dir_;
  Options options_;
  ScriptPeer peer_;
};

}  // namespace kestrova

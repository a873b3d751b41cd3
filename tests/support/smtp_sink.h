// The mail server peer: tests/support/smtp_sink.py (aiosmtpd) on 127.0.0.1 (a ScriptPeer), ended with
// the test; what it received, read back from its folder.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/script_peer.h"
#include "support/temp_dir.h"

namespace kestrova {

class SmtpSink {
 public:
  struct Options {
    std::string account, password, reject;  // the login it asks for; the reply that refuses every mail
    int port{};  // the port to take (a peer's that the test just closed); 0: a free one of its choice
    int holdFrom{};  // from this mail on (counted from 1), the data is taken but never answered; 0: none
  };
  // Starts the sink and waits (at most 60 s) until it says its port.
  SmtpSink(ProcessRunner& runner, const Options& o);

  int port() const { return peer_.port(); }
  std::string dir() const { return (out_.path() / "mails").string(); }
  std::string events() const { return TempDir::readFile(dir() + "/events.txt"); }
  std::string stderrText() const { return peer_.stderrText(); }
  // The decoded fields of mail n (from 1); empty when it did not arrive.
  std::map<std::string, std::string> mail(int n) const;
  // How many of its event lines begin with `eventPrefix`.
  int count(const std::string& eventPrefix) const;

 private:
  static std::vector<std::string> arguments(const TempDir& out, const Options& o);

  TempDir out_;
  ScriptPeer peer_;
};

}  // namespace kestrova

// The mail server peer: tests/support/smtp_sink.py (aiosmtpd) under Debian's python3 on 127.0.0.1,
// started through the process runner and ended with the test; what it received, read back from its
// folder.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "platform/process.h"
#include "support/temp_dir.h"

namespace kestrova {

class SmtpSink {
 public:
  struct Options {
    std::string account, password, reject;  // the login it asks for; the reply that refuses every mail
  };
  // Starts the sink and waits (at most 10 s) until it says its port.
  SmtpSink(ProcessRunner& runner, Options o);
  ~SmtpSink();
  SmtpSink(const SmtpSink&) = delete;
  SmtpSink& operator=(const SmtpSink&) = delete;

  int port() const { return port_; }
  std::string dir() const { return (out_.path() / "mails").string(); }
  std::string events() const { return TempDir::readFile(dir() + "/events.txt"); }
  std::string stderrText() const { return out_.read("stderr.txt"); }
  // The decoded fields of mail n (from 1); empty when it did not arrive.
  std::map<std::string, std::string> mail(int n) const;
  // How many of its event lines begin with `eventPrefix`.
  int count(const std::string& eventPrefix) const;

 private:
  ProcessRunner& runner_;
  TempDir out_;
  std::optional<Pid> pid_;
  int port_{0};
};

}  // namespace kestrova

// Test peers over loopback: a UDP socket on 127.0.0.1 and a child process (a net-snmp tool) whose
// output the test reads, both released on scope exit.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/snmp/message.h"

namespace kestrova::snmp::test {

class UdpSocket {
 public:
  UdpSocket();  // bound to 127.0.0.1, port chosen by the system
  ~UdpSocket();
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  bool ok() const { return fd_ >= 0; }
  int port() const { return port_; }

  struct Datagram {
    Bytes data;
    sockaddr_in from{};
  };
  std::optional<Datagram> receive(std::chrono::milliseconds timeout);
  bool sendTo(const Bytes& data, const sockaddr_in& to);
  bool sendTo(const Bytes& data, int port);  // to 127.0.0.1:port

 private:
  int fd_ = -1;
  int port_ = 0;
};

class ChildProcess {
 public:
  // Runs args[0] from PATH with stdout and stderr on one pipe; `env` entries ("NAME=value") are added
  // to (or replace those of) this process's environment.
  explicit ChildProcess(const std::vector<std::string>& args, const std::vector<std::string>& env = {});
  ~ChildProcess();  // SIGTERM to the process group, then reaped
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  // Reads output until `done(output)` holds, the output ends or the timeout passes; answers done's verdict.
  bool readUntil(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds timeout);
  // Reads all output and reaps the process; the exit status, or -1 after the timeout.
  int finish(std::chrono::milliseconds timeout);
  const std::string& output() const { return output_; }

 private:
  bool readSome(std::chrono::milliseconds timeout);  // false when the output has ended
  pid_t pid_ = -1;
  int out_ = -1;
  std::string output_;
};

// A fresh temporary directory, removed with its files on scope exit.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace kestrova::snmp::test

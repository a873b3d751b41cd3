// A fresh server with its SMTP listener opened on 127.0.0.1 port 0, a raw SMTP peer that sends exact bytes,
// and swaks as the real client; both pump the server's loop while they wait.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "db/create.h"
#include "db/database.h"
#include "fakes/recording_event_log.h"
#include "platform/clock.h"
#include "platform/loop.h"
#include "server/intake/smtp_listener.h"
#include "server/app/inputs.h"
#include "server/runtime/server.h"
#include "support/child_process.h"
#include "support/server_test.h"
#include "support/wait.h"

namespace kestrova {

// A client socket that sends exactly what a test gives it.
class SmtpPeer {
 public:
  SmtpPeer(Server& s, const Endpoint& server, const char* localAddress = nullptr) : s_(s) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (localAddress != nullptr) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      ::inet_pton(AF_INET, localAddress, &local.sin_addr);
      ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(server.port);
    ::inet_pton(AF_INET, server.address.c_str(), &to.sin_addr);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    pump(3);  // the server accepts
  }
  ~SmtpPeer() { close(); }
  SmtpPeer(const SmtpPeer&) = delete;
  SmtpPeer& operator=(const SmtpPeer&) = delete;

  bool connected() const { return connected_; }
  void send(std::string_view bytes) {
    (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    pump(3);
  }
  // The next reply line without its CR LF; "<closed>" when the server closed, "<none>" after the shared wait limit.
  std::string reply() {
    const bool answered = waitUntil([&] { return got_.find("\r\n") != std::string::npos || closed_; },
                                    kWaitLimit, [&] {
                                      s_.loop.runOnce(5);
                                      char buf[4096];
                                      const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
                                      if (n > 0) got_.append(buf, static_cast<size_t>(n));
                                      if (n == 0) closed_ = true;
                                      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) closed_ = true;
                                    });
    const auto end = got_.find("\r\n");
    if (end == std::string::npos) return answered ? "<closed>" : "<none>";
    std::string line = got_.substr(0, end);
    got_.erase(0, end + 2);
    return line;
  }
  // Sends a command line and returns the reply.
  std::string command(std::string_view line) {
    send(std::string(line) + "\r\n");
    return reply();
  }
  // Everything not yet taken as a reply (after a short pump).
  std::string pending() {
    pump(5);
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT)) > 0) got_.append(buf, static_cast<size_t>(n));
    return got_;
  }
  void close() {
    drop();
    pump(5);  // the server sees the close
  }
  // Closes without a word and without letting the server's loop run: the close waits to be read.
  void drop() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  void pump(int passes) {
    for (int i = 0; i < passes; ++i) s_.loop.runOnce(2);
  }
  Server& s_;
  int fd_{-1};
  bool connected_{};
  bool closed_{};
  std::string got_;
};

struct SwaksRun {
  int exitCode{-1};
  std::string transcript;  // standard output
  std::string errors;      // standard error
};

class SmtpTest : public ServerTest {
 protected:
  void SetUp() override {
    clock.setLocal(2024, 3, 15, 10, 30, 5);
    s.settings.DebugMode = "No Debug";
    auto made = createDatabase(dir.path());
    ASSERT_TRUE(made.ok()) << made.error().description;
    auto db = Db::open(dir.path());
    ASSERT_TRUE(db.ok()) << db.error().description;
    auto set = db->exec("UPDATE \"Event_SMTP\" SET \"Enabled\"=-1, \"IpAddress\"='127.0.0.1', \"TcpPort\"=0, "
                        "\"SendingSystem\"='SMS Gateway - Subject', \"PhoneMoOper\"='Telia', \"AccessListIp\"='*', "
                        "\"AccessListFrom\"='*', \"UseEventFilter\"=0, \"UseHcodedSource\"=0, \"HcodedSource\"='', "
                        "\"UseHcodedPriority\"=0, \"HcodedPriority\"=''");
    ASSERT_TRUE(set.ok()) << set.error().description;
    // Opened as the start sequence opens it: on 127.0.0.1, port chosen by the system. Its wait runs in
    // simulated time; the clock stands still afterwards while the peers run in real time.
    opening = true;
    ServiceOpen(s, "smtpServer");
    opening = false;
    ASSERT_EQ(s.listeners.SmtpServerState, 1) << "the opening failed";
    server = *s.smtp.smtpServer.localEndpoint();
  }
  void TearDown() override { closeSmtpConnections(s); }

  // Runs swaks against the listener (pumping the loop until it ends) and keeps its transcript (its
  // standard output; its standard error apart).
  SwaksRun swaks(std::vector<std::string> args) {
    std::vector<std::string> all{"swaks", "--server", server.address, "--port", std::to_string(server.port),
                                 "--timeout", "10"};
    all.insert(all.end(), args.begin(), args.end());
    SwaksRun run;
    ChildProcess tool(all);
    if (!tool.started()) {
      ADD_FAILURE() << "swaks could not be started";
      return run;
    }
    int status = -1;
    if (!waitUntil([&] { return (status = tool.finish(std::chrono::milliseconds(0))) != -1; },
                   kWaitLimit, [&] { s.loop.runOnce(5); }))
      ADD_FAILURE() << "swaks did not end";
    for (int i = 0; i < 10; ++i) s.loop.runOnce(1);  // the close
    run.exitCode = status;
    run.transcript = tool.output();
    run.errors = tool.errorOutput();
    return run;
  }
  // swaks sending the whole DATA portion from a file.
  SwaksRun swaksData(const std::string& from, const std::string& to, const std::string& data,
                     std::vector<std::string> more = {}) {
    dir.write("mail.eml", data);
    std::vector<std::string> args{"--from=" + from, "--to=" + to, "--data", "@" + dir.file("mail.eml")};
    args.insert(args.end(), more.begin(), more.end());
    return swaks(args);
  }

  std::string smtpMess() const { return dir.read("SmtpMess.log"); }
  std::string eventLog() const { return dir.read("Event.log"); }
  bool opening{};
  Loop loop{clock, [this](std::chrono::milliseconds d) {
              if (opening) clock.advance(d);
              else std::this_thread::sleep_for(d);
            }};
  Server s{clock, log, dir.path(), loop};
  Endpoint server;
};

}  // namespace kestrova

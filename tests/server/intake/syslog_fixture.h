// A server with a fresh database, its loop and the syslog listeners opened by ServiceOpen (127.0.0.1,
// port chosen by the system), plus senders bound to any loopback address, so tests speak to the intake
// over real sockets.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/create.h"
#include "db/database.h"
#include "db/recordset.h"
#include "fakes/recording_event_log.h"
#include "platform/loop.h"
#include "platform/socket.h"
#include "server/intake/syslog_events.h"
#include "server/intake/syslog_forward.h"
#include "server/intake/syslog_receiver.h"
#include "server/app/inputs.h"
#include "server/runtime/server.h"
#include "support/server_test.h"
#include "support/wait.h"

namespace kestrova::testing {

enum class Timing { Simulated, Real };

// A UDP socket on 127.0.0.1 with a port that fits the 16-bit port columns (below 32768).
inline UdpSocket bindLowPort() {
  const int offset = static_cast<int>(::getpid() * 7919 % 12000);
  for (int i = 0; i < 12000; ++i) {
    const auto port = static_cast<std::uint16_t>(20000 + (offset + i) % 12000);
    auto socket = UdpSocket::bind(Endpoint{"127.0.0.1", port});
    if (socket.ok()) return socket.take();
  }
  ADD_FAILURE() << "no free UDP port below 32768";
  return UdpSocket();
}


class SysLogFixture : public ServerTest {
 protected:
  explicit SysLogFixture(Timing timing = Timing::Simulated)
      : loop(timing == Timing::Real ? std::make_unique<Loop>(systemClock)
                                    : std::make_unique<Loop>(clock, simulatedTime(clock, 0))),
        s(timing == Timing::Real ? static_cast<Clock&>(systemClock) : static_cast<Clock&>(clock), log, dir.path(),
          *loop) {}

  void SetUp() override {
    clock.setLocal(2026, 12, 14, 9, 30, 0);
    auto made = createDatabase(dir.path());
    ASSERT_TRUE(made.ok()) << made.error().description;
    s.cycle.StartTime = s.clock.now();
  }

  // ---- Event_SysLog ----
  void setColumn(std::string_view column, const Value& value) {
    auto db = Db::open(dir.path());
    ASSERT_TRUE(db.ok());
    auto rs = Recordset::openFirstRow(*db, "Event_SysLog", LockMode::Optimistic);
    ASSERT_TRUE(rs.ok());
    auto set = rs->setValue(column, value);
    ASSERT_TRUE(set.ok()) << column << ": " << set.error().description;
    auto saved = rs->update();
    ASSERT_TRUE(saved.ok()) << saved.error().description;
  }
  void setText(std::string_view column, const std::string& text) { setColumn(column, Value{text}); }
  void setNumber(std::string_view column, std::int64_t n) { setColumn(column, Value{n}); }
  void setFlag(std::string_view column, bool on) { setColumn(column, Value{std::int64_t{on ? -1 : 0}}); }
  Value column(std::string_view column) {
    auto db = Db::open(dir.path());
    auto rs = Recordset::openFirstRow(*db, "Event_SysLog");
    return rs->value(column).valueOr(Value{});
  }

  // ---- Opening, as the start sequence opens the listeners (127.0.0.1, port chosen by the system) ----
  Endpoint openUdp(int listener) { return open(listener, "UDP"); }
  Endpoint openTcp(int listener) { return open(listener, "TCP"); }
  Endpoint open(int listener, const std::string& protocol) {
    const std::string n = std::to_string(listener);
    setFlag("Enabled" + n, true);
    setText("Protocol" + n, protocol);
    setText("IpAddress" + n, "127.0.0.1");
    setNumber("ListeningPort" + n, 0);
    ServiceOpen(s, "sysLog" + n);
    const SysLogListener& l = s.sysLog.listeners[static_cast<std::size_t>(listener - 1)];
    auto local = protocol == "UDP" ? l.udp.localEndpoint() : l.tcp.localEndpoint();
    EXPECT_TRUE(local.ok()) << "sysLog" << n << " did not open: " << errors();
    return local.valueOr(Endpoint{});
  }

  // ---- Senders ----
  static void sendUdp(const Endpoint& to, std::string_view bytes, const std::string& from = "127.0.0.1") {
    auto socket = UdpSocket::bind(Endpoint{from, 0});
    ASSERT_TRUE(socket.ok()) << socket.error().description;
    ASSERT_TRUE(socket->sendTo(bytes, to).ok());
  }
  // A blocking TCP client: connects from `from`, writes each chunk, then keeps the connection open
  // until close() so the test decides when the peer ends.
  class TcpSender {
   public:
    TcpSender(const Endpoint& to, const std::string& from = "127.0.0.1") {
      fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in local{};
      local.sin_family = AF_INET;
      ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
      sockaddr_in remote{};
      remote.sin_family = AF_INET;
      remote.sin_port = htons(to.port);
      ::inet_pton(AF_INET, to.address.c_str(), &remote.sin_addr);
      connected_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
                   ::connect(fd_, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0;
    }
    ~TcpSender() { close(); }
    bool connected() const { return connected_; }
    bool send(std::string_view bytes) {
      return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    void close() {
      if (fd_ >= 0) ::close(fd_);
      fd_ = -1;
    }

   private:
    int fd_{-1};
    bool connected_{};
  };

  // Runs the loop until `done` holds (within the shared wait limit); whether it did.
  bool pumpUntil(const std::function<bool()>& done) {
    return waitUntil(done, kWaitLimit, [&] { loop->runOnce(10); });
  }
  int buffered() const { return std::max(0, s.sysLog.InSysLogNext - 1); }

  // The events of the list as "priority|node|message" lines.
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    for (const Event& e : s.events.current())
      out.push_back(e.InEventsPriority + "|" + e.InEventsName + "|" + e.InEventsMessage);
    return out;
  }
  // The error entries' texts, one a line.
  std::string errors() const {
    std::string out;
    for (const auto& text : ServerTest::errors()) out += text + "\n";
    return out;
  }

  SystemClock systemClock;
  std::unique_ptr<Loop> loop;
  Server s;
};

}  // namespace kestrova::testing

// Two KestrovaSrv on one machine, paired: the primary's agent on 127.0.0.1 and the standby's on
// 127.0.0.2, with the same port, which is also the standby link's TCP port. The standby answers only
// the primary's address, keeps its database after a short transfer, and replaces it with the primary's
// at the primary's first check, while snmpget reads its ActivityCode 7 and then 2.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/fd.h"
#include "platform/process.h"
#include "platform/socket.h"
#include "support/server_test.h"
#include "support/srv_process.h"
#include "support/net_snmp.h"
#include "support/wait.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A port below 32768 (the port column is 16-bit) free for UDP on 127.0.0.1 and 127.0.0.2 and for TCP
// on 127.0.0.2.
std::uint16_t freePairPort() {
  for (std::uint16_t p = static_cast<std::uint16_t>(21000 + (::getpid() % 3000) * 3); p < 32760; p += 11) {
    auto a = UdpSocket::bind({"127.0.0.1", p});
    auto b = UdpSocket::bind({"127.0.0.2", p});
    auto c = TcpListener::listen({"127.0.0.2", p});
    if (a.ok() && b.ok() && c.ok()) return p;
  }
  return 0;
}

// A blocking TCP client bound to `from`, with a receive time-out.
class Client {
 public:
  Client(const std::string& from, const std::string& to, std::uint16_t port) {
    fd_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    timeval limit{5, 0};
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in local{}, remote{};
    local.sin_family = remote.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    ::inet_pton(AF_INET, to.c_str(), &remote.sin_addr);
    remote.sin_port = htons(port);
    connected_ = ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
                 ::connect(fd_.get(), reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0;
  }
  bool connected() const { return connected_; }
  void send(const std::string& bytes) { (void)::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // What arrives until `enough` bytes are there, the peer closes or 5 s pass without a byte.
  std::string readUntilClosedOr(std::size_t enough) {
    std::string in;
    char buf[256];
    while (in.size() < enough) {
      const ssize_t n = ::recv(fd_.get(), buf, sizeof buf, 0);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) peerClosed_ = true;
      if (n <= 0) break;
      in.append(buf, static_cast<std::size_t>(n));
    }
    return in;
  }
  bool peerClosed() const { return peerClosed_; }

 private:
  Fd fd_;
  bool connected_{};
  bool peerClosed_{};
};

class StandbyEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    port = freePairPort();
    ASSERT_NE(port, 0);
    makeDatabase(primaryHome);
    // The standby keeps its primary's key, as the README asks of a pair.
    fs::copy_file(primaryHome.path() / "Kestrova.key", standbyHome.path() / "Kestrova.key");
    makeDatabase(standbyHome);
    for (const auto* home : {&primaryHome, &standbyHome}) {
      const std::string agentAddress = home == &primaryHome ? "127.0.0.1" : "127.0.0.2";
      sql(*home, "UPDATE \"Settings_General\" SET \"RemoteBackup\" = -1, \"PrimaryAddress\" = '127.0.0.1', "
                 "\"BackupAddress\" = '127.0.0.2', \"BackupKestrova\" = 0");
      sql(*home, "UPDATE \"Settings_SNMP_Agent\" SET \"Enabled\" = -1, \"IpAddress\" = '" + agentAddress +
                     "', \"UdpPort\" = " + std::to_string(port) + ", \"GetComm\" = 'pairget'");
      sql(*home, "UPDATE \"Event_CheckInterval\" SET \"CheckInterval\" = 5");
    }
    primaryHome.write("Kestrova.ini", "PRIMARYSYSTEM=True\r\n");
    standbyHome.write("Kestrova.ini", "PRIMARYSYSTEM=False\r\n");
    sql(primaryHome, "INSERT INTO \"LogFiles_Event\" (\"Index\", \"Message\") VALUES (1, 'marker of the primary')");
    sql(standbyHome, "INSERT INTO \"LogFiles_Event\" (\"Index\", \"Message\") VALUES (1, 'marker of the standby')");
  }

  // Waits (at most 10 s) until the server's event-log copy holds the text.
  static bool logged(const SrvProcess& server, const std::string& text) {
    return waitUntil([&] { return server.events().find(text) != std::string::npos; }, 10s);
  }

  // The standby's ActivityCode as snmpget prints it (standard output only); nothing when unanswered.
  std::optional<int> standbyActivity() {
    const ToolRun get = runNetSnmpTool({"snmpget", "-v", "2c", "-c", "pairget", "-t", "1", "-r", "0", "-Oqv",
                                        "127.0.0.2:" + std::to_string(port), ".1.3.6.1.4.1.6813.1.10.1.1.3.0"},
                                       5s);
    if (get.status != 0) return std::nullopt;
    const std::string& out = get.out;
    if (out.empty() || out.find_first_not_of("0123456789\n") != std::string::npos) return std::nullopt;
    return std::stoi(out);
  }

  TempDir primaryHome, standbyHome, primaryWork, standbyWork;
  std::uint16_t port{};
  SystemClock clock;
  RealProcessRunner runner{clock};
  std::optional<SrvProcess> standby, primary;
};

TEST_F(StandbyEndToEnd, StandbyTakesOnlyThePrimarysCompleteDatabase) {
  standby.emplace(runner, standbyHome, standbyWork);
  ASSERT_TRUE(standby->started()) << standby->events();
  EXPECT_NE(standby->events().find("I [107] This is the Backup System.\n"), std::string::npos) << standby->events();
  const fs::path standbyDb = standbyHome.path() / "Kestrova.mdb";

  // Another address gets no "OK": the connection is closed at once.
  {
    Client stranger("127.0.0.3", "127.0.0.2", port);
    ASSERT_TRUE(stranger.connected());
    stranger.send("Kestrova.zip---3456\r\n");
    EXPECT_EQ(stranger.readUntilClosedOr(4), "");
    EXPECT_TRUE(stranger.peerClosed()) << "closed at once, not left waiting";
  }
  // A short transfer from the primary's address: the warning, and the database as it was.
  {
    Client fromPrimary("127.0.0.1", "127.0.0.2", port);
    ASSERT_TRUE(fromPrimary.connected());
    fromPrimary.send("Kestrova.zip---3456\r\n");
    EXPECT_EQ(fromPrimary.readUntilClosedOr(4), "OK\r\n");
    fromPrimary.send(std::string(3000, 'z'));
  }
  ASSERT_TRUE(logged(*standby, "W [107] Kestrova.zip_bak: Size differ from Primary System.\n")) << standby->events();
  EXPECT_EQ(column0(standbyDb, "SELECT \"Message\" FROM \"LogFiles_Event\""),
            std::vector<std::string>{"marker of the standby"});

  // The primary's first check sends its database; the standby shows activity 7 while it replaces its
  // own, and 2 afterwards.
  primary.emplace(runner, primaryHome, primaryWork);
  ASSERT_TRUE(primary->started()) << primary->events();
  EXPECT_NE(primary->events().find("I [107] This is the Primary System.\n"), std::string::npos) << primary->events();
  std::vector<int> seen;
  const bool replaced = waitUntil(
      [&] {
        const auto code = standbyActivity();
        if (!code) return false;
        if (seen.empty() || seen.back() != *code) seen.push_back(*code);
        return std::find(seen.begin(), seen.end(), 7) != seen.end() && *code == 2;
      },
      90s, [] { std::this_thread::sleep_for(200ms); });
  ASSERT_TRUE(replaced) << "activities seen: " << ::testing::PrintToString(seen) << "\nstandby:\n"
                        << standby->events() << "primary:\n" << primary->events();
  EXPECT_EQ(column0(standbyDb, "SELECT \"Message\" FROM \"LogFiles_Event\""),
            std::vector<std::string>{"marker of the primary"});
  EXPECT_EQ(column0(standbyDb, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  EXPECT_EQ(standby->events().find("E [106]"), std::string::npos) << standby->events();
  EXPECT_EQ(primary->events().find("E [106]"), std::string::npos) << primary->events();
  EXPECT_FALSE(fs::exists(primaryHome.path() / "Kestrova.zip")) << "a complete transfer deletes the archive";
}

}  // namespace
}  // namespace kestrova

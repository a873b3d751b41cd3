// The running KestrovaSrv against hostile and unlucky peers on 127.0.0.1: SMTP clients that never read
// or never send, clients that close without QUIT and come again at once beside pools of idle
// connections, traps whose values look like placeholders, idle TCP syslog connections, a flood of
// traced input in "Debug All", and result traps aimed at the server's own trap receiver. The server's
// resident memory stays under 100 MB throughout.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/fd.h"
#include "platform/service.h"
#include "platform/socket.h"
#include "server/intake/trap_fixture.h"
#include "support/net_snmp.h"
#include "support/run_program.h"
#include "support/server_test.h"
#include "support/srv_process.h"
#include "support/test_paths.h"
#include "support/wait.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The server's resident memory stays under 100 MB. A sanitizer build starts near that already (shadow
// memory), so there the growth since the start is held to it, with the sanitizer's quarantine of freed
// memory made small (it would keep 256 MB of freed blocks resident).
constexpr long kRssLimitKb = 100 * 1024;
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizerBuild = true;
#elif defined(__has_feature)
constexpr bool kSanitizerBuild = __has_feature(address_sanitizer);
#else
constexpr bool kSanitizerBuild = false;
#endif

// A free port on 127.0.0.1 below 32768 (the port columns are 16-bit).
template <typename Probe>
std::uint16_t freeLowPort(Probe probe, int salt) {
  for (int i = 0; i < 6000; ++i) {
    const auto p = static_cast<std::uint16_t>(20000 + (::getpid() * 31 + salt * 977 + i * 7) % 12000);
    if (probe(p)) return p;
  }
  return 0;
}
std::uint16_t freeTcpPort(int salt) {
  return freeLowPort([](std::uint16_t p) { return TcpListener::listen({"127.0.0.1", p}).ok(); }, salt);
}
std::uint16_t freeUdpPort(int salt) {
  return freeLowPort([](std::uint16_t p) { return UdpSocket::bind({"127.0.0.1", p}).ok(); }, salt);
}

// A blocking TCP client of our own: sends exact bytes, reads when told to.
class RawClient {
 public:
  explicit RawClient(std::uint16_t port, int receiveBuffer = 0, const char* localAddress = "127.0.0.1")
      : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (receiveBuffer > 0) ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, localAddress, &local.sin_addr);
    ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    connected_ = ::connect(fd_.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  }
  bool connected() const { return connected_; }
  // Sends what the socket takes within `limit`; the bytes sent.
  std::size_t sendSome(std::string_view bytes, std::chrono::milliseconds limit) {
    std::size_t done = 0;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (done < bytes.size() && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd_.get(), POLLOUT, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = ::send(fd_.get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n <= 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) continue;
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    return done;
  }
  // The next reply line (without CR LF); "<closed>" when the server closed, "<none>" after the shared wait limit.
  std::string line() {
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto end = got_.find("\r\n");
      if (end != std::string::npos) {
        std::string l = got_.substr(0, end);
        got_.erase(0, end + 2);
        return l;
      }
      pollfd p{fd_.get(), POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[65536];
      const ssize_t n = ::recv(fd_.get(), buf, sizeof buf, 0);
      if (n <= 0) return "<closed>";
      got_.append(buf, static_cast<std::size_t>(n));
    }
    return "<none>";
  }
  // Lines until one starts with `prefix`; that line, or "<closed>" / "<none>".
  std::string lineStarting(std::string_view prefix) {
    for (;;) {
      std::string l = line();
      if (l.starts_with(prefix) || l == "<closed>" || l == "<none>") return l;
    }
  }

 private:
  Fd fd_;
  bool connected_{};
  std::string got_;
};

class HostilePeers : public ::testing::Test {
 protected:
  void SetUp() override {
    makeDatabase(home);
    smtpPort = freeTcpPort(1);
    syslogPort = freeTcpPort(2);
    trapPort = freeUdpPort(3);
    ASSERT_TRUE(smtpPort != 0 && syslogPort != 0 && trapPort != 0);
    sql(home, "UPDATE \"Event_CheckInterval\" SET \"CheckInterval\" = 2");
    sql(home, "UPDATE \"Settings_SNMP_Agent\" SET \"IpAddress\" = '127.0.0.1', \"UdpPort\" = 0");
    sql(home, "UPDATE \"Event_SMTP\" SET \"Enabled\" = -1, \"IpAddress\" = '127.0.0.1', \"TcpPort\" = " +
                  std::to_string(smtpPort) + ", \"SendingSystem\" = 'SMS Gateway - Subject', \"PhoneMoOper\" = 'Telia', "
                  "\"AccessListIp\" = '*', \"AccessListFrom\" = '*'");
    sql(home, "UPDATE \"Event_SysLog\" SET \"Enabled1\" = -1, \"Protocol1\" = 'TCP', \"IpAddress1\" = '127.0.0.1', "
              "\"ListeningPort1\" = " + std::to_string(syslogPort));
    sql(home, "UPDATE \"Event_SNMP_TrapServer\" SET \"Enabled\" = -1, \"IpAddress\" = '0.0.0.0', \"UdpPort\" = " +
                  std::to_string(trapPort) + ", \"Community\" = 'public', \"SkipTrapsNotDef\" = 0");
  }
  void start() {
    if (kSanitizerBuild) {
      const char* options = std::getenv("ASAN_OPTIONS");
      const std::string mine = std::string(options != nullptr ? options : "") + ":quarantine_size_mb=4";
      server = std::make_unique<SrvProcess>(runner, home, work, std::vector<std::string>{"ASAN_OPTIONS=" + mine});
    } else {
      server = std::make_unique<SrvProcess>(runner, home, work);
    }
    ASSERT_TRUE(server->started()) << server->events() << work.read("err");
    startRssKb = kSanitizerBuild ? rssKb() : 0;
  }
  // Resident memory counted against kRssLimitKb (see there), in KiB.
  long rssKb() const { return residentKb() - startRssKb; }
  // The server's resident memory in KiB (VmRSS), 0 when it cannot be read.
  long residentKb() const {
    std::ifstream status("/proc/" + std::to_string(*server->pid()) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    return 0;
  }
  // snmptrap (SNMPv2c, community "public") with its own configuration folder; its exit status.
  int snmptrap(const std::vector<std::string>& varBinds, const std::string& oid = ".1.3.6.1.4.1.99999.0.1") {
    std::vector<std::string> args{"-v", "2c", "-c", "public", "127.0.0.1:" + std::to_string(trapPort), "", oid};
    args.insert(args.end(), varBinds.begin(), varBinds.end());
    return runProgram(findOnPath("snmptrap"), args, netSnmpEnv(work.path() / "snmp"), work.path().string()).exitCode;
  }
  // The sockets the server holds open.
  int serverSockets() const {
    int n = 0;
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(*server->pid()) + "/fd", ec)) {
      std::error_code gone;
      if (fs::read_symlink(fd.path(), gone).string().starts_with("socket:")) ++n;
    }
    return n;
  }
  std::vector<std::string> eventMessages() const {
    return column0(home.path() / "Kestrova.mdb", "SELECT \"Message\" FROM \"LogFiles_Event\" ORDER BY rowid");
  }
  // Waits (at most the shared limit) until the event log holds a message that starts with `text`.
  bool eventLogged(const std::string& text) const {
    return waitUntil(
        [&] {
          const auto messages = eventMessages();
          return std::any_of(messages.begin(), messages.end(), [&](const std::string& m) { return m.starts_with(text); });
        },
        kWaitLimit);
  }

  SystemClock clock;
  RealProcessRunner runner{clock};
  TempDir home, work;
  std::uint16_t smtpPort{}, syslogPort{}, trapPort{};
  std::unique_ptr<SrvProcess> server;
  long startRssKb{};
};

TEST_F(HostilePeers, SmtpClientsThatNeverReadOrNeverSendKeepNoRealClientOut) {
  ASSERT_NO_FATAL_FAILURE(start());
  // A client that sends commands without end and never reads a reply.
  RawClient flood(smtpPort, 4096);
  ASSERT_TRUE(flood.connected());
  std::string burst;
  for (int i = 0; i < 20000; ++i) burst += "NOOP\r\n";
  std::size_t sent = 0;
  for (int i = 0; i < 200; ++i) {
    const std::size_t n = flood.sendSome(burst, 100ms);
    sent += n;
    if (n == 0) break;  // the server no longer reads it
  }
  EXPECT_LT(sent, 64u * 1024 * 1024) << "the server went on reading a client that reads nothing";
  EXPECT_LT(rssKb(), kRssLimitKb);

  // Eight clients from addresses of their own that connect and never send: with the flood, all nine
  // numbers are taken.
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 8; ++i) {
    const std::string address = "127.0.0." + std::to_string(i + 2);
    idle.push_back(std::make_unique<RawClient>(smtpPort, 0, address.c_str()));
    EXPECT_EQ(idle.back()->line(), "220 Kestrova SMTP Server ready");
  }
  // A real client is served. No connection is closed for silence in its first seconds: until the
  // silent ones have been silent long enough (or the flood's replies pile up), it is answered "421" at
  // once and tries again, as a mail client does.
  std::unique_ptr<RawClient> served;
  int refused = 0;
  ASSERT_TRUE(waitUntil(
      [&] {
        auto attempt = std::make_unique<RawClient>(smtpPort, 0, "127.0.0.20");
        const std::string greeting = attempt->line();
        if (greeting == "220 Kestrova SMTP Server ready") served = std::move(attempt);
        else if (greeting == "421 Kestrova SMTP Server busy, try again later") ++refused;
        else ADD_FAILURE() << greeting;
        return served != nullptr;
      },
      kWaitLimit))
      << refused << " refusals";
  RawClient& real = *served;
  for (const std::string command : {"HELO noc", "MAIL FROM:<nms@noc.example>", "RCPT TO:<4711@sms.example>", "DATA"})
    ASSERT_NE(real.sendSome(command + "\r\n", kWaitLimit), 0u);
  ASSERT_NE(real.sendSome("Subject: served\r\n\r\nok\r\n.\r\nQUIT\r\n", kWaitLimit), 0u);
  EXPECT_EQ(real.lineStarting("250 <123>"), "250 <123> Mail accepted");
  EXPECT_LT(rssKb(), kRssLimitKb);
}

// A client that closes without QUIT right after each mail and connects again at once, beside pools of
// six addresses that keep two idle connections each (HELO, then silence; reopened as soon as the
// server closes or refuses one), more than the nine the listener serves: each of its ten mails is
// served. The end of its last connection, still waiting to be read when it comes again, counts for
// nobody.
TEST_F(HostilePeers, SmtpClientsClosingWithoutQuitAreServedBesideIdleConnectionsOfSixAddresses) {
  sql(home, "UPDATE \"Event_SMTP\" SET \"UseEventFilter\" = 0, \"PhoneMoOper\" = 'Nobody'");
  ASSERT_NO_FATAL_FAILURE(start());
  const auto run = runProgram("/usr/bin/python3",
                              {testSourceDir() + "/tests/support/smtp_flood.py", "--port", std::to_string(smtpPort),
                               "--rate", "0", "--holders", "127.0.0.3,127.0.0.4,127.0.0.5,127.0.0.6,127.0.0.7,127.0.0.8",
                               "--holds", "2", "--mails", "10", "--pause", "0", "--no-quit", "--prefix", "noquit-"},
                              {}, work.path().string());
  ASSERT_EQ(run.exitCode, 0) << run.err;
  std::vector<std::string> lines;
  std::istringstream out(run.out);
  for (std::string line; std::getline(out, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 12u) << run.out;
  for (int n = 1; n <= 10; ++n) EXPECT_EQ(lines[static_cast<std::size_t>(n - 1)], "250 " + std::to_string(n)) << run.out;
  const auto mails = [&] {
    return column0(home.path() / "Kestrova.mdb",
                   "SELECT \"Message\" FROM \"LogFiles_Event\" WHERE \"EventSource\" = 'SMTP Mail' AND "
                   "\"Message\" LIKE 'noquit-%'")
        .size();
  };
  EXPECT_TRUE(waitUntil([&] { return mails() == 10; }, kWaitLimit)) << mails() << "\n" << server->events();
}

TEST_F(HostilePeers, TrapValuesAreNeverPlaceholdersAndHugeOnesStayBounded) {
  sql(home, "UPDATE \"Settings_General\" SET \"DebugMode\" = 'Debug All'");
  {
    auto db = Db::open(home.path());
    ASSERT_TRUE(db.ok());
    addTrapDefinition(*db, {.oid = "1.3.6.1.4.1.99999.0.1", .message = "$20 is $1"});
  }
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string v = ".1.3.6.1.4.1.99999.1.";
  // Twenty variables: the first a plain value, the last made of placeholders.
  auto binds = [&](const std::string& first, const std::string& last) {
    std::vector<std::string> out{v + "1", "s", first};
    for (int k = 2; k < 20; ++k) out.insert(out.end(), {v + std::to_string(k), "s", "f"});
    out.insert(out.end(), {v + "20", "s", last});
    return out;
  };
  ASSERT_EQ(snmptrap(binds("down", "eth0 $1$1 $A")), 0);
  EXPECT_TRUE(eventLogged("eth0 $1$1 $A is down")) << ::testing::PrintToString(eventMessages());

  // Ten traps of 50 KB whose value names variable 1 twenty thousand times, then an ordinary one.
  std::string placeholders;
  for (int i = 0; i < 20000; ++i) placeholders += "$1";
  for (int i = 0; i < 10; ++i) ASSERT_EQ(snmptrap(binds(std::string(10000, 'x'), placeholders)), 0);
  ASSERT_EQ(snmptrap(binds("fan failed", "psu")), 0);
  EXPECT_TRUE(eventLogged("psu is fan failed")) << "the ordinary trap of the same check is kept";
  EXPECT_TRUE(eventLogged(placeholders.substr(0, 250))) << "the huge ones are events too, their values as they came";
  EXPECT_LT(rssKb(), kRssLimitKb);

  // The trap trace shows no community.
  const std::string trace = TempDir::readFile((home.path() / "Debug/Event_SnmpTrap.txt").string());
  EXPECT_NE(trace.find("InTrapCommunityName(1)=********\r\n"), std::string::npos);
  EXPECT_EQ(trace.find("public"), std::string::npos);
}

TEST_F(HostilePeers, IdleSyslogConnectionsKeepNoSenderOut) {
  ASSERT_NO_FATAL_FAILURE(start());
  const int socketsBefore = serverSockets();
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 64; ++i) {
    idle.push_back(std::make_unique<RawClient>(syslogPort));
    ASSERT_TRUE(idle.back()->connected());
  }
  // The server has taken them all before the sender comes.
  ASSERT_TRUE(waitUntil([&] { return serverSockets() >= socketsBefore + 64; }, kWaitLimit)) << serverSockets();
  const auto run = runProgram(findOnPath("logger"), {"--rfc3164", "-T", "-n", "127.0.0.1", "-P", std::to_string(syslogPort), "-p",
                                         "daemon.err", "-t", "ups", "battery low"},
                              {}, work.path().string());
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(eventLogged("ups: battery low")) << ::testing::PrintToString(eventMessages());
  EXPECT_TRUE(waitUntil([&] { return server->events().find("Syslog TCP connections (64 a listener): ") != std::string::npos; },
                        kWaitLimit))
      << "the closed idle connection is reported (107) at the end of a check" << server->events();
}

TEST_F(HostilePeers, DebugAllTracesAreRolledOverNotGrownWithoutBound) {
  sql(home, "UPDATE \"Settings_General\" SET \"DebugMode\" = 'Debug All'");
  ASSERT_NO_FATAL_FAILURE(start());
  RawClient client(smtpPort);
  ASSERT_EQ(client.line(), "220 Kestrova SMTP Server ready");
  const std::string body(3 * 1024 * 1024, 'm');
  for (int i = 0; i < 4; ++i) {
    const std::string mail = "MAIL FROM:<nms@noc.example>\r\nRCPT TO:<4711@sms.example>\r\nDATA\r\nSubject: big\r\n\r\n" +
                             body + "\r\n.\r\n";
    ASSERT_EQ(client.sendSome(mail, kWaitLimit), mail.size());
    const std::string answer = client.lineStarting("250 <123>");
    ASSERT_EQ(answer, "250 <123> Mail accepted");
  }
  const fs::path debug = home.path() / "Debug";
  std::uintmax_t total = 0;
  int files = 0;
  for (const auto& e : fs::directory_iterator(debug)) {
    if (!e.path().filename().string().starts_with("Event_SmtpMail.txt")) continue;
    total += fs::file_size(e.path());
    ++files;
  }
  EXPECT_EQ(files, 2) << "the trace and the one copy it rolled over to";
  EXPECT_TRUE(fs::exists(debug / "Event_SmtpMail.txt.1"));
  EXPECT_LT(total, 2u * 8 * 1024 * 1024 + 2 * 2 * body.size()) << "at most two files, each capped";
  EXPECT_LT(rssKb(), kRssLimitKb);
}

TEST_F(HostilePeers, ResultTrapsAimedAtTheOwnReceiverAreRefusedAndMakeNoAlarmLoop) {
  // Forwarding on towards the trap receiver itself; a catch-all group whose mail receiver fails at once
  // (its mail server port is closed), so every alarm has a result and, before the mend, a result trap.
  const std::uint16_t closed = freeTcpPort(4);
  sql(home, "UPDATE \"Event_CheckInterval\" SET \"ForwardSendStatusAsTrap\" = -1, \"TrapIpAddress\" = '127.0.0.1', "
            "\"TrapUdpPort\" = " + std::to_string(trapPort) + ", \"TrapCommunity\" = 'public', "
            "\"TrapProtocol\" = 'SNMPv2 Trap'");
  sql(home, "INSERT INTO \"Settings_Mail_SMTP\" (\"Name\", \"HostAddress\", \"MailPort\", \"SenderAddress\", "
            "\"MailSubject\", \"Importance\", \"MaxChar\", \"TimeOut\", \"Retries\") VALUES ('Nowhere', '127.0.0.1', " +
                std::to_string(closed) + ", 'kestrova@noc.example', 'Kestrova Alarm', 'High', 2000, 2, 0)");
  sql(home, "INSERT INTO \"Recv_Mail_SMTP\" (\"Name\", \"Enabled\", \"MailAddress\", \"MailServer1\", "
            "\"UseMailServer2\", \"MailServer2\", \"DutyTimeMon\", \"DutyTimeTue\", \"DutyTimeWed\", \"DutyTimeThu\", "
            "\"DutyTimeFri\", \"DutyTimeSat\", \"DutyTimeSun\") VALUES ('Mia', -1, 'mia@noc.example', 'Nowhere', 0, '', " +
                dutyAllWeekSql() + ")");
  sql(home, "INSERT INTO \"SuppGrp_Perm\" (\"Name\", \"Enabled\", \"Priority\", \"PrioritySearch\", \"NodeName\", "
            "\"NodeNameSearch\", \"Message\", \"MessageSearch\", \"RecvName1\", \"RecvType1\", \"RecvName2\", \"RecvType2\", "
            "\"RecvName3\", \"RecvType3\", \"RecvName4\", \"RecvType4\", \"RecvName5\", \"RecvType5\", "
            "\"DutyTimeMon\", \"DutyTimeTue\", \"DutyTimeWed\", \"DutyTimeThu\", \"DutyTimeFri\", \"DutyTimeSat\", "
            "\"DutyTimeSun\") VALUES ('Everything', -1, '5 - Normal', '<=', '*', '=', '*', '=', 'Mia', 'MailSMTP', "
            "'None', 'None', 'None', 'None', 'None', 'None', 'None', 'None', " + dutyAllWeekSql() + ")");
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_NE(server->events().find("W [107] Result traps are not sent: their destination 127.0.0.1:" +
                                  std::to_string(trapPort) + " is this server's own trap receiver."),
            std::string::npos)
      << server->events();

  ASSERT_EQ(snmptrap({".1.3.6.1.4.1.99999.1.1", "s", "fan failed"}), 0);
  ASSERT_TRUE(server->waitForRows("LogFiles_Alarm", 1, kWaitLimit)) << server->events();
  // A result trap that came back would be an event of the next check. The check that delivered the
  // alarm has read the drop file already, so a marker dropped now is an event of that next check too.
  ASSERT_EQ(server->dropEvent("5 - Normal", "marker", "one check later"), 0);
  ASSERT_TRUE(eventLogged("one check later")) << ::testing::PrintToString(eventMessages());
  ASSERT_TRUE(server->waitForRows("LogFiles_Alarm", 2, kWaitLimit)) << "the marker's own alarm" << server->events();
  EXPECT_EQ(rows(home, "LogFiles_Event"), 2) << ::testing::PrintToString(eventMessages());
  EXPECT_EQ(rows(home, "LogFiles_Alarm"), 2);
}

}  // namespace
}  // namespace kestrova

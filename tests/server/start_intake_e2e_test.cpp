// Input that arrives while KestrovaSrv starts, against the running program with real clients over
// 127.0.0.1: traps and syslog messages (UDP and TCP) sent by a Python sender from the moment each
// socket is bound are all logged as events, none dropped or overwritten; a send-request inform
// (snmpinform) is answered only once its SnmpMess.log line is written.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "platform/socket.h"
#include "support/net_snmp.h"
#include "support/server_test.h"
#include "support/srv_process.h"
#include "support/test_paths.h"
#include "support/wait.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Free ports on 127.0.0.1 from 20000 to 31999 (the port columns are 16-bit), TCP and UDP alike.
std::vector<std::uint16_t> freeLowPorts(std::size_t n) {
  std::vector<std::uint16_t> ports;
  const int offset = static_cast<int>(::getpid() * 7907 % 12000);
  for (int i = 0; i < 12000 && ports.size() < n; i += 13) {
    const auto p = static_cast<std::uint16_t>(20000 + (offset + i) % 12000);
    auto tcp = TcpListener::listen({"127.0.0.1", p});
    auto udp = UdpSocket::bind({"127.0.0.1", p});
    if (tcp.ok() && udp.ok()) ports.push_back(p);
  }
  return ports;
}

class StartIntakeEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto ports = freeLowPorts(3);
    ASSERT_EQ(ports.size(), 3u);
    trapPort = ports[0];
    udpPort = ports[1];
    tcpPort = ports[2];
    makeDatabase(home);
    sql(home, "UPDATE \"Settings_SNMP_Agent\" SET \"IpAddress\" = '127.0.0.1', \"UdpPort\" = 0");
    sql(home, "UPDATE \"Event_SNMP_TrapServer\" SET \"Enabled\" = -1, \"IpAddress\" = '127.0.0.1', \"UdpPort\" = " +
                  std::to_string(trapPort) + ", \"Community\" = 'public', \"SkipTrapsNotDef\" = 0");
    sql(home, "UPDATE \"Event_SysLog\" SET \"Enabled1\" = -1, \"Protocol1\" = 'UDP', \"IpAddress1\" = '127.0.0.1', "
              "\"ListeningPort1\" = " + std::to_string(udpPort) + ", \"Enabled2\" = -1, \"Protocol2\" = 'TCP', "
              "\"IpAddress2\" = '127.0.0.1', \"ListeningPort2\" = " + std::to_string(tcpPort));
  }

  std::string eventText() const {
    std::string text;
    for (const auto& m : column0(home.path() / "Kestrova.mdb", "SELECT \"Message\" FROM \"LogFiles_Event\""))
      text += m + "\n";
    return text;
  }

  SystemClock clock;
  RealProcessRunner runner{clock};
  TempDir home, work;
  std::uint16_t trapPort{}, udpPort{}, tcpPort{};
};

TEST_F(StartIntakeEndToEnd, TrapsAndSyslogMessagesDuringTheStartAreAllLogged) {
  sql(home, "UPDATE \"Event_CheckInterval\" SET \"CheckInterval\" = 5");
  const std::string stopFile = work.file("stop-sending");
  const auto sender = runner.start({"/usr/bin/python3",
                                    {testSourceDir() + "/tests/support/start_burst.py", "--trap-port",
                                     std::to_string(trapPort), "--udp-port", std::to_string(udpPort), "--tcp-port",
                                     std::to_string(tcpPort), "--stop-file", stopFile},
                                    "", work.file("burst.out"), work.file("burst.err")});
  ASSERT_TRUE(sender.ok());
  SrvProcess server(runner, home, work);
  ASSERT_TRUE(server.started()) << server.events();
  // A little more after the start: the sender sent before it, during it and after it.
  std::this_thread::sleep_for(500ms);
  work.write("stop-sending", "");
  ASSERT_TRUE(waitForExit(runner, *sender, clock, kWaitMs).ok());

  std::map<std::string, std::set<std::string>> sent;  // kind -> messages
  std::istringstream lines(TempDir::readFile(work.file("burst.out")));
  for (std::string kind, n; lines >> kind >> n;) sent[kind].insert("start-" + kind + "-" + n);
  for (const char* kind : {"trap", "udp", "tcp"}) ASSERT_FALSE(sent[kind].empty()) << kind << " never bound";

  // Every item sent once its socket was there becomes an event (the buffers hold 300 a check: no drop).
  const auto allLogged = [&] {
    const std::string text = eventText();
    for (const auto& [kind, messages] : sent)
      for (const auto& m : messages)
        if (text.find(m + "\n") == std::string::npos && text.find(m + " ") == std::string::npos) return false;
    return true;
  };
  const bool logged = waitUntil(allLogged, kWaitLimit, [] { std::this_thread::sleep_for(200ms); });
  std::string missing;
  const std::string text = eventText();
  for (const auto& [kind, messages] : sent)
    for (const auto& m : messages)
      if (text.find(m + "\n") == std::string::npos && text.find(m + " ") == std::string::npos) missing += m + " ";
  EXPECT_TRUE(logged) << "missing: " << missing << "\nevents:\n" << server.events();
  EXPECT_EQ(server.events().find("[107] Dropped"), std::string::npos) << server.events();
}

// A send-request inform whose line cannot be written gets no answer, so its sender tries again; once
// the line can be written it is answered, and the line is there when the answer arrives.
TEST_F(StartIntakeEndToEnd, SendRequestInformIsAnsweredOnlyOnceItsLineIsWritten) {
  sql(home, "UPDATE \"Event_CheckInterval\" SET \"CheckInterval\" = 3600");  // no check takes the line away
  SrvProcess server(runner, home, work);
  ASSERT_TRUE(server.started()) << server.events();
  // `answerWait`: the inform's time-out (-t) in seconds.
  const auto inform = [&](const std::string& text, const std::string& answerWait) {
    const std::string v = ".1.3.6.1.4.1.6813.1.14.1.";
    return runNetSnmpTool({"snmpinform", "-v", "2c", "-c", "public", "-t", answerWait, "-r", "0",
                           "127.0.0.1:" + std::to_string(trapPort), "", ".1.3.6.1.4.1.6813.1.14.2.0.1", v + "1", "i",
                           "2", v + "2", "s", "Nobody", v + "3", "s", "Rx", v + "4", "s", "+46700000002", v + "5", "i",
                           "2", v + "6", "s", "", v + "7", "s", "3", v + "8", "s", text})
               .status == 0;
  };
  const fs::path queue = home.path() / "SnmpMess.log";
  fs::create_directory(queue);  // the line cannot be written
  // Meant to go unanswered: a short time-out. The server has met it once it reports the failed write,
  // and only then can the line be written.
  EXPECT_FALSE(inform("first try", "1")) << "no answer for a request that was not kept";
  ASSERT_TRUE(waitUntil([&] { return server.events().find("(Module: snmpManager_Trap)") != std::string::npos; },
                        kWaitLimit))
      << server.events();
  fs::remove(queue);
  EXPECT_TRUE(inform("second try", kAnswerWait));
  const std::string lines = TempDir::readFile(queue.string());
  EXPECT_NE(lines.find("second try"), std::string::npos) << lines;
  EXPECT_EQ(lines.find("first try"), std::string::npos) << lines;
}

}  // namespace
}  // namespace kestrova

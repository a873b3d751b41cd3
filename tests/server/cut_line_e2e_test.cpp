// A line an append cut short stays cut across starts, against the running KestrovaSrv: while another
// program holds Event.log's lock, the drop-file lines of mails ("Use Event Filter") go to a copy of the
// server's own; a kill in the middle of appending one (from a library preloaded into the server,
// kill_in_append.cpp) leaves that line cut short, its mail unanswered. The next start sets the line
// aside and says so; a start that ends before its first check (stopped, or killed: a restart within the
// check interval, a crash loop) then leaves nothing of it for the run after it, whose checks log the
// answered mail once and never the cut line, not even as a line without four fields dropped. All peers
// on 127.0.0.1.
#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/process.h"
#include "platform/queuefile.h"
#include "platform/socket.h"
#include "support/run_program.h"
#include "support/server_test.h"
#include "support/srv_process.h"
#include "support/test_paths.h"
#include "support/udp_peer.h"
#include "support/wait.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

// A TCP port of 127.0.0.1 that was free a moment ago, below 32768 (the port columns are 16-bit).
std::uint16_t freeLowTcpPort() {
  for (std::uint16_t besides = 0;;) {
    const std::uint16_t p = freeLowUdpPort(besides);
    if (p == 0) return 0;
    if (TcpListener::listen({"127.0.0.1", p}).ok()) return p;
    besides = p;
  }
}

// The mails' subjects: "gw 3 the mail text of ka-<n>", each the event of node gw, "3 - Minor", with the
// message after the severity.
const std::string kSubject = "gw 3 the mail text of ka-";

TEST(CutLineEndToEnd, ALineAKillCutShortIsNeverLoggedAfterAStartThatEndedBeforeItsFirstCheck) {
  const std::string cutMessage = "the mail text of ka-3";
  enum class Ended { Stop, Kill };
  struct Case {
    const char* name;
    std::size_t shortBy;  // the bytes of the line that the kill keeps from the file
    std::string tailEnd;  // how the line set aside ends
    Ended second;         // how the start after the kill ends, before its first check
  };
  const Case cases[] = {
      {"8 bytes short, the next start stopped", 8, "\tthe mail text o", Ended::Stop},
      {"cut before its fourth field, the next start killed", cutMessage.size() + 3, "\tgw", Ended::Kill},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SystemClock clock;
    RealProcessRunner runner{clock};
    TempDir home, killed, ended, checked, mails;
    const std::uint16_t agentPort = freeLowUdpPort(), smtpPort = freeLowTcpPort();
    ASSERT_NE(agentPort, 0);
    ASSERT_NE(smtpPort, 0);
    makeDatabase(home);
    sql(home, "UPDATE \"Event_CheckInterval\" SET \"CheckInterval\" = 3600");  // no check in the first two runs
    sql(home, "UPDATE \"Settings_SNMP_Agent\" SET \"IpAddress\" = '127.0.0.1', \"UdpPort\" = " + std::to_string(agentPort));
    sql(home, "UPDATE \"Event_SMTP\" SET \"Enabled\" = -1, \"IpAddress\" = '127.0.0.1', \"TcpPort\" = " +
                  std::to_string(smtpPort) + ", \"SendingSystem\" = 'SMS Gateway - Subject', \"UseEventFilter\" = -1, "
                  "\"AccessListIp\" = '*', \"AccessListFrom\" = '*'");
    const auto smtpStarted = [&] {
      const auto status = column0(home.path() / "Kestrova.mdb", "SELECT \"Status\" FROM \"Event_SMTP\"");
      return !status.empty() && status[0].find("SMTP Server Started") != std::string::npos;
    };
    // One mail "<subject><n>" over a connection of its own: "250 <n>", or "down <n>" with no answer.
    const auto mail = [&](int n) {
      const auto run = runProgram("/usr/bin/python3",
                                  {testSourceDir() + "/tests/support/smtp_send.py", "--port", std::to_string(smtpPort),
                                   "--first", std::to_string(n), "--prefix", kSubject},
                                  {}, mails.path().string());
      return run.out;
    };

    // The run killed in the middle of the append of the second mail's line to its copy.
    {
      auto lock = FileLock::acquire(home.file("Event.log.lock"));
      ASSERT_TRUE(lock.ok()) << lock.error().description;
      SrvProcess server(runner, home, killed,
                        {"LD_PRELOAD=" + testBinDir() + "/kestrova_kill_in_append.so",
                         "KESTROVA_TEST_CUT_FILE=Event.log.taken-", "KESTROVA_TEST_CUT_SHORT=" + std::to_string(c.shortBy)});
      ASSERT_TRUE(server.started()) << server.events() << killed.read("err");
      ASSERT_TRUE(waitUntil(smtpStarted, kWaitLimit)) << server.events();
      ASSERT_EQ(mail(1), "250 1\n") << server.events();
      EXPECT_EQ(mail(3), "down 3\n") << "the kill came before the answer\n" << server.events();
      ASSERT_TRUE(server.stop());
      ASSERT_EQ(server.exitStatus()->signal, SIGKILL) << "ended by the kill, not by the stop";
    }
    const std::string copy = home.read("Event.log.taken-1-0");
    ASSERT_TRUE(copy.ends_with(c.tailEnd)) << "the line cut short at the copy's end: " << copy;
    ASSERT_TRUE(fs::exists(home.path() / "Event.log.copying")) << "the copy's mark";

    // A start that ends before its first check: it sets the line aside and says so.
    {
      SrvProcess server(runner, home, ended);
      ASSERT_TRUE(server.started()) << server.events() << ended.read("err");
      EXPECT_EQ(occurrencesIn(server.events(), "[75] Event.log.taken-1-0 ends in a line without its end, which an "
                                               "append cut short (a kill, a failed write) and no sender was told is "
                                               "taken: it is moved unread to Backup/discarded-"),
                1u)
          << server.events();
      if (c.second == Ended::Stop) EXPECT_TRUE(server.stop()) << server.events();
      else server.kill9();
    }
    EXPECT_FALSE(fs::exists(home.path() / "Event.log.copying"));
    std::vector<std::string> setAside;
    if (fs::exists(home.path() / "Backup"))
      for (const auto& e : fs::recursive_directory_iterator(home.path() / "Backup"))
        if (e.is_regular_file()) setAside.push_back(TempDir::readFile(e.path().string()));
    EXPECT_EQ(setAside.size(), 1u);
    for (const std::string& part : setAside)
      EXPECT_TRUE(part.ends_with(c.tailEnd) && part.find('\n') == std::string::npos) << part;

    // A start with checks: two markers, each logged by a check after the one before, so the copy was read
    // and, quiet since, read again.
    sql(home, "UPDATE \"Event_CheckInterval\" SET \"CheckInterval\" = 5");
    {
      SrvProcess server(runner, home, checked);
      ASSERT_TRUE(server.started()) << server.events() << checked.read("err");
      for (const std::string marker : {"first marker", "second marker"}) {
        ASSERT_EQ(server.dropEvent("5 - Normal", "marker", marker), 0);
        ASSERT_TRUE(waitUntil([&] { return eventLogged(home, marker); }, kWaitLimit)) << server.events();
      }
      EXPECT_EQ(column0(home.path() / "Kestrova.mdb", "SELECT \"Message\" FROM \"LogFiles_Event\" WHERE \"NodeName\" = 'gw'"),
                std::vector<std::string>{"the mail text of ka-1"})
          << "the answered mail once, the cut line never";
      const std::string events = server.events();
      EXPECT_EQ(events.find("without four fields"), std::string::npos) << events;
      EXPECT_EQ(events.find("ends in a line without its end"), std::string::npos) << events;
      EXPECT_TRUE(server.stop()) << events;
    }
    EXPECT_FALSE(fs::exists(home.path() / "Event.log.taken-1-0")) << "read to its end and gone";
  }
}

}  // namespace
}  // namespace kestrova

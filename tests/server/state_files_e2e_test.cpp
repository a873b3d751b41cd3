// Hold_Queue.log and ReqAck.log made a named pipe no one writes, or a link to an endless device, while
// KestrovaSrv runs: the checks that meet them move each unread to Backup/discarded-... and say so once,
// while the agent answers (snmpget over loopback) and the checks go on (VexaLog lines are logged), and
// SIGTERM ends the server. All peers on 127.0.0.1.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/process.h"
#include "support/net_snmp.h"
#include "support/server_test.h"
#include "support/srv_process.h"
#include "support/udp_peer.h"
#include "support/wait.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

// Entries that would hold a reader's loop, each with what the report calls it.
struct StateFileEntry {
  const char* name;
  void (*make)(const fs::path&);
  std::string what;
};
const StateFileEntry kStateFileEntries[] = {
    {"a named pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "a named pipe"},
    {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, "a symbolic link"},
};

std::size_t occurrencesIn(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

bool eventLogged(const TempDir& home, const std::string& message) {
  return !column0(home.path() / "Kestrova.mdb",
                  "SELECT 1 FROM \"LogFiles_Event\" WHERE \"Message\" = '" + message + "'")
              .empty();
}

TEST(StateFilesEndToEnd, StateFilesThatWouldHoldTheLoopAreSetAsideOnceWhileTheAgentAnswers) {
  SystemClock clock;
  RealProcessRunner runner{clock};
  const std::uint16_t agentPort = freeLowUdpPort();
  ASSERT_NE(agentPort, 0);
  const auto answers = [&] {
    const ToolRun get = runNetSnmpTool({"snmpget", "-v2c", "-c", "public", "-t", kAnswerWait, "-r", "0",
                                        "127.0.0.1:" + std::to_string(agentPort), ".1.3.6.1.2.1.1.5.0"});
    return get.status == 0;
  };
  for (const StateFileEntry& c : kStateFileEntries) {
    SCOPED_TRACE(c.name);
    TempDir home, work;
    makeDatabase(home);
    sql(home, "UPDATE \"Event_CheckInterval\" SET \"CheckInterval\" = 5");
    sql(home, "UPDATE \"Settings_SNMP_Agent\" SET \"IpAddress\" = '127.0.0.1', \"UdpPort\" = " + std::to_string(agentPort));
    SrvProcess server(runner, home, work);
    ASSERT_TRUE(server.started()) << server.events() << work.read("err");
    for (const char* file : {"Hold_Queue.log", "ReqAck.log"}) c.make(home.path() / file);
    const std::string held = "[75] Hold_Queue.log is " + c.what + ", not a file this server wrote: moved unread to "
                             "Backup/discarded-";
    const std::string acks = "[75] ReqAck.log is " + c.what + ", not a file this server wrote: moved unread to "
                             "Backup/discarded-";
    ASSERT_TRUE(waitUntil([&] { return occurrencesIn(server.events(), held) + occurrencesIn(server.events(), acks) == 2; },
                          kWaitLimit))
        << server.events();
    EXPECT_TRUE(answers()) << "the agent answers";
    for (const std::string marker : {"first", "second"}) {
      ASSERT_EQ(server.dropEvent("5 - Normal", "marker", marker), 0);
      ASSERT_TRUE(waitUntil([&] { return eventLogged(home, marker); }, kWaitLimit)) << server.events();
    }
    const std::string events = server.events();
    EXPECT_EQ(occurrencesIn(events, held), 1u) << events;
    EXPECT_EQ(occurrencesIn(events, acks), 1u) << events;
    EXPECT_NE(events.find("(Module: SuppGroupCheck_Hq)"), std::string::npos) << events;
    EXPECT_NE(events.find("(Module: ProcessReqAckLog)"), std::string::npos) << events;
    for (const char* file : {"Hold_Queue.log", "ReqAck.log"})
      EXPECT_FALSE(fs::exists(fs::symlink_status(home.path() / file))) << file;
    ASSERT_TRUE(server.stop()) << "SIGTERM did not end the server\n" << server.events();
    EXPECT_EQ(server.exitStatus(), (ExitStatus{0, 0}));
  }
}

}  // namespace
}  // namespace kestrova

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

TEST(StateFilesEndToEnd, StateFilesThatWouldHoldTheLoopAreSetAsideOnceWhileTheAgentAnswers) {
  SystemClock clock;
  RealProcessRunner runner{clock};
  const std::uint16_t agentPort = freeLowUdpPort();
  ASSERT_NE(agentPort, 0);
  for (const LoopHoldingEntry& c : kLoopHoldingEntries) {
    SCOPED_TRACE(c.name);
    TempDir home, work;
    makeDatabase(home);
    sql(home, "UPDATE \"Event_CheckInterval\" SET \"CheckInterval\" = 5");
    sql(home, "UPDATE \"Settings_SNMP_Agent\" SET \"IpAddress\" = '127.0.0.1', \"UdpPort\" = " + std::to_string(agentPort));
    SrvProcess server(runner, home, work);
    ASSERT_TRUE(server.started()) << server.events() << work.read("err");
    ASSERT_NO_FATAL_FAILURE(expectEachSetAsideOnceWhileTheChecksGoOn(
        server, home, c, agentPort, {{"Hold_Queue.log", "SuppGroupCheck_Hq"}, {"ReqAck.log", "ProcessReqAckLog"}}));
    for (const char* file : {"Hold_Queue.log", "ReqAck.log"})
      EXPECT_FALSE(fs::exists(fs::symlink_status(home.path() / file))) << file;
    ASSERT_TRUE(server.stop()) << "SIGTERM did not end the server\n" << server.events();
    EXPECT_EQ(server.exitStatus(), (ExitStatus{0, 0}));
  }
}

}  // namespace
}  // namespace kestrova

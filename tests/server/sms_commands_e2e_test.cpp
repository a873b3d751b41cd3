// A 5 MB SmsCmd.log of short command lines, written by a program of the server's group while KestrovaSrv
// runs with READSMSCMD=1 and the event log's day counter at its top: each check takes 50 lines, the rest
// waiting in its copy, while the agent answers every poll within its second (snmpget over loopback,
// beside a control that tells a busy machine from a silent server); each line is read once, in order;
// the day counter's overflow is said once a check; SIGTERM ends the server. The server's wall clock runs
// twenty times as fast (libfaketime), so that every check is in a new minute and takes its lines.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/process.h"
#include "platform/queuefile.h"
#include "support/agent_watch.h"
#include "support/faketime.h"
#include "support/server_test.h"
#include "support/srv_process.h"
#include "support/udp_peer.h"
#include "support/wait.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

// Free texts "note 000001" .. from one sender, about 21 bytes a line with its CR LF.
std::vector<std::string> smsLines(int count) {
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(count));
  for (int i = 1; i <= count; ++i) {
    const std::string n = std::to_string(i);
    out.push_back("4670123\tnote " + std::string(6 - n.size(), '0') + n);
  }
  return out;
}

TEST(SmsCommandsEndToEnd, AFiveMegabyteFileIsTakenFiftyLinesACheckWhileTheAgentAnswers) {
  ASSERT_FALSE(faketimeLibrary().empty()) << "libfaketime (package faketime) is missing";
  SystemClock clock;
  RealProcessRunner runner{clock};
  const std::uint16_t agentPort = freeLowUdpPort();
  ASSERT_NE(agentPort, 0);
  TempDir home, work;
  makeDatabase(home);
  sql(home, "UPDATE \"Event_CheckInterval\" SET \"CheckInterval\" = 5");
  sql(home, "UPDATE \"Settings_SNMP_Agent\" SET \"IpAddress\" = '127.0.0.1', \"UdpPort\" = " + std::to_string(agentPort));
  sql(home, "UPDATE \"Settings_General\" SET \"DebugMode\" = 'Event Sources', \"LogIndexEvent\" = 32767");
  home.write("Kestrova.ini", "READSMSCMD=1\r\n");

  AgentWatch watch(runner, {"127.0.0.1:" + std::to_string(agentPort)}, "public");
  ASSERT_TRUE(watch.ready());
  SrvProcess server(runner, home, work,
                    {"LD_PRELOAD=" + faketimeLibrary(), "FAKETIME=@2030-01-09 10:00:46 x20",
                     "FAKETIME_DONT_FAKE_MONOTONIC=1", "DONT_FAKE_MONOTONIC=1", "ASAN_OPTIONS=" + asanOptionsWithPreload()});
  ASSERT_TRUE(server.started()) << server.events() << work.read("err");
  watch.follow(0, *server.pid());

  // The start sets a waiting SmsCmd.log aside: the file comes after it, whole (made beside, then renamed),
  // readable and writable by the server's group as the line writer makes it.
  const std::vector<std::string> lines = smsLines(250'000);
  {
    std::ofstream out(home.path() / "sms-fill.tmp", std::ios::binary);
    for (const std::string& l : lines) out << l << "\r\n";
  }
  fs::permissions(home.path() / "sms-fill.tmp", fs::perms(0660));
  ASSERT_GE(fs::file_size(home.path() / "sms-fill.tmp"), 5'000'000u);
  fs::rename(home.path() / "sms-fill.tmp", home.path() / "SmsCmd.log");

  // Four checks' worth taken, the agent polled all through.
  const auto read = [&] { return splitLines(home.read("Debug/Event_SmsCmd.txt")); };
  const auto taken = [&] { return fs::exists(home.path() / "Debug/Event_SmsCmd.txt") && read().size() >= 200; };
  ASSERT_TRUE(watch.pollUntil(taken, 2 * kWaitLimit)) << server.events();
  EXPECT_EQ(watch.of(0).missed, 0) << watch.of(0).firstMiss << watch.report();
  EXPECT_GE(watch.of(0).answered, 2) << watch.report();
  ASSERT_TRUE(server.stop()) << "SIGTERM did not end the server\n" << server.events();
  EXPECT_EQ(server.exitStatus(), (ExitStatus{0, 0}));

  // Each line read once, in order, 50 a check.
  const std::vector<std::string> traced = read();
  ASSERT_LT(traced.size(), lines.size());
  EXPECT_EQ(traced, std::vector<std::string>(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(traced.size())));
  const std::string events = server.events();
  const std::size_t backlogs = occurrencesIn(events, "Bytes of SMS command lines beyond 50 a check (SmsCmd.log): ");
  EXPECT_GE(backlogs, 4u) << events;
  EXPECT_EQ(traced.size(), 50 * backlogs) << "a check takes 50 lines";

  // The day counter's overflow: once a check, with the rows it refused, never once a line.
  const std::size_t overflows = occurrencesIn(events, "[106] [6] Overflow: the day counter LogIndexEvent (32767) cannot advance");
  const std::size_t counted = occurrencesIn(events, "[107] LogFiles_Event rows (day counter LogIndexEvent at its top, 32767): ");
  EXPECT_GE(overflows, 1u) << events;
  EXPECT_GE(counted, backlogs - 1) << events;
  EXPECT_LE(overflows, counted + 1) << events;
  EXPECT_LE(overflows, backlogs + 2) << events;
}

}  // namespace
}  // namespace kestrova

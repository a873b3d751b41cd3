// The real program on a temporary program folder: runs until SIGTERM, one instance per folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/process.h"
#include "server/srv_fixture.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;

class KestrovaSrvTest : public ::testing::Test {
 protected:
  KestrovaSrvTest() {
    ::setenv("KESTROVA_HOME", home.path().c_str(), 1);
    ::setenv("KESTROVA_EVENTLOG_FILE", events.c_str(), 1);
  }
  ~KestrovaSrvTest() override {
    ::unsetenv("KESTROVA_HOME");
    ::unsetenv("KESTROVA_EVENTLOG_FILE");
  }
  Result<Pid> start(std::vector<std::string> args = {}) {
    ++runs;
    return runner.start({program, std::move(args), "", work.file("out" + std::to_string(runs)),
                         work.file("err" + std::to_string(runs))});
  }
  std::string out() const { return work.read("out" + std::to_string(runs)); }
  // At most 30 s: a sanitizer build of the server on a loaded machine takes seconds to start and stop.
  ExitStatus waitEnd(Pid pid) {
    const auto status = waitForExit(runner, pid, clock, 30000);
    if (!status.ok() || !status->has_value()) {
      ADD_FAILURE() << "the program did not end";
      runner.kill(pid);
      return {};
    }
    return **status;
  }
  // Waits (at most 10 s) until the event-log copy holds the text.
  bool eventLogged(const std::string& text) const {
    for (int i = 0; i < 1000; ++i) {
      if (TempDir::readFile(events).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  TempDir home, work;
  std::string events = work.file("events.txt");
  std::string program = std::string(KESTROVA_BIN_DIR) + "/KestrovaSrv";
  SystemClock clock;
  RealProcessRunner runner{clock};
  int runs = 0;
};

TEST_F(KestrovaSrvTest, RunsUntilSigtermAndRefusesASecondInstance) {
  makeDatabase(home);
  // The agent (on by default) opens on loopback and a free port.
  sql(home, "UPDATE \"Settings_SNMP_Agent\" SET \"IpAddress\"='127.0.0.1', \"UdpPort\"=0");
  const auto server = start();
  ASSERT_TRUE(server.ok());
  ASSERT_TRUE(eventLogged("I [101]\n")) << TempDir::readFile(events);

  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"-install"}}) {
    const auto second = start(args);
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(waitEnd(*second).code, 1);
    EXPECT_EQ(out(), "The Kestrova Service is already running.\n") << "the test comes before the command line";
  }

  ASSERT_EQ(::kill(*server, SIGTERM), 0);
  EXPECT_EQ(waitEnd(*server), (ExitStatus{0, 0}));
  EXPECT_EQ(TempDir::readFile(events), "I [101]\nI [102]\n");

  const auto invalid = start({"-start"});  // the folder is free again
  ASSERT_TRUE(invalid.ok());
  EXPECT_EQ(waitEnd(*invalid).code, 2);
  EXPECT_EQ(out(), "Invalid command option.\n");
}

TEST_F(KestrovaSrvTest, FailedStartEndsTheProcessWithAFailure) {
  const auto server = start();  // no database in the folder
  ASSERT_TRUE(server.ok());
  EXPECT_EQ(waitEnd(*server).code, 1);
  const std::string logged = TempDir::readFile(events);
  EXPECT_EQ(logged.rfind("E [106] [3024] ", 0), 0u) << logged;
  EXPECT_NE(logged.find(" (Module: dartSvc_State)\n"), std::string::npos) << logged;
  EXPECT_EQ(logged.find("[101]"), std::string::npos);
}

}  // namespace
}  // namespace kestrova

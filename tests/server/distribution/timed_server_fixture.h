// The distribution fixture's folder and database with a second server, `srv`, on a loop in simulated
// time (each simulated 20 ms slice lets 2 ms of real time pass, so started programs and peers run):
// mail deliveries and program starts wait. Programs go into the folder's ExecProg/.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "distribution_fixture.h"
#include "fakes/manual_clock.h"
#include "platform/loop.h"
#include "platform/process.h"

namespace kestrova::testing {

// A script for ExecProg/ that appends one line per start to calls.txt: every argument in brackets.
inline constexpr const char* kRecorder =
    "#!/bin/sh\n"
    "for a in \"$@\"; do printf '[%s]' \"$a\"; done >> \"$(dirname \"$0\")/calls.txt\"\n"
    "echo >> \"$(dirname \"$0\")/calls.txt\"\n";

class TimedServerTest : public DistributionTest {
 protected:
  void SetUp() override {
    DistributionTest::SetUp();
    srv.settings.DebugMode = "No Debug";
    srv.settings.DateFormat = "YYYY-MM-DD";
    srv.cycle.LastHour = 10;
    srv.cycle.StartTime = clock.now();
    srv.cycle.LastAlarmID = 900;
    srv.delivery.runner = &runner;
  }

  void writeProgram(const std::string& name, const std::string& text, mode_t mode = 0755) {
    std::filesystem::create_directories(dir.path() / "ExecProg");
    const auto path = dir.path() / "ExecProg" / name;
    std::ofstream(path, std::ios::binary) << text;
    ::chmod(path.c_str(), mode);
  }
  // What the recorder wrote ("" when it never ran).
  std::string calls() const { return exists("ExecProg/calls.txt") ? file("ExecProg/calls.txt") : ""; }

  Loop simLoop{clock, simulatedTime(clock, 10)};
  SystemClock realClock;
  RealProcessRunner runner{realClock, std::chrono::milliseconds(200)};
  Server srv{clock, log, dir.path(), simLoop};
};

}  // namespace kestrova::testing

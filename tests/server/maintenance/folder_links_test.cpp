// The server's steps that make or enter a folder of the program folder (the start, a trace, the pages,
// the daily copy, the removal of old log rows), where the service's account put a link, a file or a
// named pipe in place of Backup, its set-aside folder, Web or Debug: each refuses it by name under its
// module's error entry, follows nothing, and loses nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fakes/manual_clock.h"
#include "fakes/recording_event_log.h"
#include "platform/loop.h"
#include "server/app/lifecycle.h"
#include "server/maintenance/backup_database.h"
#include "server/maintenance/old_log_entries.h"
#include "server/maintenance/web_logs.h"
#include "server/runtime/queue_take.h"
#include "server/runtime/server.h"
#include "server/runtime/trace.h"
#include "support/planted_entries.h"
#include "support/server_test.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

// A program folder with a copy of `fresh`'s database and key file and a server on a manual clock,
// Tuesday 15 December 2026 at 09:00, whose waits pass in simulated time.
struct ProgramFolder {
  explicit ProgramFolder(const TempDir& fresh) {
    for (const char* name : {"Kestrova.mdb", "Kestrova.key"}) fs::copy_file(fresh.path() / name, dir.path() / name);
    clock.setLocal(2026, 12, 15, 9, 0, 0);
    s.settings.DateFormat = "YYYY-MM-DD";
  }
  std::string errorTexts() const {
    std::string out;
    for (const auto& e : log.withId(EventId::ProcError)) out += e.text + "\n";
    return out;
  }

  TempDir dir;
  ManualClock clock;
  RecordingEventLog log;
  Loop loop{clock, simulatedTime(clock, 0)};
  Server s{clock, log, dir.path(), loop};
};

const std::string kOldRow =
    "INSERT INTO \"LogFiles_Event\" (\"Index\", \"DateAndTime\", \"Priority\", \"NodeName\", \"Message\", "
    "\"EventSource\") VALUES (1, '2026-10-01 08:00:00', '2 - Major', 'core-sw-07', 'link down', 'Syslog')";
const std::string kHeldLine = "2026-12-15 08:59:00\t2 - Major\tcore-sw-07\tlink down\r\n";

TEST(FolderLinksTest, EachStepRefusesWhatTheAccountPutInPlaceOfItsFolder) {
  struct Step {
    const char* name;
    std::string place;
    std::function<void(ProgramFolder&)> arrange;  // before the entry is put in place
    std::function<void(Server&)> run;
    std::vector<std::string> modules;  // the error entries that name the entry; none: a trace, which counts it
    std::function<void(const ProgramFolder&)> kept = [](const ProgramFolder&) {};  // nothing lost
  };
  const auto linesKept = [](const ProgramFolder& f) { EXPECT_EQ(f.dir.read("Hold_Queue.log"), kHeldLine); };
  const std::string aside = "Backup/discarded-20261215-090000";
  const auto start = [](Server& s) { EXPECT_EQ(StartSequence(s), false) << "nothing set aside, no start"; };
  const auto leftLines = [](ProgramFolder& f) { f.dir.write("Hold_Queue.log", kHeldLine); };
  const Step kSteps[] = {
      {"the start sets aside what the last run left", "Backup", leftLines, start,
       {"RemoveUnfinishedCopies", "dartSvc_State"}, linesKept},
      {"the start, into a set-aside folder of its name", aside, leftLines, start, {"dartSvc_State"}, linesKept},
      {"the start clears the traces of the last run", "Debug", [](ProgramFolder&) {},
       [](Server& s) { EXPECT_TRUE(StartSequence(s)) << "the start goes on"; }, {"ClearDebugDir"}},
      {"a trace", "Debug", [](ProgramFolder& f) { f.s.settings.DebugMode = "Debug All"; },
       [](Server& s) { trace(s, Trace::Timer1, "tick"); }, {}},
      {"the pages of the logs", "Web", [](ProgramFolder&) {}, WebLogs, {"WebEventLog", "WebAlarmLog", "WebActionLog"}},
      {"the daily copy", "Backup",
       [](ProgramFolder& f) { sql(f.dir, "UPDATE \"Settings_General\" SET \"BackupKestrova\"=-1, \"BackupHour\"=9"); },
       BackupDatabase, {"BackupDatabase"}},
      {"the removal of old log rows", "Backup",
       [](ProgramFolder& f) {
         sql(f.dir, "UPDATE \"Settings_General\" SET \"DelOldLogDays\"=30");
         sql(f.dir, kOldRow);
       },
       DeleteOldLogEntries, {"DeleteOldLogEntries"},
       [](const ProgramFolder& f) { EXPECT_EQ(rows(f.dir, "LogFiles_Event"), 1) << "the old row stays"; }},
  };
  // One new database (its agent on 127.0.0.1 and a free port), copied for each case.
  TempDir fresh;
  makeDatabase(fresh);
  sql(fresh, "UPDATE \"Settings_SNMP_Agent\" SET \"IpAddress\"='127.0.0.1', \"UdpPort\"=0");
  for (const PlantedBy by : plantersHere()) {
    for (const Step& step : kSteps) {
      for (const PlantedEntry& plant : kInPlaceOfAFolder) {
        SCOPED_TRACE(std::string(describe(by)) + ": " + step.name + ", " + step.place + " being " + plant.name);
        ProgramFolder f(fresh);
        const OutsideFolder outside;
        step.arrange(f);
        ASSERT_EQ(setAsideFolderName(f.s), "discarded-20261215-090000");
        fs::create_directories((f.dir.path() / step.place).parent_path());
        plant.make(f.dir.path() / step.place, outside.path());
        ASSERT_TRUE(givePlanted(f.dir.path(), by));
        step.run(f.s);
        const std::string refused = step.place + " is " + plant.kind + ", not a folder: " + f.dir.file(step.place) +
                                    " is not followed; remove it to have the folder made";
        if (step.modules.empty()) {
          EXPECT_EQ(f.s.traces.WriteFailures, 1u);
          EXPECT_NE(f.s.traces.LastFailure.find(refused), std::string::npos) << f.s.traces.LastFailure;
        }
        for (const std::string& module : step.modules)
          EXPECT_NE(f.errorTexts().find("[20] " + refused + " (Module: " + module + ")"), std::string::npos)
              << f.errorTexts();
        EXPECT_TRUE(outside.untouched());
        EXPECT_FALSE(fs::exists(fs::symlink_status(throughTheLink(outside.path()))));
        EXPECT_NE(fs::symlink_status(f.dir.path() / step.place).type(), fs::file_type::directory);
        step.kept(f);
      }
    }
  }
}

}  // namespace
}  // namespace kestrova

/*
 * Brings the server up from its database settings and takes it down again, both inside guarded, so
 * that an error is reported and the caller still gets control back. The start opens the inputs,
 * clears old queues and turns timer1 on near its end; the stop closes the inputs before the timer
 * and the database. A filled ConnectionString doubles as the mark that the start has run.
 */
#include "server/runtime/lifecycle.h"

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <system_error>

#include "db/database.h"
#include "db/recordset.h"
#include "platform/text.h"
#include "server/maintenance/startup_clearing.h"
#include "server/runtime/check_cycle.h"
#include "server/runtime/errors.h"
#include "server/runtime/settings_file.h"

namespace kestrova {
namespace fs = std::filesystem;
namespace {

constexpr int kCloseWaitMs = 200;

// The general settings the server holds, from the Settings_General row the start sequence opened.
Result<void> readGeneral(Server& s, Recordset& general) {
  s.settings.DebugMode = TRY(general.text("DebugMode"));
  s.cycle.ProgramVersion = TRY(general.text("Version"));
  s.settings.BufferAllMessOffDuty = TRY(general.boolean("BufferAllMessOffDuty"));
  s.settings.NotifyDutyListOnOff = TRY(general.boolean("NotifyDutyListOnOff"));
  return {};
}

// The check interval of Event_CheckInterval.
Result<void> readCheckInterval(Server& s, Db& db) {
  Recordset interval = TRY(Recordset::openFirstRow(db, "Event_CheckInterval"));
  const std::int64_t seconds = TRY(interval.integer("CheckInterval"));
  s.settings.CheckInterval = static_cast<std::int16_t>(seconds);
  return {};
}

Result<void> startSequence(Server& s) {
  auto& c = s.cycle;
  c.ConnectionString = (s.AppPath / std::string(kDatabaseFileName)).string();
  Db& db = TRY(serverDb(s));
  std::optional<Recordset> general = TRY(Recordset::openFirstRow(db, "Settings_General"));
  // Read ahead of the other settings because status texts and LastInternalError are stamped in
  // this format.
  s.settings.DateFormat = TRY(general->text("UseDateFormat"));
  ClearDebugDir(s);
  Kestrova_ini(s);
  TRY(readGeneral(s, *general));
  // Lets go of the row before the openings, which read settings rows of their own, the standby
  // link's being Settings_General too.
  general.reset();
  c.StartTime = s.clock.now();
  for (const std::string_view listener : kListenersOpenOrder) s.steps.ServiceOpen(s, listener);
  // A file that cannot be deleted ends the start here, before timer1 is on.
  TRY(deleteQueueFiles(s, {"Event.log", "SmtpMess.log", "SnmpMess.log", "SmsCmd.log"}));
  s.listeners.LogFileState = 1;
  ClearTestMessageDb(s);
  ClearInfoMessageDb(s);
  TRY(deleteQueueFiles(s, {"Hold_Queue.log", "ReqAck.log"}));
  c.LastAlarmID = 900;
  TRY(readCheckInterval(s, db));
  if (s.steps.TrapReceiverOpen(s)) { s.steps.ReadDb_Trap(s); s.traps.InTrapNext = 1; }
  if (s.steps.SysLogBound(s)) s.sysLog.InSysLogNext = 1;
  resetCycle(s);
  enableTimer1(s);
  logServiceStarted(s);
  return {};
}

}  // namespace

Result<void> deleteQueueFiles(const Server& s, std::initializer_list<std::string_view> names) {
  for (const std::string_view name : names) {
    // The file under any spelling, and the lines of a take that never finished.
    const std::string wanted = foldCase(name);
    const std::string taken = wanted + ".taken";
    // Matches are collected first and deleted after the scan, so the folder does not change under
    // the iterator. "Event.log" finds "EVENT.LOG" and "event.log.taken" alike.
    std::vector<fs::path> found;
    std::error_code ec;
    for (fs::directory_iterator it(s.AppPath, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string file = foldCase(it->path().filename().string());
      if (file == wanted || file == taken) found.push_back(it->path());
    }
    if (ec) return Error{ec.value(), "read " + s.AppPath.string() + ": " + ec.message()};
    // A remove that returns false without an error code means the file was already gone, which is
    // fine; a real error returns at once and leaves the remaining files in place.
    for (const auto& file : found)
      if (!fs::remove(file, ec) && ec) return Error{ec.value(), "delete " + file.string() + ": " + ec.message()};
  }
  return {};
}

bool StartSequence(Server& s) {
  if (!s.cycle.ConnectionString.empty()) return true;
  bool started = false;
  guarded(s, "dartSvc_State", [&]() -> Result<void> {
    TRY(startSequence(s));
    // Reached only when TRY did not return early, so a reported error leaves this false.
    started = true;
    return {};
  });
  return started;
}

void StopSequence(Server& s) {
  guarded(s, "dartSvc_State", [&]() -> Result<void> {
    for (const std::string_view listener : kListenersCloseOrder) {
      s.steps.ServiceClose(s, listener);
      WaitMs(s.loop, kCloseWaitMs);
    }
    s.steps.ServiceClose(s, "snmpAgent");
    disableTimer1(s);
    WaitMs(s.loop, kCloseWaitMs);
    // Comes after the inputs because closeInput writes their closing status texts through
    // serverDb.
    closeServerDb(s);
    logServiceStopped(s);
    return {};
  });
}

}  // namespace kestrova

#include "server/runtime/check_cycle.h"

#include <cstdio>
#include <filesystem>
#include <limits>
#include <system_error>

#include "platform/paths.h"
#include "server/runtime/errors.h"
#include "server/runtime/listeners.h"

namespace kestrova {
namespace fs = std::filesystem;
namespace {

// Seconds counted down without wrapping: a check that keeps failing leaves Countdown going down.
template <class T>
T minusFive(T value) {
  return value < std::numeric_limits<T>::min() + 5 ? std::numeric_limits<T>::min() : static_cast<T>(value - 5);
}

// Whether a queue file of ours exists in the program folder. A test that cannot be answered (a link
// loop, an unreadable folder) is an error of the cycle.
Result<bool> fileExists(const Server& s, std::string_view name) {
  std::error_code ec;
  const bool there = fs::exists(s.AppPath / std::string(name), ec);
  if (ec) return Error{ec.value(), ec.message() + ": " + std::string(name)};
  return there;
}

// A request queue waits when its file exists, or the lines of a take that never finished (the
// procedure stopped between taking the file away and removing its copy).
Result<bool> requestsWaiting(const Server& s, std::string_view name) {
  if (TRY(fileExists(s, name))) return true;
  return fileExists(s, std::string(name) + ".taken");
}

// The drop file is written by outside programs: any spelling of "Event.log" counts.
Result<bool> dropFileExists(const Server& s) {
  if (TRY(fileExists(s, "Event.log"))) return true;
  return findFileNoCase(s.AppPath.string(), "Event.log").has_value();
}

// The keep-alive watchdog ran out. A primary raises the alarm and re-arms for ten times the
// time-out; a standby pauses itself (this check still runs to its end).
void keepAliveExpired(Server& s) {
  if (s.ini.PrimarySystem) {
    s.steps.WriteNmsPollAlarmToEventList(s);
    s.cycle.PollCountdown = static_cast<std::int32_t>(10LL * s.agent.PollMeTimeOut);
  } else {
    s.cycle.RunState = kRunStatePaused;
  }
}

// The hourly jobs, and the daily clean-up when the calendar date has changed since the last
// hourly step (a pause over a whole day, or a first check at an hour not below the last one, still
// counts as a new day).
void newHour(Server& s, const LocalTime& now) {
  auto& step = s.steps;
  step.ProcessJourList(s);
  step.ProcessBufferList(s);
  step.BackupDatabase(s);
  step.ProcessDailyTestMessage(s);
  step.ProcessStatusSNMPc(s);
  if (calendarDate(now) != s.cycle.LastCheckDate) step.DeleteOldLogEntries(s);
  s.cycle.LastHour = now.hour;
  s.cycle.LastCheckDate = calendarDate(now);
}

bool hourChanged(const Server& s, const LocalTime& now) {
  return now.hour != s.cycle.LastHour || calendarDate(now) != s.cycle.LastCheckDate;
}

// The check, in its fixed order. Each called procedure reports and absorbs its own errors; an error
// returned here comes from the cycle's own tests.
Result<void> check(Server& s) {
  auto& c = s.cycle;
  auto& step = s.steps;
  c.LogsChanged = false;
  step.WritePendingLogRows(s);
  if (s.ini.PrimarySystem && !c.DatabaseSentToBackup) step.SendMdbToBkSrv(s);
  if (c.DbUpdated == kDbChanged) { step.ReadDb_Updates(s); c.DbUpdated = kDbReloaded; step.ProcessTestMessage(s); }
  if (TRY(requestsWaiting(s, "SmtpMess.log"))) step.ProcessSmtpMessage(s);
  if (TRY(requestsWaiting(s, "SnmpMess.log"))) step.ProcessSnmpMessage(s);
  if (currentMinute(s) != c.LastMinute && s.sms.SmsEnabled) {
    step.ReadSms(s, false); step.ProcessSmsCmd(s); c.LastMinute = currentMinute(s);
  }
  if (currentMinute(s) != c.LastMinute && s.ini.ReadSmsCmd) { step.ProcessSmsCmd(s); c.LastMinute = currentMinute(s); }
  if (TRY(fileExists(s, "ReqAck.log"))) step.ProcessReqAckLog(s);
  setActivity(s, Activity::CheckingEvents, kTextChecking); s.events.clear();
  if (s.agent.PollMe && c.PollCountdown < 1) keepAliveExpired(s);
  if (step.TrapReceiverOpen(s)) step.WriteSnmpTrapEventsToEventList(s);
  if (step.CommPortOpen(s)) step.WriteCommPortEventsToEventList(s);
  if (TRY(dropFileExists(s)) || step.DropFileWaiting(s)) step.WriteEventLogEventsToEventList(s);
  if (step.SysLogBound(s)) step.WriteSysLogEventsToEventList(s);
  if (const LocalTime now = localNow(s.clock); hourChanged(s, now)) newHour(s, now);
  if (s.events.InEventsCount > 0) step.UpdateEventLog(s);
  // The drop-file lines read above are settled only now that their events are logged: a crash
  // before this leaves them in the taken copy for the start to set aside.
  step.FinishDropFileTake(s);
  // A send list of more than 100 rows goes out in rounds of 100.
  if (s.events.InEventsCount > 0) {
    step.SuppGroupCheck(s); step.MakeSendList(s);
    do step.ProcessSendList(s); while (step.NextSendRound(s));
  }
  step.SuppGroupCheck_Hq(s); step.MakeSendList_Hq(s);
  do step.ProcessSendList(s); while (step.NextSendRound(s));
  if (c.LogsChanged) { step.WebLogs(s); step.FtpLogFiles(s); }
  countKernelDrops(s);
  reportDrops(s);
  reportReceiveErrors(s);
  c.Countdown = s.settings.CheckInterval;
  return {};
}

}  // namespace

void resetCycle(Server& s) {
  auto& c = s.cycle;
  const LocalTime now = localNow(s.clock);
  c.RunState = kRunStateRunning;
  c.Countdown = s.settings.CheckInterval;
  setActivity(s, Activity::Countdown, kTextCountdown);
  c.DbUpdated = kDbReloaded;
  resetInternalErrors(s);
  c.LastHour = now.hour;
  c.LastCheckDate = calendarDate(now);
  c.LastMinute = currentMinute(s);
  c.PollCountdown = s.agent.PollMeTimeOut;
}

void setActivity(Server& s, Activity code, std::string_view text) {
  s.cycle.ActivityCode = code;
  s.cycle.ActivityText = std::string(text);
}

std::string currentMinute(const Server& s) {
  const LocalTime t = localNow(s.clock);
  char text[8];
  std::snprintf(text, sizeof text, "%02d:%02d", t.hour % 100, t.minute % 100);
  return text;
}

CalendarDate calendarDate(const LocalTime& t) { return {t.year, t.month, t.day}; }

void timer1(Server& s) {
  auto& c = s.cycle;
  if (c.RunState == kRunStatePaused) {
    c.Countdown = s.settings.CheckInterval;
    setActivity(s, Activity::Paused, kTextPaused);
    return;
  }
  c.PollCountdown = minusFive(c.PollCountdown);
  c.Countdown = minusFive(c.Countdown);
  setActivity(s, Activity::Countdown, kTextCountdown);
  // Once a stop is requested no check starts; nor does one inside a check's own waits.
  if (c.Countdown < 1 && !s.loop.stopRequested() && !c.CheckRunning) {
    c.CheckRunning = true;
    ++c.CheckNumber;
    const bool checked = guarded(s, "timer1", [&] { return check(s); });
    c.CheckRunning = false;
    if (c.ReplaceAfterCheck) {
      c.ReplaceAfterCheck = false;
      s.steps.ReplaceDatabase(s);
    }
    if (!checked) return;
  }
  s.events.InEventsCount = 0;
  setActivity(s, Activity::Countdown, kTextCountdown);
}

void enableTimer1(Server& s) {
  if (s.cycle.timer1 != 0) return;
  s.cycle.timer1 = s.loop.addTimer(kTimer1IntervalMs, [&s] { timer1(s); });
}

void disableTimer1(Server& s) {
  if (s.cycle.timer1 == 0) return;
  (void)s.loop.cancelTimer(s.cycle.timer1);
  s.cycle.timer1 = 0;
}

}  // namespace kestrova

#include "server/app/check_cycle.h"

#include <filesystem>
#include <limits>
#include <system_error>

#include "server/app/agent.h"
#include "server/app/keepalive.h"
#include "server/app/reload.h"
#include "server/app/stop_queue.h"
#include "server/delivery/sms_read.h"
#include "server/distribution/buffer_delivery.h"
#include "server/distribution/daily_test_message.h"
#include "server/distribution/dispatch.h"
#include "server/distribution/duty_journal.h"
#include "server/distribution/hold_queue.h"
#include "server/distribution/matching.h"
#include "server/distribution/receiver_test_message.h"
#include "server/distribution/req_ack.h"
#include "server/distribution/send_list.h"
#include "server/distribution/send_requests.h"
#include "server/distribution/sms_commands.h"
#include "server/intake/comm_port_input.h"
#include "server/intake/drop_file.h"
#include "server/intake/node_status.h"
#include "server/intake/syslog_events.h"
#include "server/intake/syslog_receiver.h"
#include "server/intake/trap_events.h"
#include "server/intake/trap_receiver.h"
#include "server/logs/event_log.h"
#include "server/logs/log_index.h"
#include "server/maintenance/backup_database.h"
#include "server/maintenance/ftp_upload.h"
#include "server/maintenance/old_log_entries.h"
#include "server/maintenance/standby_primary.h"
#include "server/maintenance/standby_replace.h"
#include "server/maintenance/web_logs.h"
#include "server/runtime/errors.h"
#include "server/runtime/listeners.h"
#include "server/runtime/pending_lines.h"
#include "server/runtime/queue_take.h"

namespace kestrova {
namespace fs = std::filesystem;
namespace {

// Seconds counted down without wrapping: a check that keeps failing leaves Countdown going down.
template <class T>
T minusFive(T value) {
  return value < std::numeric_limits<T>::min() + 5 ? std::numeric_limits<T>::min() : static_cast<T>(value - 5);
}

// Whether an entry of a queue file's name exists in the program folder. A link is not followed: one in
// the place of a queue file is met by its reader, which sets it aside. A test that cannot be answered (an
// unreadable folder) is an error of the cycle.
Result<bool> fileExists(const Server& s, std::string_view name) {
  std::error_code ec;
  const bool there = fs::exists(fs::symlink_status(s.AppPath / std::string(name), ec));
  if (ec && ec != std::errc::no_such_file_or_directory) return Error{ec.value(), ec.message() + ": " + std::string(name)};
  return there;
}

// The keep-alive watchdog ran out. A primary raises the alarm and re-arms for ten times the
// time-out; a standby pauses itself (this check still runs to its end).
void keepAliveExpired(Server& s) {
  if (s.ini.PrimarySystem) {
    WriteNmsPollAlarmToEventList(s);
    s.cycle.PollCountdown = static_cast<std::int32_t>(10LL * s.agent.PollMeTimeOut);
  } else {
    s.cycle.RunState = kRunStatePaused;
  }
}

// The hourly jobs, and the daily clean-up when the calendar date has changed since the last
// hourly step (a pause over a whole day, or a first check at an hour not below the last one, still
// counts as a new day).
void newHour(Server& s, const LocalTime& now) {
  ProcessJourList(s);
  ProcessBufferList(s);
  BackupDatabase(s);
  ProcessDailyTestMessage(s);
  ProcessStatusSNMPc(s);
  if (calendarDate(now) != s.cycle.LastCheckDate) DeleteOldLogEntries(s);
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
  c.LogsChanged = false;
  // The new day's counters before any row is numbered: those that waited, this check's own.
  retryLogCounterReset(s);
  WritePendingLogRows(s);
  // Lines kept while another program held their file's lock, ahead of what this check reads and makes.
  writePendingLines(s);
  if (s.ini.PrimarySystem && !c.DatabaseSentToBackup) SendMdbToBkSrv(s);
  if (c.DbUpdated == kDbChanged) { ReadDb_Updates(s); c.DbUpdated = kDbReloaded; ProcessTestMessage(s); }
  if (TRY(queueWaiting(s, requestQueue(s, RequestQueue::Mail)))) ProcessSmtpMessage(s);
  if (TRY(queueWaiting(s, requestQueue(s, RequestQueue::Trap)))) ProcessSnmpMessage(s);
  const bool newMinute = currentMinute(s) != c.LastMinute;
  if (newMinute && s.sms.SmsEnabled) {
    ReadSms(s, false); ProcessSmsCmd(s); c.LastMinute = currentMinute(s);
  }
  if (currentMinute(s) != c.LastMinute && s.ini.ReadSmsCmd) { ProcessSmsCmd(s); c.LastMinute = currentMinute(s); }
  // What a call left of SmsCmd.log beyond its 50 lines goes on at every check, not once a minute.
  if (!newMinute && (s.sms.SmsEnabled || s.ini.ReadSmsCmd) && TRY(smsCommandsLeft(s))) ProcessSmsCmd(s);
  if (TRY(fileExists(s, "ReqAck.log"))) ProcessReqAckLog(s);
  setActivity(s, Activity::CheckingEvents, kTextChecking); s.events.clear();
  if (s.agent.PollMe && c.PollCountdown < 1) keepAliveExpired(s);
  if (TrapReceiverOpen(s)) WriteSnmpTrapEventsToEventList(s);
  if (commPortInputOpen(s)) WriteCommPortEventsToEventList(s);
  if (TRY(queueWaiting(s, dropFileQueue(s)))) WriteEventLogEventsToEventList(s);
  if (SysLogBound(s)) WriteSysLogEventsToEventList(s);
  if (const LocalTime now = localNow(s.clock); hourChanged(s, now)) newHour(s, now);
  if (s.events.InEventsCount > 0) UpdateEventLog(s);
  // The drop-file lines read above are recorded as read only now that their events are logged: a crash
  // before this leaves them in their copies, read again by the next run.
  FinishDropFileTake(s);
  if (s.events.InEventsCount > 0) { SuppGroupCheck(s); MakeSendList(s); ProcessSendList(s); }
  SuppGroupCheck_Hq(s); MakeSendList_Hq(s); ProcessSendList(s);
  // What the last stop kept comes after this check's own events and alarms, in lists of its own, a
  // check's worth at a time: a backlog of kept deliveries holds nothing new behind it.
  if (stopQueueWaiting(s)) ProcessStopQueue(s);
  if (c.LogsChanged) { WebLogs(s); FtpLogFiles(s); }
  countKernelDrops(s);
  reportDrops(s);
  reportReceiveErrors(s);
  c.Countdown = s.settings.CheckInterval;
  return {};
}

}  // namespace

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
    // A switch-on during the check left it the taken copies it may have held.
    if (!s.agent.CopiesAfterCheck.empty()) SetAsideCopiesAfterCheck(s);
    if (c.ReplaceAfterCheck) {
      c.ReplaceAfterCheck = false;
      replaceAfterCheck(s);
    }
    if (!checked) return;
  }
  s.events.InEventsCount = 0;
  setActivity(s, Activity::Countdown, kTextCountdown);
}

void startTimer1(Server& s) {
  if (s.cycle.timer1 == 0) {
    s.cycle.timer1 = s.loop.addTimer(kTimer1IntervalMs, [&s] { timer1(s); });
    s.cycle.Timer1Enabled = true;
    return;
  }
  enableTimer1(s);
}

}  // namespace kestrova

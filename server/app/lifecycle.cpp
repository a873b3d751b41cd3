#include "server/app/lifecycle.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <system_error>

#include "db/database.h"
#include "db/errors.h"
#include "db/log_indexes.h"
#include "db/migrate.h"
#include "db/recordset.h"
#include "platform/fd.h"
#include "platform/own_file.h"
#include "platform/queuefile.h"
#include "platform/syserror.h"
#include "platform/text.h"
#include "server/app/check_cycle.h"
#include "server/app/inputs.h"
#include "server/app/reload.h"
#include "server/app/stop_queue.h"
#include "server/distribution/result_traps.h"
#include "server/intake/trap_definitions.h"
#include "server/intake/trap_receiver.h"
#include "server/maintenance/backup_database.h"
#include "server/maintenance/ftp_upload.h"
#include "server/maintenance/startup_clearing.h"
#include "server/runtime/errors.h"
#include "server/runtime/listeners.h"
#include "server/runtime/pending_lines.h"
#include "server/runtime/settings_file.h"

namespace kestrova {
namespace fs = std::filesystem;
namespace {

constexpr int kCloseWaitMs = 200;

// The line a kill cut short at the end of a copy the server appended to, set aside
// (setAsideLineLeftCutShort) and said as a check says it (106).
Result<void> setAsideLineCutShort(Server& s, const QueueSpec& queue, SetAside& aside) {
  const auto note = TRY(setAsideLineLeftCutShort(s.AppPath, queue, setAsideFolderName(s), aside));
  if (note)
    LogProcError(s, kErrFileAccess,
                 note->entry + " ends in a line without its end, which an append cut short (a kill, a failed write) "
                               "and no sender was told is taken: it is moved unread to " + note->where,
                 "dartSvc_State");
  return {};
}

Result<void> startSequence(Server& s) {
  auto& c = s.cycle;
  c.ConnectionString = (s.AppPath / std::string(kDatabaseFileName)).string();
  Db& db = TRY(serverDb(s));
  // A server that cannot write its database would accept input and lose every row of it.
  if (db.readOnly())
    return makeError(kErrReadOnly, "Cannot update. Database or object is read-only. ('" + db.file().string() + "')");
  // A file of another stored version lacks columns the server reads (or holds ones it does not know):
  // the start fails saying which version it is and how to bring it to this one.
  TRY(requireCurrentVersion(db));
  // What a stop or a take of the stop queue that a kill cut left is settled before anything writes a log
  // or is set aside.
  SettleStopQueueKeep(s);
  SettleStopQueueTake(s);
  // A database made before the log tables had their indexes gets them; without them the server still works.
  if (auto indexed = ensureLogIndexes(db); !indexed.ok())
    logWarning(s, "Start: the indexes of the log tables could not be made: " + indexed.error().description);
  std::optional<Recordset> general = TRY(Recordset::openFirstRow(db, "Settings_General"));
  s.settings.DateFormat = TRY(general->text("UseDateFormat"));
  ClearDebugDir(s);
  RemoveUnfinishedCopies(s, "Start");
  Kestrova_ini(s);
  TRY(readChangeableSettings(s, *general));
  c.ProgramVersion = TRY(general->text("Version"));
  general.reset();
  c.StartTime = s.clock.now();
  // What an earlier run left is set aside, and the buffers are ready, before any input is watched:
  // the opening waits let the loop run, and what arrives then is kept like anything later.
  SetAside aside;
  const auto setAside = [&](std::initializer_list<std::string_view> names, TakenCopies copies) -> Result<void> {
    auto moved = setAsideQueueFiles(s, names, copies, aside);
    if (!moved) reportSetAside(s, aside, "Start");  // what was moved before the failure
    return moved;
  };
  // The copies of the drop file and the request queues were taken by a run of this server (a check, or a
  // stop that renamed them): the checks go on with them. What no run took is set aside.
  TRY(setAside({"Event.log", "SmtpMess.log", "SnmpMess.log"}, TakenCopies::Keep));
  TRY(setAside({"SmsCmd.log"}, TakenCopies::SetAside));
  s.listeners.LogFileState = 1;
  ClearTestMessageDb(s);
  ClearInfoMessageDb(s);
  TRY(setAside({"Hold_Queue.log", "ReqAck.log"}, TakenCopies::SetAside));
  reportSetAside(s, aside, "Start");
  s.traps.InTrapNext = 1;
  s.sysLog.InSysLogNext = 1;
  for (const InputDescription* input : inputsOpenOrder()) openInput(s, *input);
  c.LastAlarmID = 900;
  TRY(readCheckInterval(s, db));
  if (TrapReceiverOpen(s)) ReadDb_Trap(s);
  CheckResultTrapTarget(s);
  resetCycle(s);
  startTimer1(s);
  logServiceStarted(s);
  return {};
}

}  // namespace

Result<void> setAsideQueueFiles(Server& s, std::initializer_list<std::string_view> names, TakenCopies copies,
                                SetAside& aside) {
  for (const std::string_view name : names) {
    // The file under any spelling, the names of another form, and the unread part of its taken copies.
    QueueSpec queue;
    queue.name = std::string(name);
    queue.anyCase = true;
    QueueTakeState* state = name == "Event.log"      ? &s.queues.dropFile
                            : name == "SmtpMess.log" ? &s.queues.mailRequests
                            : name == "SnmpMess.log" ? &s.queues.trapRequests
                            : name == "SmsCmd.log"   ? &s.queues.smsCommands
                                                     : nullptr;
    if (state != nullptr) {
      // The copy of the server's own appended to now (a switch-on): what comes after goes to a new copy.
      endQueueCopyAppends(s.AppPath, *state);
      // One a kill left while it was appended to: where the copies are kept for the checks, the line the
      // kill may have cut short at its end is set aside now, before the copy loses its second name, so
      // that no run reads it, however soon this one ends. Where they are set aside, it goes with them.
      if (copies == TakenCopies::Keep) TRY(setAsideLineCutShort(s, queue, aside));
      TRY(settleQueueCopyLeftAppending(s.AppPath, queue, *state));
    }
    const QueueEntries entries = TRY(listQueue(s.AppPath, queue));
    for (const std::string& file : entries.files) TRY(setAsideFile(s, s.AppPath / file, aside));
    for (const std::string& other : entries.otherForms) TRY(setAsideFile(s, s.AppPath / other, aside));
    // A copy of the server's own that a kill kept from taking its name: nothing of it was answered (its
    // writer answers once it has its name), so it is no copy, and what it holds is kept in Backup.
    TRY(setAsideFile(s, s.AppPath / queueCopyTempName(name), aside));
    if (copies == TakenCopies::SetAside) {
      // Of a copy whose record failed, only what the run did not make (it remembers how far that is).
      for (const QueueCopy& c : entries.copies) {
        std::uint64_t made = c.readTo;
        if (state != nullptr)
          if (const auto kept = state->unrecorded.find(c.seq); kept != state->unrecorded.end()) made = kept->second;
        TRY(setAsideFile(s, s.AppPath / c.fileName(), aside, made));
        if (state != nullptr) state->cutShort.erase(c.seq);
      }
    }
  }
  for (QueueTakeState* state : {&s.queues.dropFile, &s.queues.mailRequests, &s.queues.trapRequests, &s.queues.smsCommands})
    state->sizeSeen.clear();
  s.queues.dropFileRead = QueueRead{};
  return {};
}

Result<void> setAsideFile(Server& s, const fs::path& file, SetAside& aside, std::uint64_t bytesRead) {
  return moveAsideLines(s.AppPath, setAsideFolderName(s), file, aside, bytesRead);
}

Result<std::string> setAsideUnread(Server& s, const fs::path& entry, std::string_view what, SetAside& aside) {
  return moveAsideUnread(s.AppPath, setAsideFolderName(s), entry, what, aside);
}

void reportSetAside(Server& s, const SetAside& aside, std::string_view when) {
  for (const auto& [entry, what] : aside.unread)
    logWarning(s, std::string(when) + ": " + entry + " is " + what + ", not a file of waiting lines: moved unread to " +
                      (aside.folder.empty() ? std::string("a name of its own") : "Backup/" + aside.folder.filename().string()) +
                      ".");
  if (aside.lines.empty()) return;
  std::size_t total = 0;
  std::string files;
  for (const auto& [file, n] : aside.lines) {
    total += n;
    files += files.empty() ? "" : ", ";
    files += file + " " + std::to_string(n);
  }
  logWarning(s, std::string(when) + ": " + std::to_string(total) +
                    (total == 1 ? " waiting line was not delivered and is kept in Backup/"
                                : " waiting lines were not delivered and are kept in Backup/") +
                    aside.folder.filename().string() + " (" + files + ").");
}

bool StartSequence(Server& s) {
  if (!s.cycle.ConnectionString.empty()) return true;
  bool started = false;
  guarded(s, "dartSvc_State", [&]() -> Result<void> {
    TRY(startSequence(s));
    started = true;
    return {};
  });
  return started;
}

void StopSequence(Server& s, StopAfter after) {
  guarded(s, "dartSvc_State", [&]() -> Result<void> {
    // No tick may run a check inside the closing waits below, and no upload holds the stop.
    disableTimer1(s);
    endFtpUpload(s);
    const auto& opened = s.listeners.opened;
    const auto startOpened = [&opened](const InputDescription* input) {
      return std::find(opened.begin(), opened.end(), input) != opened.end();
    };
    for (const InputDescription* input : inputsCloseOrder()) {
      if (after == StopAfter::FailedStart && !startOpened(input)) continue;
      closeInput(s, *input);
      WaitMs(s.loop, kCloseWaitMs);
    }
    // Nothing arrives any more: what waits in memory for the next check is kept on disk for it.
    if (after == StopAfter::Run) KeepInputAtStop(s);
    // The copies of the server's own are whole: the next start takes them as any copy.
    endOwnCopyAppends(s);
    closeServerDb(s);
    logServiceStopped(s);
    return {};
  });
}

}  // namespace kestrova

#include "server/distribution/sms_commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "db/database.h"
#include "db/errors.h"
#include "db/vocabulary.h"
#include "db/recordset.h"
#include "platform/clock.h"
#include "platform/loop.h"
#include "platform/own_file.h"
#include "platform/paths.h"
#include "platform/queue_take.h"
#include "platform/queuefile.h"
#include "platform/syserror.h"
#include "platform/text.h"
#include "server/delivery/exec_prog.h"
#include "server/delivery/sms_read.h"
#include "server/distribution/dispatch.h"
#include "server/distribution/req_ack.h"
#include "server/intake/drop_file.h"
#include "server/intake/event_list.h"
#include "server/logs/alarm_log.h"
#include "server/logs/event_log.h"
#include "server/runtime/errors.h"
#include "server/runtime/pending_lines.h"
#include "server/runtime/queue_take.h"
#include "server/runtime/server_db.h"
#include "server/runtime/trace.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPriorityNormal = "5 - Normal";
constexpr int kBeforeProgramMs = 500;
constexpr int kMaxReplyWaitSeconds = 60;

// The first row of Event_SMS, read at every call.
struct SmsCommandSettings {
  bool SIL{};
  bool WaitForReply{};
  std::int16_t WaitForReplyTime{};
  std::array<std::string, 5> ExecProg;
};

struct PhoneReceiver {
  std::string Name, PhoneNumber, Operator;
};

Result<SmsCommandSettings> readSettings(Db& db) {
  Recordset rs = TRY(Recordset::openFirstRow(db, "Event_SMS"));
  SmsCommandSettings out;
  out.SIL = TRY(rs.boolean("SIL"));
  out.WaitForReply = TRY(rs.boolean("WaitForReply"));
  out.WaitForReplyTime = TRY(readInt16(rs, "WaitForReplyTime"));
  for (std::size_t i = 0; i < out.ExecProg.size(); ++i)
    out.ExecProg[i] = TRY(rs.text("ExecProg" + std::to_string(i + 1)));
  return out;
}

Result<std::vector<PhoneReceiver>> readPhoneReceivers(Db& db) {
  auto rs = TRY(Recordset::open(db, "Recv_Phone_MO", LockMode::ReadOnly));
  std::vector<PhoneReceiver> out;
  for (; !rs.eof(); rs.moveNext())
    out.push_back({TRY(rs.text("Name")), TRY(rs.text("PhoneNumber")), TRY(rs.text("Operator"))});
  return out;
}

// A sender the terminal could vouch for: a number, digits only. An empty sender (an address of length
// 0), the text of an alphanumeric address (which anyone may choose; in double quotes when it reads as
// digits) and a number shown otherwise are nobody's.
bool isNumberSender(std::string_view sender) {
  return !sender.empty() && std::all_of(sender.begin(), sender.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The first receiver whose number is exactly the sender's; none for a sender that is no number (so a
// receiver stored without a number matches nobody).
const PhoneReceiver* receiverOfSender(const std::vector<PhoneReceiver>& receivers, std::string_view sender) {
  if (!isNumberSender(sender)) return nullptr;
  const auto it = std::find_if(receivers.begin(), receivers.end(),
                               [&](const PhoneReceiver& r) { return r.PhoneNumber == sender; });
  return it == receivers.end() ? nullptr : &*it;
}

std::string now(const Server& s) { return formatDateTime(localNow(s.clock)); }

fs::path execProgFolder(const Server& s) { return s.AppPath / "ExecProg"; }
fs::path replyFile(const Server& s) { return execProgFolder(s) / std::string(kSmsReplyFile); }

// Whether anything lies at `entry`, a link to nowhere included.
bool entryThere(const fs::path& entry) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(entry, ec));
}

// The first `most` bytes of an open file, without the start of a character that the cut would split
// (the rest of the file is not read).
Result<std::string> readHead(int fd, std::size_t most, const fs::path& file) {
  std::string bytes(most + 1, '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return sysError("read " + file.string());
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  if (got <= most) return bytes;
  bytes.resize(most);
  // A UTF-8 sequence the cut left without its last bytes would make the whole text read as
  // Windows-1252: it goes (a Windows-1252 text loses at most three characters at its cut).
  std::size_t start = bytes.size(), continuation = 0;
  while (start > 0 && continuation < 3 && (static_cast<unsigned char>(bytes[start - 1]) & 0xC0) == 0x80) {
    --start;
    ++continuation;
  }
  if (start > 0) {
    const auto lead = static_cast<unsigned char>(bytes[start - 1]);
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (length > continuation + 1) bytes.resize(start - 1);
  }
  return bytes;
}

// Moves what lies in the place of the reply file unread to Backup/discarded-... and says so once.
void setAsideReply(Server& s, const fs::path& entry, const std::string& what) {
  SetAside aside;
  const auto moved = moveAsideUnread(s.AppPath, setAsideFolderName(localNow(s.clock)), entry, what, aside);
  LogProcError(s, kErrFileAccess,
               "ExecProg/" + entry.filename().string() + " is " + what + ", not a reply file: " +
                   (moved ? "moved unread to " + *moved : "it could not be moved (" + moved.error().description + ")"),
               "ProcessSmsReply");
}

// A command program: a bare file name of an ordinary file inside ExecProg/ (the text of an SMS chooses
// it, so nothing else is started).
bool programExists(const Server& s, const std::string& setting) {
  if (setting.empty() || !isBareFileName(setting) || setting.front() == '.') return false;
  struct stat st {};
  return ::stat((execProgFolder(s) / setting).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Row 1 of the event list, written to the event log at once.
void logSmsEvent(Server& s, const std::string& sender, const std::string& message) {
  s.events.InEventsCount = 1;
  s.events.row(1) = Event{now(s), std::string(kPriorityNormal), sender, message, std::string(kSourceSms)};
  UpdateEventLog(s);
}

// Row 1 of the send list for the reply to `sender`, or false when the command is dropped.
bool fillReplyRow(Server& s, const SmsCommandSettings& settings, const std::vector<PhoneReceiver>& receivers,
                  const std::string& sender, bool& hasReplyRow) {
  SendRow& row = s.distribution.Send(1);
  row = SendRow{};
  hasReplyRow = false;
  const PhoneReceiver* via = nullptr;
  if (settings.SIL) {
    via = receiverOfSender(receivers, sender);
    if (via == nullptr) return false;
  } else if (settings.WaitForReply) {
    if (receivers.empty() || receivers.front().Name.empty()) return false;
    via = &receivers.front();
  } else {
    return true;  // the command runs; there is no receiver to answer through
  }
  row.Recv.Name = via->Name;
  row.Recv.Type = std::string(kRecvTypePhoneMO);
  row.Recv.Addr = sender;
  row.Recv.Oper = via->Operator;
  hasReplyRow = true;
  return true;
}

void sendReply(Server& s, const std::string& text) {
  SendRow& row = s.distribution.Send(1);
  row.Recv.Mess = text;
  deliverSendRow(s, row);
  UpdateAlarmLog(s, 1, ListKind::SendList);
}

Result<void> runCommand(Server& s, const SmsCommandSettings& settings, const std::vector<PhoneReceiver>& receivers,
                        const std::string& sender, const SmsCommand& command) {
  bool hasReplyRow = false;
  if (!fillReplyRow(s, settings, receivers, sender, hasReplyRow)) return {};
  const std::string& program = settings.ExecProg[static_cast<std::size_t>(command.word[0] - '1')];
  if (!programExists(s, program)) {
    s.eventLog.write(EventType::Error, EventId::ProcError, "File Not Found: " + program);
    return {};
  }
  std::error_code ec;
  // Whatever lies there goes, a link to nowhere too (the program would write through it).
  if (entryThere(replyFile(s))) {
    if (!fs::remove(replyFile(s), ec) && ec) return Error{ec.value(), "delete " + replyFile(s).string() + ": " + ec.message()};
    WaitMs(s.loop, kBeforeProgramMs);
  }
  std::int32_t started = 0;
  RunExecProg(s, program, command.arguments, started, ProgramOrigin::Outside);
  if (started != 1) {
    if (hasReplyRow) sendReply(s, "Error running: " + program + " " + command.arguments);
    return {};
  }
  if (!settings.WaitForReply) return {};
  const int seconds = std::clamp<int>(settings.WaitForReplyTime, 0, kMaxReplyWaitSeconds);
  WaitMs(s.loop, seconds * 1000);
  std::string reply = "NoReply: reply.sms not found";
  if (entryThere(replyFile(s))) ProcessSmsReply(s, reply);
  sendReply(s, reply);
  return {};
}

Result<void> processLine(Server& s, const SmsCommandSettings& settings, const std::vector<PhoneReceiver>& receivers,
                         const std::string& line) {
  if (traceOn(s, Trace::EventSmsCmd)) trace(s, Trace::EventSmsCmd, line);
  const std::size_t tab = line.find('\t');
  if (tab == std::string::npos) return {};
  const std::string sender = trim(std::string_view(line).substr(0, tab));
  const SmsCommand command = parseSmsCommand(sender, std::string_view(line).substr(tab + 1));
  const bool known = receiverOfSender(receivers, sender) != nullptr;
  const bool trusted = !settings.SIL || known;

  if (command.kind == SmsCommand::Kind::Acknowledgement && trusted) {
    std::string id = command.word, from = sender, status = command.status, info = command.info;
    ProcessReqAckClear(s, id, from, status, info);
  }
  if (command.kind == SmsCommand::Kind::FreeText && trusted)
    TRY(appendOrKeep(s, dropFile(s.AppPath), {dropFileText({now(s), std::string(kPriorityNormal), sender, command.arguments})}));
  logSmsEvent(s, sender, command.eventMessage());
  if (command.kind == SmsCommand::Kind::Command) TRY(runCommand(s, settings, receivers, sender, command));
  return {};
}

// A line that holds a message: sender, TAB, text (a line without a TAB is skipped).
bool isMessageLine(std::string_view line) { return line.find('\t') != std::string_view::npos; }

// Reports what waits after this call's lines: their count while few bytes wait, else the bytes.
Result<void> noteBacklog(Server& s) {
  const QueueRest rest = TRY(restOfQueue(s, smsCommandQueue(s), kSmsCommandCheckBytes));
  if (rest.lines) noteWaiting(s, kSmsCommandBacklogKind, *rest.lines);
  else noteWaiting(s, kSmsCommandBacklogBytesKind, rest.bytes);
  return {};
}

}  // namespace

std::string SmsCommand::eventMessage() const { return trim(word + " " + arguments); }

SmsCommand parseSmsCommand(std::string_view sender, std::string_view text) {
  SmsCommand c;
  if (text.empty()) return c;
  const char first = text.front();
  if (first >= '1' && first <= '5') {
    c.kind = SmsCommand::Kind::Command;
    c.word = std::string(1, first);
    const std::size_t blank = text.find(' ');
    const std::string rest = blank == std::string_view::npos ? std::string() : trim(text.substr(blank + 1));
    c.arguments = rest.empty() ? std::string(sender) : std::string(sender) + " " + rest;
    return c;
  }
  if (first == '9' && charLength(text) >= 3) {
    c.kind = SmsCommand::Kind::Acknowledgement;
    c.word = leftChars(text, 3);
    const std::string_view rest = text.substr(c.word.size());
    c.arguments = trim(rest);
    const std::size_t b1 = rest.find(' ');
    if (b1 == std::string_view::npos) {
      c.status = "1";
      return c;
    }
    const std::size_t b2 = rest.find(' ', b1 + 1);
    if (b2 != std::string_view::npos) {
      c.status = std::string(rest.substr(b1 + 1, b2 - b1 - 1));
      c.info = std::string(rest.substr(b2 + 1));
    } else {
      c.status = leftChars(rest.substr(b1 + 1), 1);
    }
    return c;
  }
  if (first == '9') {
    c.kind = SmsCommand::Kind::ShortNine;
    c.word = "9";
    return c;
  }
  c.kind = SmsCommand::Kind::FreeText;
  c.arguments = trim(text);
  return c;
}

void ProcessSmsReply(Server& s, std::string& reply) {
  reply.clear();
  guarded(s, "ProcessSmsReply", [&]() -> Result<void> {
    const fs::path file = replyFile(s);
    OwnFileOpen opened = TRY(openOwnFile(file, FileOwner::Anyone));
    if (!opened.exists) return Error{53, "File not found: " + file.string()};
    if (!opened.refused.empty()) {
      setAsideReply(s, file, opened.refused);
      return {};
    }
    const std::string bytes = TRY(readHead(opened.fd.get(), kSmsReplyReadBytes, file));
    for (const std::string& line : splitLines(decodeOutside(bytes))) reply += line;
    return {};
  });
  if (reply.empty()) reply = "noReply";
  for (char& c : reply)
    if (c == '\r' || c == '\n') c = ' ';
  reply = leftChars(trim(reply), kSmsReplyChars);
}

Result<bool> smsCommandsLeft(const Server& s) {
  const QueueEntries entries = TRY(listQueue(s.AppPath, smsCommandQueue(s)));
  return !entries.copies.empty();
}

void ProcessSmsCmd(Server& s) {
  guarded(s, "ProcessSmsCmd", [&]() -> Result<void> {
    const ServerQueue queue{smsCommandQueue(s), s.queues.smsCommands, "ProcessSmsCmd", "file of SMS commands"};
    std::vector<std::string> lines;
    std::vector<QueuePlace> ends;  // where each line ends
    QueueRead read = TRY(takeQueue(s, queue, [&](std::string&& line, const QueuePlace& end) {
      if (lines.size() == kSmsCommandLinesACheck) return LineUse::NoRoom;
      lines.push_back(std::move(line));
      ends.push_back(end);
      return LineUse::Used;
    }));
    // While a record fails the queue is held back behind its copy: said at each check instead of the backlog.
    const auto heldBack = [&] {
      return noteHeldBack(s, queue, "SMS command lines", "Bytes of SMS command lines", kSmsCommandCheckBytes);
    };
    if (read.empty()) {
      TRY(heldBack());
      return {};
    }
    // Each line is recorded as made before it runs, and the lines taken are consumed whatever happens to
    // them: a line is never run twice, whatever the disk does or a kill. A line whose record fails does
    // not run: it and the rest wait, and a later check goes on from it.
    std::size_t begun = 0;
    const Result<void> processed = [&]() -> Result<void> {
      Db& db = TRY(serverDb(s));
      const SmsCommandSettings settings = TRY(readSettings(db));
      const std::vector<PhoneReceiver> receivers = TRY(readPhoneReceivers(db));
      while (begun < lines.size()) {
        if (!recordQueueProgress(s, queue, read, ends[begun])) {
          const QueuePlace& end = ends[begun];
          const QueuePlace before = begun > 0 && ends[begun - 1].part == end.part
                                        ? ends[begun - 1]
                                        : QueuePlace{end.part, read.parts[end.part].from};
          endQueueReadAt(queue.state, read, before);
          lines.resize(begun);
          break;
        }
        TRY(processLine(s, settings, receivers, decodeOutside(lines[begun++])));
        letEventsRun(s.loop);
      }
      return {};
    }();
    if (!processed) {
      const auto notBegun = std::count_if(lines.begin() + static_cast<std::ptrdiff_t>(begun), lines.end(), isMessageLine);
      countDrop(s, kSmsCommandErrorDropKind, static_cast<std::uint64_t>(notBegun));
    }
    TRY(recordQueue(s, queue, read));
    if (TRY(heldBack())) return processed;
    if (read.ended && !read.held) TRY(noteBacklog(s));
    return processed;
  });
}

}  // namespace kestrova

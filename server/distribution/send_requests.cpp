#include "server/distribution/send_requests.h"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "db/errors.h"
#include "db/vocabulary.h"
#include "platform/clock.h"
#include "platform/queuefile.h"
#include "server/distribution/dispatch.h"
#include "server/distribution/result_traps.h"
#include "server/intake/smtp_listener.h"
#include "server/intake/smtp_mail.h"
#include "server/intake/trap_receiver.h"
#include "server/logs/alarm_log.h"
#include "server/logs/event_log.h"
#include "server/runtime/errors.h"
#include "server/runtime/trace.h"

namespace kestrova {
namespace {

// The two queues differ only in these points; the procedure below is shared.
using Queue = RequestQueue;

struct QueueFormat {
  std::string_view procedure;
  std::string_view file;
  std::size_t fields;  // the last one runs to the line end, TABs included
  std::string_view source;
};

QueueFormat formatOf(Queue q) {
  if (q == Queue::Mail) return {"ProcessSmtpMessage", kSmtpMessFileName, 6, kSourceSmtpMail};
  return {"ProcessSnmpMessage", kSnmpMessFile, 8, kSourceSnmpTrap};
}

// The fields of a request line: each TAB searched after the previous one, `count - 1` of them needed;
// nothing when the line has fewer.
std::optional<std::vector<std::string>> requestFields(std::string_view line, std::size_t count) {
  std::vector<std::string> fields;
  fields.reserve(count);
  while (fields.size() + 1 < count) {
    const auto tab = line.find('\t');
    if (tab == std::string_view::npos) return std::nullopt;
    fields.emplace_back(line.substr(0, tab));
    line.remove_prefix(tab + 1);
  }
  fields.emplace_back(line);
  return fields;
}

// The priority text of a trap request's digit; any other text gives no priority.
std::string priorityOf(std::string_view digit) {
  if (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '5')
    return std::string(kPriorityTexts[static_cast<std::size_t>(digit[0] - '1')]);
  return {};
}

// A mail request line for the trace: with one-time passwords the text field masked (a line too short
// to have one is masked whole, as it may hold one anywhere).
std::string traceableMailLine(const Server& s, const std::string& line) {
  if (!mailRequestsMasked(s)) return line;
  const auto fields = requestFields(line, 6);
  if (!fields) return maskOneTimePasswordText(line);
  std::string out;
  for (std::size_t i = 0; i + 1 < fields->size(); ++i) out += (*fields)[i] + '\t';
  return out + maskOneTimePasswordText(fields->back());
}

// The event and the delivery of one request line's fields.
SendRequest requestOf(const Server& s, Queue q, std::vector<std::string>& f) {
  SendRequest out;
  Recipient& recv = out.delivery;
  recv.Type = std::move(f[1]);
  recv.Oper = std::move(f[2]);
  recv.PagerNumCode = std::string(kRequestPagerNumCode);
  recv.PagerNumDelay = kRequestPagerNumDelay;
  Event& e = out.event;
  e.InEventsDateAndTime = std::move(f[0]);
  e.InEventsEventSource = std::string(formatOf(q).source);
  if (q == Queue::Mail) {
    // time, type, operator, phone number, sender, text: the event is the sender's, the phone number is
    // the receiver
    recv.Addr = std::move(f[3]);
    recv.Name = recv.Addr;
    recv.Mess = std::move(f[5]);
    e.InEventsPriority = std::string(kPriorityTexts[4]);
    e.InEventsName = std::move(f[4]);
    e.InEventsMessage = mailRequestsMasked(s) ? maskOneTimePasswordText(recv.Mess) : recv.Mess.str();
  } else {
    // time, type, operator, receiver name, address, (unused), priority digit, text
    recv.Name = std::move(f[3]);
    recv.Addr = std::move(f[4]);
    recv.Mess = std::move(f[7]);
    e.InEventsPriority = priorityOf(f[6]);
    e.InEventsName = recv.Name;
    e.InEventsMessage = recv.Mess;
  }
  return out;
}

// Send-list row and event of one accepted request.
void acceptRequest(Server& s, Queue q, int r, std::vector<std::string>& f) {
  SendRequest request = requestOf(s, q, f);
  SendRow& row = s.distribution.Send(r);
  row = SendRow{};
  row.Recv = std::move(request.delivery);
  s.events.append(std::move(request.event));
}

// Sets aside what lies in the place of a queue file and is not the server's own, unread, and says so.
void setAsideRefused(Server& s, Queue q, const std::vector<std::pair<std::string, std::string>>& refused) {
  for (const auto& [path, what] : refused) {
    SetAside aside;
    const std::filesystem::path entry(path);
    auto moved = moveAsideUnread(s.AppPath, setAsideFolderName(localNow(s.clock)), entry, what, aside);
    LogProcError(s, kErrFileAccess,
                 entry.filename().string() + " is " + what + ", not a file this server wrote: " +
                     (moved ? "moved unread to " + *moved : "it could not be moved (" + moved.error().description + ")"),
                 formatOf(q).procedure);
  }
}

// What a check read of its queue: the lines beyond the 50 it takes, and how far it read the copy.
struct Unread {
  std::vector<std::string> later;
  std::uint64_t readTo{};
};

// Takes the queue file's lines and turns up to 50 of them into rows and events; the lines beyond go
// back to the file for the next check, ahead of lines appended since. The file is renamed away under
// its lock before it is read, so a line the listeners append meanwhile starts a new file and waits for
// the next check; the caller finishes the take once the events are logged.
Result<Unread> readRequests(Server& s, Queue q, QueueFile& queue) {
  const QueueFormat fmt = formatOf(q);
  QueueFile::TakenLines taken =
      TRY(queue.takeLines({FileOwner::ServerAndGroup, kRequestMaxLineBytes, kRequestCheckBytes}));
  setAsideRefused(s, q, taken.refused);
  const std::vector<std::string>& lines = taken.lines;
  s.events.clear();
  if (q == Queue::Mail && traceOn(s, Trace::SmtpLogFile)) {
    std::vector<std::string> traced;
    traced.reserve(lines.size());
    for (const auto& line : lines) traced.push_back(traceableMailLine(s, line));
    traceLines(s, Trace::SmtpLogFile, traced);
  }
  Unread unread;
  unread.readTo = taken.readTo;
  int r = 1;
  for (const auto& line : lines) {
    if (r > kRequestRows) {
      unread.later.push_back(line);
      continue;
    }
    auto fields = requestFields(line, fmt.fields);
    if (!fields) {
      if (!line.empty()) countDrop(s, kRequestLineDropKind);
      continue;
    }
    acceptRequest(s, q, r, *fields);
    ++r;
  }
  return unread;
}

// Delivers, logs and (trap requests) forwards rows 1 .. 50.
void deliverRequests(Server& s, Queue q) {
  const bool masked = q == Queue::Mail && mailRequestsMasked(s);
  for (int i = 1; i <= kRequestRows; ++i) {
    SendRow& row = s.distribution.Send(i);
    if (row.Recv.Name.empty()) continue;
    const std::size_t kept = s.delivery.keptAtStop.size();
    deliverSendRow(s, row);
    // A mail request that a stop kept is made at the next start as a mail request: logged, not forwarded.
    if (q == Queue::Mail && s.delivery.keptAtStop.size() > kept) {
      s.delivery.keptMailRequests.push_back(std::move(s.delivery.keptAtStop.back()));
      s.delivery.keptAtStop.pop_back();
    }
    if (masked) row.Recv.Mess = maskOneTimePasswordText(row.Recv.Mess);
    UpdateAlarmLog(s, i, ListKind::SendList);
    if (q == Queue::Trap) ForwardSendStatus(s, i, ListKind::SendList);
  }
}

void processRequests(Server& s, Queue q) {
  guarded(s, formatOf(q).procedure, [&]() -> Result<void> {
    for (int i = 1; i <= kRequestRows; ++i) s.distribution.Send(i) = SendRow{};
    letEventsRun(s.loop);
    QueueFile queue((s.AppPath / std::string(formatOf(q).file)).string());
    const Unread unread = TRY(readRequests(s, q, queue));
    // The taken lines are removed only once their events are logged (or wait for a locked database),
    // so a crash in between leaves them for the start to set aside.
    if (s.events.count() > 0) UpdateEventLog(s);
    const std::size_t waiting = TRY(queue.finishTaking(unread.later, unread.readTo));
    noteWaiting(s, q == Queue::Mail ? kSmtpRequestBacklogKind : kSnmpRequestBacklogKind, waiting);
    deliverRequests(s, q);
    return {};
  });
}

}  // namespace

bool mailRequestsMasked(const Server& s) { return s.smtp.SendingSystem == kCheckPointMobileAccess; }

std::string_view requestQueueFile(RequestQueue q) { return formatOf(q).file; }

std::optional<SendRequest> sendRequestOfLine(const Server& s, RequestQueue q, std::string_view line) {
  auto fields = requestFields(line, formatOf(q).fields);
  if (!fields) return std::nullopt;
  return requestOf(s, q, *fields);
}

void ProcessSmtpMessage(Server& s) { processRequests(s, Queue::Mail); }

void ProcessSnmpMessage(Server& s) { processRequests(s, Queue::Trap); }

}  // namespace kestrova

#include "server/distribution/send_requests.h"

#include <array>
#include <filesystem>
#include <functional>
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
#include "server/runtime/queue_take.h"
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

// Delivers, logs and (trap requests) forwards rows 1 .. 50. `ready` is asked before each row is
// delivered, `made` told each row whose result is known, at its receiver's answer; once either answers
// false, no further row is delivered. A row that a stop keeps from being made (or cuts short) ends the
// deliveries: `kept` is told it, and it and the rows after it are neither logged nor kept for
// Stop_Queue.log (they wait in their queue's copy).
void deliverRequests(Server& s, Queue q, const std::function<bool(int)>& ready, const std::function<bool(int)>& made,
                     const std::function<void(int)>& kept) {
  const bool masked = q == Queue::Mail && mailRequestsMasked(s);
  bool goOn = true;
  for (int i = 1; i <= kRequestRows && goOn; ++i) {
    SendRow& row = s.distribution.Send(i);
    if (row.Recv.Name.empty()) continue;
    if (!ready(i)) return;
    const std::size_t keptBefore = s.delivery.keptAtStop.size();
    deliverSendRow(s, row, [&made, &goOn, i](Recipient&) { goOn = made(i); });
    if (s.delivery.keptAtStop.size() > keptBefore) {
      s.delivery.keptAtStop.resize(keptBefore);
      kept(i);
      return;
    }
    if (masked) row.Recv.Mess = maskOneTimePasswordText(row.Recv.Mess);
    UpdateAlarmLog(s, i, ListKind::SendList);
    if (q == Queue::Trap) ForwardSendStatus(s, i, ListKind::SendList);
  }
}

ServerQueue serverQueue(Server& s, Queue q) {
  return ServerQueue{requestQueue(s, q), q == Queue::Mail ? s.queues.mailRequests : s.queues.trapRequests,
                     formatOf(q).procedure, "queue of send requests"};
}

// Reports what waits after this check's requests: their lines while few bytes wait, else the bytes.
Result<void> noteBacklog(Server& s, Queue q) {
  const QueueRest rest = TRY(restOfQueue(s, requestQueue(s, q), kRequestCheckBytes));
  if (rest.lines) noteWaiting(s, q == Queue::Mail ? kSmtpRequestBacklogKind : kSnmpRequestBacklogKind, *rest.lines);
  else noteWaiting(s, q == Queue::Mail ? kSmtpRequestBacklogBytesKind : kSnmpRequestBacklogBytesKind, rest.bytes);
  return {};
}

// Takes up to 50 requests of the queue into rows and events, logs the events and delivers the rows. Each
// request is recorded as made in its copy at its receiver's answer (the copy renamed to record the end
// of its line), and the whole reading once the deliveries are done (the copies keep the rest for the
// next check, ahead of newer lines). A kill at any point thus leaves every request not yet answered for
// the next run, and none that was; the events of requests not yet recorded are logged again then. A
// record that fails ends the check's deliveries at the request just answered: the rest wait, and a later
// check records that request first and goes on only once it can (a request is made once in the run).
// Before a request is delivered, what comes before its line (lines that were no request, the copies
// read before its own) is recorded: where that fails, the request waits too. A
// stop during the deliveries leaves the requests not yet made in their copy, recorded up to the last
// answer, for the checks after the next start: a kill at any point of the stop loses none.
void processRequests(Server& s, Queue q) {
  guarded(s, formatOf(q).procedure, [&]() -> Result<void> {
    for (int i = 1; i <= kRequestRows; ++i) s.distribution.Send(i) = SendRow{};
    letEventsRun(s.loop);
    s.events.clear();
    const QueueFormat fmt = formatOf(q);
    const bool traced = q == Queue::Mail && traceOn(s, Trace::SmtpLogFile);
    std::vector<std::string> lines;
    std::array<QueuePlace, kRequestRows + 1> lineEnds{};  // of the line of each row
    // Where the line of each row begins: the end of the line before it in the same copy (nothing: it
    // is the first read of its copy).
    std::array<std::optional<QueuePlace>, kRequestRows + 1> lineStarts{};
    std::optional<QueuePlace> previous;
    int r = 1;
    const ServerQueue queue = serverQueue(s, q);
    auto taken = takeQueue(s, queue, [&](std::string&& line, const QueuePlace& place) {
      if (r > kRequestRows) return LineUse::NoRoom;
      const std::optional<QueuePlace> start = previous && previous->part == place.part ? previous : std::nullopt;
      previous = place;
      if (traced) lines.push_back(traceableMailLine(s, line));
      auto fields = requestFields(line, fmt.fields);
      if (!fields) {
        if (!line.empty()) countDrop(s, kRequestLineDropKind);
        return LineUse::Used;
      }
      acceptRequest(s, q, r, *fields);
      lineEnds[static_cast<std::size_t>(r)] = place;
      lineStarts[static_cast<std::size_t>(r)] = start;
      ++r;
      return LineUse::Used;
    });
    if (traced) traceLines(s, Trace::SmtpLogFile, lines);
    QueueRead read = TRY(std::move(taken));
    if (s.events.count() > 0) UpdateEventLog(s);
    // Where the line of a row begins: the end of the line before it in its part, or the part's start.
    const auto startOf = [&](int i) -> std::optional<QueuePlace> {
      const auto row = static_cast<std::size_t>(i);
      const std::size_t part = lineEnds[row].part;
      if (part >= read.parts.size()) return std::nullopt;  // the reading ended before it already
      return lineStarts[row].value_or(QueuePlace{part, read.parts[part].from});
    };
    const auto ready = [&](int i) {
      const auto start = startOf(i);
      return start && recordQueueProgress(s, queue, read, *start);
    };
    const auto made = [&](int i) { return recordQueueProgress(s, queue, read, lineEnds[static_cast<std::size_t>(i)]); };
    const auto kept = [&](int i) {
      if (const auto start = startOf(i)) endQueueReadAt(queue.state, read, *start);
    };
    deliverRequests(s, q, ready, made, kept);
    TRY(recordQueue(s, queue, read));
    // While a record fails the queue is held back behind its copy: said at each check instead of the backlog.
    const bool mail = q == Queue::Mail;
    if (TRY(noteHeldBack(s, queue, mail ? "Mail send requests" : "Trap send requests",
                         mail ? "Bytes of mail send requests" : "Bytes of trap send requests", kRequestCheckBytes)))
      return {};
    if (read.ended && !read.held) TRY(noteBacklog(s, q));
    return {};
  });
}

}  // namespace

bool mailRequestsMasked(const Server& s) { return s.smtp.SendingSystem == kCheckPointMobileAccess; }

std::string_view requestQueueFile(RequestQueue q) { return formatOf(q).file; }

QueueSpec requestQueue(const Server& s, RequestQueue q) {
  const std::string file(formatOf(q).file);
  return QueueSpec{file,
                   false,
                   QueueFile((s.AppPath / file).string()).lockPath(),
                   FileOwner::ServerAndGroup,
                   kRequestMaxLineBytes,
                   kRequestCheckBytes,
                   false};
}

std::optional<SendRequest> sendRequestOfLine(const Server& s, RequestQueue q, std::string_view line) {
  auto fields = requestFields(line, formatOf(q).fields);
  if (!fields) return std::nullopt;
  return requestOf(s, q, *fields);
}

void ProcessSmtpMessage(Server& s) { processRequests(s, Queue::Mail); }

void ProcessSnmpMessage(Server& s) { processRequests(s, Queue::Trap); }

}  // namespace kestrova

#include "server/app/stop_queue.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <iterator>
#include <optional>
#include <system_error>
#include <utility>

#include "db/schema.h"
#include "platform/fd.h"
#include "platform/queuefile.h"
#include "platform/syserror.h"
#include "server/app/lifecycle.h"
#include "server/distribution/dispatch.h"
#include "server/distribution/matching.h"
#include "server/distribution/result_traps.h"
#include "server/distribution/send_list.h"
#include "server/intake/comm_port_input.h"
#include "server/intake/syslog_events.h"
#include "server/intake/trap_events.h"
#include "server/logs/alarm_log.h"
#include "server/logs/event_log.h"
#include "server/logs/log_index.h"
#include "server/runtime/errors.h"

namespace kestrova {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kKeepProcedure = "KeepInputAtStop";
constexpr std::string_view kTakeProcedure = "ProcessStopQueue";
constexpr long kErrNotWhole = 62;  // "Input past end of file": the file is not what a stop writes

constexpr std::string_view kHeadLine = "Stop_Queue";
constexpr std::string_view kFormVersion = "1";
constexpr std::string_view kLogRowLine = "LogRow";
constexpr std::string_view kDeliveryLine = "Delivery";
constexpr std::string_view kEventLine = "Event";
constexpr std::string_view kEndLine = "End";
constexpr std::string_view kTakenSuffix = ".taken";

// ---- the text of the file

std::string escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default: out += c;
    }
  }
  return out;
}

Result<std::string> unescaped(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\') {
      out += field[i];
      continue;
    }
    const char next = i + 1 < field.size() ? field[i + 1] : '\0';
    switch (next) {
      case '\\': out += '\\'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case 'n': out += '\n'; break;
      default: return makeError(kErrNotWhole, "a backslash that stands for nothing");
    }
    ++i;
  }
  return out;
}

template <class Number>
Result<Number> number(std::string_view text) {
  Number n{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty())
    return makeError(kErrNotWhole, "\"" + std::string(text) + "\" is no number");
  return n;
}

// The logs whose rows may wait for the database.
const DailyLog* logOfTable(std::string_view table) {
  for (const DailyLog* log : {&kEventLog, &kAlarmLog, &kActionLog})
    if (log->table == table) return log;
  return nullptr;
}

std::string valueText(const Value& v) {
  if (const auto* n = std::get_if<std::int64_t>(&v)) return "I" + std::to_string(*n);
  if (const auto* t = std::get_if<std::string>(&v)) return "S" + *t;
  return "N";
}

Result<Value> valueOf(std::string_view text) {
  if (text == "N") return Value{};
  if (text.starts_with("I")) return Value{TRY(number<std::int64_t>(text.substr(1)))};
  if (text.starts_with("S")) return Value{std::string(text.substr(1))};
  return makeError(kErrNotWhole, "a log value of no known kind");
}

std::string fileLine(const Fields& fields) {
  Fields out;
  out.reserve(fields.size());
  for (const std::string& f : fields) out.push_back(escaped(f));
  return joinFields(out) + "\r\n";
}

Result<void> readLogRow(const Fields& f, StopQueue& q) {
  const DailyLog* log = logOfTable(f[1]);
  const TableDef* table = findTable(f[1]);
  if (log == nullptr || table == nullptr || f.size() % 2 != 0)
    return makeError(kErrNotWhole, "a log row of no log table, or a column without its value");
  LogRow row;
  for (std::size_t i = 2; i < f.size(); i += 2) {
    const ColumnDef* column = table->column(f[i]);
    if (column == nullptr) return makeError(kErrNotWhole, "a log row with a column its table does not have");
    row.emplace_back(column->name, TRY(valueOf(f[i + 1])));  // the name as the schema holds it, for good
  }
  q.logRows[std::string(log->table)].push_back(std::move(row));
  return {};
}

Result<void> readDelivery(const Fields& f, StopQueue& q) {
  if (f.size() != 11) return makeError(kErrNotWhole, "a delivery of " + std::to_string(f.size()) + " fields");
  Recipient r;
  r.Name = f[1];
  r.Type = f[2];
  r.Addr = f[3];
  r.Oper = f[4];
  r.Mess = f[5];
  if (f[6] != "0" && f[6] != "1") return makeError(kErrNotWhole, "a pager flag that is neither 0 nor 1");
  r.PagerNumMoCall = f[6] == "1";
  r.PagerNumCode = f[7];
  r.PagerNumDelay = TRY(number<std::int16_t>(f[8]));
  const int status = TRY(number<int>(f[9]));
  if (status < 0 || status > statusCode(SendStatus::Failed)) return makeError(kErrNotWhole, "a send status beyond 3");
  r.SendStatusInt = static_cast<SendStatus>(status);
  r.SendStatus = f[10];
  q.deliveries.push_back(std::move(r));
  return {};
}

Result<void> readEvent(const Fields& f, StopQueue& q) {
  if (f.size() != 6) return makeError(kErrNotWhole, "an event of " + std::to_string(f.size()) + " fields");
  q.events.push_back(Event{f[1], f[2], f[3], f[4], f[5]});
  return {};
}

// ---- the file on the disk

fs::path queuePath(const Server& s) { return s.AppPath / std::string(kStopQueueFile); }

// Writes the text to a temporary file, syncs it, renames it over the file and syncs the folder: a kill
// or a power loss leaves the old file or the new one, never a part.
Result<void> writeSynced(const fs::path& file, std::string_view text) {
  const std::string temp = file.string() + ".tmp";
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd) return sysError("open " + temp);
  Result<void> written = writeAll(fd.get(), text, temp);
  if (written && ::fsync(fd.get()) != 0) written = sysError("fsync " + temp);
  fd.reset();
  if (written && ::rename(temp.c_str(), file.c_str()) != 0) written = sysError("rename " + temp);
  if (!written) {
    ::unlink(temp.c_str());
    return written;
  }
  const Fd folder(::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder || ::fsync(folder.get()) != 0) return sysError("fsync " + file.parent_path().string());
  return {};
}

// A copy of the file a take renamed it to: "Stop_Queue.log.taken" (nothing done yet) or
// "Stop_Queue.log.taken-<lines done>".
struct TakenCopy {
  fs::path path;
  std::size_t done{};
};

std::optional<TakenCopy> takenCopy(const Server& s) {
  const std::string taken = std::string(kStopQueueFile) + std::string(kTakenSuffix);
  std::optional<TakenCopy> found;
  std::error_code ec;
  for (fs::directory_iterator it(s.AppPath, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::optional<std::size_t> done;
    if (name == taken) done = 0;
    else if (name.starts_with(taken + "-")) {
      const auto n = number<std::size_t>(std::string_view(name).substr(taken.size() + 1));
      if (n.ok()) done = *n;
    }
    if (done && (!found || it->path() < found->path)) found = TakenCopy{it->path(), *done};
  }
  return found;
}

// ---- texts of the reports

std::string counted(std::size_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// "6 events, 2 deliveries and 1 log row", the parts that are there.
std::string partsText(const StopQueue& q) {
  std::vector<std::string> parts;
  if (!q.events.empty()) parts.push_back(counted(q.events.size(), "event", "events"));
  if (!q.deliveries.empty()) parts.push_back(counted(q.deliveries.size(), "delivery", "deliveries"));
  if (q.logRowCount() > 0) parts.push_back(counted(q.logRowCount(), "log row", "log rows"));
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i)
    text += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
  return text;
}

std::string_view isOrAre(const StopQueue& q) { return q.rowCount() == 1 ? "is" : "are"; }

// ---- the stop

// Runs one of the check's converters on an empty event list and moves what it made to `out`.
template <class Convert>
void collect(Server& s, std::vector<Event>& out, Convert convert) {
  s.events.clear();
  convert();
  for (Event& e : s.events.current()) out.push_back(std::move(e));
  s.events.clear();
}

// The inputs' buffers in the check's order: traps, the serial input, syslog. Each buffer holds at most
// 300 items and the serial input gives at most 20 a pass, so no pass fills the list.
void collectInputEvents(Server& s, std::vector<Event>& out) {
  // No name server is waited for once a stop was requested: a reverse name no look-up has at hand is
  // the address (ReverseDnsLookup).
  if (s.traps.InTrapNext > 1) collect(s, out, [&] { WriteSnmpTrapEventsToEventList(s); });
  for (bool more = commPortInputHolds(s); more;) collect(s, out, [&] { more = WriteHeldCommPortEventsToEventList(s); });
  if (s.sysLog.InSysLogNext > 1) collect(s, out, [&] { WriteSysLogEventsToEventList(s); });
}

void append(StopQueue& to, StopQueue&& from) {
  for (auto& [table, rows] : from.logRows) {
    auto& kept = to.logRows[table];
    kept.insert(kept.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
  }
  to.deliveries.insert(to.deliveries.end(), std::make_move_iterator(from.deliveries.begin()),
                       std::make_move_iterator(from.deliveries.end()));
  to.events.insert(to.events.end(), std::make_move_iterator(from.events.begin()),
                   std::make_move_iterator(from.events.end()));
}

// The queue an earlier stop left untaken, or an empty one; a file that is not whole is reported and set
// aside, so that it is not overwritten.
Result<StopQueue> earlierQueue(Server& s) {
  bool exists = false;
  const std::string text = TRY(readWhole(queuePath(s).string(), exists));
  if (!exists) return StopQueue{};
  auto earlier = parseStopQueue(text);
  if (earlier) return std::move(*earlier);
  LogProcError(s, earlier.error().number,
               std::string(kStopQueueFile) + " cannot be read whole: " + earlier.error().description, kKeepProcedure);
  SetAside aside;
  const Result<void> moved = setAsideFile(s, queuePath(s), aside);
  reportSetAside(s, aside, "Stop");
  if (!moved) return moved.error();
  return StopQueue{};
}

// ---- the take

// Moves the check's event list away and brings it back, whatever happens between.
class EventListAside {
 public:
  explicit EventListAside(EventList& list) : list_(list), saved_(std::move(list)) { list_.clear(); }
  ~EventListAside() { list_ = std::move(saved_); }
  EventListAside(const EventListAside&) = delete;
  EventListAside& operator=(const EventListAside&) = delete;

 private:
  EventList& list_;
  EventList saved_;
};

// The taken copy as its lines get done: renamed to record how many, removed once all are.
class TakenProgress {
 public:
  TakenProgress(TakenCopy copy, std::size_t total) : copy_(std::move(copy)), total_(total) {}
  Result<void> done(std::size_t lines) {
    copy_.done += lines;
    std::error_code ec;
    if (copy_.done >= total_) {
      if (!fs::remove(copy_.path, ec) && ec)
        return Error{ec.value(), "delete " + copy_.path.string() + ": " + ec.message()};
      return {};
    }
    const fs::path next = copy_.path.parent_path() / (std::string(kStopQueueFile) + std::string(kTakenSuffix) + "-" +
                                                     std::to_string(copy_.done));
    fs::rename(copy_.path, next, ec);
    if (ec) return Error{ec.value(), "rename " + copy_.path.string() + ": " + ec.message()};
    copy_.path = next;
    return {};
  }

 private:
  TakenCopy copy_;
  std::size_t total_;
};

// Leaves out the first `n` lines of the queue: log rows first, then deliveries, then events.
void skipDone(StopQueue& q, std::size_t n) {
  for (auto it = q.logRows.begin(); it != q.logRows.end() && n > 0;) {
    const std::size_t k = std::min(n, it->second.size());
    it->second.erase(it->second.begin(), it->second.begin() + static_cast<std::ptrdiff_t>(k));
    n -= k;
    it = it->second.empty() ? q.logRows.erase(it) : std::next(it);
  }
  const std::size_t d = std::min(n, q.deliveries.size());
  q.deliveries.erase(q.deliveries.begin(), q.deliveries.begin() + static_cast<std::ptrdiff_t>(d));
  n -= d;
  q.events.erase(q.events.begin(), q.events.begin() + static_cast<std::ptrdiff_t>(std::min(n, q.events.size())));
}

// The kept deliveries, each made once as it was handed over before the stop: through the send list's
// first row, with its alarm-log row and result trap like any send-list row, but never split into one
// message per event again (a buffered message, a send request or a reminder went out whole, and the
// parts of a split text were kept each on its own), so MaxMessages cuts nothing off a kept delivery.
void deliverKept(Server& s, std::vector<Recipient> kept) {
  SendListTable& send = s.distribution.Send;
  AlarmRows logged;
  for (Recipient& r : kept) {
    send.clear();
    send(1) = SendRow{.Recv = std::move(r)};
    deliverSendRow(s, send(1));
    logged.add(s, 1, ListKind::SendList);
    ForwardSendStatus(s, 1, ListKind::SendList);
  }
  send.clear();
  logged.write(s);
}

// Takes one queue: the copy an unfinished take left, else the file renamed to a copy now.
Result<void> takeStopQueue(Server& s) {
  std::optional<TakenCopy> copy = takenCopy(s);
  if (!copy) {
    copy = TakenCopy{s.AppPath / (std::string(kStopQueueFile) + std::string(kTakenSuffix)), 0};
    std::error_code ec;
    fs::rename(queuePath(s), copy->path, ec);
    if (ec) return Error{ec.value(), "rename " + queuePath(s).string() + ": " + ec.message()};
  }
  bool exists = false;
  const std::string text = TRY(readWhole(copy->path.string(), exists));
  auto parsed = parseStopQueue(text);
  if (parsed && copy->done > parsed->rowCount())
    parsed = makeError(kErrNotWhole, "its name says " + std::to_string(copy->done) + " lines are done, it has " +
                                         std::to_string(parsed->rowCount()));
  if (!parsed) {
    LogProcError(s, parsed.error().number,
                 copy->path.filename().string() + " cannot be read whole: " + parsed.error().description,
                 kTakeProcedure);
    SetAside aside;
    const Result<void> moved = setAsideFile(s, copy->path, aside);
    reportSetAside(s, aside, "Check");
    return moved;
  }
  StopQueue q = std::move(*parsed);
  TakenProgress progress(*copy, q.rowCount());
  skipDone(q, copy->done);
  if (q.empty()) return progress.done(0);
  logInformation(s, "Start: " + partsText(q) + " kept at the stop " + std::string(isOrAre(q)) + " taken from " +
                        std::string(kStopQueueFile) + ".");

  // Once a stop is requested no part begins: what is not done stays in the copy, whose name says how far
  // the take got, for the next start (a stop during a part keeps what that part had not made).
  const auto stopping = [&s] { return s.loop.stopRequested(); };
  if (const std::size_t n = q.logRowCount(); n > 0 && !stopping()) {
    for (auto& [table, rows] : q.logRows) {
      auto& waiting = s.pendingLogRows[table];
      waiting.insert(waiting.begin(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    }
    WritePendingLogRows(s);
    TRY(progress.done(n));
  }
  if (const std::size_t n = q.deliveries.size(); n > 0 && !stopping()) {
    deliverKept(s, std::move(q.deliveries));
    TRY(progress.done(n));
  }
  const EventListAside aside(s.events);
  for (std::size_t from = 0; from < q.events.size() && !stopping();) {
    const std::size_t n = std::min(q.events.size() - from, static_cast<std::size_t>(EventList::kRows));
    s.events.clear();
    for (std::size_t i = from; i < from + n; ++i) s.events.append(std::move(q.events[i]));
    from += n;
    UpdateEventLog(s);
    TRY(progress.done(n));
    SuppGroupCheck(s);
    MakeSendList(s);
    ProcessSendList(s);
  }
  return {};
}

}  // namespace

std::size_t StopQueue::logRowCount() const {
  std::size_t n = 0;
  for (const auto& [table, rows] : logRows) n += rows.size();
  return n;
}

std::string stopQueueText(const StopQueue& q) {
  std::string text = fileLine({std::string(kHeadLine), std::string(kFormVersion), std::to_string(q.events.size()),
                               std::to_string(q.deliveries.size()), std::to_string(q.logRowCount())});
  for (const auto& [table, rows] : q.logRows) {
    for (const LogRow& row : rows) {
      Fields f{std::string(kLogRowLine), table};
      for (const auto& [column, value] : row) {
        f.emplace_back(column);
        f.push_back(valueText(value));
      }
      text += fileLine(f);
    }
  }
  for (const Recipient& r : q.deliveries) {
    text += fileLine({std::string(kDeliveryLine), r.Name, r.Type, r.Addr, r.Oper, r.Mess.str(),
                      r.PagerNumMoCall ? "1" : "0", r.PagerNumCode, std::to_string(r.PagerNumDelay),
                      std::to_string(statusCode(r.SendStatusInt)), r.SendStatus});
  }
  for (const Event& e : q.events) {
    text += fileLine({std::string(kEventLine), e.InEventsDateAndTime, e.InEventsPriority, e.InEventsName,
                      e.InEventsMessage, e.InEventsEventSource});
  }
  text += fileLine({std::string(kEndLine)});
  return text;
}

Result<StopQueue> parseStopQueue(std::string_view text) {
  const std::vector<std::string> lines = splitLines(text);
  if (lines.empty()) return makeError(kErrNotWhole, "it is empty");
  const Fields head = splitFields(lines.front());
  if (head.size() != 5 || head[0] != kHeadLine) return makeError(kErrNotWhole, "its first line is not the queue's");
  if (head[1] != kFormVersion)
    return makeError(kErrNotWhole, "it has the form " + head[1] + ", this program reads " + std::string(kFormVersion));
  const auto events = TRY(number<std::size_t>(head[2]));
  const auto deliveries = TRY(number<std::size_t>(head[3]));
  const auto logRows = TRY(number<std::size_t>(head[4]));
  if (lines.size() < 2 || lines.back() != kEndLine) return makeError(kErrNotWhole, "its last line \"End\" is missing");

  StopQueue q;
  int part = 0;  // 0 log rows, 1 deliveries, 2 events: each part after the one before
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    Fields f;
    for (const std::string& field : splitFields(lines[i])) f.push_back(TRY(unescaped(field)));
    const std::string_view kind = f.front();
    const int thisPart = kind == kLogRowLine ? 0 : kind == kDeliveryLine ? 1 : kind == kEventLine ? 2 : -1;
    if (thisPart < part)
      return makeError(kErrNotWhole, "line " + std::to_string(i + 1) + " is of no kind, or out of its place");
    part = thisPart;
    if (thisPart == 0 && f.size() >= 2) TRY(readLogRow(f, q));
    else if (thisPart == 0) return makeError(kErrNotWhole, "a log row without its table");
    else if (thisPart == 1) TRY(readDelivery(f, q));
    else TRY(readEvent(f, q));
  }
  if (q.events.size() != events || q.deliveries.size() != deliveries || q.logRowCount() != logRows)
    return makeError(kErrNotWhole, "it holds " + partsText(q) + " where its first line counts " +
                                       counted(events, "event", "events") + ", " +
                                       counted(deliveries, "delivery", "deliveries") + " and " +
                                       counted(logRows, "log row", "log rows"));
  return q;
}

void KeepInputAtStop(Server& s) {
  guarded(s, kKeepProcedure, [&]() -> Result<void> {
    StopQueue kept;
    collectInputEvents(s, kept.events);
    for (Recipient& r : s.delivery.keptAtStop)
      if (!r.Name.empty()) kept.deliveries.push_back(std::move(r));
    s.delivery.keptAtStop.clear();
    for (auto& [table, rows] : s.pendingLogRows)
      if (!rows.empty() && logOfTable(table) != nullptr) kept.logRows[table] = std::move(rows);
    s.pendingLogRows.clear();
    s.drops.waiting.clear();  // what waited is in the file now, or reported lost below
    if (kept.empty()) return {};

    const std::string keptText = partsText(kept);
    const std::string_view verb = isOrAre(kept);
    Result<StopQueue> all = earlierQueue(s);
    if (all) {
      const StopQueue earlier = *all;
      append(*all, std::move(kept));
      if (Result<void> written = writeSynced(queuePath(s), stopQueueText(*all)); !written) all = written.error();
      else {
        std::string text = "Stop: " + keptText + " waiting " + std::string(verb) + " kept in " +
                           std::string(kStopQueueFile) + " for the next start.";
        if (!earlier.empty()) text += " It also holds " + partsText(earlier) + " kept at an earlier stop.";
        logInformation(s, text);
        return {};
      }
    }
    return Error{all.error().number,
                 all.error().description + "; " + keptText + " waiting " + std::string(verb) + " lost"};
  });
  reportDrops(s);
}

bool stopQueueWaiting(const Server& s) {
  std::error_code ec;
  return fs::exists(queuePath(s), ec) || takenCopy(s).has_value();
}

void ProcessStopQueue(Server& s) {
  guarded(s, kTakeProcedure, [&]() -> Result<void> {
    // A copy an unfinished take left, then the file a later stop wrote.
    for (int round = 0; round < 2 && stopQueueWaiting(s) && !s.loop.stopRequested(); ++round) TRY(takeStopQueue(s));
    return {};
  });
}

}  // namespace kestrova

/*
 * Turns kept work into the tab-separated text of Stop_Queue.log and back. Writing flattens a queue
 * to a list of items, gives each item a line, and sets them between a first line of counts and an
 * End line. Reading runs through parseQueue, which undoes the escapes, checks each line and
 * compares the counts; the public parsers then pass on its items or regroup them by part. Both
 * directions rely on the index of the StopQueueItem variant (0 log row, 1 delivery, 2 event, 3
 * queue line), so its alternatives must keep their order.
 */
#include "server/app/stop_queue.h"

#include <charconv>
#include <iterator>
#include <system_error>

#include "db/schema.h"
#include "platform/queuefile.h"
#include "server/logs/log_index.h"

namespace kestrova {
namespace {

constexpr long kErrNotWhole = kErrStopQueueNotWhole;

constexpr std::string_view kHeadLine = "Stop_Queue";
// The forms: 1 and 2 written by earlier releases and by this one (2), 3 by the release that also
// recorded in the file which queue-file copies a stop had read.
constexpr std::string_view kFormVersion = "3";
constexpr std::string_view kQueueLinesForm = "4";  // form 2 with lines for files
constexpr std::string_view kSecondForm = "2";
constexpr std::string_view kFirstForm = "1";
constexpr std::string_view kTakenLine = "Taken";
constexpr std::string_view kLogRowLine = "LogRow";
constexpr std::string_view kDeliveryLine = "Delivery";
constexpr std::string_view kEventLine = "Event";
constexpr std::string_view kQueueLineLine = "QueueLine";
constexpr std::string_view kEndLine = "End";

// Writing indexes this array by the enum value and reading casts the index found back to the enum,
// so the words must stand in the enum's order, with one for each enumerator. The same holds for
// kUseWords.
constexpr std::string_view kResultWords[] = {"Forward", "Log", "LogMasked"};  // by KeptResult
constexpr std::string_view kUseWords[] = {"Match", "LogOnly"};                // by KeptEventUse

// The backslash is escaped too, so that a text that already holds a backslash followed by t comes
// back as those two characters and not as a TAB.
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

// The inverse of escaped. A pair that escaped does not write is an error, not kept as it stands,
// so a damaged field is noticed.
Result<std::string> unescaped(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\') {
      out += field[i];
      continue;
    }
    // A backslash at the very end gives a zero character here, which no case accepts, so the field
    // is refused without reading past its end.
    const char next = i + 1 < field.size() ? field[i + 1] : '\0';
    switch (next) {
      case '\\': out += '\\'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case 'n': out += '\n'; break;
      default: return makeError(kErrNotWhole, "a backslash that stands for nothing");
    }
    // Moves to the second character of the pair, which the loop's own increment then passes;
    // otherwise it would be added again as plain text.
    ++i;
  }
  return out;
}

// The whole text must be the number: "12x" fails because the conversion ends before the x, and
// "70000" fails as an std::int16_t because it is out of range. An unsigned type refuses a minus
// sign, so a count cannot be negative.
template <class Number>
Result<Number> number(std::string_view text) {
  Number n{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty())
    return makeError(kErrNotWhole, "\"" + std::string(text) + "\" is no number");
  return n;
}

// The leading letter keeps the kind: the number 5 becomes "I5" and the text 5 becomes "S5", while
// the text N becomes "SN" and cannot be taken for the bare "N" of a value that is neither.
std::string valueText(const Value& v) {
  if (const auto* n = std::get_if<std::int64_t>(&v)) return "I" + std::to_string(*n);
  if (const auto* t = std::get_if<std::string>(&v)) return "S" + *t;
  return "N";
}

// "S" alone is an empty text, but "I" alone is an error, since number refuses an empty text. "N"
// must stand alone.
Result<Value> valueOf(std::string_view text) {
  if (text == "N") return Value{};
  if (text.starts_with("I")) return Value{TRY(number<std::int64_t>(text.substr(1)))};
  if (text.starts_with("S")) return Value{std::string(text.substr(1))};
  return makeError(kErrNotWhole, "a log value of no known kind");
}

// Fields are escaped before they are joined, so the only TABs in a line are separators and its
// only CR LF is the end.
std::string fileLine(const Fields& fields) {
  std::string line;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) line += '\t';
    line += escaped(fields[i]);
  }
  return line + "\r\n";
}

// The index of `word` in `words`, or an error naming what it was to be.
template <std::size_t N>
Result<std::size_t> wordIndex(std::string_view word, const std::string_view (&words)[N], std::string_view what) {
  for (std::size_t i = 0; i < N; ++i)
    if (words[i] == word) return i;
  return makeError(kErrNotWhole, std::string(what) + " \"" + std::string(word) + "\" of no known kind");
}

// The fields are the kind, the table, then pairs of column and value, so their number is even: a
// row of three columns has 8. The size is tested before f[1] is read.
Result<KeptLogRow> readLogRow(const Fields& f) {
  const TableDef* table = f.size() >= 2 ? findTable(f[1]) : nullptr;
  if (table == nullptr || !isKeptLogTable(f[1]) || f.size() % 2 != 0)
    return makeError(kErrNotWhole, "a log row of no log table, or a column without its value");
  KeptLogRow out{std::string(table->name), {}};
  for (std::size_t i = 2; i < f.size(); i += 2) {
    const ColumnDef* column = table->column(f[i]);
    if (column == nullptr) return makeError(kErrNotWhole, "a log row with a column its table does not have");
    out.row.emplace_back(column->name, TRY(valueOf(f[i + 1])));  // the name as the schema holds it, for good
  }
  return out;
}

// The exact field count is settled first, which makes the fixed indexes below valid. The first
// form lacks the last field, so the result stays at the constructor's default, Forward.
Result<KeptDelivery> readDelivery(const Fields& f, bool firstForm) {
  const std::size_t fields = firstForm ? 11 : 12;
  if (f.size() != fields) return makeError(kErrNotWhole, "a delivery of " + std::to_string(f.size()) + " fields");
  KeptDelivery d;
  Recipient& r = d.recv;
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
  // The cast below would accept any int, so the range is checked before it.
  if (status < 0 || status > statusCode(SendStatus::Failed)) return makeError(kErrNotWhole, "a send status beyond 3");
  r.SendStatusInt = static_cast<SendStatus>(status);
  r.SendStatus = f[10];
  if (!firstForm) d.result = static_cast<KeptResult>(TRY(wordIndex(f[11], kResultWords, "a delivery result")));
  return d;
}

// As in readDelivery, the count check guards the indexes, and an event of the first form keeps the
// default use, Match.
Result<KeptEvent> readEvent(const Fields& f, bool firstForm) {
  const std::size_t fields = firstForm ? 6 : 7;
  if (f.size() != fields) return makeError(kErrNotWhole, "an event of " + std::to_string(f.size()) + " fields");
  KeptEvent e{Event{f[1], f[2], f[3], f[4], f[5]}};
  if (!firstForm) e.use = static_cast<KeptEventUse>(TRY(wordIndex(f[6], kUseWords, "an event use")));
  return e;
}

// A line and the name of its file, as the record gives it: the take appends it only to a queue file the
// server keeps lines for, and sets aside a line for any other name (server/app/stop_queue.h).
Result<KeptQueueLine> readQueueLine(const Fields& f) {
  if (f.size() != 3) return makeError(kErrNotWhole, "a queue line that is not a file's name and a line");
  return KeptQueueLine{f[1], f[2]};
}

std::string counted(std::size_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// `kind` is the variant index of an item; each comparison adds 0 or 1.
std::size_t countOf(std::span<const StopQueueItem> items, std::size_t kind) {
  std::size_t n = 0;
  for (const StopQueueItem& item : items) n += item.index() == kind;
  return n;
}

}  // namespace

// The names come from the three log descriptions themselves and must match exactly. readLogRow
// uses this to refuse a row for another table of the schema.
bool isKeptLogTable(std::string_view table) {
  for (const DailyLog* log : {&kEventLog, &kAlarmLog, &kActionLog})
    if (log->table == table) return true;
  return false;
}

std::size_t StopQueue::logRowCount() const {
  std::size_t n = 0;
  for (const auto& [table, rows] : logRows) n += rows.size();
  return n;
}

// The last part is joined with " and ", those between with ", ": of three parts, the second gets
// the comma and the third the "and". An empty queue gives an empty text, and taken parts are not
// mentioned.
std::string stopQueuePartsText(const StopQueue& q) {
  std::vector<std::string> parts;
  if (!q.events.empty()) parts.push_back(counted(q.events.size(), "event", "events"));
  if (!q.deliveries.empty()) parts.push_back(counted(q.deliveries.size(), "delivery", "deliveries"));
  if (q.logRowCount() > 0) parts.push_back(counted(q.logRowCount(), "log row", "log rows"));
  if (!q.queueLines.empty()) parts.push_back(counted(q.queueLines.size(), "line for a queue file", "lines for queue files"));
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i)
    text += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
  return text;
}

// Takes the queue by value so that the rows can be moved out of it; the table name is copied,
// since several rows may share it. The taken parts are left behind, so a text made from these
// items has no "Taken" lines.
std::vector<StopQueueItem> stopQueueItems(StopQueue q) {
  std::vector<StopQueueItem> items;
  items.reserve(q.rowCount());
  for (auto& [table, rows] : q.logRows)
    for (LogRow& row : rows) items.emplace_back(KeptLogRow{table, std::move(row)});
  for (KeptDelivery& d : q.deliveries) items.emplace_back(std::move(d));
  for (KeptEvent& e : q.events) items.emplace_back(std::move(e));
  for (KeptQueueLine& l : q.queueLines) items.emplace_back(std::move(l));
  return items;
}

// The order of the fields is a contract with readLogRow, readDelivery, readEvent and
// readQueueLine, which read them by position. A change here needs the same change there, and a
// form that tells old files from new.
std::string stopQueueItemLine(const StopQueueItem& item) {
  if (const auto* l = std::get_if<KeptLogRow>(&item)) {
    Fields f{std::string(kLogRowLine), l->table};
    for (const auto& [column, value] : l->row) {
      f.emplace_back(column);
      f.push_back(valueText(value));
    }
    return fileLine(f);
  }
  if (const auto* d = std::get_if<KeptDelivery>(&item)) {
    const Recipient& r = d->recv;
    return fileLine({std::string(kDeliveryLine), r.Name, r.Type, r.Addr, r.Oper, r.Mess.str(), r.PagerNumMoCall ? "1" : "0",
                     r.PagerNumCode, std::to_string(r.PagerNumDelay), std::to_string(statusCode(r.SendStatusInt)),
                     r.SendStatus, std::string(kResultWords[static_cast<std::size_t>(d->result)])});
  }
  if (const auto* q = std::get_if<KeptQueueLine>(&item)) return fileLine({std::string(kQueueLineLine), q->file, q->line});
  // The other three alternatives have returned by now, so std::get finds an event; a new
  // alternative needs its own branch above.
  const auto& e = std::get<KeptEvent>(item);
  return fileLine({std::string(kEventLine), e.event.InEventsDateAndTime, e.event.InEventsPriority, e.event.InEventsName,
                   e.event.InEventsMessage, e.event.InEventsEventSource,
                   std::string(kUseWords[static_cast<std::size_t>(e.use)])});
}

namespace {

// The file as a stop writes it: form 2, or form 4 when it holds lines for files.
std::string queueText(std::span<const StopQueueItem> items) {
  // The counts run events, deliveries, log rows, the reverse of the order in which stopQueueItems
  // puts the lines. Two events, one delivery and three log rows give the fields Stop_Queue, 2, 2,
  // 1, 3.
  Fields head{std::string(kHeadLine), std::string(kSecondForm), std::to_string(countOf(items, 2)),
              std::to_string(countOf(items, 1)), std::to_string(countOf(items, 0))};
  // The form changes only when there are such lines, because the reader expects a sixth field in
  // form 4 and refuses one in form 2.
  if (const std::size_t lines = countOf(items, 3); lines > 0) {
    head[1] = std::string(kQueueLinesForm);
    head.push_back(std::to_string(lines));
  }
  std::string text = fileLine(head);
  for (const StopQueueItem& item : items) text += stopQueueItemLine(item);
  // Lets the reader notice a text that was cut off exactly between two lines.
  text += fileLine({std::string(kEndLine)});
  return text;
}

// The copy must be a plain name in a folder: an empty name, one with a slash, "." and ".." are
// refused, so the record cannot point to another folder.
Result<KeptFilePart> readTaken(const Fields& f) {
  if (f.size() != 3 || f[1].empty() || f[1].find('/') != std::string::npos || f[1] == "." || f[1] == "..")
    return makeError(kErrNotWhole, "a taken part without the name of a copy and its bytes");
  return KeptFilePart{f[1], TRY(number<std::uint64_t>(f[2]))};
}

struct ParsedQueue {
  std::vector<StopQueueItem> items;
  std::vector<KeptFilePart> taken;
};

// Checks the first line, then the End line, then the lines between, and compares the counts last.
// Nothing is returned from a text that fails part way.
Result<ParsedQueue> parseQueue(std::string_view text) {
  const std::vector<std::string> lines = splitLines(text);
  if (lines.empty()) return makeError(kErrNotWhole, "it is empty");
  const Fields head = splitFields(lines.front());
  if (head.empty() || head[0] != kHeadLine) return makeError(kErrNotWhole, "its first line is not the queue's");
  if (head.size() < 2 || (head[1] != kFormVersion && head[1] != kSecondForm && head[1] != kFirstForm &&
                          head[1] != kQueueLinesForm))
    return makeError(kErrNotWhole, "it has the form " + (head.size() < 2 ? std::string() : head[1]) +
                                       ", this program reads " + std::string(kFirstForm) + " to " +
                                       std::string(kQueueLinesForm));
  const bool firstForm = head[1] == kFirstForm;
  const bool withTaken = head[1] == kFormVersion;
  const bool withQueueLines = head[1] == kQueueLinesForm;
  // Five fields are the head word, the form and three counts; forms 3 and 4 add a sixth, which
  // counts taken parts in the one and queue lines in the other.
  if (head.size() != (withTaken || withQueueLines ? 6u : 5u))
    return makeError(kErrNotWhole, "its first line is not the queue's");
  const auto events = TRY(number<std::size_t>(head[2]));
  const auto deliveries = TRY(number<std::size_t>(head[3]));
  const auto logRows = TRY(number<std::size_t>(head[4]));
  const std::size_t takenParts = withTaken ? TRY(number<std::size_t>(head[5])) : 0;
  const std::size_t queueLines = withQueueLines ? TRY(number<std::size_t>(head[5])) : 0;
  if (lines.size() < 2 || lines.back() != kEndLine) return makeError(kErrNotWhole, "its last line \"End\" is missing");

  ParsedQueue out;
  std::size_t lastKind = 0;  // the first form holds its parts in the order log rows, deliveries, events
  // Skips the first line and End. With just those two lines the body does not run, and the text is
  // whole only if its counts are 0.
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    Fields f;
    // Split first, unescape after: an escaped TAB is still two ordinary characters at the split,
    // so it cannot divide its field.
    for (const std::string& field : splitFields(lines[i])) f.push_back(TRY(unescaped(field)));
    const std::string_view kind = f.front();
    if (withTaken && kind == kTakenLine && out.items.empty()) {  // before every item
      out.taken.push_back(TRY(readTaken(f)));
      continue;
    }
    // The numbers are the variant's indexes, and 4 means no kind. A "Taken" line after the first
    // item, or a "QueueLine" line outside form 4, ends up as 4 and is refused.
    const std::size_t thisKind = kind == kLogRowLine      ? 0
                                 : kind == kDeliveryLine  ? 1
                                 : kind == kEventLine     ? 2
                                 : kind == kQueueLineLine && withQueueLines ? 3
                                                          : 4;
    // Only the first form is held to an order: there a delivery (1) after an event (2) is an
    // error, while the later forms may mix kinds. Since i counts from 0, the message adds 1.
    if (thisKind == 4 || (firstForm && thisKind < lastKind))
      return makeError(kErrNotWhole, "line " + std::to_string(i + 1) + " is of no kind, or out of its place");
    lastKind = thisKind;
    if (thisKind == 0) out.items.emplace_back(TRY(readLogRow(f)));
    else if (thisKind == 1) out.items.emplace_back(TRY(readDelivery(f, firstForm)));
    else if (thisKind == 2) out.items.emplace_back(TRY(readEvent(f, firstForm)));
    else out.items.emplace_back(TRY(readQueueLine(f)));
  }
  const auto& items = out.items;
  if (countOf(items, 3) != queueLines)
    return makeError(kErrNotWhole, "it holds " + counted(countOf(items, 3), "line for a queue file", "lines for queue files") +
                                       " where its first line counts " + std::to_string(queueLines));
  // Catches whole lines lost or added between the first line and End, which the checks of single
  // lines cannot see.
  if (countOf(items, 2) != events || countOf(items, 1) != deliveries || countOf(items, 0) != logRows ||
      out.taken.size() != takenParts) {
    // Gathered only to word the error. With two events and a log row found where three events were
    // counted, it says "2 events and 1 log row" against "3 events, 0 deliveries and 1 log row".
    StopQueue found;
    for (const StopQueueItem& item : items) {
      if (const auto* l = std::get_if<KeptLogRow>(&item)) found.logRows[l->table].push_back(l->row);
      else if (const auto* d = std::get_if<KeptDelivery>(&item)) found.deliveries.push_back(*d);
      else if (const auto* e = std::get_if<KeptEvent>(&item)) found.events.push_back(*e);
      else found.queueLines.push_back(std::get<KeptQueueLine>(item));
    }
    std::string holds = stopQueuePartsText(found);
    if (holds.empty()) holds = "no item";
    std::string counts = counted(events, "event", "events") + ", " + counted(deliveries, "delivery", "deliveries") +
                         " and " + counted(logRows, "log row", "log rows");
    // Taken parts are named on both sides only when their own count is wrong.
    if (out.taken.size() != takenParts) {
      holds += " and " + counted(out.taken.size(), "taken part", "taken parts");
      counts = counted(events, "event", "events") + ", " + counted(deliveries, "delivery", "deliveries") + ", " +
               counted(logRows, "log row", "log rows") + " and " + counted(takenParts, "taken part", "taken parts");
    }
    return makeError(kErrNotWhole, "it holds " + holds + " where its first line counts " + counts);
  }
  return out;
}

}  // namespace

std::string stopQueueText(std::span<const StopQueueItem> items) { return queueText(items); }

// Works on a copy, as stopQueueItems empties the queue it is given; the caller's queue stays as it
// was.
std::string stopQueueText(const StopQueue& q) { return queueText(stopQueueItems(q)); }

// Keeps the order of the lines across kinds but drops the taken parts, which parseStopQueue
// returns.
Result<std::vector<StopQueueItem>> parseStopQueueItems(std::string_view text) {
  return std::move(TRY(parseQueue(text)).items);
}

// Order is kept within a part but not between parts: an event line that stood before a delivery
// line comes after it when the result is written again.
Result<StopQueue> parseStopQueue(std::string_view text) {
  ParsedQueue parsed = TRY(parseQueue(text));
  StopQueue q;
  q.taken = std::move(parsed.taken);
  for (StopQueueItem& item : parsed.items) {
    if (auto* l = std::get_if<KeptLogRow>(&item)) q.logRows[l->table].push_back(std::move(l->row));
    else if (auto* d = std::get_if<KeptDelivery>(&item)) q.deliveries.push_back(std::move(*d));
    else if (auto* e = std::get_if<KeptEvent>(&item)) q.events.push_back(std::move(*e));
    else q.queueLines.push_back(std::move(std::get<KeptQueueLine>(item)));
  }
  return q;
}

}  // namespace kestrova

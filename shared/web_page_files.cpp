#include "shared/web_page_files.h"

#include <fcntl.h>

#include <string>

#include "db/recordset.h"
#include "platform/fd.h"
#include "platform/folder_files.h"
#include "platform/queuefile.h"

namespace kestrova {
namespace {

Result<std::optional<std::int64_t>> optionalNumber(Recordset& rs, std::string_view column) {
  if (TRY(rs.isNull(column))) return std::optional<std::int64_t>{};
  return std::optional<std::int64_t>{TRY(rs.integer(column))};
}

// How a part opens its file: the page's first part replaces it, the first page's later parts append.
enum class PageOpen { Replace, Append };

// A page made here is the program folder's owner's: the server, run as that account, writes the pages
// again that a console run by root made.
Result<Fd> openPage(const HeldFolder& web, std::string_view name, PageOpen how) {
  const int flags = O_WRONLY | O_CLOEXEC | O_NOCTTY | (how == PageOpen::Replace ? O_TRUNC : O_APPEND);
  return openOrCreateInFolder(web, name, flags, 0644);
}

// One log as its parts read it.
struct LogSource {
  std::string_view table;
  std::string_view order;    // newest first
  std::string_view logPage;  // the log's own page file
  bool opensFirstPage;       // the first page's first part: it replaces default.htm
};
constexpr LogSource kEventSource{"LogFiles_Event", "DateAndTime DESC, Index DESC", "event.htm", true};
constexpr LogSource kAlarmSource{"LogFiles_Alarm", "DateAndTime DESC, Index DESC", "alarm.htm", false};
constexpr LogSource kActionSource{"LogFiles_ReqAck", "DateAndTime DESC, Indexx DESC", "action.htm", false};

template <class Row, class ReadRow>
Result<PageRows<Row>> readRows(Db& db, const LogSource& source, std::int16_t count, ReadRow&& readRow) {
  PageRows<Row> rows;
  rows.hasRows = TRY(countRows(db, source.table)) > 0;
  if (!rows.hasRows || count <= 0) return rows;
  Recordset rs = TRY(Recordset::open(db, source.table, OpenOptions{LockMode::ReadOnly, source.order, count}));
  for (; !rs.eof(); rs.moveNext()) rows.newestFirst.push_back(TRY(readRow(rs)));
  return rows;
}

Result<EventPageRow> readEventRow(Recordset& rs) {
  EventPageRow r;
  r.DateAndTime = TRY(rs.text("DateAndTime"));
  r.Priority = TRY(rs.text("Priority"));
  r.NodeName = TRY(rs.text("NodeName"));
  r.Message = TRY(rs.text("Message"));
  return r;
}

Result<AlarmPageRow> readAlarmRow(Recordset& rs) {
  AlarmPageRow r;
  r.DateAndTime = TRY(rs.text("DateAndTime"));
  r.SendStatusInt = TRY(optionalNumber(rs, "SendStatusInt"));
  r.Receiver = TRY(rs.text("Receiver"));
  r.Message = TRY(rs.text("Message"));
  return r;
}

Result<ActionPageRow> readActionRow(Recordset& rs) {
  ActionPageRow r;
  r.DateAndTime = TRY(rs.text("DateAndTime"));
  r.AckStatus = TRY(optionalNumber(rs, "AckStatus"));
  r.AlarmID = TRY(optionalNumber(rs, "AlarmID"));
  r.Receiver = TRY(rs.text("Receiver"));
  r.AckInfo = TRY(rs.text("AckInfo"));
  return r;
}

// Opens the part's file, reads the log through `read` and writes what `makePart` makes of it.
template <class ReadLog, class MakePart>
Result<void> writePart(const HeldFolder& web, const LogSource& source, PagePart part, ReadLog&& read,
                       MakePart&& makePart) {
  const bool own = part == PagePart::LogPage;
  const std::string_view name = own ? source.logPage : kWebPageFiles[0];
  const std::string path = (web.path / std::string(name)).string();
  const Fd file = TRY(openPage(web, name, own || source.opensFirstPage ? PageOpen::Replace : PageOpen::Append));
  const auto rows = TRY(read());
  return writeAll(file.get(), makePart(rows.log()), path);
}

}  // namespace

constexpr WebLayoutNumber kLayoutNumbers[] = {
    {"EventEntriesFirst", &WebLayout::EventEntriesFirst}, {"AlarmEntriesFirst", &WebLayout::AlarmEntriesFirst},
    {"ActionEntriesFirst", &WebLayout::ActionEntriesFirst}, {"EventEntriesLog", &WebLayout::EventEntriesLog},
    {"AlarmEntriesLog", &WebLayout::AlarmEntriesLog},     {"ActionEntriesLog", &WebLayout::ActionEntriesLog},
    {"FontSize", &WebLayout::FontSize},                   {"TimeWidth", &WebLayout::TimeWidth},
    {"IdWidth", &WebLayout::IdWidth},                     {"IdMaxChar", &WebLayout::IdMaxChar},
    {"SourceWidth", &WebLayout::SourceWidth},             {"SourceMaxChar", &WebLayout::SourceMaxChar},
    {"ReceiverWidth", &WebLayout::ReceiverWidth},         {"ReceiverMaxChar", &WebLayout::ReceiverMaxChar},
    {"MessageWidth", &WebLayout::MessageWidth},           {"MessageMaxChar", &WebLayout::MessageMaxChar},
    {"StatusWidth", &WebLayout::StatusWidth},             {"StatusMaxChar", &WebLayout::StatusMaxChar},
};

std::span<const WebLayoutNumber> webLayoutNumbers() { return kLayoutNumbers; }

Result<WebLayout> readWebLayout(Db& db) {
  Recordset rs = TRY(Recordset::openFirstRow(db, "LogFiles_WebLayout"));
  WebLayout l;
  for (const WebLayoutNumber& n : kLayoutNumbers) l.*n.member = TRY(requiredInt16(rs, n.column));
  l.FontName = TRY(requiredText(rs, "FontName"));
  l.TimeFormat = TRY(requiredText(rs, "TimeFormat"));
  return l;
}

Result<PageRows<EventPageRow>> readEventPageRows(Db& db, std::int16_t count) {
  return readRows<EventPageRow>(db, kEventSource, count, readEventRow);
}
Result<PageRows<AlarmPageRow>> readAlarmPageRows(Db& db, std::int16_t count) {
  return readRows<AlarmPageRow>(db, kAlarmSource, count, readAlarmRow);
}
Result<PageRows<ActionPageRow>> readActionPageRows(Db& db, std::int16_t count) {
  return readRows<ActionPageRow>(db, kActionSource, count, readActionRow);
}

Result<void> writeEventPart(Db& db, const HeldFolder& web, PagePart part, std::int16_t count, const WebLayout& layout) {
  return writePart(
      web, kEventSource, part, [&] { return readEventPageRows(db, count); },
      [&](const PageLog<EventPageRow>& log) { return webEventPart(part, count, layout, log); });
}

Result<void> writeAlarmPart(Db& db, const HeldFolder& web, PagePart part, std::int16_t count, const WebLayout& layout) {
  return writePart(
      web, kAlarmSource, part, [&] { return readAlarmPageRows(db, count); },
      [&](const PageLog<AlarmPageRow>& log) { return webAlarmPart(part, count, layout, log); });
}

Result<void> writeActionPart(Db& db, const HeldFolder& web, PagePart part, std::int16_t count, const WebLayout& layout) {
  return writePart(
      web, kActionSource, part, [&] { return readActionPageRows(db, count); },
      [&](const PageLog<ActionPageRow>& log) { return webActionPart(part, count, layout, log); });
}

}  // namespace kestrova

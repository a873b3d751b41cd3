#include "server/maintenance/web_logs.h"

#include <fcntl.h>

#include <filesystem>
#include <vector>

#include "db/recordset.h"
#include "platform/fd.h"
#include "platform/queuefile.h"
#include "platform/syserror.h"
#include "server/runtime/errors.h"

namespace kestrova {
namespace {

Result<std::optional<std::int64_t>> optionalNumber(Recordset& rs, std::string_view column) {
  if (TRY(rs.isNull(column))) return std::optional<std::int64_t>{};
  return std::optional<std::int64_t>{TRY(rs.integer(column))};
}

// How a part opens its file: the page's first part replaces it, the first page's later parts append.
enum class PageOpen { Replace, Append };

Result<Fd> openPage(const std::string& path, PageOpen how) {
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | (how == PageOpen::Replace ? O_TRUNC : O_APPEND);
  Fd fd(::open(path.c_str(), flags, 0644));
  if (!fd) return sysError("open " + path);
  return fd;
}

// One log as the writers read it.
struct LogSource {
  std::string_view procedure;  // "WebEventLog"
  std::string_view table;
  std::string_view order;      // newest first
  std::string_view logPage;    // the log's own page file
  bool opensFirstPage;         // the first page's first part: it replaces default.htm
};
constexpr LogSource kEventSource{"WebEventLog", "LogFiles_Event", "DateAndTime DESC, Index DESC", "event.htm", true};
constexpr LogSource kAlarmSource{"WebAlarmLog", "LogFiles_Alarm", "DateAndTime DESC, Index DESC", "alarm.htm", false};
constexpr LogSource kActionSource{"WebActionLog", "LogFiles_ReqAck", "DateAndTime DESC, Indexx DESC", "action.htm", false};

// Opens the part's file, reads whether the log has rows and its first `count` rows through `readRow`,
// and writes what `makePart` makes of them. The file is opened first, so a part that fails leaves it
// as far as it got (a replaced page empty) and the parts behind it append to that.
template <class Row, class ReadRow, class MakePart>
void writeLogPart(Server& s, Db& db, const LogSource& source, PagePart part, std::int16_t count, ReadRow&& readRow,
                  MakePart&& makePart) {
  guarded(s, source.procedure, [&]() -> Result<void> {
    const bool own = part == PagePart::LogPage;
    const std::string path = (s.AppPath / "Web" / std::string(own ? source.logPage : kWebPageFiles[0])).string();
    const Fd file = TRY(openPage(path, own || source.opensFirstPage ? PageOpen::Replace : PageOpen::Append));
    const bool hasRows = TRY(countRows(db, source.table)) > 0;
    std::vector<Row> rows;
    if (hasRows && count > 0) {
      Recordset rs = TRY(Recordset::open(db, source.table, OpenOptions{LockMode::ReadOnly, source.order, count}));
      for (; !rs.eof(); rs.moveNext()) rows.push_back(TRY(readRow(rs)));
    }
    const std::string bytes = makePart(PageLog<Row>{hasRows, rows});
    return writeAll(file.get(), bytes, path);
  });
}

}  // namespace

Result<WebLayout> readWebLayout(Db& db) {
  Recordset rs = TRY(Recordset::openFirstRow(db, "LogFiles_WebLayout"));
  WebLayout l;
  const std::pair<std::string_view, std::int16_t*> numbers[] = {
      {"EventEntriesFirst", &l.EventEntriesFirst}, {"AlarmEntriesFirst", &l.AlarmEntriesFirst},
      {"ActionEntriesFirst", &l.ActionEntriesFirst}, {"EventEntriesLog", &l.EventEntriesLog},
      {"AlarmEntriesLog", &l.AlarmEntriesLog},     {"ActionEntriesLog", &l.ActionEntriesLog},
      {"FontSize", &l.FontSize},                   {"TimeWidth", &l.TimeWidth},
      {"IdWidth", &l.IdWidth},                     {"IdMaxChar", &l.IdMaxChar},
      {"SourceWidth", &l.SourceWidth},             {"SourceMaxChar", &l.SourceMaxChar},
      {"ReceiverWidth", &l.ReceiverWidth},         {"ReceiverMaxChar", &l.ReceiverMaxChar},
      {"MessageWidth", &l.MessageWidth},           {"MessageMaxChar", &l.MessageMaxChar},
      {"StatusWidth", &l.StatusWidth},             {"StatusMaxChar", &l.StatusMaxChar},
  };
  for (const auto& [column, field] : numbers) *field = TRY(requiredInt16(rs, column));
  l.FontName = TRY(requiredText(rs, "FontName"));
  l.TimeFormat = TRY(requiredText(rs, "TimeFormat"));
  return l;
}

void WebEventLog(Server& s, Db& db, PagePart part, std::int16_t count, const WebLayout& layout) {
  writeLogPart<EventPageRow>(
      s, db, kEventSource, part, count,
      [](Recordset& rs) -> Result<EventPageRow> {
        EventPageRow r;
        r.DateAndTime = TRY(rs.text("DateAndTime"));
        r.Priority = TRY(rs.text("Priority"));
        r.NodeName = TRY(rs.text("NodeName"));
        r.Message = TRY(rs.text("Message"));
        return r;
      },
      [&](const PageLog<EventPageRow>& log) { return webEventPart(part, count, layout, log); });
}

void WebAlarmLog(Server& s, Db& db, PagePart part, std::int16_t count, const WebLayout& layout) {
  writeLogPart<AlarmPageRow>(
      s, db, kAlarmSource, part, count,
      [](Recordset& rs) -> Result<AlarmPageRow> {
        AlarmPageRow r;
        r.DateAndTime = TRY(rs.text("DateAndTime"));
        r.SendStatusInt = TRY(optionalNumber(rs, "SendStatusInt"));
        r.Receiver = TRY(rs.text("Receiver"));
        r.Message = TRY(rs.text("Message"));
        return r;
      },
      [&](const PageLog<AlarmPageRow>& log) { return webAlarmPart(part, count, layout, log); });
}

void WebActionLog(Server& s, Db& db, PagePart part, std::int16_t count, const WebLayout& layout) {
  writeLogPart<ActionPageRow>(
      s, db, kActionSource, part, count,
      [](Recordset& rs) -> Result<ActionPageRow> {
        ActionPageRow r;
        r.DateAndTime = TRY(rs.text("DateAndTime"));
        r.AckStatus = TRY(optionalNumber(rs, "AckStatus"));
        r.AlarmID = TRY(optionalNumber(rs, "AlarmID"));
        r.Receiver = TRY(rs.text("Receiver"));
        r.AckInfo = TRY(rs.text("AckInfo"));
        return r;
      },
      [&](const PageLog<ActionPageRow>& log) { return webActionPart(part, count, layout, log); });
}

void WebLogs(Server& s) {
  Db* db{};
  WebLayout l;
  bool ready = false;
  guarded(s, "WebLogs", [&]() -> Result<void> {
    db = &TRY(serverDb(s)).get();
    l = TRY(readWebLayout(*db));
    ready = true;
    return {};
  });
  if (!ready) return;
  // A folder that cannot be made shows in each part's failure to open its file.
  std::error_code ec;
  std::filesystem::create_directories(s.AppPath / "Web", ec);
  WebEventLog(s, *db, PagePart::FirstPage, l.EventEntriesFirst, l);
  WebAlarmLog(s, *db, PagePart::FirstPage, l.AlarmEntriesFirst, l);
  WebActionLog(s, *db, PagePart::FirstPage, l.ActionEntriesFirst, l);
  WebEventLog(s, *db, PagePart::LogPage, l.EventEntriesLog, l);
  WebAlarmLog(s, *db, PagePart::LogPage, l.AlarmEntriesLog, l);
  WebActionLog(s, *db, PagePart::LogPage, l.ActionEntriesLog, l);
}

}  // namespace kestrova

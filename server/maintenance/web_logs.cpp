#include "server/maintenance/web_logs.h"

#include <filesystem>

#include "server/runtime/errors.h"

namespace kestrova {

void WebEventLog(Server& s, Db& db, PagePart part, std::int16_t count, const WebLayout& layout) {
  guarded(s, "WebEventLog", [&] { return writeEventPart(db, s.AppPath / "Web", part, count, layout); });
}

void WebAlarmLog(Server& s, Db& db, PagePart part, std::int16_t count, const WebLayout& layout) {
  guarded(s, "WebAlarmLog", [&] { return writeAlarmPart(db, s.AppPath / "Web", part, count, layout); });
}

void WebActionLog(Server& s, Db& db, PagePart part, std::int16_t count, const WebLayout& layout) {
  guarded(s, "WebActionLog", [&] { return writeActionPart(db, s.AppPath / "Web", part, count, layout); });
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

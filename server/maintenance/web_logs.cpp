#include "server/maintenance/web_logs.h"

#include <string_view>

#include "platform/folder_files.h"
#include "server/runtime/errors.h"

namespace kestrova {

namespace {

// One part written into the Web folder, which is made when missing and taken only as a folder, never
// through a link (platform/folder_files.h); a folder that cannot be taken fails the part.
template <class Write>
void webPart(Server& s, std::string_view procedure, Write&& write) {
  guarded(s, procedure, [&]() -> Result<void> {
    const HeldFolder web = TRY(openFolderIn(s.AppPath, "Web"));
    return write(web);
  });
}

}  // namespace

void WebEventLog(Server& s, Db& db, PagePart part, std::int16_t count, const WebLayout& layout) {
  webPart(s, "WebEventLog", [&](const HeldFolder& web) { return writeEventPart(db, web, part, count, layout); });
}

void WebAlarmLog(Server& s, Db& db, PagePart part, std::int16_t count, const WebLayout& layout) {
  webPart(s, "WebAlarmLog", [&](const HeldFolder& web) { return writeAlarmPart(db, web, part, count, layout); });
}

void WebActionLog(Server& s, Db& db, PagePart part, std::int16_t count, const WebLayout& layout) {
  webPart(s, "WebActionLog", [&](const HeldFolder& web) { return writeActionPart(db, web, part, count, layout); });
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
  WebEventLog(s, *db, PagePart::FirstPage, l.EventEntriesFirst, l);
  WebAlarmLog(s, *db, PagePart::FirstPage, l.AlarmEntriesFirst, l);
  WebActionLog(s, *db, PagePart::FirstPage, l.ActionEntriesFirst, l);
  WebEventLog(s, *db, PagePart::LogPage, l.EventEntriesLog, l);
  WebAlarmLog(s, *db, PagePart::LogPage, l.AlarmEntriesLog, l);
  WebActionLog(s, *db, PagePart::LogPage, l.ActionEntriesLog, l);
}

}  // namespace kestrova

// The HTML log pages in the program folder's Web folder: after a check that wrote an alarm or an
// acknowledgement, the layout row and the newest log rows become default.htm, event.htm, alarm.htm
// and action.htm (the page text comes from shared/web_pages.h).
#pragma once

#include <cstdint>

#include "db/database.h"
#include "server/runtime/server.h"
#include "shared/web_page_files.h"

namespace kestrova {

// Reads LogFiles_WebLayout and writes the six parts in order: the event, alarm and action sections of
// default.htm, then event.htm, alarm.htm and action.htm. A layout that cannot be read (no row, a
// column without a value) ends the publication before any file is touched (" (Module: WebLogs)");
// a part that fails is reported under its writer's name and the next part goes on. Makes Web/ when
// missing; a Web that is a link or no folder fails every part, named (platform/folder_files.h).
void WebLogs(Server& s);

// One part each into Web/ (shared/web_page_files.h); failures are reported under the
// writer's own name.
void WebEventLog(Server& s, Db& db, PagePart part, std::int16_t count, const WebLayout& layout);
void WebAlarmLog(Server& s, Db& db, PagePart part, std::int16_t count, const WebLayout& layout);
void WebActionLog(Server& s, Db& db, PagePart part, std::int16_t count, const WebLayout& layout);

}  // namespace kestrova

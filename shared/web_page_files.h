// The HTML log pages as files in a Web folder: the layout row, the newest rows of the event, alarm and
// action logs, and each part of a publication written into its page file. Without server state, so the
// server's publication and the console's sample pages read the same rows and write the same bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "db/database.h"
#include "platform/folder_files.h"
#include "shared/web_pages.h"

namespace kestrova {

// The first row of LogFiles_WebLayout; a missing row or a column without a value fails.
Result<WebLayout> readWebLayout(Db& db);
// The 18 number columns of LogFiles_WebLayout and the member of the layout each fills (the other two,
// FontName and TimeFormat, are texts).
struct WebLayoutNumber {
  std::string_view column;
  std::int16_t WebLayout::*member;
};
std::span<const WebLayoutNumber> webLayoutNumbers();

// The newest `count` rows of a log (newest first by DateAndTime, then by index; none for a count of 0
// or less) and whether its table holds any row.
template <class Row>
struct PageRows {
  bool hasRows{};
  std::vector<Row> newestFirst;
  PageLog<Row> log() const { return {hasRows, newestFirst}; }
};
Result<PageRows<EventPageRow>> readEventPageRows(Db& db, std::int16_t count);
Result<PageRows<AlarmPageRow>> readAlarmPageRows(Db& db, std::int16_t count);
Result<PageRows<ActionPageRow>> readActionPageRows(Db& db, std::int16_t count);

// One part of a publication into the Web folder `web` (held as openFolderIn takes it: the page is opened
// in it by name, never through a link): a log page's part replaces its file, the first page's event
// part replaces default.htm and its alarm and action parts append to it. The file is opened before the
// log is read, so a part that fails leaves it as far as it got (a replaced page empty) and the parts
// behind it go on from there.
Result<void> writeEventPart(Db& db, const HeldFolder& web, PagePart part, std::int16_t count, const WebLayout& layout);
Result<void> writeAlarmPart(Db& db, const HeldFolder& web, PagePart part, std::int16_t count, const WebLayout& layout);
Result<void> writeActionPart(Db& db, const HeldFolder& web, PagePart part, std::int16_t count, const WebLayout& layout);

}  // namespace kestrova

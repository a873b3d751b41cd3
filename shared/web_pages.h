// The HTML log pages as text: from a layout and the newest rows of the event, alarm and action logs to
// the bytes of default.htm, event.htm, alarm.htm and action.htm. Pure functions without server state,
// shared by the server's publication and the console's sample view.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kestrova {

// ---- What the pages are made of ----

// The look of the pages: the row of LogFiles_WebLayout (the defaults are those of a new database).
struct WebLayout {
  std::int16_t EventEntriesFirst{1}, AlarmEntriesFirst{1}, ActionEntriesFirst{1};  // rows on default.htm
  std::int16_t EventEntriesLog{30}, AlarmEntriesLog{20}, ActionEntriesLog{10};     // rows on the log pages
  std::string FontName{"Arial"};
  std::int16_t FontSize{2};
  std::string TimeFormat{"DDD HH:MM"};
  std::int16_t TimeWidth{60};
  std::int16_t IdWidth{20}, IdMaxChar{3};
  std::int16_t SourceWidth{70}, SourceMaxChar{10};
  std::int16_t ReceiverWidth{70}, ReceiverMaxChar{10};
  std::int16_t MessageWidth{320}, MessageMaxChar{50};
  std::int16_t StatusWidth{320}, StatusMaxChar{100};
};

// The columns of one log row that the pages show; a column without a value is an empty text or no number.
struct EventPageRow {
  std::string DateAndTime, Priority, NodeName, Message;
};
struct AlarmPageRow {
  std::string DateAndTime;
  std::optional<std::int64_t> SendStatusInt;
  std::string Receiver, Message;
};
struct ActionPageRow {
  std::string DateAndTime;
  std::optional<std::int64_t> AckStatus, AlarmID;
  std::string Receiver, AckInfo;
};

// A log as one part shows it: whether its table holds any row (the heading's link, the table itself)
// and its rows newest first; the part shows the first `count` of them.
template <class Row>
struct PageLog {
  bool hasRows{};
  std::span<const Row> newestFirst;
};

// Row colours beside those of the priorities and of send statuses 1 to 3: an alarm row of status 0 (not
// sent: a stop kept it for the next start) has one of its own. A row whose value has no colour takes
// the colour of the row above it; before any row of its part set one, kColourBeforeAnyStatus (never an
// empty attribute, which a browser reads as the next attribute's text: a colour of its own, the font lost).
inline constexpr std::string_view kKeptColour = "Aqua";
inline constexpr std::string_view kColourBeforeAnyStatus = "White";

// Where a part goes: the shared first page (one section of default.htm) or the log's own page.
enum class PagePart { FirstPage, LogPage };

// ---- The parts of a publication, in the order they are written ----
// Each returns the bytes of its part (Windows-1252, lines ended by CR LF). On the first page the event
// part opens the page, the alarm part goes in the middle and the action part ends it; on a log page
// each part is the whole page.

std::string webEventPart(PagePart part, std::int16_t count, const WebLayout& layout, const PageLog<EventPageRow>& log);
std::string webAlarmPart(PagePart part, std::int16_t count, const WebLayout& layout, const PageLog<AlarmPageRow>& log);
std::string webActionPart(PagePart part, std::int16_t count, const WebLayout& layout, const PageLog<ActionPageRow>& log);

// The four pages of one publication at once from rows in memory, each log's rows newest first.
struct WebPageSet {
  std::string defaultPage, eventPage, alarmPage, actionPage;
};
WebPageSet webPages(const WebLayout& layout, std::span<const EventPageRow> events, std::span<const AlarmPageRow> alarms,
                    std::span<const ActionPageRow> actions);

// The page files, in the order a publication writes and uploads them.
inline constexpr std::string_view kWebPageFiles[] = {"default.htm", "event.htm", "alarm.htm", "action.htm"};

// ---- Pieces, exposed for their tests ----

// A stored "YYYY-MM-DD HH:MM:SS" through a time picture: DDDD/DDD the weekday's name or its
// abbreviation (English), DD/D the day, HH/H the hour (24-hour clock), MM/M the minutes right after an
// hour and the month elsewhere, NN/N the minutes, SS/S the seconds, YYYY/YY the year; letters of the
// picture in either case; every other character is copied. A text that is no date comes back as it is.
std::string formatPageTime(std::string_view dateAndTime, std::string_view picture);

// Text for a page: "&", "<", ">" and the double quote as named character references.
std::string escapeHtml(std::string_view text);

// UTF-8 as page bytes: Windows-1252, every character it cannot hold as a numeric character reference.
std::string toPageBytes(std::string_view utf8);

}  // namespace kestrova

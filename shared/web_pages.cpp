/*
 * Builds the HTML of the log pages from a layout and rows held in memory. Each log writer hands
 * writePart its columns and a callback for one row; writePart puts head, heading, table and end
 * into a PageText, whose text goes through toPageBytes at the end. Texts with a length limit are
 * cut before they are escaped, so a cut cannot split a character reference. Row colours belong to
 * one writer call and pass from row to row, so the rows must be written in order. The first-page
 * parts form a whole page only when webPages joins them.
 */
#include "shared/web_pages.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "platform/clock.h"
#include "platform/text.h"

namespace kestrova {
namespace {

constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kTableStart = "<table border=0 cellspacing=1 width=480>";

// One log's fixed texts.
struct LogNames {
  std::string_view title;  // "<title>Event Log</title>"
  std::string_view page;   // "event.htm"
  std::string_view name;   // "Event Log"
};
constexpr LogNames kEventNames{"<title>Event Log</title>", "event.htm", "Event Log"};
constexpr LogNames kAlarmNames{"<title>Alarm Log</title>", "alarm.htm", "Alarm Log"};
constexpr LogNames kActionNames{"<title>Action Log</title>", "action.htm", "Action Log"};
constexpr std::string_view kFirstPageTitle = "<title>Kestrova</title>";

// Cell ends: the Time column and the action log's ID column carry a blank before the end.
constexpr std::string_view kEndSpaced = " </font></td>";
constexpr std::string_view kEnd = "</font></td>";

// A page under construction, in UTF-8; bytes() turns it into the file's code page.
class PageText {
 public:
  void line(std::string_view text) {
    text_ += text;
    text_ += kCrLf;
  }
  template <class... Parts>
  void lineOf(const Parts&... parts) {
    (append(parts), ...);
    text_ += kCrLf;
  }
  std::string bytes() const { return toPageBytes(text_); }

 private:
  void append(std::string_view s) { text_ += s; }
  void append(const std::string& s) { text_ += s; }
  void append(const char* s) { text_ += s; }
  // Widths and sizes come in as int16_t; a wider integer passed to lineOf would be narrowed to
  // that type before it is printed.
  void append(std::int16_t n) { text_ += std::to_string(n); }
  std::string text_;
};

// The title must bring its own title tags and is written unescaped. The html and body elements
// opened here stay open until pageEnd, which on default.htm comes two parts later.
void pageHead(PageText& p, std::string_view title) {
  p.line("<html>");
  p.line("<head>");
  p.line(title);
  p.line("</head>");
  p.line("<body bgcolor=#cccccc link=#000000 vlink=#000000>");
  p.line("");
}

void pageEnd(PageText& p) {
  p.line("</body>");
  p.line("</html>");
}

// The font attribute of every cell: the stored name quoted and escaped like every text of the pages,
// so a value another program stored cannot put markup into them.
std::string fontFace(const WebLayout& l) { return "face=\"" + escapeHtml(l.FontName) + "\""; }

void sectionHeading(PageText& p, const WebLayout& l, const LogNames& names, bool linked) {
  p.line(kTableStart);
  p.line("  <tr>");
  // Begins with the bracket that closes the font tag, because the size attribute is written
  // directly before this text.
  std::string end = "><b>";
  if (linked) {
    end += "<a href=";
    end += names.page;
    end += '>';
  }
  end += names.name;
  end += "</b></font></td>";
  p.lineOf("    <td bgcolor=#cccccc width=100 align=left><font color=#000000 ", fontFace(l), " size=", l.FontSize, end);
  p.line("  </tr>");
  p.line("</table>");
  p.line("");
}

struct Column {
  std::string_view header;  // "Time"
  std::int16_t width;
  std::string_view end;     // the data cell's end
};

void headerRow(PageText& p, const WebLayout& l, std::span<const Column> columns) {
  p.line("  <tr>");
  const std::string face = fontFace(l);
  for (const Column& c : columns)
    p.lineOf("    <td bgcolor=#003366 width=", c.width, " align=left><font color=White ", face, " size=", l.FontSize,
             "><b>", c.header, "</b></font></td>");
  p.line("  </tr>");
}

// One data row: the cell texts are page text already (cut and escaped).
void dataRow(PageText& p, const WebLayout& l, std::span<const Column> columns, std::string_view colour,
             std::span<const std::string> cells) {
  p.line("  <tr>");
  const std::string face = fontFace(l);
  // Each column takes the cell of the same index, so cells must hold at least as many texts as
  // there are columns. The colour is written without quotes and must therefore be a single word,
  // not empty.
  for (std::size_t i = 0; i < columns.size(); ++i)
    p.lineOf("    <td bgcolor=#000000 width=", columns[i].width, " align=left><font color=", colour, " ", face,
             " size=", l.FontSize, ">", cells[i], columns[i].end);
  p.line("  </tr>");
}

// A log text cut to n characters (nothing for n below 1), then escaped.
std::string cell(std::string_view text, std::int16_t n) { return escapeHtml(leftChars(text, n > 0 ? n : 0)); }

// Characters from position `from` (1-based), at most n of them.
std::string midChars(std::string_view text, std::size_t from, std::int16_t n) {
  // Positions count characters, not UTF-8 bytes, so a letter of several bytes is one position and
  // is not split.
  const std::u32string chars = toCodePoints(text);
  // substr throws when it starts beyond the end, and a negative n cast to size_t would become huge
  // and take the whole rest. The position must be 1 or more: 0 would wrap round in from - 1.
  if (from > chars.size() || n <= 0) return {};
  return fromCodePoints(std::u32string_view(chars).substr(from - 1, static_cast<std::size_t>(n)));
}

// The shared frame of the three writers: page head or section heading, the table when the log has
// rows (header row and the first `count` rows through `row`), and the page end where one belongs.
template <class Row, class RowFn>
std::string writePart(PagePart part, std::int16_t count, const WebLayout& l, const PageLog<Row>& log,
                      const LogNames& names, bool opensFirstPage, bool endsFirstPage,
                      std::span<const Column> columns, RowFn&& row) {
  PageText p;
  // A log page has its own title and ignores opensFirstPage; on the first page only the part with
  // that flag writes a head, since the others continue a page already open.
  if (part == PagePart::LogPage) pageHead(p, names.title);
  else if (opensFirstPage) pageHead(p, kFirstPageTitle);
  if (part == PagePart::FirstPage) sectionHeading(p, l, names, log.hasRows);
  // The table depends on hasRows, not on count: a log with rows and a count of 0 still gets its
  // header row, with no data below it.
  if (log.hasRows) {
    p.line(kTableStart);
    headerRow(p, l, columns);
    // A negative count is raised to 0 before the cast, as it would otherwise turn into a huge
    // number and show every row. With a count of 30, 40 rows give 30 and 12 rows give 12.
    const std::size_t shown = std::min(log.newestFirst.size(), static_cast<std::size_t>(std::max<int>(count, 0)));
    // The callback may keep state from one row to the next, so it is called once per row, from the
    // newest down.
    for (std::size_t i = 0; i < shown; ++i) row(p, log.newestFirst[i]);
    p.line("</table>");
    p.line("");
  }
  if (part == PagePart::LogPage || endsFirstPage) pageEnd(p);
  return p.bytes();
}

// Compares the whole stored text, letter case included. The empty result for anything else tells
// the event writer to keep the colour of the row above.
std::string_view priorityColour(std::string_view priority) {
  if (priority == "1 - Critical") return "Red";
  if (priority == "2 - Major") return "Yellow";
  if (priority == "3 - Minor") return "Fuchsia";
  if (priority == "4 - Warning") return "Aqua";
  if (priority == "5 - Normal") return "Lime";
  return {};
}

// No value and a number outside 0 to 3 both give an empty result, which the alarm writer takes as
// no change of colour.
std::string_view sendStatusColour(const std::optional<std::int64_t>& status) {
  if (!status) return {};
  switch (*status) {
    case 0: return kKeptColour;
    case 1: return "Lime";
    case 2: return "Yellow";
    case 3: return "Red";
    default: return {};
  }
}

// An empty result means that the row brings no word of its own; the action writer then leaves its
// last word and colour as they are.
std::string_view ackStatusWord(const std::optional<std::int64_t>& status) {
  if (!status) return {};
  switch (*status) {
    case 1: return "unknown";
    case 2: return "workInProgress";
    case 3: return "problemSolved";
    default: return {};
  }
}

// Indexed directly by the weekday of the parsed date, so the order matters: 0 stands for Sunday.
constexpr std::string_view kWeekdays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// The remainder keeps the last two digits, which is what shortens a year: 2023 gives "23" and 2005
// gives "05".
std::string twoDigits(int n) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", n % 100);
  return buf;
}

// The length of the run of `c` (either case) at `pos`.
std::size_t runOf(std::string_view s, std::size_t pos, char c) {
  // c must be a capital letter, because its small form is computed from it by the distance between
  // 'A' and 'a'.
  std::size_t n = 0;
  while (pos + n < s.size() && (s[pos + n] == c || s[pos + n] == c - 'A' + 'a')) ++n;
  return n;
}

}  // namespace

std::string escapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Going byte by byte is enough for UTF-8: the four characters are ASCII and do not occur inside
  // a longer sequence. The single quote is left alone, so an attribute holding escaped text needs
  // double quotes, as in fontFace. Escaping twice would show: "&lt;" would become "&amp;lt;".
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// Must run after escapeHtml, not before it, or the ampersands of the numeric references made here
// would be escaped themselves. Markup passes through along with the texts.
std::string toPageBytes(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t pos = 0; pos < utf8.size();) {
    // nextChar moves pos past the character it reads; the loop has no step of its own.
    const char32_t c = nextChar(utf8, pos);
    if (const int b = windows1252Code(c); b >= 0) {
      out += static_cast<char>(b);
    } else if (c >= 0x80 && c <= 0x9F) {
      // A browser reads references to 128..159 as Windows-1252 letters: a control it has no byte for
      // becomes the replacement character.
      out += "&#65533;";
    } else {
      // The reference carries the decimal code point: a Greek capital omega, U+03A9, becomes
      // "&#937;".
      out += "&#" + std::to_string(static_cast<std::uint32_t>(c)) + ";";
    }
  }
  return out;
}

std::string formatPageTime(std::string_view dateAndTime, std::string_view picture) {
  const auto t = parseDateTime(dateAndTime);
  if (!t) return std::string(dateAndTime);
  std::string out;
  // With "DDD HH:MM" and "2023-01-09 08:05:00", DDD gives "Mon", HH gives "08" and sets this flag,
  // the colon leaves it set, and MM therefore gives the minutes: "Mon 08:05". In "MM/DD HH:MM" the
  // first MM has no hour before it and gives the month: "01/09 08:05".
  bool afterHour = false;  // an M run right after an hour means minutes
  for (std::size_t pos = 0; pos < picture.size();) {
    // The capital form only selects the case below; a copied character is taken from the picture
    // itself and keeps its letter case.
    const char c = static_cast<char>(picture[pos] >= 'a' && picture[pos] <= 'z' ? picture[pos] - 'a' + 'A' : picture[pos]);
    // Only picture letters are read as runs. Any other byte goes singly, and the bytes of a longer
    // UTF-8 character are copied one after another, so it arrives whole.
    const std::size_t n = std::string_view("DHMNSY").find(c) != std::string_view::npos ? runOf(picture, pos, c) : 1;
    switch (c) {
      case 'D':
        if (n >= 4) out += kWeekdays[t->weekday];
        else if (n == 3) out += kWeekdays[t->weekday].substr(0, 3);
        else out += n == 2 ? twoDigits(t->day) : std::to_string(t->day);
        afterHour = false;
        break;
      case 'H':
        out += n >= 2 ? twoDigits(t->hour) : std::to_string(t->hour);
        afterHour = true;
        break;
      case 'M':
      case 'N': {
        const int v = c == 'N' || afterHour ? t->minute : t->month;
        out += n >= 2 ? twoDigits(v) : std::to_string(v);
        // One hour claims one M run only: in "HH:MM MM" the second run is the month again.
        afterHour = false;
        break;
      }
      case 'S':
        out += n >= 2 ? twoDigits(t->second) : std::to_string(t->second);
        afterHour = false;
        break;
      case 'Y':
        // Three or more letters give the full year, one or two its last two digits.
        out += n >= 3 ? std::to_string(t->year) : twoDigits(t->year);
        afterHour = false;
        break;
      default:
        out += picture.substr(pos, n);  // separators keep an hour's claim on the minutes behind it
    }
    pos += n;
  }
  return out;
}

std::string webEventPart(PagePart part, std::int16_t count, const WebLayout& l, const PageLog<EventPageRow>& log) {
  const std::array<Column, 3> columns{{{"Time", l.TimeWidth, kEndSpaced},
                                       {"Source", l.SourceWidth, kEnd},
                                       {"Message", l.MessageWidth, kEnd}}};
  // Lives outside the callback so that a row without a known priority inherits the colour of the
  // row above. Each call starts afresh, so no colour passes from one section to the next.
  std::string colour(kColourBeforeAnyStatus);
  // The two flags are opensFirstPage and endsFirstPage: this part opens default.htm, the action
  // part closes it, and the alarm part does neither.
  return writePart(part, count, l, log, kEventNames, true, false, columns, [&](PageText& p, const EventPageRow& r) {
    if (const std::string_view c = priorityColour(r.Priority); !c.empty()) colour = c;
    // The time is escaped too, because formatPageTime returns an unreadable date unchanged and
    // copies other characters of the picture. The cells must follow the order of the columns
    // above.
    const std::array<std::string, 3> cells{escapeHtml(formatPageTime(r.DateAndTime, l.TimeFormat)),
                                           cell(r.NodeName, l.SourceMaxChar), cell(r.Message, l.MessageMaxChar)};
    dataRow(p, l, columns, colour, cells);
  });
}

std::string webAlarmPart(PagePart part, std::int16_t count, const WebLayout& l, const PageLog<AlarmPageRow>& log) {
  const std::array<Column, 4> columns{{{"Time", l.TimeWidth, kEndSpaced},
                                       {"ID", l.IdWidth, kEnd},
                                       {"Receiver", l.ReceiverWidth, kEnd},
                                       {"Message", l.MessageWidth, kEnd}}};
  std::string colour(kColourBeforeAnyStatus);
  return writePart(part, count, l, log, kAlarmNames, false, false, columns, [&](PageText& p, const AlarmPageRow& r) {
    if (const std::string_view c = sendStatusColour(r.SendStatusInt); !c.empty()) colour = c;
    // The prefix is read by fixed positions. In "<ID=042> Pump" characters 5 to 7 give the ID
    // "042", 8 and 9 are skipped, and the message starts at 10 with "Pump". An IdMaxChar of 2
    // would leave "04". A message without the prefix is shown from its start, with a blank as its
    // ID.
    const bool identified = r.Message.starts_with("<ID=");
    std::string id = identified ? escapeHtml(leftChars(midChars(r.Message, 5, 3), std::max<int>(l.IdMaxChar, 0))) : " ";
    std::string message = identified ? escapeHtml(midChars(r.Message, 10, l.MessageMaxChar))
                                     : cell(r.Message, l.MessageMaxChar);
    const std::array<std::string, 4> cells{escapeHtml(formatPageTime(r.DateAndTime, l.TimeFormat)), std::move(id),
                                           cell(r.Receiver, l.ReceiverMaxChar), std::move(message)};
    dataRow(p, l, columns, colour, cells);
  });
}

std::string webActionPart(PagePart part, std::int16_t count, const WebLayout& l, const PageLog<ActionPageRow>& log) {
  const std::array<Column, 4> columns{{{"Time", l.TimeWidth, kEndSpaced},
                                       {"ID", l.IdWidth, kEndSpaced},
                                       {"Receiver", l.ReceiverWidth, kEnd},
                                       {"Status", l.StatusWidth, kEnd}}};
  // Both pass from row to row: a row without a known AckStatus keeps the colour and the word of
  // the last row that had one, and the word is empty until then.
  std::string colour(kColourBeforeAnyStatus), word;
  return writePart(part, count, l, log, kActionNames, false, true, columns, [&](PageText& p, const ActionPageRow& r) {
    if (const std::string_view w = ackStatusWord(r.AckStatus); !w.empty()) {
      colour = "Lime";
      word = w;
    }
    // Only an AckInfo of exactly one blank is replaced by the word: with AckStatus 2 it shows
    // "workInProgress". Any other text, an empty one included, is shown as stored.
    const std::string_view status = r.AckInfo == " " ? std::string_view(word) : std::string_view(r.AckInfo);
    const std::array<std::string, 4> cells{escapeHtml(formatPageTime(r.DateAndTime, l.TimeFormat)),
                                           r.AlarmID ? std::to_string(*r.AlarmID) : std::string(),
                                           cell(r.Receiver, l.ReceiverMaxChar), cell(status, l.StatusMaxChar)};
    dataRow(p, l, columns, colour, cells);
  });
}

WebPageSet webPages(const WebLayout& l, std::span<const EventPageRow> events, std::span<const AlarmPageRow> alarms,
                    std::span<const ActionPageRow> actions) {
  // The logs only refer to the caller's rows, which must stay in place during the call. The first
  // page and the log page read the same rows from the start, each with its own count.
  const PageLog<EventPageRow> event{!events.empty(), events};
  const PageLog<AlarmPageRow> alarm{!alarms.empty(), alarms};
  const PageLog<ActionPageRow> action{!actions.empty(), actions};
  WebPageSet pages;
  // The order is fixed: only the event part writes the page head and only the action part the page
  // end.
  pages.defaultPage = webEventPart(PagePart::FirstPage, l.EventEntriesFirst, l, event) +
                      webAlarmPart(PagePart::FirstPage, l.AlarmEntriesFirst, l, alarm) +
                      webActionPart(PagePart::FirstPage, l.ActionEntriesFirst, l, action);
  pages.eventPage = webEventPart(PagePart::LogPage, l.EventEntriesLog, l, event);
  pages.alarmPage = webAlarmPart(PagePart::LogPage, l.AlarmEntriesLog, l, alarm);
  pages.actionPage = webActionPart(PagePart::LogPage, l.ActionEntriesLog, l, action);
  return pages;
}

}  // namespace kestrova

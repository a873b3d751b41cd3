// The three log views as data: the event, alarm and action logs with their forms, table, grid columns
// (title, source column, cell, sort key, filter rule, default width, combo and detail box), the fixed
// entries of the filter lists, the column widths a grid width gives, and the time text of a row.
#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>
#include <array>
#include <span>
#include <string>
#include <string_view>

namespace kestrova {

enum class LogKind { Event, Alarm, Action };

inline constexpr int kLogColumns = 6;

// What a grid cell shows of its source column.
enum class CellKind {
  Time,       // DateAndTime as the time text
  Text,       // the text as stored, a missing value empty
  Number,     // the number in decimal, a missing value empty
  AckStatus,  // "1 - Unknown", "2 - WorkInProgress", "3 - ProblemSolved" for 1 to 3, else empty
};

// How a header click sorts: by numbers (a text counts as the number it begins with) or by text
// without regard to case.
enum class SortKind { None, Number, Text };

// How a combo's text restricts its column.
enum class FilterRule {
  None,        // no combo
  Pattern,     // " All " or a pattern (an entry of the collected list: that text, case aside)
  SendStatus,  // "OK", "Unknown", "Failed" select SendStatusInt 1 to 3; another text is a pattern on SendStatus
  AckStatus,   // "1 - Unknown" ... "3 - ProblemSolved" select AckStatus 1 to 3; another text restricts nothing
};

struct LogColumnDef {
  std::string_view title;         // header title ("Time"); also the search dialog's caption
  std::string_view source;        // the table column the cell shows
  CellKind cell{CellKind::Text};
  int defaultWidth{};             // twips; 0 hides the column
  // Header click: the column whose key sorts (the Time column sorts by the index), its kind and
  // whether the first click sorts descending.
  int keyColumn{-1};
  SortKind sort{SortKind::None};
  bool firstDescending{};
  FilterRule filter{FilterRule::None};
  std::string_view combo;         // filter combo above the column, empty for none
  bool offersSearch{};            // its list offers " Search..."
  bool collected{};               // its list takes the distinct values of the column
  std::string_view detailBox;     // read-only box of the lower pane, empty for none
  std::string_view detailLabel;   // the box's label ("Time:")
};

struct LogViewDef {
  LogKind kind{};
  std::string_view table;         // "LogFiles_Event"
  std::string_view indexColumn;   // "Index", or the action log's "Indexx"
  std::string_view refill;        // name of the refill in error boxes ("FilterLogFilesEvent")
  int lastVisible{};              // last visible column, which stretches with the grid
  int lastComboDelta{};           // twips added to that column's width for its combo
  bool detailBreaks{};            // ">>" in the Message shows as a line break in the details (alarm log)
  std::array<LogColumnDef, kLogColumns> columns;
};

const LogViewDef& logView(LogKind kind);
std::span<const LogKind> logKinds();

// ---- Filter lists ----

inline constexpr const char* kAllEntry = " All ";
inline constexpr const char* kSearchEntry = " Search...";
// The fixed entries of a column's filter list, in the order they are put in (" All " first).
QStringList fixedFilterEntries(const LogViewDef& view, int column);
// The order of a sorted filter list: texts compared without regard to case (then exactly).
bool filterEntryBefore(const QString& a, const QString& b);

// ---- Layout ----

// What a visible column needs, in pixels of the font on screen: the width it asks for (its design
// width, or its whole header or widest known cell where that is wider) and the least it may be given
// when the row is too narrow (its whole header; the width it asks for where it cannot give any up).
struct ColumnNeed {
  int wants{};
  int least{};
};
struct LogColumnWidths {
  std::array<int, kLogColumns> column{};  // pixels; 0 for the hidden columns
  int lastCombo{};                        // width of the combo above the last visible column
};
// The widths of a grid whose rows have `available` pixels in a pane `paneTwips` wide: each visible
// column what it asks for; in a pane wider than 6500 twips the last visible column takes the rest of
// the row (one of free text down to its header); a row that is still too wide takes width from the
// other columns of free text (never below their least), so the row fits without a horizontal scroll
// bar wherever it can.
LogColumnWidths fitLogColumns(const LogViewDef& view, const std::array<ColumnNeed, kLogColumns>& needs, int available,
                              int paneTwips);
// The columns whose texts are free (names, messages): they give up width first.
bool freeTextColumn(const LogViewDef& view, int column);
// The widest texts a column is known to show (time texts in the date format, the fixed values); empty
// for free text.
QStringList widestCellTexts(const LogViewDef& view, int column, std::string_view dateFormat);

// ---- Texts ----

// The time text of a stored DateAndTime: the date in the date format, then " HH:MM:SS". A stored date
// without time reads as midnight; a text that is no date is shown as stored; a missing value is empty.
std::string logTimeText(std::string_view stored, std::string_view dateFormat);
// The date of a stored DateAndTime in the date format (the day statistics), or the text as stored.
std::string logDateText(std::string_view storedDate, std::string_view dateFormat);
// The alarm message as the details show it: every ">>" a line break (CR LF).
QString messageWithBreaks(const QString& message);

}  // namespace kestrova

/*
 * Holds the column tables of the three log views and the stateless functions that work from them:
 * what a filter list offers, how wide the grid's columns become and how stored times and messages
 * read on screen. A pane takes its table from logView by reference and hands it back to the other
 * functions with a column number. The entries built by fixedFilterEntries also decide, through
 * freeTextColumn, which columns fitLogColumns may shrink, so a change to a list's words can change
 * the layout too.
 */
#include "console/logs/log_views.h"

#include <algorithm>

#include "console/core/layout.h"
#include "console/core/qtext.h"
#include "db/vocabulary.h"
#include "platform/clock.h"

namespace kestrova {
namespace {

using C = CellKind;
using S = SortKind;
using F = FilterRule;

// Columns: title, source, cell, width, key column, sort, first descending, filter, combo, search,
// collected, detail box, label.
constexpr LogViewDef kEventView{
    LogKind::Event, "LogFiles_Event", "Index", "FilterLogFilesEvent", 4, 40, false,
    {{
        {"Time", "DateAndTime", C::Time, 1650, 5, S::Number, true, F::Pattern, "cboTime", true, false, "txtTime", "Time:"},
        {"Severity", "Priority", C::Text, 1150, 1, S::Number, false, F::Pattern, "cboSeverity", false, false, "txtPriority", "Severity:"},
        {"Source", "NodeName", C::Text, 1600, 2, S::Text, false, F::Pattern, "cboSource", true, true, "txtNodeName", "Source:"},
        {"Message", "Message", C::Text, 2000, 3, S::Text, false, F::Pattern, "cboMessage", true, false, "txtMessage", "Message:"},
        {"Event Source", "EventSource", C::Text, 1200, 4, S::Text, false, F::Pattern, "cboEventSource", false, false, "txtEventSource", "Event Source:"},
        {"Index", "Index", C::Number, 0, -1, S::None, false, F::None, "", false, false, "", ""},
    }}};

// Key columns are positions in this table, so moving a column means renumbering them: Send Status
// shows text but has the hidden number in column 4 as its key, and Time has the hidden Index in
// column 5. The hidden columns stay behind the last visible one, here 3, because the details are
// filled from columns 0 up to it.
constexpr LogViewDef kAlarmView{
    LogKind::Alarm, "LogFiles_Alarm", "Index", "FilterLogFilesAlarm", 3, -60, true,
    {{
        {"Time", "DateAndTime", C::Time, 1650, 5, S::Number, true, F::Pattern, "cboTime", true, false, "txtTime", "Time:"},
        {"Receiver", "Receiver", C::Text, 1250, 1, S::Text, false, F::Pattern, "cboReceiver", true, true, "txtReceiver", "Receiver:"},
        {"Message", "Message", C::Text, 2900, 2, S::Text, false, F::Pattern, "cboMessage", true, false, "txtMessage", "Message:"},
        {"Send Status", "SendStatus", C::Text, 1900, 4, S::Number, false, F::SendStatus, "cboSendStatus", true, false, "txtSendStatus", "Send Status:"},
        {"SendStatusInt", "SendStatusInt", C::Number, 0, -1, S::None, false, F::None, "", false, false, "", ""},
        {"Index", "Index", C::Number, 0, -1, S::None, false, F::None, "", false, false, "", ""},
    }}};

constexpr LogViewDef kActionView{
    LogKind::Action, "LogFiles_ReqAck", "Indexx", "FilterLogFilesAction", 4, -60, false,
    {{
        {"Time", "DateAndTime", C::Time, 1650, 5, S::Number, true, F::Pattern, "cboTime", true, false, "txtTime", "Time:"},
        {"Alarm ID", "AlarmID", C::Number, 750, 1, S::Number, true, F::Pattern, "cboAlarmID", true, false, "txtAlarmID", "Alarm ID:"},
        {"Receiver", "Receiver", C::Text, 1750, 2, S::Text, false, F::Pattern, "cboReceiver", true, true, "txtReceiver", "Receiver:"},
        {"Status", "AckStatus", C::AckStatus, 1500, 3, S::Text, false, F::AckStatus, "cboStatus", false, false, "txtAckStatus", "Status:"},
        {"Information", "AckInfo", C::Text, 2700, 4, S::Text, false, F::Pattern, "cboInformation", true, false, "txtAckInfo", "Information:"},
        {"Index", "Indexx", C::Number, 0, -1, S::None, false, F::None, "", false, false, "", ""},
    }}};

constexpr LogKind kKinds[] = {LogKind::Event, LogKind::Alarm, LogKind::Action};

// The pane width above which the last visible column stretches with it.
constexpr int kStretchFrom = 6500;

template <std::size_t N>
QStringList texts(const std::array<std::string_view, N>& words) {
  QStringList out;
  for (std::string_view w : words) out << toQString(w);
  return out;
}

}  // namespace

// The reference is to a constant that lives as long as the program, so a pane may keep it and a
// job on another thread may read it.
const LogViewDef& logView(LogKind kind) {
  switch (kind) {
    case LogKind::Event: return kEventView;
    case LogKind::Alarm: return kAlarmView;
    case LogKind::Action: return kActionView;
  }
  // Reached only by a value outside the enumerators; the result is still a valid view.
  return kEventView;
}

std::span<const LogKind> logKinds() { return kKinds; }

// A column without a combo gives an empty list. Otherwise the entry for all rows comes first, then
// the search entry where offered, then the fixed words.
QStringList fixedFilterEntries(const LogViewDef& view, int column) {
  const LogColumnDef& col = view.columns[static_cast<std::size_t>(column)];
  if (col.combo.empty()) return {};
  QStringList out{kAllEntry};
  if (col.offersSearch) out << kSearchEntry;
  // Severity and Event Source filter by pattern like the free columns, so only their combo names
  // tell them apart; renaming a combo in the tables would lose its words here.
  if (col.combo == "cboSeverity") out << texts(kSeverities);
  else if (col.combo == "cboEventSource") out << texts(kEventSources);
  else if (col.filter == FilterRule::SendStatus) out << texts(kSendStatuses);
  else if (col.filter == FilterRule::AckStatus) out << texts(kAckStatusTexts);
  return out;
}

// Ignores case first and lets case decide only between equal words, so "Alpha" comes before
// "alpha" and both before "Beta". Only identical strings compare as equal.
bool filterEntryBefore(const QString& a, const QString& b) {
  const int folded = QString::compare(a, b, Qt::CaseInsensitive);
  return folded != 0 ? folded < 0 : QString::compare(a, b, Qt::CaseSensitive) < 0;
}

bool freeTextColumn(const LogViewDef& view, int column) {
  const LogColumnDef& col = view.columns[static_cast<std::size_t>(column)];
  // Two entries at most means nothing beyond the all and search entries, so the cells can hold any
  // text. Width 0 marks a hidden column.
  return col.cell == CellKind::Text && col.defaultWidth > 0 && fixedFilterEntries(view, column).size() <= 2;
}

QStringList widestCellTexts(const LogViewDef& view, int column, std::string_view dateFormat) {
  const LogColumnDef& col = view.columns[static_cast<std::size_t>(column)];
  switch (col.cell) {
    // Month, day and hour all have two digits, so no part of the sample comes out shorter than a
    // real time could.
    case CellKind::Time: return {toQString(logTimeText("2028-12-28 20:58:58", dateFormat))};
    case CellKind::Number: return {QStringLiteral("00000")};
    case CellKind::AckStatus: return texts(kAckStatusTexts);
    case CellKind::Text: break;
  }
  // The all and search entries are choices of the list, never cell texts, so they are taken out.
  // Free-text columns end up with an empty list.
  QStringList fixed = fixedFilterEntries(view, column);
  fixed.removeAll(QString::fromLatin1(kAllEntry));
  fixed.removeAll(QString::fromLatin1(kSearchEntry));
  return col.filter == FilterRule::SendStatus ? QStringList{} : fixed;
}

// Needs, available and the resulting widths are in pixels; only paneTwips is in twips.
LogColumnWidths fitLogColumns(const LogViewDef& view, const std::array<ColumnNeed, kLogColumns>& needs, int available,
                              int paneTwips) {
  LogColumnWidths out;
  const auto at = [](auto& a, int i) -> decltype(auto) { return a[static_cast<std::size_t>(i)]; };
  const int last = view.lastVisible;
  const bool stretches = paneTwips > kStretchFrom;
  int others = 0;
  for (int i = 0; i < kLogColumns; ++i) {
    at(out.column, i) = view.columns[static_cast<std::size_t>(i)].defaultWidth > 0 ? at(needs, i).wants : 0;
    if (i != last) others += at(out.column, i);
  }
  // A stretching last column may give up width down to its header, a fixed one keeps what it asks.
  const int lastLeast = stretches && freeTextColumn(view, last) ? at(needs, last).least : at(needs, last).wants;
  // Too wide: the free-text columns give up what they can, each in proportion to what it can give.
  std::array<int, kLogColumns> can{};
  int spare = 0;
  for (int i = 0; i < kLogColumns; ++i)
    if (i != last && freeTextColumn(view, i)) {
      at(can, i) = std::max(0, at(out.column, i) - at(needs, i).least);
      spare += at(can, i);
    }
  // Never more than the spare width: if even that is too little, the columns stop at their least
  // widths and the total stays wider than the room.
  const int give = std::min(std::max(0, others + lastLeast - available), spare);
  int given = 0;
  for (int i = 0; i < kLogColumns && spare > 0; ++i) {
    // Rounds down, widened so the product cannot overflow. With 100 to give and columns able to
    // give 70 and 140, the shares are 33 and 66, and the pixel left over comes off the first
    // column below.
    const int share = static_cast<int>(static_cast<long long>(give) * at(can, i) / spare);
    at(out.column, i) -= share;
    at(can, i) -= share;
    given += share;
  }
  // One pass is enough: each column that lost a fraction to rounding still has at least a pixel to
  // give, and the missing pixels are fewer than those columns.
  for (int i = 0; i < kLogColumns && given < give; ++i)  // what the rounding left, a pixel each
    if (at(can, i) > 0) {
      --at(out.column, i);
      ++given;
    }
  others -= given;
  at(out.column, last) = stretches ? std::max(lastLeast, available - others) : at(needs, last).wants;
  out.lastCombo = at(out.column, last) + toPixels(view.lastComboDelta);
  return out;
}

// A stored text that does not parse as a time is returned unchanged, so the cell still shows
// something.
std::string logTimeText(std::string_view stored, std::string_view dateFormat) {
  const std::optional<LocalTime> t = parseDateTime(stored);
  return t ? formatDateTimeAs(*t, dateFormat) : std::string(stored);
}

std::string logDateText(std::string_view storedDate, std::string_view dateFormat) {
  const std::optional<LocalTime> t = parseDateTime(storedDate);
  return t ? formatDateAs(*t, dateFormat) : std::string(storedDate);
}

// Works on a copy, so the caller's text keeps its marks: "A>>B" becomes two lines.
QString messageWithBreaks(const QString& message) {
  QString out = message;
  return out.replace(QStringLiteral(">>"), QStringLiteral("\r\n"));
}

}  // namespace kestrova

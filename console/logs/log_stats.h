// The event summary and the alarm distribution as data: their grid rows from the statistics the last
// load of the event and alarm log views kept, the column widths a grid width gives, and the export.
#pragma once

#include <QByteArray>
#include <QStringList>
#include <array>
#include <vector>

#include "console/core/layout.h"
#include "console/logs/log_query.h"

namespace kestrova {

enum class StatsKind { EventSummary, AlarmDistribution };

inline constexpr int kStatsColumns = 7;
using StatsRow = std::array<QString, kStatsColumns>;

// The grid's titles.
const StatsRow& statsHeader(StatsKind kind);
// The columns an export writes (the event summary's hidden "Index" column is not).
int statsExportColumns(StatsKind kind);

// The days listed: the records up to the first free one.
int listedDays(const EventDayRecords& days);
// One row per listed day (date, the five counts, the day's first index), newest first by that index
// compared as a number.
std::vector<StatsRow> eventSummaryRows(const EventDayRecords& days);
// Always three rows, "OK", "Unknown", "Failed", with the six counts in receiver-type order.
std::vector<StatsRow> alarmDistributionRows(const AlarmSendCounts& counts);

// The widths in twips of the grid's columns for a grid `gridWidth` twips wide: the first column 1650
// (1700), grown to the grid's width - 5800 (5850) above 6500.
std::array<int, kStatsColumns> statsColumnWidths(StatsKind kind, int gridWidth);

// The widths in pixels the grid's columns get in the font on screen: each column its design width
// (statsColumnWidths) or what its header and widest text need (`needs`); in a grid wider than 6500
// twips the first column takes the rest of the `available` pixels of a row (never less than its own
// texts need), so the grid has no horizontal scroll bar wherever it can.
std::array<int, kStatsColumns> fitStatsColumns(StatsKind kind, const std::array<ColumnNeed, kStatsColumns>& needs,
                                               int available, int gridTwips);

// The places in twips of a chart pane's controls: the chart, and under it (event summary only) the two
// date labels at x = 240 and at `dateEndLeft`.
struct ChartPaneLayout {
  TwipRect chart{0, 0, 7695, 3135};
  int dateTop{3135};
  int dateEndLeft{5760};
  bool operator==(const ChartPaneLayout&) const = default;
};
inline constexpr int kDateBeginLeft = 240;
inline constexpr int kDateLabelWidth = 975;
inline constexpr int kDateLabelHeight = 255;
// The places after the pane became `width` x `height` twips, from the current ones: above 360 high the
// chart fills the height less the 360 of the date strip; the event chart follows a width above 2000
// (less 500, the end label at width - 2435), the alarm chart only a width above 8200 (less 500).
ChartPaneLayout chartPaneResize(StatsKind kind, int width, int height, ChartPaneLayout current);

// The export: the header line and every row, the shown columns joined by TAB, each line ended by CR LF.
QByteArray statsExportText(StatsKind kind, const std::vector<StatsRow>& rows);

}  // namespace kestrova

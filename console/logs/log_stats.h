// The event summary and the alarm distribution as data: their grid rows from the statistics the last
// load of the event and alarm log views kept, the column widths a grid width gives, and the export.
#pragma once

#include <QByteArray>
#include <QStringList>
#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "console/core/layout.h"
#include "console/core/step_job.h"
#include "console/logs/log_query.h"

namespace kestrova {

enum class StatsKind { EventSummary, AlarmDistribution };

// The columns of each grid: the event summary's date, its five severities and the day's first index
// (hidden); the alarm distribution's send status and one column for each row of kReceiverTypes, in its
// order.
inline constexpr int kEventSummaryColumns = 1 + kSeverityCount + 1;
inline constexpr int kAlarmDistributionColumns = 1 + static_cast<int>(kReceiverTypes.size());
constexpr int statsColumns(StatsKind kind) {
  return kind == StatsKind::EventSummary ? kEventSummaryColumns : kAlarmDistributionColumns;
}
// A row of a grid, one text for each of its columns.
using StatsRow = std::vector<QString>;

// The grid's titles.
const StatsRow& statsHeader(StatsKind kind);
// The columns an export writes (the event summary's hidden "Index" column is not).
int statsExportColumns(StatsKind kind);

// The days listed: the records up to the first free one.
int listedDays(const EventDayRecords& days);
// One row per listed day (date, the five counts, the day's first index), newest first by that index
// compared as a number.
std::vector<StatsRow> eventSummaryRows(const EventDayRecords& days);
// Always three rows, "OK", "Unknown", "Failed", with a count for each receiver type in its order.
std::vector<StatsRow> alarmDistributionRows(const AlarmSendCounts& counts);

// The widths in twips of the grid's columns for a grid `gridWidth` twips wide: the first column 1650
// (1700), and above 6500 the grid's width less what the other columns take beyond 150 (the event
// summary's five severities of 1190 give - 5800, the alarm distribution's six types of 1000 - 5850).
std::vector<int> statsColumnWidths(StatsKind kind, int gridWidth);

// The widths in pixels the grid's columns get in the font on screen: each column its design width
// (statsColumnWidths) or what its header and widest text need (`needs`, one for each column); in a
// grid wider than 6500 twips the first column takes the rest of the `available` pixels of a row (never
// less than its own texts need), so the grid has no horizontal scroll bar wherever it can.
std::vector<int> fitStatsColumns(StatsKind kind, const std::vector<ColumnNeed>& needs, int available, int gridTwips);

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

// The statistics of a log view's last load, read on a thread of the pool after the grid shows its
// rows (a pass over a year of logs would hold the window): they land in the view's state when the
// read ends, or when somebody asks for them first. A read that fails calls `failed`.
class LogLoadStatistics {
 public:
  LogLoadStatistics(LogViewState& into, std::function<void()> failed);
  LogLoadStatistics(const LogLoadStatistics&) = delete;
  LogLoadStatistics& operator=(const LogLoadStatistics&) = delete;
  // A running read is stopped and waited for.
  ~LogLoadStatistics();

  // The read of a load (of the rows up to `rowidBound`) in place of any earlier one.
  void start(const std::filesystem::path& database, LogKind kind, const QString& dateFormat,
             std::optional<std::int64_t> rowidBound);
  // No read any more, and the statistics empty (a load begins, or the log was cleared).
  void reset();
  // Waits for a running read and puts what it read into the state.
  void take();

 private:
  StepJob<> await();
  void land();

  LogViewState& into_;
  std::function<void()> failed_;
  std::unique_ptr<LogStatisticsRead> read_;
  StepJob<> job_;  // takes them when the read ends; ends before read_ goes
};

}  // namespace kestrova

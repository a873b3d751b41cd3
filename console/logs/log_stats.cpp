#include "console/logs/log_stats.h"

#include <algorithm>

#include "console/core/qtext.h"
#include "console/core/text_export.h"

namespace kestrova {

const StatsRow& statsHeader(StatsKind kind) {
  static const StatsRow kEvent{"Date", "Critical", "Major", "Minor", "Warning", "Normal", "Index"};
  static const StatsRow kAlarm = [] {
    StatsRow row{QStringLiteral("Send Status")};
    for (std::size_t t = 0; t < kReceiverTypes.size(); ++t) row[t + 1] = toQString(kReceiverTypes[t].caption);
    return row;
  }();
  return kind == StatsKind::EventSummary ? kEvent : kAlarm;
}

int statsExportColumns(StatsKind kind) { return kind == StatsKind::EventSummary ? 6 : 7; }

int listedDays(const EventDayRecords& days) {
  int n = 0;
  while (n < kEventDays && !days[static_cast<std::size_t>(n)].date.isEmpty()) ++n;
  return n;
}

std::vector<StatsRow> eventSummaryRows(const EventDayRecords& days) {
  std::vector<std::pair<std::int32_t, StatsRow>> keyed;
  for (int i = 0; i < listedDays(days); ++i) {
    const EventDayStat& d = days[static_cast<std::size_t>(i)];
    StatsRow row{d.date};
    for (int s = 0; s < kSeverityCount; ++s) row[static_cast<std::size_t>(s + 1)] = QString::number(d.bySeverity[static_cast<std::size_t>(s)]);
    row[6] = QString::number(d.firstIndex);
    keyed.emplace_back(d.firstIndex, row);
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<StatsRow> rows;
  for (auto& [key, row] : keyed) rows.push_back(std::move(row));
  return rows;
}

std::vector<StatsRow> alarmDistributionRows(const AlarmSendCounts& counts) {
  static const char* const kStatus[kSendStatuses] = {"OK", "Unknown", "Failed"};
  std::vector<StatsRow> rows;
  for (int s = 0; s < kSendStatuses; ++s) {
    StatsRow row{QString::fromLatin1(kStatus[s])};
    for (std::size_t t = 0; t < kReceiverTypes.size(); ++t)
      row[t + 1] = QString::number(counts[static_cast<std::size_t>(s)][t]);
    rows.push_back(row);
  }
  return rows;
}

std::array<int, kStatsColumns> statsColumnWidths(StatsKind kind, int gridWidth) {
  constexpr int kWideFrom = 6500;
  if (kind == StatsKind::EventSummary)
    return {gridWidth > kWideFrom ? gridWidth - 5800 : 1650, 1190, 1190, 1190, 1190, 1190, 0};
  return {gridWidth > kWideFrom ? gridWidth - 5850 : 1700, 1000, 1000, 1000, 1000, 1000, 1000};
}

std::array<int, kStatsColumns> fitStatsColumns(StatsKind kind, const std::array<ColumnNeed, kStatsColumns>& needs,
                                               int available, int gridTwips) {
  constexpr int kWideFrom = 6500;
  const std::array<int, kStatsColumns> design = statsColumnWidths(kind, kWideFrom);
  std::array<int, kStatsColumns> out{};
  int others = 0;
  for (int i = 1; i < kStatsColumns; ++i) {
    const auto at = static_cast<std::size_t>(i);
    out[at] = design[at] == 0 ? 0 : std::max(toPixels(design[at]), needs[at].wants);
    others += out[at];
  }
  out[0] = std::max(toPixels(design[0]), needs[0].least);
  if (gridTwips > kWideFrom) out[0] = std::max(needs[0].least, available - others);
  return out;
}

QByteArray statsExportText(StatsKind kind, const std::vector<StatsRow>& rows) {
  const int shown = statsExportColumns(kind);
  const auto line = [shown](const StatsRow& row) { return tabLine(QStringList(row.begin(), row.begin() + shown)); };
  QByteArray all = line(statsHeader(kind));
  for (const StatsRow& row : rows) all += line(row);
  return all;
}

ChartPaneLayout chartPaneResize(StatsKind kind, int width, int height, ChartPaneLayout current) {
  constexpr int kDateStrip = 360;
  if (height > kDateStrip) {
    current.chart.height = height - kDateStrip;
    current.dateTop = height - kDateStrip;
  }
  if (kind == StatsKind::EventSummary && width > 2000) {
    current.chart.width = width - 500;
    current.dateEndLeft = width - 2435;
  } else if (kind == StatsKind::AlarmDistribution && width > 8200) {
    current.chart.width = width - 500;
  }
  return current;
}

LogLoadStatistics::LogLoadStatistics(LogViewState& into, std::function<void()> failed)
    : into_(into), failed_(std::move(failed)) {}

LogLoadStatistics::~LogLoadStatistics() {
  job_.reset();
  read_.reset();
}

void LogLoadStatistics::start(const std::filesystem::path& database, LogKind kind, const QString& dateFormat,
                              std::optional<std::int64_t> rowidBound) {
  reset();
  read_ = readStatisticsOffThread(database, kind, dateFormat, rowidBound);
  job_ = await();
  job_.start();
}

void LogLoadStatistics::reset() {
  job_.reset();
  read_.reset();
  into_.EventDayStats = EventDayRecords{};
  into_.AlarmSendStats = AlarmSendCounts{};
}

StepJob<> LogLoadStatistics::await() {
  co_await whenDone(read_->work());
  land();
}

void LogLoadStatistics::take() {
  job_.reset();
  land();
}

// What the read gave, into the state.
void LogLoadStatistics::land() {
  if (read_ == nullptr) return;
  const Result<LogStatistics> read = read_->result();
  read_.reset();
  if (!read.ok()) {
    if (failed_) failed_();
    return;
  }
  into_.EventDayStats = read->EventDayStats;
  into_.AlarmSendStats = read->AlarmSendStats;
}

}  // namespace kestrova

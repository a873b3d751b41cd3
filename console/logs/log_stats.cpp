#include "console/logs/log_stats.h"

#include <algorithm>

#include "console/core/qtext.h"
#include "console/core/text_export.h"

namespace kestrova {

namespace {

constexpr int kWideFrom = 6500;
// The first column's width up to kWideFrom, and each other shown column's.
constexpr int kEventDateWidth = 1650, kSeverityWidth = 1190;
constexpr int kSendStatusWidth = 1700, kReceiverTypeWidth = 1000;
// What the columns of a wide grid take beyond the grid's width.
constexpr int kWideOverhang = 150;

}  // namespace

const StatsRow& statsHeader(StatsKind kind) {
  static const StatsRow kEvent{"Date", "Critical", "Major", "Minor", "Warning", "Normal", "Index"};
  static const StatsRow kAlarm = [] {
    StatsRow row{QStringLiteral("Send Status")};
    for (const ReceiverType& type : kReceiverTypes) row.push_back(toQString(type.caption));
    return row;
  }();
  return kind == StatsKind::EventSummary ? kEvent : kAlarm;
}

int statsExportColumns(StatsKind kind) { return kind == StatsKind::EventSummary ? kEventSummaryColumns - 1 : kAlarmDistributionColumns; }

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
    for (const auto count : d.bySeverity) row.push_back(QString::number(count));
    row.push_back(QString::number(d.firstIndex));
    keyed.emplace_back(d.firstIndex, row);
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<StatsRow> rows;
  for (auto& [key, row] : keyed) rows.push_back(std::move(row));
  return rows;
}

std::vector<StatsRow> alarmDistributionRows(const AlarmSendCounts& counts) {
  std::vector<StatsRow> rows;
  for (std::size_t s = 0; s < kSendStatuses.size(); ++s) {
    StatsRow row{toQString(kSendStatuses[s])};
    for (const auto count : counts[s]) row.push_back(QString::number(count));
    rows.push_back(row);
  }
  return rows;
}

std::vector<int> statsColumnWidths(StatsKind kind, int gridWidth) {
  const bool event = kind == StatsKind::EventSummary;
  std::vector<int> widths{event ? kEventDateWidth : kSendStatusWidth};
  if (event) {
    widths.insert(widths.end(), kSeverityCount, kSeverityWidth);
    widths.push_back(0);  // the hidden index
  } else {
    widths.insert(widths.end(), kReceiverTypes.size(), kReceiverTypeWidth);
  }
  int others = 0;
  for (std::size_t i = 1; i < widths.size(); ++i) others += widths[i];
  if (gridWidth > kWideFrom) widths[0] = gridWidth - (others - kWideOverhang);
  return widths;
}

std::vector<int> fitStatsColumns(StatsKind kind, const std::vector<ColumnNeed>& needs, int available, int gridTwips) {
  const std::vector<int> design = statsColumnWidths(kind, kWideFrom);
  std::vector<int> out(design.size(), 0);
  int others = 0;
  for (std::size_t i = 1; i < design.size(); ++i) {
    const int need = i < needs.size() ? needs[i].wants : 0;
    out[i] = design[i] == 0 ? 0 : std::max(toPixels(design[i]), need);
    others += out[i];
  }
  const int least = needs.empty() ? 0 : needs[0].least;
  out[0] = std::max(toPixels(design[0]), least);
  if (gridTwips > kWideFrom) out[0] = std::max(least, available - others);
  return out;
}

QByteArray statsExportText(StatsKind kind, const std::vector<StatsRow>& rows) {
  const int shown = statsExportColumns(kind);
  const auto line = [shown](const StatsRow& row) {
    return tabLine(QStringList(row.begin(), row.begin() + std::min<std::ptrdiff_t>(shown, std::ssize(row))));
  };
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

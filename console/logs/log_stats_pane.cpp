#include "console/logs/log_stats_pane.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QHorizontalBarSeries>
#include <QBarSet>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QStackedBarSeries>
#include <QChart>
#include <QChartView>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QTableWidget>
#include <QValueAxis>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "console/core/edit_state.h"
#include "console/core/layout.h"
#include "console/core/qtext.h"
#include "console/core/text_export.h"
#include "console/logs/log_tools.h"
#include "console/logs/log_view_pane.h"
#include "console/shell/grids.h"

namespace kestrova {
namespace {

constexpr int kRowHeight = 240;  // twips
constexpr int kGridTop = 360;

// The statistics of the last load of a log view (waiting while they are read); empty while the view
// has not been built.
const LogViewState* loadedState(Console& c, LogKind kind) {
  LogViewPane* view = findLogViewPane(c, kind);
  return view != nullptr ? &view->statistics() : nullptr;
}

std::vector<StatsRow> statsRows(Console& c, StatsKind kind) {
  if (kind == StatsKind::EventSummary) {
    const LogViewState* s = loadedState(c, LogKind::Event);
    return eventSummaryRows(s != nullptr ? s->EventDayStats : EventDayRecords{});
  }
  const LogViewState* s = loadedState(c, LogKind::Alarm);
  return alarmDistributionRows(s != nullptr ? s->AlarmSendStats : AlarmSendCounts{});
}

// A bar's legend: a severity without its digit ("Critical"), a send status word.
QString barName(bool event, int i) {
  const auto at = static_cast<std::size_t>(i);
  if (!event) return toQString(kSendStatuses[at]);
  const std::string_view severity = kSeverities[at];
  return toQString(severity.substr(severity.find(" - ") + 3));
}

}  // namespace

// ---- Upper pane ----

LogStatsPane::LogStatsPane(Console& c, const PaneDef& def, StatsKind kind, QWidget* parent)
    : PaneForm(c, def, parent), kind_(kind) {
  grdLogFiles = new QTableWidget(0, statsColumns(kind_), this);
  grdLogFiles->setObjectName(QStringLiteral("grdLogFiles"));
  QStringList titles;
  for (const QString& t : statsHeader(kind_)) titles << t;
  grdLogFiles->setHorizontalHeaderLabels(titles);
  grdLogFiles->setSelectionBehavior(QAbstractItemView::SelectRows);
  grdLogFiles->setSelectionMode(QAbstractItemView::SingleSelection);
  grdLogFiles->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grdLogFiles->setWordWrap(false);
  oneTabStop(*grdLogFiles);
  grdLogFiles->verticalHeader()->hide();
  grdLogFiles->verticalHeader()->setDefaultSectionSize(toPixels(kRowHeight));
  grdLogFiles->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  grdLogFiles->horizontalHeader()->setSectionsClickable(false);
  grdLogFiles->horizontalHeader()->setStretchLastSection(false);
  grdLogFiles->viewport()->installEventFilter(this);
  grdLogFiles->installEventFilter(this);

  mnuPopup = new QMenu(QStringLiteral("Popup"), this);
  mnuPopup->setObjectName(QStringLiteral("mnuPopup"));
  mnuExpAllEntries = mnuPopup->addAction(QStringLiteral("E&xport All Entries..."));
  mnuExpAllEntries->setObjectName(QStringLiteral("mnuExpAllEntries"));
  connect(mnuExpAllEntries, &QAction::triggered, this, &LogStatsPane::mnuExpAllEntries_Click);

  auto* column = new QVBoxLayout;
  column->addWidget(grdLogFiles, 1);
  setPaneLayout(column, {0, kGridTop});
  const QMargins m = column->contentsMargins();
  column->setContentsMargins(0, m.top(), 0, 0);
  Form_Resize();
}

LogKind LogStatsPane::logKind() const { return kind_ == StatsKind::EventSummary ? LogKind::Event : LogKind::Alarm; }

void LogStatsPane::FormStartUp() {
  rows_ = statsRows(c_, kind_);
  grdLogFiles->setUpdatesEnabled(false);
  grdLogFiles->setRowCount(0);
  grdLogFiles->setRowCount(static_cast<int>(rows_.size()));
  for (int r = 0; r < static_cast<int>(rows_.size()); ++r)
    for (int col = 0; col < statsColumns(kind_); ++col)
      grdLogFiles->setItem(r, col, new QTableWidgetItem(rows_[static_cast<std::size_t>(r)].at(static_cast<std::size_t>(col))));
  grdLogFiles->setUpdatesEnabled(true);
  Form_Resize();
  if (auto* lower = dynamic_cast<LogChartPane*>(c_.forms.find(def().lower))) lower->refill();
  setFormHeight(kLogUpperHeight);
  SetUndoUpdateEnabled(c_, false);
}

// The columns fit their headers and texts in the font on screen; the first takes the rest of the row.
void LogStatsPane::Form_Resize() {
  std::vector<ColumnNeed> needs;
  const QFontMetrics cells = grdLogFiles->fontMetrics(), titles = grdLogFiles->horizontalHeader()->fontMetrics();
  const int cellRoom = 2 * (grdLogFiles->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, grdLogFiles) + 1) + 4;
  const int titleRoom = 2 * grdLogFiles->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, grdLogFiles->horizontalHeader()) + 4;
  const StatsRow& header = statsHeader(kind_);
  for (std::size_t i = 0; i < header.size(); ++i) {
    int widest = titles.horizontalAdvance(header[i]) + titleRoom;
    for (const StatsRow& row : rows_) widest = std::max(widest, cells.horizontalAdvance(row.at(i)) + cellRoom);
    // Room for counts of five digits and for any date.
    widest = std::max(widest, cells.horizontalAdvance(i == 0 ? QStringLiteral("0000-00-00") : QStringLiteral("00000")) + cellRoom);
    needs.push_back(ColumnNeed{widest, widest});
  }
  const auto widths = fitStatsColumns(kind_, needs, grdLogFiles->viewport()->width(), toTwips(grdLogFiles->width()));
  for (int i = 0; i < statsColumns(kind_); ++i) {
    const int w = widths.at(static_cast<std::size_t>(i));
    grdLogFiles->setColumnHidden(i, w == 0);
    if (w > 0 && grdLogFiles->horizontalHeader()->sectionSize(i) != w) grdLogFiles->horizontalHeader()->resizeSection(i, w);
  }
}

void LogStatsPane::resizeEvent(QResizeEvent* event) {
  PaneForm::resizeEvent(event);
  Form_Resize();
}

void LogStatsPane::openPopup(const QPoint& at) {
  const LogViewState* s = loadedState(c_, logKind());
  mnuExpAllEntries->setEnabled(s != nullptr && s->LogCount() > 0);
  mnuPopup->popup(at);
}

// The grid as it stands, written at once; a failure is reported.
void LogStatsPane::mnuExpAllEntries_Click() {
  const QString path = c_.dialogs.saveFileName(QStringLiteral("Save As"), QString(), QString::fromLatin1(kExportFilter));
  if (path.isEmpty()) return;
  if (textExportSeparator(path) != TextSeparator::Tab) {
    c_.dialogs.message(DialogService::Icon::Information, kConsoleTitle, QString::fromLatin1(kOnlyTxt));
    return;
  }
  if (const Result<void> written = writeTextExport(path, statsExportText(kind_, rows_)); !written.ok())
    c_.dialogs.message(DialogService::Icon::Critical, kConsoleTitle,
                       QStringLiteral("The statistics could not be exported to\n%1\n\n%2").arg(path, toQString(written.error().description)));
}

// A row click selects the whole row (the table does); the right button opens the menu, as do the Menu
// key and Shift+F10 (at the current row).
bool LogStatsPane::eventFilter(QObject* watched, QEvent* event) {
  if (watched == grdLogFiles->viewport() && event->type() == QEvent::Resize) Form_Resize();
  if (watched == grdLogFiles && asksForMenuByKeyboard(event)) {
    if (!mnuPopup->isVisible()) openPopup(menuPointAtCurrentRow(*grdLogFiles));
    return true;
  }
  if (watched == grdLogFiles->viewport() && event->type() == QEvent::MouseButtonPress) {
    auto* press = static_cast<QMouseEvent*>(event);
    if (press->button() == Qt::RightButton) {
      openPopup(press->globalPosition().toPoint());
      return true;
    }
  }
  return PaneForm::eventFilter(watched, event);
}

// ---- Lower pane ----

LogChartPane::LogChartPane(Console& c, const PaneDef& def, StatsKind kind, QWidget* parent)
    : PaneForm(c, def, parent), kind_(kind) {
  chart = new QChart;
  chart->legend()->setVisible(true);
  chart->legend()->setAlignment(Qt::AlignTop);
  const bool event = kind_ == StatsKind::EventSummary;
  // A day's five severities in one bar: 41 days of 5 bars side by side would be too thin to see. The
  // receiver types stand down the side, where their names have the room they need.
  if (event) series = new QStackedBarSeries(chart);
  else series = new QHorizontalBarSeries(chart);
  series->setBarWidth(0.8);
  for (int s = 0; s < (event ? kSeverityCount : kSendStatusCount); ++s) series->append(new QBarSet(barName(event, s)));
  chart->addSeries(series);
  categories = new QBarCategoryAxis(chart);
  categories->setGridLineVisible(false);
  if (!event)
    for (const ReceiverType& type : kReceiverTypes) categories->append(toQString(type.caption));
  chart->addAxis(categories, event ? Qt::AlignBottom : Qt::AlignLeft);
  series->attachAxis(categories);
  auto* values = new QValueAxis(chart);
  values->setLabelFormat(QStringLiteral("%d"));
  chart->addAxis(values, event ? Qt::AlignLeft : Qt::AlignBottom);
  series->attachAxis(values);
  chartView = new QChartView(chart, this);
  chartView->setObjectName(event ? QStringLiteral("grpEvent") : QStringLiteral("grpAlarm"));

  if (event) {
    lblDateBegin = new QLabel(this);
    lblDateBegin->setObjectName(QStringLiteral("lblDateBegin"));
    lblDateEnd = new QLabel(this);
    lblDateEnd->setObjectName(QStringLiteral("lblDateEnd"));
  }
  place();
}

// The date labels are as wide as the design sets, or as their whole date needs in the font on screen.
void LogChartPane::place() {
  chartView->setGeometry(pixelRect(places_.chart));
  if (lblDateBegin == nullptr) return;
  for (QLabel* label : {lblDateBegin, lblDateEnd}) {
    const int left = label == lblDateBegin ? kDateBeginLeft : places_.dateEndLeft;
    QRect at = pixelRect({left, places_.dateTop, kDateLabelWidth, kDateLabelHeight});
    at.setWidth(std::max(at.width(), label->fontMetrics().horizontalAdvance(label->text()) + 4));
    at.setHeight(std::max(at.height(), label->sizeHint().height()));
    label->setGeometry(at);
  }
}

void LogChartPane::Form_Resize() {
  places_ = chartPaneResize(kind_, toTwips(width()), toTwips(height()), places_);
  place();
}

void LogChartPane::FormStartUp() {
  refill();
  SetUndoUpdateEnabled(c_, false);
}

void LogChartPane::refill() {
  const bool event = kind_ == StatsKind::EventSummary;
  QList<QBarSet*> sets = series->barSets();
  if (event) {
    const LogViewState* s = loadedState(c_, LogKind::Event);
    const EventDayRecords days = s != nullptr ? s->EventDayStats : EventDayRecords{};
    const int n = listedDays(days);
    QStringList labels;
    for (int d = 0; d < n; ++d) labels << QString(d + 1, u' ');  // categories need distinct names; none is shown
    categories->clear();
    categories->append(labels);
    categories->setLabelsVisible(false);
    for (int sev = 0; sev < kSeverityCount; ++sev) {
      QBarSet* set = sets[sev];
      set->remove(0, set->count());
      for (int d = 0; d < n; ++d) set->append(days[static_cast<std::size_t>(d)].bySeverity[static_cast<std::size_t>(sev)]);
    }
    lblDateBegin->setText(n >= 1 ? days[0].date : QString());
    lblDateEnd->setText(n >= 1 ? days[static_cast<std::size_t>(n - 1)].date : QString());
    place();
  } else {
    const LogViewState* s = loadedState(c_, LogKind::Alarm);
    const AlarmSendCounts counts = s != nullptr ? s->AlarmSendStats : AlarmSendCounts{};
    for (int st = 0; st < kSendStatusCount; ++st) {
      QBarSet* set = sets[st];
      set->remove(0, set->count());
      for (std::size_t t = 0; t < kReceiverTypes.size(); ++t) set->append(counts[static_cast<std::size_t>(st)][t]);
    }
  }
  // The value axis spans the largest count (of a day's stacked bar in the event summary).
  qreal top = 1;
  const int categoryCount = sets.isEmpty() ? 0 : static_cast<int>(sets.first()->count());
  for (int i = 0; i < categoryCount; ++i) {
    qreal stacked = 0;
    for (const QBarSet* set : sets) {
      top = std::max(top, set->at(i));
      stacked += set->at(i);
    }
    if (event) top = std::max(top, stacked);
  }
  for (QAbstractAxis* axis : chart->axes())
    if (auto* values = qobject_cast<QValueAxis*>(axis)) {
      // Whole numbers on the ticks: about four steps of a whole size.
      values->setRange(0, top);
      values->setTickType(QValueAxis::TicksDynamic);
      values->setTickAnchor(0);
      values->setTickInterval(std::max<qreal>(1, std::ceil(top / 4)));
    }
}

void LogChartPane::resizeEvent(QResizeEvent* event) {
  PaneForm::resizeEvent(event);
  Form_Resize();
}

// ---- Registration ----

namespace {

template <StatsKind Kind>
PaneForm* makeLogStatsPane(Console& c, const PaneDef& def, QWidget* parent) {
  return new LogStatsPane(c, def, Kind, parent);
}

template <StatsKind Kind>
PaneForm* makeLogChartPane(Console& c, const PaneDef& def, QWidget* parent) {
  return new LogChartPane(c, def, Kind, parent);
}

}  // namespace

constexpr PaneDef frmLogFilesEventSum2{.name = "frmLogFilesEventSum2", .make = makeLogChartPane<StatsKind::EventSummary>};
constexpr PaneDef frmLogFilesEventSum{.name = "frmLogFilesEventSum", .title = "  Event Summary",
                                      .make = makeLogStatsPane<StatsKind::EventSummary>, .folder = &LogFiles_Event,
                                      .tab = "Event Summary", .helpId = 5100, .lower = &frmLogFilesEventSum2,
                                      .traits = WheelScroll};
constexpr PaneDef frmLogFilesAlarmDist2{.name = "frmLogFilesAlarmDist2",
                                        .make = makeLogChartPane<StatsKind::AlarmDistribution>};
constexpr PaneDef frmLogFilesAlarmDist{.name = "frmLogFilesAlarmDist", .title = "  Alarm Distribution",
                                       .make = makeLogStatsPane<StatsKind::AlarmDistribution>,
                                       .folder = &LogFiles_Alarm, .tab = "Alarm Distribution", .helpId = 5200,
                                       .lower = &frmLogFilesAlarmDist2};

PaneList logPanes() {
  static constexpr const PaneDef* kPanes[] = {
      &frmLogFilesEvent, &frmLogFilesEvent2,    &frmLogFilesEventSum,   &frmLogFilesEventSum2,  &frmLogFilesAlarm,
      &frmLogFilesAlarm2, &frmLogFilesAlarmDist, &frmLogFilesAlarmDist2, &frmLogFilesAction,     &frmLogFilesAction2};
  return kPanes;
}

}  // namespace kestrova

// The event summary and the alarm distribution: an upper pane with the grid of the statistics that the
// last load of the event or alarm log view kept (its right button, Shift+F10 and the Menu key offer
// the export of the grid), and a lower pane with their bar chart: the severities stacked into one bar
// a day (41 days stay visible bars at the window's default size), or the send statuses side by side
// for each receiver type, whose names stand whole down the side; the legend above the bars. Neither reads
// the database.
#pragma once

#include <vector>

#include "console/logs/log_stats.h"
#include "console/shell/pane_form.h"

class QAction;
class QLabel;
class QMenu;
class QTableWidget;

QT_BEGIN_NAMESPACE
class QAbstractBarSeries;
class QBarCategoryAxis;
class QChart;
class QChartView;
QT_END_NAMESPACE

namespace kestrova {

class LogStatsPane final : public PaneForm {
 public:
  LogStatsPane(Console& c, const PaneDef& def, StatsKind kind, QWidget* parent = nullptr);

  StatsKind kind() const { return kind_; }
  // FormStartUp_frmLogFilesEventSum / _frmLogFilesAlarmDist: the grid and the chart rebuilt.
  void FormStartUp() override;
  void Form_Resize();
  void openPopup(const QPoint& at);
  void mnuExpAllEntries_Click();
  // The rows in the grid's order.
  const std::vector<StatsRow>& rows() const { return rows_; }

  QTableWidget* grdLogFiles{};
  QMenu* mnuPopup{};
  QAction* mnuExpAllEntries{};

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  LogKind logKind() const;
  StatsKind kind_;
  std::vector<StatsRow> rows_;
};

class LogChartPane final : public PaneForm {
 public:
  LogChartPane(Console& c, const PaneDef& def, StatsKind kind, QWidget* parent = nullptr);

  // The chart's values from the statistics (the upper pane's start-up does it too).
  void FormStartUp() override;
  void refill();
  void Form_Resize();
  // Where the chart and the date labels are, in twips.
  const ChartPaneLayout& places() const { return places_; }

  QChartView* chartView{};
  QChart* chart{};
  QAbstractBarSeries* series{};  // stacked for the event summary, horizontal for the alarm distribution
  QBarCategoryAxis* categories{};
  QLabel* lblDateBegin{};  // the event summary only
  QLabel* lblDateEnd{};

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void place();
  StatsKind kind_;
  ChartPaneLayout places_;
};

// The two statistics panes, each with its chart.
extern const PaneDef frmLogFilesEventSum, frmLogFilesEventSum2, frmLogFilesAlarmDist, frmLogFilesAlarmDist2;
// The panes of the log files: the views (log_view_pane.h) and the statistics, each with its lower pane.
PaneList logPanes();

}  // namespace kestrova

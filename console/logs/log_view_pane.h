// The event, alarm and action log views: the upper pane with its filter lists (log_filter_lists.h)
// over the grid of the log's rows (newest first after a load, header clicks sort, the current row shows
// below, the right button, Shift+F10 and the Menu key open the export menu, which exports all or the
// filtered rows), and the three views' descriptors with their lower panes (log_details_pane.h); a
// list's " Search..." asks for its pattern (log_search_dialog.h). The keyboard reaches all of it: a
// filter list opens with Alt+Down (the arrow keys leave a closed list as it is), the header row takes
// the focus between the lists and the grid (Left and Right choose a column, Space or Enter sorts by
// it). A refill by the filters counts and reads off the window's thread, the grid showing its rows
// until the new ones are there (Esc or another choice abandons it); so does a sort that cannot read its
// first page at once. The exports (log_view_export.h) and Clear Log run off the window's thread too.
// They commit nothing.
#pragma once

#include <array>
#include <memory>
#include <optional>

#include "console/core/step_job.h"
#include "console/logs/log_details_pane.h"
#include "console/logs/log_grid_header.h"
#include "console/logs/log_query.h"
#include "console/logs/log_stats.h"
#include "console/logs/log_table_model.h"
#include "console/logs/log_view_export.h"
#include "console/shell/pane_form.h"

class QAction;
class QComboBox;
class QMenu;
class QTableView;

namespace kestrova {

class LogFilterLists;

class LogViewPane final : public PaneForm {
 public:
  LogViewPane(Console& c, const PaneDef& def, const LogViewDef& view, QWidget* parent = nullptr);
  // A running export is cancelled (its file dropped) and waited for.
  ~LogViewPane() override;

  const LogViewDef& view() const { return view_; }

  // FormStartUp_frmLogFiles...: reloads the view when its table's row count or highest index differs
  // from the last load's, or the date format has changed since.
  void FormStartUp() override;
  // The refill of the grid from the combos' texts (FilterLogFilesEvent and its siblings): counted and
  // read off the window's thread; the label says so meanwhile, and the grid shows the rows once they
  // are there.
  void FilterLogFiles();
  // A refill or sort is being read off the thread.
  bool applying() const { return model->running(); }
  // Esc while a refill or sort is being read: it ends, and the combos, the mark and the label show again
  // what the grid shows.
  void abandonRun();
  // A combo's choice: " Search..." asks for a pattern first; then the grid is refilled.
  void cbo_Click(int column);
  // Header click on a column: sorts by its key (first or second kind) and moves the mark.
  void grdLogFiles_HeaderClick(int column);
  // Data-row click: the row's visible cells into the lower pane.
  void grdLogFiles_RowClick(int row);
  // Export &All Entries... and Export &Filtered Entries...: the file chosen and made, then the rows
  // written off the window's thread (exporting() until it is done); the filtered export's end empties
  // the details and makes the last row current.
  void mnuExpAllEntries_Click();
  void mnuExpFiltEntries_Click();
  bool exporting() const { return exports->running(); }
  // &Clear Log of the lower pane: after the confirmation the log emptied and its day counter set to 1
  // in one transaction off the window's thread (clearing() meanwhile: the label says so, the grid and
  // its lists wait), then the grid, the details, the count and the statistics emptied. A failure
  // leaves the view as it was and names the log in its box.
  void ClearLog();
  bool clearing() const { return clearJob_.running(); }
  // The export menu at a global position, its entries enabled while the last load found rows.
  void openPopup(const QPoint& at);
  // The resize rule: column widths and the last combo's width from the pane's width.
  void Form_Resize();

  // The state with the statistics of the last load (EventDayStats, AlarmSendStats), which are read
  // after the grid shows its rows: waits for them while they are being read.
  const LogViewState& statistics();

  // The header string as the grid shows it ("<Time|< Severity|...").
  QString headerString() const { return logHeaderString(view_, state.markedColumn); }
  // The lower pane of this view (built with it).
  LogDetailsPane* details() const;

  // What the view keeps; its statistics are those of the last load once statistics() has been asked.
  LogViewState state;
  LogTableModel* model{};

  // ---- Controls ----
  LogFilterLists* filterLists{};
  std::array<QComboBox*, kLogColumns> combos{};  // the filter lists' (nullptr where a column has none)
  QTableView* grdLogFiles{};
  QMenu* mnuPopup{};
  QAction* mnuExpAllEntries{};
  QAction* mnuExpFiltEntries{};
  LogGridHeader* header{};
  // The two exports and their progress box.
  std::unique_ptr<LogViewExport> exports;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool reload();
  void startRun(LogTableModel::Rows rows);
  void showRunning();
  void runEnded(bool ok);
  void setHourglass(bool on);
  void showRowInDetails(int row);
  void placeCombos();
  void clearDetails();
  enum class Scroll { ToRow, No };
  void setCurrentRow(int row, Scroll scroll = Scroll::ToRow);
  void showClearing(bool on);
  StepJob<> clearRows();
  void clearEnded(const Result<void>& cleared);
  void statisticsFailed();

  const LogViewDef& view_;
  int lastComboDelta_{};  // pixels the last visible column's combo differs from the column
  std::optional<QString> loadedDateFormat_;  // the date format of the last load; none before one
  LogLoadStatistics stats_;  // the statistics of the last load while they are read
  StepJob<> clearJob_;  // the log's rows, deleted on the pool
  bool settingCurrent_{};  // the pane itself moves the current row: the details stay as the pane sets them
  int detailsAwaited_{-1};  // the row the details show once its page is there (-1: none)
  // While a refill or sort is read off the thread: whether it counts the rows afresh (a refill), and
  // what the label said before; the mark of the order the grid shows.
  bool runFresh_{};
  QString labelBeforeRun_;
  int shownMark_{-1};
};

// The log view of a kind when it has been built (its state holds the last load), else nullptr.
LogViewPane* findLogViewPane(Console& c, LogKind kind);

// The three log views, each with its details pane (log_details_pane.h).
extern const PaneDef frmLogFilesEvent, frmLogFilesAlarm, frmLogFilesAction;
const PaneDef& logViewForm(LogKind kind);

}  // namespace kestrova

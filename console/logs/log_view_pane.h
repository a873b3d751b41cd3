// The event, alarm and action log views: the upper pane with its filter combos over the grid of the
// log's rows (newest first after a load, header clicks sort, a row click shows the row below, the
// right button opens the export menu), the lower pane with the row's details and the record count, and
// the search dialog that gives a combo a pattern. They read the log tables and commit nothing.
#pragma once

#include <QDialog>
#include <array>
#include <optional>

#include "console/logs/log_query.h"
#include "console/logs/log_table_model.h"
#include "console/shell/pane_form.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QAction;
class QPushButton;
class QTableView;

namespace kestrova {
class Stepper;
}

namespace kestrova {

class LogDetailsPane;

// Where an entry of a filter list came from: a fixed entry, the column's own values (which select
// their rows literally) or a search.
enum class FilterOrigin { Fixed, Collected, Searched };

class LogViewPane final : public PaneForm {
  Q_OBJECT
 public:
  LogViewPane(Console& c, const PaneDef& def, const LogViewDef& view, QWidget* parent = nullptr);

  const LogViewDef& view() const { return view_; }

  // FormStartUp_frmLogFiles...: reloads the view when its table's row count or highest index differs
  // from the last load's, or the date format has changed since.
  void FormStartUp() override;
  // The refill of the grid from the combos' texts (FilterLogFilesEvent and its siblings).
  void FilterLogFiles();
  // A combo's choice: " Search..." asks for a pattern first; then the grid is refilled.
  void cbo_Click(int column);
  // Header click on a column: sorts by its key (first or second kind) and moves the mark.
  void grdLogFiles_HeaderClick(int column);
  // Data-row click: the row's visible cells into the lower pane.
  void grdLogFiles_RowClick(int row);
  // Export &All Entries... and Export &Filtered Entries...: the file chosen, then written on the event
  // loop (exporting() until it is done).
  void mnuExpAllEntries_Click();
  void mnuExpFiltEntries_Click();
  bool exporting() const;
  // &Clear Log of the lower pane: after the confirmation the log emptied and its day counter set to 1
  // in one transaction, then the grid, the details, the count and the statistics emptied.
  void ClearLog();
  // The export menu at a global position, its entries enabled while the last load found rows.
  void openPopup(const QPoint& at);
  // The resize rule: column widths and the last combo's width from the pane's width.
  void Form_Resize();

  // The header string as the grid shows it ("<Time|< Severity|...").
  QString headerString() const { return logHeaderString(view_, state.markedColumn); }
  // The lower pane of this view (built with it).
  LogDetailsPane* details() const;

  LogViewState state;
  LogTableModel* model{};

  // ---- Controls ----
  std::array<QComboBox*, kLogColumns> combos{};  // nullptr where a column has none
  QTableView* grdLogFiles{};
  QMenu* mnuPopup{};
  QAction* mnuExpAllEntries{};
  QAction* mnuExpFiltEntries{};
  Stepper* exportStepper{};

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool reload();
  void fillCombos(const QStringList& collected);
  LogFilter comboFilter() const;
  void setHourglass(bool on);
  void showRowInDetails(int row);
  void placeCombos();
  void clearDetails();
  QString chooseExportFile();
  void exportLines(const QString& path, std::vector<QByteArray> lines, bool filtered);

  const LogViewDef& view_;
  QWidget* comboStrip_{};
  int lastComboDelta_{};  // pixels the last visible column's combo differs from the column
  std::optional<QString> loadedDateFormat_;  // the date format of the last load; none before one
};

class LogDetailsPane final : public PaneForm {
  Q_OBJECT
 public:
  LogDetailsPane(Console& c, const PaneDef& def, const LogViewDef& view, QWidget* parent = nullptr);

  // The detail box of a grid column (nullptr for the hidden ones), and its text.
  QWidget* box(int column) const { return boxes_[static_cast<std::size_t>(column)]; }
  QString text(int column) const;
  void setText(int column, const QString& text);

  QLabel* lblRecordsInLog{};
  QPushButton* cmdClearLog{};

  void cmdClearLog_Click();

 private:
  const LogViewDef& view_;
  std::array<QWidget*, kLogColumns> boxes_{};
};

// frmLogFilesSearch: asks for the pattern of one column, whose title `result` holds when it opens. Its
// result goes into `result`: the text typed, or " All " for an empty text, Cancel, Esc or the close box.
class LogSearchDialog final : public QDialog {
  Q_OBJECT
 public:
  LogSearchDialog(QString& result, QWidget* parent = nullptr);

  void cmdOK_Click();
  void cmdCancel_Click();

  QLineEdit* txtShowRowsEquals{};
  QPushButton* cmdOK{};
  QPushButton* cmdCancel{};

 private:
  QString& result_;
};

// The log view of a kind when it has been built (its state holds the last load), else nullptr.
LogViewPane* findLogViewPane(Console& c, LogKind kind);

// Puts the three views, upper and lower panes, in place of their stubs.
void registerLogViewPanes(PaneRegistry& registry);

}  // namespace kestrova

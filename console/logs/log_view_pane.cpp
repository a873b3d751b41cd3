#include "console/logs/log_view_pane.h"

#include <QComboBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>

#include "console/core/edit_state.h"
#include "console/core/layout.h"
#include "console/core/qtext.h"
#include "console/logs/log_filter_lists.h"
#include "console/logs/log_search_dialog.h"
#include "console/logs/log_tools.h"
#include "console/shell/grids.h"

namespace kestrova {
namespace {

constexpr const char* kInitGrid = "initGrid";
constexpr int kRowHeight = 240;  // twips

QString moduleName(const QString& procedure) { return QStringLiteral("modGeneral_") + procedure; }

}  // namespace

LogViewPane::LogViewPane(Console& c, const PaneDef& def, const LogViewDef& view, QWidget* parent)
    : PaneForm(c, def, parent), view_(view), stats_(state, [this] { statisticsFailed(); }) {
  // The lists stand each over its column (placed by Form_Resize).
  filterLists = new LogFilterLists(view_, this);
  combos = filterLists->combos;
  filterLists->chosen = [this](int column) { cbo_Click(column); };

  grdLogFiles = new QTableView(this);
  grdLogFiles->setObjectName(QStringLiteral("grdLogFiles"));
  header = new LogGridHeader(grdLogFiles);
  grdLogFiles->setHorizontalHeader(header);
  model = new LogTableModel(c_.db, view_, this);
  grdLogFiles->setModel(model);
  grdLogFiles->setSelectionBehavior(QAbstractItemView::SelectRows);
  grdLogFiles->setSelectionMode(QAbstractItemView::SingleSelection);
  grdLogFiles->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grdLogFiles->setWordWrap(false);
  oneTabStop(*grdLogFiles);
  grdLogFiles->verticalHeader()->hide();
  grdLogFiles->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  grdLogFiles->verticalHeader()->setDefaultSectionSize(toPixels(kRowHeight));
  connect(header, &QHeaderView::sectionClicked, this, &LogViewPane::grdLogFiles_HeaderClick);
  connect(header, &QHeaderView::sectionResized, this, &LogViewPane::placeCombos);
  connect(grdLogFiles->horizontalScrollBar(), &QScrollBar::valueChanged, this, &LogViewPane::placeCombos);
  connect(grdLogFiles, &QTableView::clicked, this, [this](const QModelIndex& index) { grdLogFiles_RowClick(index.row()); });
  connect(grdLogFiles, &QTableView::activated, this, [this](const QModelIndex& index) { grdLogFiles_RowClick(index.row()); });
  // The details follow the row the operator moves to, by mouse or by keyboard.
  connect(grdLogFiles->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this](const QModelIndex& current) {
    if (!settingCurrent_ && current.isValid()) showRowInDetails(current.row());
  });
  connect(model, &LogTableModel::fetchFailed, this, [this] { ShowModuleError(c_, moduleName(toQString(view_.refill))); });
  connect(model, &LogTableModel::runEnded, this, [this](bool ok) { runEnded(ok); });
  // The details of a row whose page was read off the thread, once it is there.
  connect(model, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex& top, const QModelIndex& bottom) {
    if (detailsAwaited_ >= top.row() && detailsAwaited_ <= bottom.row()) showRowInDetails(detailsAwaited_);
  });
  grdLogFiles->installEventFilter(this);
  grdLogFiles->viewport()->installEventFilter(this);
  header->installEventFilter(this);
  header->viewport()->installEventFilter(this);
  for (QComboBox* cbo : combos)
    if (cbo != nullptr) cbo->installEventFilter(this);  // Esc while a refill is read

  mnuPopup = new QMenu(QStringLiteral("Popup"), this);
  mnuPopup->setObjectName(QStringLiteral("mnuPopup"));
  mnuExpAllEntries = mnuPopup->addAction(QStringLiteral("Export &All Entries..."));
  mnuExpAllEntries->setObjectName(QStringLiteral("mnuExpAllEntries"));
  mnuExpFiltEntries = mnuPopup->addAction(QStringLiteral("Export &Filtered Entries..."));
  mnuExpFiltEntries->setObjectName(QStringLiteral("mnuExpFiltEntries"));
  connect(mnuExpAllEntries, &QAction::triggered, this, &LogViewPane::mnuExpAllEntries_Click);
  connect(mnuExpFiltEntries, &QAction::triggered, this, &LogViewPane::mnuExpFiltEntries_Click);
  exports = std::make_unique<LogViewExport>(c_, view_, *this);
  // The filtered export leaves the last row current, as the design's export left it, and the grid where
  // it stands: scrolled to that row, the grid would read its page on the window's thread.
  exports->written = [this](ExportRows rows) {
    if (rows != ExportRows::Filtered) return;
    clearDetails();
    if (model->rowCount() > 0) setCurrentRow(model->rowCount() - 1, Scroll::No);
  };

  auto* column = new QVBoxLayout;
  column->setSpacing(toPixels(720 - 400 - kFilterListHeight));
  column->addWidget(filterLists);
  column->addWidget(grdLogFiles, 1);
  setPaneLayout(column, {0, 400});
  const QMargins m = column->contentsMargins();
  column->setContentsMargins(0, m.top(), 0, 0);

  setTabOrder(filterLists->last(), header);
  setTabOrder(header, grdLogFiles);
  Form_Resize();
}

// A running export is cancelled and its rows waited for, as is a running Clear Log (its transaction
// ends); a read of the statistics is stopped and waited for.
LogViewPane::~LogViewPane() {
  exports.reset();
  clearJob_.reset();
}

LogDetailsPane* LogViewPane::details() const {
  return dynamic_cast<LogDetailsPane*>(c_.forms.find(def().lower));
}

void LogViewPane::setHourglass(bool on) {
  if (c_.window != nullptr) c_.window->setHourglass(on);
}

// While the log is being cleared its end sets what the view shows.
void LogViewPane::FormStartUp() {
  if (!clearing()) (void)reload();
  SetUndoUpdateEnabled(c_, false);
}

bool LogViewPane::reload() {
  const QString procedure = moduleName(QStringLiteral("FormStartUp_") + name());
  const Result<LogCounts> counts = readLogCounts(c_.db, view_);
  if (!counts.ok()) {
    ShowModuleError(c_, procedure);
    return false;
  }
  if (*counts == state.loaded && loadedDateFormat_.value_or(c_.shell.DateFormat) == c_.shell.DateFormat) return false;

  setHourglass(true);
  // A read of the statistics of an earlier load is no longer wanted; this load's follows the grid.
  stats_.reset();
  QStringList collected;
  Result<void> loaded = [&]() -> Result<void> {
    collected = TRY(readCollectedValues(c_.db, view_));
    return model->run(LogFilter{}, kLoadSort, c_.shell.DateFormat, *counts);
  }();
  state.filter = LogFilter{};
  state.sort = kLoadSort;
  state.markedColumn = -1;
  shownMark_ = -1;
  model->setMarkedColumn(-1);
  grdLogFiles->viewport()->unsetCursor();
  state.FilterValueLists = collected;
  // The lists' handlers see "initGrid" while " All " is chosen in each.
  state.LogSearchText = kInitGrid;
  filterLists->fill(loaded.ok() ? collected : QStringList{});
  state.LogSearchText.clear();
  Form_Resize();
  setHourglass(false);
  if (!loaded.ok()) {
    ShowModuleError(c_, procedure);
    return false;
  }
  // Stored only now: a load that failed is tried again at the next visit.
  state.loaded = *counts;
  loadedDateFormat_ = c_.shell.DateFormat;
  setFormHeight(kLogUpperHeight);
  showRowInDetails(0);
  if (model->rowCount() > 0) grdLogFiles->selectRow(0);
  if (LogDetailsPane* lower = details())
    lower->lblRecordsInLog->setText(QStringLiteral("%1 Records in Log").arg(state.LogCount()));
  if (view_.kind != LogKind::Action) stats_.start(c_.db.file(), view_.kind, c_.shell.DateFormat, counts->lastRowid);
  return true;
}

// A read of the statistics that failed fails its load: the error box, and the count is forgotten, so
// the next visit loads again (the rows shown stay).
void LogViewPane::statisticsFailed() {
  state.loaded = LogCounts{};
  loadedDateFormat_.reset();
  ShowModuleError(c_, moduleName(QStringLiteral("FormStartUp_") + name()));
}

const LogViewState& LogViewPane::statistics() {
  stats_.take();
  return state;
}

void LogViewPane::cbo_Click(int column) {
  if (state.LogSearchText == QLatin1String(kInitGrid)) return;
  if (combos[static_cast<std::size_t>(column)]->currentText() == QLatin1String(kSearchEntry)) {
    state.LogSearchText = toQString(view_.columns[static_cast<std::size_t>(column)].title);
    {
      LogSearchDialog dialog(state.LogSearchText, this);
      c_.dialogs.showModal(dialog);
    }
    filterLists->chooseSearched(column, state.LogSearchText);
  }
  FilterLogFiles();
}

void LogViewPane::FilterLogFiles() {
  state.filter = filterLists->filter();
  startRun(LogTableModel::Rows::Fresh);
}

// The grid's rows read anew off the window's thread; what the label said is kept for an Esc. A sort
// while a refill is read stays a refill.
void LogViewPane::startRun(LogTableModel::Rows rows) {
  if (!model->running()) {
    runFresh_ = false;
    labelBeforeRun_ = details() != nullptr ? details()->lblRecordsInLog->text() : QString();
  }
  runFresh_ = runFresh_ || rows == LogTableModel::Rows::Fresh;
  model->start(state.filter, state.sort, c_.shell.DateFormat, runFresh_ ? LogTableModel::Rows::Fresh : LogTableModel::Rows::Same);
  showRunning();
}

// While rows are read off the thread: the label says what is being done, and the pointer over the
// rows is busy but not an hourglass (the window answers).
void LogViewPane::showRunning() {
  if (LogDetailsPane* lower = details())
    lower->lblRecordsInLog->setText(runFresh_ ? QStringLiteral("Filtering... (Esc stops)") : QStringLiteral("Sorting... (Esc stops)"));
  grdLogFiles->viewport()->setCursor(Qt::BusyCursor);
}

// The end of a refill or sort read off the thread: the label, the details and the current row as the
// design's refill and header click leave them; a failure the view's error box, the label as before.
void LogViewPane::runEnded(bool ok) {
  grdLogFiles->viewport()->unsetCursor();
  LogDetailsPane* lower = details();
  if (ok) shownMark_ = model->markedColumn();
  if (!ok || !runFresh_) {
    if (lower != nullptr) lower->lblRecordsInLog->setText(labelBeforeRun_);
  } else if (lower != nullptr) {
    lower->lblRecordsInLog->setText(QStringLiteral("%1 (%2) Records in Log").arg(model->matchingRows()).arg(state.LogCount()));
  }
  if (!ok) {
    ShowModuleError(c_, runFresh_ ? moduleName(toQString(view_.refill)) : name() + QStringLiteral("_grdLogFiles_Click"));
    return;
  }
  clearDetails();
  setCurrentRow(runFresh_ ? grdLogFiles->currentIndex().row() : 0);
  if (!runFresh_) grdLogFiles->clearSelection();
}

void LogViewPane::abandonRun() {
  if (!model->running()) return;
  model->abandon();
  grdLogFiles->viewport()->unsetCursor();
  filterLists->show(model->filter());
  state.filter = filterLists->filter();
  state.sort = model->sort();
  state.markedColumn = shownMark_;
  model->setMarkedColumn(shownMark_);
  if (LogDetailsPane* lower = details()) lower->lblRecordsInLog->setText(labelBeforeRun_);
}

// The pane's own move of the current row (column 0): the details stay as the pane left them.
void LogViewPane::setCurrentRow(int row, Scroll scroll) {
  settingCurrent_ = true;
  const bool follows = grdLogFiles->hasAutoScroll();
  grdLogFiles->setAutoScroll(scroll == Scroll::ToRow);
  grdLogFiles->setCurrentIndex(model->index(row, 0));
  grdLogFiles->setAutoScroll(follows);
  settingCurrent_ = false;
}

// The rows the grid has in the new order: at once where the first page is a seek, else read off the
// window's thread (as is a sort while a refill is being read).
void LogViewPane::grdLogFiles_HeaderClick(int column) {
  if (const std::optional<HeaderSort> sorted = headerClickSort(view_, column, state.markedColumn)) {
    state.sort = sorted->sort;
    state.markedColumn = sorted->markedColumn;
    model->setMarkedColumn(state.markedColumn);
    if (model->running()) {
      startRun(LogTableModel::Rows::Same);
    } else {
      setHourglass(true);
      const QString label = details() != nullptr ? details()->lblRecordsInLog->text() : QString();
      const Result<void> done = model->sortRows(state.sort);
      setHourglass(false);
      if (!done.ok()) {
        ShowModuleError(c_, name() + QStringLiteral("_grdLogFiles_Click"));
      } else if (model->running()) {  // its first page is a long way: read off the thread
        labelBeforeRun_ = label;
        runFresh_ = false;
        showRunning();
      } else {
        shownMark_ = state.markedColumn;
      }
    }
  }
  clearDetails();
  setCurrentRow(0);
  grdLogFiles->clearSelection();
}

void LogViewPane::grdLogFiles_RowClick(int row) {
  if (row < 0 || row >= model->rowCount()) return;
  showRowInDetails(row);
  grdLogFiles->selectRow(row);
}

// The row's cells below; a row whose page is still being read off the thread shows once it is there.
void LogViewPane::showRowInDetails(int row) {
  LogDetailsPane* lower = details();
  if (lower == nullptr) return;
  for (int i = 0; i <= view_.lastVisible; ++i) {
    QString text = model->cell(row, i);
    if (view_.detailBreaks && view_.columns[static_cast<std::size_t>(i)].title == "Message") text = messageWithBreaks(text);
    lower->setText(i, text);
  }
  detailsAwaited_ = row >= 0 && row < model->rowCount() && !model->holds(row) ? row : -1;
}

void LogViewPane::clearDetails() {
  detailsAwaited_ = -1;
  if (LogDetailsPane* lower = details())
    for (int i = 0; i <= view_.lastVisible; ++i) lower->setText(i, {});
}

// ---- Export and Clear Log ----

void LogViewPane::mnuExpAllEntries_Click() {
  LogExportOrder order;
  order.dateFormat = c_.shell.DateFormat;
  exports->start(std::move(order));
}

// The rows the grid shows: its filter and order, none above the newest row its count took.
void LogViewPane::mnuExpFiltEntries_Click() {
  LogExportOrder order;
  order.rows = ExportRows::Filtered;
  order.filter = model->filter();
  order.sort = model->sort();
  order.dateFormat = model->dateFormat();
  order.rowidBound = model->rowidBound();
  exports->start(std::move(order));
}

void LogViewPane::ClearLog() {
  if (clearing()) return;
  const LogToolTexts& texts = logToolTexts(view_.kind);
  if (c_.dialogs.ask(DialogService::Icon::Warning, kConsoleTitle, QString::fromLatin1(texts.confirmation)) !=
      DialogService::Answer::Yes)
    return;
  exports->cancel();  // its rows are about to go: it ends at its next row, without a file
  if (model->running()) abandonRun();
  labelBeforeRun_ = details() != nullptr ? details()->lblRecordsInLog->text() : QString();
  showClearing(true);
  clearJob_ = clearRows();
  clearJob_.start();
}

// While the log is being cleared the label says so; the grid and its lists wait (their rows are going),
// as does Clear Log; the rest of the window answers.
void LogViewPane::showClearing(bool on) {
  if (LogDetailsPane* lower = details()) {
    if (on) lower->lblRecordsInLog->setText(QStringLiteral("Clearing..."));
    lower->cmdClearLog->setEnabled(!on);
  }
  filterLists->setEnabled(!on);
  grdLogFiles->setEnabled(!on);
  if (on) grdLogFiles->viewport()->setCursor(Qt::BusyCursor);
  else grdLogFiles->viewport()->unsetCursor();
}

// The rows deleted and the day counter set on a connection of the pool's thread; the view emptied when
// that is done.
StepJob<> LogViewPane::clearRows() {
  auto clear = [database = c_.db.file(), &view = view_] { return clearLog(database, view); };
  const Result<void> cleared = co_await offThread(std::move(clear));
  clearEnded(cleared);
}

void LogViewPane::clearEnded(const Result<void>& cleared) {
  showClearing(false);
  LogDetailsPane* lower = details();
  if (!cleared.ok()) {
    if (lower != nullptr) lower->lblRecordsInLog->setText(labelBeforeRun_);
    const LogToolTexts& texts = logToolTexts(view_.kind);
    c_.dialogs.message(DialogService::Icon::Critical, kConsoleTitle,
                       QString::fromLatin1(texts.clearError) + QStringLiteral("\r\n\r\n") +
                           QString::fromLatin1(texts.clearProcedure) + QStringLiteral("\r\n\r\n") + statusRowsText(c_));
    return;
  }
  state.loaded = LogCounts{};
  if (lower != nullptr) lower->lblRecordsInLog->setText(QStringLiteral("0 Records in Log"));
  clearDetails();
  model->clear();
  stats_.reset();
  setFormHeight(kLogUpperHeight);
  // Undo stays off: nothing of this can be undone, and the frame's Undo would revert another pane's row.
  SetUndoUpdateEnabled(c_, false);
}

void LogViewPane::openPopup(const QPoint& at) {
  const bool any = state.LogCount() > 0 && !exporting() && !clearing();
  mnuExpAllEntries->setEnabled(any);
  mnuExpFiltEntries->setEnabled(any);
  mnuPopup->popup(at);
}

void LogViewPane::Form_Resize() {
  const LogColumnWidths widths = fitLogColumns(view_, logColumnNeeds(*grdLogFiles, view_, c_.shell.DateFormat), grdLogFiles->viewport()->width(), toTwips(width()));
  for (int i = 0; i < kLogColumns; ++i) {
    const int w = widths.column[static_cast<std::size_t>(i)];
    if (model->columnCount() > i) {
      grdLogFiles->setColumnHidden(i, w == 0);
      if (w > 0 && header->sectionSize(i) != w) header->resizeSection(i, w);
    }
  }
  lastComboDelta_ = widths.lastCombo - widths.column[static_cast<std::size_t>(view_.lastVisible)];
  placeCombos();
}

// Each combo over its column: its left edge on the column's, its width the column's (the last one's
// with the view's difference), following the grid when it scrolls sideways or a column is resized.
void LogViewPane::placeCombos() {
  const int origin = header->mapTo(this, QPoint(0, 0)).x() - filterLists->x();
  int left = origin - grdLogFiles->horizontalScrollBar()->value();
  const LogColumnWidths widths = fitLogColumns(view_, logColumnNeeds(*grdLogFiles, view_, c_.shell.DateFormat), grdLogFiles->viewport()->width(), toTwips(width()));
  for (int i = 0; i < kLogColumns; ++i) {
    const bool shown = model->columnCount() > i;
    const int w = shown ? header->sectionSize(i) : widths.column[static_cast<std::size_t>(i)];
    if (shown) left = origin + header->sectionViewportPosition(i);
    filterLists->place(i, left, i == view_.lastVisible ? w + lastComboDelta_ : w);
    left += w;
  }
}

void LogViewPane::resizeEvent(QResizeEvent* event) {
  PaneForm::resizeEvent(event);
  Form_Resize();
}

// Every press on the grid, header or rows, keeps its height from the grid's top; the right button opens
// the export menu without moving the current row, as do Shift+F10 and the Menu key. Esc abandons a
// refill or sort being read. The columns follow the room the rows have.
bool LogViewPane::eventFilter(QObject* watched, QEvent* event) {
  const bool onRows = watched == grdLogFiles->viewport(), onHeader = watched == header->viewport();
  if ((onRows || onHeader) && event->type() == QEvent::MouseButtonPress) {
    auto* press = static_cast<QMouseEvent*>(event);
    const QWidget* w = static_cast<QWidget*>(watched);
    const int y = w->mapTo(grdLogFiles, press->position().toPoint()).y();
    state.GridMouseY = static_cast<std::int16_t>(toTwips(y));
    if (press->button() == Qt::RightButton) {
      openPopup(press->globalPosition().toPoint());
      return true;
    }
  }
  if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && model->running() &&
      (watched == grdLogFiles || watched == header || qobject_cast<QComboBox*>(watched) != nullptr)) {
    abandonRun();
    return true;
  }
  if ((watched == grdLogFiles || watched == header) && asksForMenuByKeyboard(event)) {
    if (!mnuPopup->isVisible()) openPopup(menuPointAtCurrentRow(*grdLogFiles));  // at the current row
    return true;
  }
  if (onRows && event->type() == QEvent::Resize) Form_Resize();
  return PaneForm::eventFilter(watched, event);
}

// ---- Registration ----

namespace {

template <LogKind Kind>
PaneForm* makeLogViewPane(Console& c, const PaneDef& def, QWidget* parent) {
  return new LogViewPane(c, def, logView(Kind), parent);
}

}  // namespace

constexpr PaneDef frmLogFilesEvent{.name = "frmLogFilesEvent", .title = "  Event Log",
                                   .make = makeLogViewPane<LogKind::Event>, .folder = &LogFiles_Event,
                                   .tab = "Event Log", .helpId = 5100, .lower = &frmLogFilesEvent2, .traits = WheelScroll};
constexpr PaneDef frmLogFilesAlarm{.name = "frmLogFilesAlarm", .title = "  Alarm Log",
                                   .make = makeLogViewPane<LogKind::Alarm>, .folder = &LogFiles_Alarm,
                                   .tab = "Alarm Log", .helpId = 5200, .lower = &frmLogFilesAlarm2, .traits = WheelScroll};
constexpr PaneDef frmLogFilesAction{.name = "frmLogFilesAction", .title = "  Action Log",
                                    .make = makeLogViewPane<LogKind::Action>, .folder = &LogFiles_Action,
                                    .helpId = 5300, .lower = &frmLogFilesAction2, .traits = WheelScroll};

const PaneDef& logViewForm(LogKind kind) {
  switch (kind) {
    case LogKind::Event: return frmLogFilesEvent;
    case LogKind::Alarm: return frmLogFilesAlarm;
    case LogKind::Action: return frmLogFilesAction;
  }
  return frmLogFilesEvent;
}

LogViewPane* findLogViewPane(Console& c, LogKind kind) {
  return dynamic_cast<LogViewPane*>(c.forms.find(&logViewForm(kind)));
}

}  // namespace kestrova


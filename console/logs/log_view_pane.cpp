#include "console/logs/log_view_pane.h"

#include <QComboBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QProgressDialog>
#include <QScrollBar>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>

#include "console/core/edit_state.h"
#include "console/core/layout.h"
#include "console/core/qtext.h"
#include "console/core/text_export.h"
#include "console/logs/log_export.h"
#include "console/logs/log_search_dialog.h"
#include "console/logs/log_tools.h"
#include "console/shell/grids.h"

namespace kestrova {
namespace {

constexpr const char* kInitGrid = "initGrid";
constexpr int kRowHeight = 240;                // twips
constexpr int kComboHeight = 315;

QString moduleName(const QString& procedure) { return QStringLiteral("modGeneral_") + procedure; }

QString exportFailure(const QString& path, const std::string& description) {
  return QStringLiteral("The log could not be exported to\n%1\n\n%2").arg(path, toQString(description));
}

// How often the progress of a running export is shown, and how long an export runs before its
// progress box shows.
constexpr int kExportProgressMs = 100;
constexpr int kExportBoxAfterMs = 300;

// The keys that move the choice of a closed list without opening it.
bool movesClosedList(const QKeyEvent* key) {
  if (key->modifiers() & Qt::AltModifier) return false;
  switch (key->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End: return true;
    default: return false;
  }
}

}  // namespace

LogViewPane::LogViewPane(Console& c, const PaneDef& def, const LogViewDef& view, QWidget* parent)
    : PaneForm(c, def, parent), view_(view) {
  // The combos stand each over its column (placed by Form_Resize); a narrow pane cuts the last ones off.
  comboStrip_ = new QWidget(this);
  comboStrip_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  for (int i = 0; i < kLogColumns; ++i) {
    const LogColumnDef& col = view_.columns[static_cast<std::size_t>(i)];
    if (col.combo.empty()) continue;
    auto* cbo = new QComboBox(comboStrip_);
    cbo->setObjectName(toQString(col.combo));
    cbo->setFixedHeight(std::max(toPixels(kComboHeight), cbo->sizeHint().height()));
    cbo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    cbo->setMinimumContentsLength(1);
    combos[static_cast<std::size_t>(i)] = cbo;
    connect(cbo, &QComboBox::currentIndexChanged, this, [this, i] { cbo_Click(i); });
  }
  comboStrip_->setFixedHeight(combos[0]->height());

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
  grdLogFiles->setTabKeyNavigation(false);
  grdLogFiles->verticalHeader()->hide();
  grdLogFiles->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  grdLogFiles->verticalHeader()->setDefaultSectionSize(toPixels(kRowHeight));
  header->setSectionsClickable(true);
  header->setHighlightSections(false);
  header->setStretchLastSection(false);
  header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  header->setSectionResizeMode(QHeaderView::Interactive);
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
    if (cbo != nullptr) cbo->installEventFilter(this);

  mnuPopup = new QMenu(QStringLiteral("Popup"), this);
  mnuPopup->setObjectName(QStringLiteral("mnuPopup"));
  mnuExpAllEntries = mnuPopup->addAction(QStringLiteral("Export &All Entries..."));
  mnuExpAllEntries->setObjectName(QStringLiteral("mnuExpAllEntries"));
  mnuExpFiltEntries = mnuPopup->addAction(QStringLiteral("Export &Filtered Entries..."));
  mnuExpFiltEntries->setObjectName(QStringLiteral("mnuExpFiltEntries"));
  connect(mnuExpAllEntries, &QAction::triggered, this, &LogViewPane::mnuExpAllEntries_Click);
  connect(mnuExpFiltEntries, &QAction::triggered, this, &LogViewPane::mnuExpFiltEntries_Click);
  exportProgressTick_.setInterval(kExportProgressMs);
  connect(&exportProgressTick_, &QTimer::timeout, this, &LogViewPane::showExportProgress);

  auto* column = new QVBoxLayout;
  column->setSpacing(toPixels(720 - 400 - kComboHeight));
  column->addWidget(comboStrip_);
  column->addWidget(grdLogFiles, 1);
  setPaneLayout(column, {0, 400});
  const QMargins m = column->contentsMargins();
  column->setContentsMargins(0, m.top(), 0, 0);

  QWidget* previous = nullptr;
  for (QComboBox* cbo : combos) {
    if (cbo == nullptr) continue;
    if (previous != nullptr) setTabOrder(previous, cbo);
    previous = cbo;
  }
  if (previous != nullptr) setTabOrder(previous, header);
  setTabOrder(header, grdLogFiles);
  Form_Resize();
}

// A running export is cancelled and its rows waited for; a read of the statistics is stopped and
// waited for by the read itself.
LogViewPane::~LogViewPane() {
  if (export_ != nullptr) export_->cancel();
  exportJob_.reset();
  statsJob_.reset();
}

LogDetailsPane* LogViewPane::details() const {
  return dynamic_cast<LogDetailsPane*>(c_.forms.find(def().lower));
}

void LogViewPane::setHourglass(bool on) {
  if (c_.window != nullptr) c_.window->setHourglass(on);
}

void LogViewPane::FormStartUp() {
  (void)reload();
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
  statsJob_.reset();
  statsRead_.reset();
  state.EventDayStats = EventDayRecords{};
  state.AlarmSendStats = AlarmSendCounts{};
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
  fillCombos(loaded.ok() ? collected : QStringList{});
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
  startStatistics(*counts);
  return true;
}

// The statistics of the load just made, read on the pool; they land in the state when the read ends,
// or when somebody asks for them first.
void LogViewPane::startStatistics(const LogCounts& counts) {
  if (view_.kind == LogKind::Action) return;
  statsJob_.reset();
  statsRead_ = readStatisticsOffThread(c_.db.file(), view_.kind, c_.shell.DateFormat, counts.lastRowid);
  statsJob_ = awaitStatistics();
  statsJob_.start();
}

StepJob<> LogViewPane::awaitStatistics() {
  co_await whenDone(statsRead_->work());
  takeStatistics();
}

// A read that failed fails its load: the error box, and the count is forgotten, so the next visit
// loads again (the rows shown stay).
void LogViewPane::takeStatistics() {
  if (statsRead_ == nullptr) return;
  const Result<LogStatistics> read = statsRead_->result();
  statsRead_.reset();
  if (!read.ok()) {
    state.loaded = LogCounts{};
    loadedDateFormat_.reset();
    ShowModuleError(c_, moduleName(QStringLiteral("FormStartUp_") + name()));
    return;
  }
  state.EventDayStats = read->EventDayStats;
  state.AlarmSendStats = read->AlarmSendStats;
}

const LogViewState& LogViewPane::statistics() {
  statsJob_.reset();
  takeStatistics();
  return state;
}

// The lists emptied and filled again, " All " chosen in each; the handlers see "initGrid" meanwhile.
void LogViewPane::fillCombos(const QStringList& collected) {
  state.LogSearchText = kInitGrid;
  for (int i = 0; i < kLogColumns; ++i) {
    QComboBox* cbo = combos[static_cast<std::size_t>(i)];
    if (cbo == nullptr) continue;
    std::vector<std::pair<QString, FilterOrigin>> entries;
    for (const QString& e : fixedFilterEntries(view_, i)) entries.emplace_back(e, FilterOrigin::Fixed);
    if (view_.columns[static_cast<std::size_t>(i)].collected)
      for (const QString& v : collected) entries.emplace_back(v, FilterOrigin::Collected);
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return filterEntryBefore(a.first, b.first); });
    cbo->clear();
    for (const auto& [text, origin] : entries) cbo->addItem(text, static_cast<int>(origin));
    cbo->setCurrentIndex(cbo->findText(kAllEntry));
  }
  state.LogSearchText.clear();
}

LogFilter LogViewPane::comboFilter() const {
  LogFilter f{};
  for (int i = 0; i < kLogColumns; ++i) {
    const QComboBox* cbo = combos[static_cast<std::size_t>(i)];
    if (cbo == nullptr || cbo->currentIndex() < 0) continue;
    ColumnFilter& cf = f[static_cast<std::size_t>(i)];
    cf.text = cbo->currentText();
    const bool literal = cbo->currentData().toInt() == static_cast<int>(FilterOrigin::Collected);
    cf.kind = QString::compare(cf.text, QLatin1String(kAllEntry), Qt::CaseInsensitive) == 0 ? ColumnFilter::Kind::All
              : literal                                                                   ? ColumnFilter::Kind::Literal
                                                                                          : ColumnFilter::Kind::Pattern;
  }
  return f;
}

void LogViewPane::cbo_Click(int column) {
  if (state.LogSearchText == QLatin1String(kInitGrid)) return;
  QComboBox* cbo = combos[static_cast<std::size_t>(column)];
  if (cbo->currentText() == QLatin1String(kSearchEntry)) {
    state.LogSearchText = toQString(view_.columns[static_cast<std::size_t>(column)].title);
    {
      LogSearchDialog dialog(state.LogSearchText, this);
      c_.dialogs.showModal(dialog);
    }
    const QSignalBlocker quiet(cbo);
    if (state.LogSearchText != QLatin1String(kAllEntry)) {
      int at = 0;
      while (at < cbo->count() && !filterEntryBefore(state.LogSearchText, cbo->itemText(at))) ++at;
      cbo->insertItem(at, state.LogSearchText, static_cast<int>(FilterOrigin::Searched));
      cbo->setCurrentIndex(at);
    } else {
      cbo->setCurrentIndex(cbo->findText(kAllEntry));
    }
  }
  FilterLogFiles();
}

void LogViewPane::FilterLogFiles() {
  state.filter = comboFilter();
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
  showFilterOf(model->filter());
  state.filter = comboFilter();
  state.sort = model->sort();
  state.markedColumn = shownMark_;
  model->setMarkedColumn(shownMark_);
  if (LogDetailsPane* lower = details()) lower->lblRecordsInLog->setText(labelBeforeRun_);
}

// Each combo at the entry of a filter (the rows' filter the grid shows), its handler quiet.
void LogViewPane::showFilterOf(const LogFilter& filter) {
  for (int i = 0; i < kLogColumns; ++i) {
    QComboBox* cbo = combos[static_cast<std::size_t>(i)];
    if (cbo == nullptr) continue;
    const ColumnFilter& f = filter[static_cast<std::size_t>(i)];
    int at = cbo->findText(kAllEntry);
    if (f.kind != ColumnFilter::Kind::All) {
      for (int e = 0; e < cbo->count(); ++e) {
        const bool collected = cbo->itemData(e).toInt() == static_cast<int>(FilterOrigin::Collected);
        if (cbo->itemText(e) == f.text && collected == (f.kind == ColumnFilter::Kind::Literal)) {
          at = e;
          break;
        }
      }
    }
    const QSignalBlocker quiet(cbo);
    cbo->setCurrentIndex(at);
  }
}

// The pane's own move of the current row (column 0): the details stay as the pane left them.
void LogViewPane::setCurrentRow(int row) {
  settingCurrent_ = true;
  grdLogFiles->setCurrentIndex(model->index(row, 0));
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

bool LogViewPane::exporting() const { return export_ != nullptr; }

// The save dialog with the view's file name; empty when cancelled or refused (after its message).
QString LogViewPane::chooseExportFile() {
  const LogToolTexts& texts = logToolTexts(view_.kind);
  const QString path = c_.dialogs.saveFileName(QStringLiteral("Save As"), QString::fromLatin1(texts.offeredFile),
                                               QString::fromLatin1(kExportFilter));
  if (path.isEmpty()) return {};
  if (textExportSeparator(path) != TextSeparator::Tab) {
    c_.dialogs.message(DialogService::Icon::Information, kConsoleTitle, QString::fromLatin1(kOnlyTxt));
    return {};
  }
  return path;
}

// The file is made and the rows written on the export's own thread (a target that cannot be written is
// reported before a row is read). A failed export is reported: one that ends silently must have
// written its file.
void LogViewPane::startExport(bool filtered) {
  if (exporting()) return;
  const QString path = chooseExportFile();
  if (path.isEmpty()) return;
  export_ = std::make_unique<LogExport>(path, view_);
  exportFiltered_ = filtered;
  exportPath_ = path;
  LogExportOrder order;
  order.rows = filtered ? ExportRows::Filtered : ExportRows::All;
  order.dateFormat = c_.shell.DateFormat;
  if (filtered) {
    order.filter = model->filter();
    order.sort = model->sort();
    order.dateFormat = model->dateFormat();
    order.rowidBound = model->rowidBound();
  }
  exportJob_ = exportRows(std::move(order));
  exportJob_.start();
  if (exportProgress == nullptr) {
    exportProgress = new QProgressDialog(this);
    exportProgress->setObjectName(QStringLiteral("exportProgress"));
    exportProgress->setWindowTitle(QString::fromLatin1(kConsoleTitle));
    exportProgress->setWindowModality(Qt::NonModal);
    exportProgress->setAutoClose(false);
    exportProgress->setAutoReset(false);
    exportProgress->setMinimumDuration(kExportBoxAfterMs);
    connect(exportProgress, &QProgressDialog::canceled, this, &LogViewPane::cancelExport);
  }
  exportProgress->reset();
  exportProgress->setLabelText(QStringLiteral("Exporting to %1 ...").arg(path));
  exportProgress->setRange(0, 0);
  exportProgress->setValue(0);
  exportProgressTick_.start();
}

// The rows, written on the pool while the window stays free; the end as the export's result says.
StepJob<> LogViewPane::exportRows(LogExportOrder order) {
  auto rows = [running = export_.get(), database = c_.db.file(), order = std::move(order), time = c_.stepTime] {
    return running->run(database, order, time);
  };
  const Result<void> done = co_await offThread(std::move(rows));
  endExport(done);
}

void LogViewPane::cancelExport() {
  if (export_ != nullptr) export_->cancel();
}

// The rows written of the rows to write, once they are counted.
void LogViewPane::showExportProgress() {
  if (export_ == nullptr) return;
  const std::int64_t total = export_->total(), written = export_->written();
  if (total <= 0) return;
  // The bar counts in thousandths, so a total beyond the range of an int still fits.
  exportProgress->setRange(0, 1000);
  exportProgress->setLabelText(QStringLiteral("%1 of %2 rows written").arg(written).arg(total));
  exportProgress->setValue(static_cast<int>(std::min<std::int64_t>(1000, written * 1000 / total)));
}

// The export without its job and its progress box.
void LogViewPane::dropExport() {
  exportProgressTick_.stop();
  export_.reset();
  if (exportProgress != nullptr) {
    exportProgress->reset();
    exportProgress->hide();
  }
}

// The end of an export: a cancelled one ends silently, a failed one is reported.
void LogViewPane::endExport(const Result<void>& done) {
  const bool cancelled = export_->cancelled();
  dropExport();
  if (cancelled) return;
  if (!done.ok()) {
    c_.dialogs.message(DialogService::Icon::Critical, kConsoleTitle, exportFailure(exportPath_, done.error().description));
    return;
  }
  if (exportFiltered_) {
    clearDetails();
    if (model->rowCount() > 0) setCurrentRow(model->rowCount() - 1);
  }
}

void LogViewPane::mnuExpAllEntries_Click() { startExport(false); }

void LogViewPane::mnuExpFiltEntries_Click() { startExport(true); }

void LogViewPane::ClearLog() {
  const LogToolTexts& texts = logToolTexts(view_.kind);
  if (c_.dialogs.ask(DialogService::Icon::Warning, kConsoleTitle, QString::fromLatin1(texts.confirmation)) !=
      DialogService::Answer::Yes)
    return;
  if (export_ != nullptr) {  // the rows it reads are about to go
    export_->cancel();
    exportJob_.reset();  // waits for the rows' work, which stops at its next row
    dropExport();
  }
  setHourglass(true);
  const Result<void> cleared = clearLog(c_.db, view_);
  setHourglass(false);
  if (!cleared.ok()) {
    c_.dialogs.message(DialogService::Icon::Critical, kConsoleTitle,
                       QString::fromLatin1(texts.clearError) + QStringLiteral("\r\n\r\n") +
                           QString::fromLatin1(texts.clearProcedure) + QStringLiteral("\r\n\r\n") + statusRowsText(c_));
    return;
  }
  state.loaded = LogCounts{};
  if (LogDetailsPane* lower = details()) lower->lblRecordsInLog->setText(QStringLiteral("0 Records in Log"));
  clearDetails();
  model->clear();
  grdLogFiles->viewport()->unsetCursor();
  statsJob_.reset();
  statsRead_.reset();
  state.EventDayStats = EventDayRecords{};
  state.AlarmSendStats = AlarmSendCounts{};
  setFormHeight(kLogUpperHeight);
  // Undo stays off: nothing of this can be undone, and the frame's Undo would revert another pane's row.
  SetUndoUpdateEnabled(c_, false);
}

void LogViewPane::openPopup(const QPoint& at) {
  const bool any = state.LogCount() > 0 && !exporting();
  mnuExpAllEntries->setEnabled(any);
  mnuExpFiltEntries->setEnabled(any);
  mnuPopup->popup(at);
}

// What each column needs in the fonts on screen: its design width, or more where its whole header
// (with room for the sort mark) or its widest known cell needs it.
std::array<ColumnNeed, kLogColumns> LogViewPane::columnNeeds() const {
  std::array<ColumnNeed, kLogColumns> needs{};
  const QFontMetrics cells = grdLogFiles->fontMetrics(), titles = header->fontMetrics();
  const int cellRoom = 2 * (grdLogFiles->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, grdLogFiles) + 1) + 4;
  const int titleRoom = 2 * header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header) + 4;
  const std::string format = toStdString(c_.shell.DateFormat);
  for (int i = 0; i < kLogColumns; ++i) {
    const LogColumnDef& col = view_.columns[static_cast<std::size_t>(i)];
    if (col.defaultWidth == 0) continue;
    const int title = titles.horizontalAdvance(QStringLiteral(" ") + toQString(col.title)) + titleRoom;
    int widest = 0;
    for (const QString& text : widestCellTexts(view_, i, format)) widest = std::max(widest, cells.horizontalAdvance(text) + cellRoom);
    const int wants = std::max({toPixels(col.defaultWidth), title, widest});
    needs[static_cast<std::size_t>(i)] = ColumnNeed{wants, freeTextColumn(view_, i) ? title : wants};
  }
  return needs;
}

void LogViewPane::Form_Resize() {
  const LogColumnWidths widths = fitLogColumns(view_, columnNeeds(), grdLogFiles->viewport()->width(), toTwips(width()));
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
  const int origin = header->mapTo(this, QPoint(0, 0)).x() - comboStrip_->x();
  int left = origin - grdLogFiles->horizontalScrollBar()->value();
  const LogColumnWidths widths = fitLogColumns(view_, columnNeeds(), grdLogFiles->viewport()->width(), toTwips(width()));
  for (int i = 0; i < kLogColumns; ++i) {
    const bool shown = model->columnCount() > i;
    const int w = shown ? header->sectionSize(i) : widths.column[static_cast<std::size_t>(i)];
    if (shown) left = origin + header->sectionViewportPosition(i);
    if (QComboBox* cbo = combos[static_cast<std::size_t>(i)])
      cbo->setGeometry(left, 0, i == view_.lastVisible ? w + lastComboDelta_ : w, comboStrip_->height());
    left += w;
  }
}

void LogViewPane::resizeEvent(QResizeEvent* event) {
  PaneForm::resizeEvent(event);
  Form_Resize();
}

// The export menu from the keyboard, at the current row (or the top of the grid).
void LogViewPane::openPopupAtCurrentRow() { openPopup(menuPointAtCurrentRow(*grdLogFiles)); }

// Every press on the grid, header or rows, keeps its height from the grid's top; the right button opens
// the export menu without moving the current row, as do Shift+F10 and the Menu key. A closed filter
// list keeps its entry under the arrow keys (Alt+Down opens it). The columns follow the room the rows
// have.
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
    if (!mnuPopup->isVisible()) openPopupAtCurrentRow();
    return true;
  }
  if (event->type() == QEvent::KeyPress && qobject_cast<QComboBox*>(watched) != nullptr &&
      movesClosedList(static_cast<QKeyEvent*>(event)))
    return true;
  if (onRows && event->type() == QEvent::Resize) Form_Resize();
  return PaneForm::eventFilter(watched, event);
}

// ---- Registration ----

namespace {

template <LogKind Kind>
PaneForm* makeLogViewPane(Console& c, const PaneDef& def, QWidget* parent) {
  return new LogViewPane(c, def, logView(Kind), parent);
}

template <LogKind Kind>
PaneForm* makeLogDetailsPane(Console& c, const PaneDef& def, QWidget* parent) {
  return new LogDetailsPane(c, def, logView(Kind), parent);
}

}  // namespace

constexpr PaneDef frmLogFilesEvent2{.name = "frmLogFilesEvent2", .make = makeLogDetailsPane<LogKind::Event>};
constexpr PaneDef frmLogFilesEvent{.name = "frmLogFilesEvent", .title = "  Event Log",
                                   .make = makeLogViewPane<LogKind::Event>, .folder = &LogFiles_Event,
                                   .tab = "Event Log", .helpId = 5100, .lower = &frmLogFilesEvent2, .traits = WheelScroll};
constexpr PaneDef frmLogFilesAlarm2{.name = "frmLogFilesAlarm2", .make = makeLogDetailsPane<LogKind::Alarm>};
constexpr PaneDef frmLogFilesAlarm{.name = "frmLogFilesAlarm", .title = "  Alarm Log",
                                   .make = makeLogViewPane<LogKind::Alarm>, .folder = &LogFiles_Alarm,
                                   .tab = "Alarm Log", .helpId = 5200, .lower = &frmLogFilesAlarm2, .traits = WheelScroll};
constexpr PaneDef frmLogFilesAction2{.name = "frmLogFilesAction2", .make = makeLogDetailsPane<LogKind::Action>};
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


// The log views on logs of 90,000 and 1,000,000 rows (3,000 a day, as the server writes them at most):
// the cold first view of the event and the alarm log, from the click on the navigation bar to the
// painted grid in a console just started (the count, the statistics, the name list and the first
// page), the last page after Ctrl+End and a page in the middle after the scroll bar is dragged there,
// a sort by another column, a filter on a picked receiver and on a searched pattern, the export of all
// entries, and the console's resident memory before and after; for every sortable column of the three
// logs, the page in the middle the scroll bar reaches (found off the window's thread, from the move of
// the bar to the rows held) and the page by key next to it; the slowest of the patterns an operator
// searches the event log's messages and times for (every row counted); beside them, the whole table
// read into one record set as the design's load did. Qt runs offscreen; a box the console shows fails
// the run.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>

#include "console/all_panes.h"
#include "console/core/console.h"
#include "console/core/qtext.h"
#include "console/core/server_link.h"
#include "console/logs/log_search_dialog.h"
#include "console/logs/log_view_pane.h"
#include "console/shell/main_window.h"
#include "db/database.h"
#include "db/log_indexes.h"
#include "db/recordset.h"
#include "bench/program_folder.h"

namespace kestrova {

inline constexpr int kRowsPerDay = 3000;

namespace {

// Alarm rows, 3,000 a day from 2025-12-01, indexed as the server numbers them, 200 receivers, five
// kinds of result; the event log gets as many rows from them.
std::string fillingSql(int rows) {
  return "WITH RECURSIVE seq(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM seq WHERE n < " + std::to_string(rows - 1) +
         "), r AS (SELECT n, n % 3000 AS k, date('2025-12-01', '+' || (n / 3000) || ' days') AS dt FROM seq)"
         " INSERT INTO LogFiles_Alarm (\"Index\", DateAndTime, Receiver, Message, SendStatus, SendStatusInt, SendType)"
         " SELECT (CAST(substr(dt, 1, 4) AS INTEGER) % 10) * 100000000 + CAST(substr(dt, 6, 2) AS INTEGER) * 1000000"
         " + CAST(substr(dt, 9, 2) AS INTEGER) * 10000 + k + 1,"
         " dt || printf(' %02d:%02d:%02d', k / 125, n % 60, (n * 7) % 60),"
         " printf('Receiver %03d', n % 200),"
         " printf('<ID=%d> Node core-%d: interface ge-0/0/%d down>>Link lost on uplink', 901 + n % 99, n % 500, n % 48),"
         " CASE n % 5 WHEN 0 THEN 'Line busy' WHEN 1 THEN 'No answer' ELSE 'Message delivered' END,"
         " CASE n % 5 WHEN 0 THEN 3 WHEN 1 THEN 2 ELSE 1 END,"
         " CASE n % 6 WHEN 0 THEN 'PhoneDA' WHEN 1 THEN 'PhoneMO' WHEN 2 THEN 'PagerAlfa' WHEN 3 THEN 'PagerNum'"
         " WHEN 4 THEN 'MailSMTP' ELSE 'PopupNetSend' END FROM r";
}

// The three logs filled without their indexes, which are made afresh at the end (a sort each instead of
// inserts into each).
std::unique_ptr<QTemporaryDir> fullProgramFolder(int rows, std::string& error) {
  const std::string events =
      "INSERT INTO LogFiles_Event (\"Index\", DateAndTime, Priority, NodeName, Message, EventSource)"
      " SELECT \"Index\", DateAndTime, CASE SendStatusInt WHEN 1 THEN '1 - Critical' WHEN 2 THEN '3 - Minor'"
      " ELSE '5 - Normal' END, printf('core-%d', rowid % 500), Message,"
      " CASE rowid % 3 WHEN 0 THEN 'SNMP Trap' WHEN 1 THEN 'Syslog' ELSE 'Internal' END FROM LogFiles_Alarm";
  const std::string actions =
      "INSERT INTO LogFiles_ReqAck (Indexx, DateAndTime, AlarmID, Receiver, AckStatus, AckInfo)"
      " SELECT \"Index\", DateAndTime, 901 + rowid % 99, Receiver, 1 + rowid % 4,"
      " printf('Case %d: engineer on site, ETA %d min', rowid % 7000, rowid % 90) FROM LogFiles_Alarm";
  std::vector<std::string> statements{"BEGIN"};
  for (const LogIndexDef& index : logIndexes()) statements.push_back("DROP INDEX \"" + std::string(index.name) + "\"");
  statements.insert(statements.end(), {fillingSql(rows), events, actions});
  for (const LogIndexDef& index : logIndexes()) statements.push_back(sqlCreateLogIndex(index));
  statements.insert(statements.end(), {"UPDATE Settings_General SET StartupMessage = 0", "COMMIT"});
  return filledProgramFolder(statements, error);
}

class NoDialogs final : public DialogService {
 public:
  void message(Icon, const QString&, const QString& text) override { asked = text; }
  Answer ask(Icon, const QString&, const QString& text, Buttons, Answer) override {
    asked = text;
    return Answer::No;
  }
  QString saveFileName(const QString&, const QString&, const QString&) override { return exportTo; }
  void openExternally(const QString&) override {}
  int showModal(QObject& dialog) override {
    if (auto* search = dynamic_cast<LogSearchDialog*>(&dialog)) {
      search->txtShowRowsEquals->setText(pattern);
      search->cmdOK_Click();
    }
    return 1;
  }
  QString asked;
  QString pattern;
  QString exportTo;
};

// Resident memory of this process in MB.
double residentMb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// A console just started on the folder, with no log view shown yet (a settings pane on display).
struct Run {
  NoDialogs dialogs;
  NoServerLink link;
  Console c{dialogs, link};
  std::optional<MainWindow> window;
  bool start(const QString& folder) {
    window.emplace(c, allPanes(), [] {});
    if (window->Form_Load(folder) != MainWindow::StartUp::Run) return false;
    window->show();
    c.bar.openGroup(kSettingsGroup);
    QCoreApplication::processEvents();
    return true;
  }
  // Opening the "Log Files" group shows the event log first.
  LogViewPane* showEventLog() {
    c.bar.openGroup(kLogFilesGroup);
    QCoreApplication::processEvents();
    return findLogViewPane(c, LogKind::Event);
  }
  LogViewPane* showAlarmLog() {
    c.bar.openGroup(kLogFilesGroup);
    c.bar.chooseFolder(LogFiles_Alarm);
    c.bar.chooseTab(0);
    QCoreApplication::processEvents();
    return findLogViewPane(c, LogKind::Alarm);
  }
  LogViewPane* showActionLog() {
    c.bar.openGroup(kLogFilesGroup);
    c.bar.chooseFolder(LogFiles_Action);
    QCoreApplication::processEvents();
    return findLogViewPane(c, LogKind::Action);
  }
  LogViewPane* show(LogKind kind) {
    switch (kind) {
      case LogKind::Event: return showEventLog();
      case LogKind::Alarm: return showAlarmLog();
      case LogKind::Action: return showActionLog();
    }
    return nullptr;
  }
};

// Until a refill or sort read off the window's thread has ended (the window served meanwhile).
void settle(LogViewPane* pane) {
  while (pane->applying()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

std::unique_ptr<QTemporaryDir>& folder(int rows) {
  static std::map<int, std::unique_ptr<QTemporaryDir>> made;
  return made[rows];
}

enum class Before { Nothing, EventLog, AlarmLog };

// Times `timed` once an iteration on a fresh console on a folder of `state.range(0)` rows per log,
// with a log view shown first where asked (outside the time). The view must hold every row of its log
// as its count afterwards, else the run fails.
template <class Timed>
void timeView(benchmark::State& state, Before before, LogKind kind, Timed timed) {
  const int rows = static_cast<int>(state.range(0));
  std::string error;
  if (!folder(rows)) folder(rows) = fullProgramFolder(rows, error);
  if (!folder(rows)) {
    state.SkipWithError(error.c_str());
    return;
  }
  double growth = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto run = std::make_unique<Run>();
    if (!run->start(folder(rows)->path())) {
      state.SkipWithError("start-up failed");
      return;
    }
    LogViewPane* pane = before == Before::EventLog ? run->showEventLog() : before == Before::AlarmLog ? run->showAlarmLog() : nullptr;
    if (pane != nullptr) (void)pane->statistics();  // its statistics read to their end, outside the time
    const double atStart = residentMb();
    const std::int32_t countedBefore = pane != nullptr ? pane->state.LogCount() : 0;
    state.ResumeTiming();
    pane = timed(*run, pane);
    QCoreApplication::processEvents();
    state.PauseTiming();
    growth = residentMb() - atStart;
    LogViewPane* view = findLogViewPane(run->c, kind);
    if (pane == nullptr || view == nullptr || !run->dialogs.asked.isEmpty() || view->state.LogCount() != rows) {
      state.SkipWithError(("the view did not load: " + run->dialogs.asked).toStdString().c_str());
      return;
    }
    if (before == Before::Nothing && countedBefore != 0) {
      state.SkipWithError("the view was loaded before the timed part");
      return;
    }
    state.counters["rows_held"] = view->model->residentRows();
    run.reset();
    state.ResumeTiming();
  }
  state.counters["rss_growth_MB"] = growth;
}

void sizes(benchmark::internal::Benchmark* b) {
  b->Arg(30 * kRowsPerDay)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
}

// The cold first views: the event view's day statistics, the alarm view's send statistics.
void BM_EventLogFirstView(benchmark::State& state) {
  timeView(state, Before::Nothing, LogKind::Event, [](Run& run, LogViewPane*) { return run.showEventLog(); });
}
BENCHMARK(BM_EventLogFirstView)->Apply(sizes);

void BM_AlarmLogFirstView(benchmark::State& state) {
  timeView(state, Before::EventLog, LogKind::Alarm, [](Run& run, LogViewPane*) { return run.showAlarmLog(); });
}
BENCHMARK(BM_AlarmLogFirstView)->Apply(sizes);

// Ctrl+End on the grid: the last page, painted.
void BM_EventLogLastPage(benchmark::State& state) {
  timeView(state, Before::EventLog, LogKind::Event, [](Run&, LogViewPane* pane) {
    pane->grdLogFiles->scrollToBottom();
    pane->grdLogFiles->viewport()->repaint();
    return pane;
  });
}
BENCHMARK(BM_EventLogLastPage)->Apply(sizes);

// The scroll bar dragged to the middle: the page there, found off the window's thread, then painted.
void BM_EventLogMiddlePage(benchmark::State& state) {
  timeView(state, Before::EventLog, LogKind::Event, [](Run&, LogViewPane* pane) {
    QScrollBar* bar = pane->grdLogFiles->verticalScrollBar();
    bar->setValue(bar->maximum() / 2);
    pane->grdLogFiles->viewport()->repaint();
    const int top = pane->grdLogFiles->rowAt(0);
    while (!pane->model->holds(top)) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    pane->grdLogFiles->viewport()->repaint();
    return pane;
  });
}
BENCHMARK(BM_EventLogMiddlePage)->Apply(sizes);

void BM_AlarmLogSortByReceiver(benchmark::State& state) {
  timeView(state, Before::AlarmLog, LogKind::Alarm, [](Run&, LogViewPane* pane) {
    pane->grdLogFiles_HeaderClick(1);
    settle(pane);
    return pane;
  });
}
BENCHMARK(BM_AlarmLogSortByReceiver)->Apply(sizes);

void BM_AlarmLogSortBySendStatus(benchmark::State& state) {
  timeView(state, Before::AlarmLog, LogKind::Alarm, [](Run&, LogViewPane* pane) {
    pane->grdLogFiles_HeaderClick(3);
    settle(pane);
    return pane;
  });
}
BENCHMARK(BM_AlarmLogSortBySendStatus)->Apply(sizes);

void BM_AlarmLogFilterPickedReceiver(benchmark::State& state) {
  timeView(state, Before::AlarmLog, LogKind::Alarm, [](Run&, LogViewPane* pane) {
    QComboBox* receivers = pane->combos[1];
    receivers->setCurrentIndex(receivers->findText("Receiver 123"));
    settle(pane);
    return pane;
  });
}
BENCHMARK(BM_AlarmLogFilterPickedReceiver)->Apply(sizes);

void BM_AlarmLogFilterSearchedMessage(benchmark::State& state) {
  timeView(state, Before::AlarmLog, LogKind::Alarm, [](Run& run, LogViewPane* pane) {
    run.dialogs.pattern = "*ge-0/0/4#*";
    QComboBox* messages = pane->combos[2];
    messages->setCurrentIndex(messages->findText(" Search..."));
    settle(pane);
    return pane;
  });
}
BENCHMARK(BM_AlarmLogFilterSearchedMessage)->Apply(sizes);

// The sortable columns of the three logs.
struct SortColumn {
  LogKind kind;
  int column;
};
constexpr SortColumn kSortColumns[] = {
    {LogKind::Event, 0},  {LogKind::Event, 1},  {LogKind::Event, 2},  {LogKind::Event, 3},  {LogKind::Event, 4},
    {LogKind::Alarm, 0},  {LogKind::Alarm, 1},  {LogKind::Alarm, 2},  {LogKind::Alarm, 3},  {LogKind::Action, 0},
    {LogKind::Action, 1}, {LogKind::Action, 2}, {LogKind::Action, 3}, {LogKind::Action, 4},
};
constexpr int kJumps = 20;

// A console on the folder of `rows` rows per log, with a log shown and its statistics read; nullptr
// (the run skipped) where that cannot be.
LogViewPane* shownView(benchmark::State& state, Run& run, int rows, LogKind kind) {
  std::string error;
  if (!folder(rows)) folder(rows) = fullProgramFolder(rows, error);
  if (!folder(rows)) {
    state.SkipWithError(error.c_str());
    return nullptr;
  }
  LogViewPane* pane = run.start(folder(rows)->path()) ? run.show(kind) : nullptr;
  if (pane == nullptr || pane->state.LogCount() != rows) {
    state.SkipWithError("the view did not load");
    return nullptr;
  }
  (void)pane->statistics();
  return pane;
}

// A log sorted by a column (its first click) in one console: each iteration drags the scroll bar from
// the top to a page of the middle it has not reached before, from the move of the bar to the rows held
// (the time); then the page by key after it is read on the window's thread (page_by_key_ms, the mean).
void BM_SortedMiddlePageAndPageByKey(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  const SortColumn sorted = kSortColumns[state.range(1)];
  Run run;
  LogViewPane* pane = shownView(state, run, rows, sorted.kind);
  if (pane == nullptr) return;
  pane->grdLogFiles_HeaderClick(sorted.column);
  settle(pane);
  state.SetLabel(toStdString(pane->headerString()));
  LogTableModel* model = pane->model;
  QTableView* grid = pane->grdLogFiles;
  double pageMs = 0;
  int jump = 0;
  for (auto _ : state) {
    state.PauseTiming();
    grid->scrollToTop();
    grid->viewport()->repaint();
    const int place = rows / 2 + (jump++) * 7 * LogTableModel::kPageRows;
    state.ResumeTiming();
    grid->scrollTo(model->index(place, 0), QAbstractItemView::PositionAtTop);
    grid->viewport()->repaint();
    while (!model->holds(place)) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    grid->viewport()->repaint();
    state.PauseTiming();
    QElapsedTimer next;
    next.start();
    (void)model->cell(place + LogTableModel::kPageRows, 0);
    pageMs += static_cast<double>(next.nsecsElapsed()) / 1e6;
    state.ResumeTiming();
  }
  if (!run.dialogs.asked.isEmpty()) state.SkipWithError(run.dialogs.asked.toStdString().c_str());
  state.counters["page_by_key_ms"] = jump > 0 ? pageMs / jump : 0;
  state.counters["rows_held"] = model->residentRows();
}
BENCHMARK(BM_SortedMiddlePageAndPageByKey)
    ->ArgsProduct({{1'000'000}, benchmark::CreateDenseRange(0, std::size(kSortColumns) - 1, 1)})
    ->Iterations(kJumps)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The patterns an operator searches the event log for, each counted over every row and its first page
// read (off the window's thread), from the choice to the rows shown: the slowest of them is the time,
// its pattern the label, each in a counter of its own (ms).
void BM_EventLogSlowestFilter(benchmark::State& state) {
  struct Search {
    int column;
    const char* pattern;
  };
  const Search searches[] = {
      {3, "*link down*"},
      {3, "%"},
      {3, "_"},
      {0, "2026-12-1#*"},
      {3, "*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*z"},  // 20 stars: a matcher that backtracks takes long
      {3, "*ge-0/0/4#*"},
  };
  Run run;
  LogViewPane* pane = shownView(state, run, static_cast<int>(state.range(0)), LogKind::Event);
  if (pane == nullptr) return;
  std::map<std::string, double> slowestOf;
  for (auto _ : state) {
    double slowest = 0;
    std::string which;
    for (const Search& search : searches) {
      QComboBox* combo = pane->combos[static_cast<std::size_t>(search.column)];
      run.dialogs.pattern = search.pattern;
      QElapsedTimer took;
      took.start();
      combo->setCurrentIndex(combo->findText(" Search..."));
      settle(pane);
      pane->grdLogFiles->viewport()->repaint();
      const double ms = static_cast<double>(took.nsecsElapsed()) / 1e6;
      slowestOf[search.pattern] = std::max(slowestOf[search.pattern], ms);
      if (ms > slowest) {
        slowest = ms;
        which = search.pattern;
      }
      combo->setCurrentIndex(combo->findText(" All "));
      settle(pane);
    }
    state.SetIterationTime(slowest / 1000);
    state.SetLabel(which);
  }
  if (!run.dialogs.asked.isEmpty()) state.SkipWithError(run.dialogs.asked.toStdString().c_str());
  for (const auto& [pattern, ms] : slowestOf) state.counters[pattern] = ms;
}
BENCHMARK(BM_EventLogSlowestFilter)->Arg(1'000'000)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

// The export of all entries, from the click to the file in place, with the design's pauses after each
// 201 rows (the window's thread is free meanwhile; rows_written counts what the file holds).
void BM_EventLogExportAll(benchmark::State& state) {
  timeView(state, Before::EventLog, LogKind::Event, [&state](Run& run, LogViewPane* pane) {
    run.dialogs.exportTo = folder(static_cast<int>(state.range(0)))->filePath("Event.txt");
    pane->mnuExpAllEntries_Click();
    while (pane->exporting()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return pane;
  });
}
BENCHMARK(BM_EventLogExportAll)->Arg(30 * kRowsPerDay)->Arg(1'000'000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole table in one record set, as the design's load read it.
void BM_AlarmLogWholeTableRecordset(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  std::string error;
  if (!folder(rows)) folder(rows) = fullProgramFolder(rows, error);
  if (!folder(rows)) {
    state.SkipWithError(error.c_str());
    return;
  }
  auto db = Db::openFile((folder(rows)->path() + "/Kestrova.mdb").toStdString());
  double growth = 0;
  for (auto _ : state) {
    const double before = residentMb();
    auto rs = Recordset::open(*db, "LogFiles_Alarm");
    if (!rs.ok() || rs->recordCount() != static_cast<std::size_t>(rows)) {
      state.SkipWithError("the table could not be read");
      return;
    }
    growth = residentMb() - before;
  }
  state.counters["rss_growth_MB"] = growth;
}
BENCHMARK(BM_AlarmLogWholeTableRecordset)->Arg(30 * kRowsPerDay)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
}  // namespace kestrova

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  for (const int rows : {30 * kestrova::kRowsPerDay, 1'000'000}) kestrova::folder(rows).reset();
  return 0;
}

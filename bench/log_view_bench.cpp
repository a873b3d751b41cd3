// The alarm log view on a log of 90,000 rows (and the event log view on as many) (30 days of 3,000, as the server writes them at most): the
// first screen from the navigation to the painted grid (count, statistics, name list and first page),
// a sort by another column, a filter on a picked receiver and on a searched pattern, and the console's
// resident memory before and after; beside them, the whole table read into one record set as the
// design's load did. Qt runs offscreen; a box the console shows fails the run.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>

#include "console/core/console.h"
#include "console/core/server_link.h"
#include "console/logs/log_view_pane.h"
#include "console/shell/main_window.h"
#include "db/database.h"
#include "db/recordset.h"
#include "bench/program_folder.h"

namespace kestrova {
namespace {

constexpr int kDays = 30;
constexpr int kRowsPerDay = 3000;

// 90,000 alarm rows: 30 days of 3,000, indexed as the server numbers them, 200 receivers, five kinds
// of result.
std::string fillingSql() {
  return "WITH RECURSIVE seq(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM seq WHERE n < " +
         std::to_string(kDays * kRowsPerDay - 1) +
         ") INSERT INTO LogFiles_Alarm (\"Index\", DateAndTime, Receiver, Message, SendStatus, SendStatusInt, SendType)"
         " SELECT 611010000 + (n / 3000) * 10000 + n % 3000 + 1,"
         " printf('2026-11-%02d %02d:%02d:%02d', 1 + n / 3000, (n % 3000) / 125, n % 60, (n * 7) % 60),"
         " printf('Receiver %03d', n % 200),"
         " printf('<ID=%d> Node core-%d: interface ge-0/0/%d down>>Link lost on uplink', 901 + n % 99, n % 500, n % 48),"
         " CASE n % 5 WHEN 0 THEN 'Line busy' WHEN 1 THEN 'No answer' ELSE 'Message delivered' END,"
         " CASE n % 5 WHEN 0 THEN 3 WHEN 1 THEN 2 ELSE 1 END,"
         " CASE n % 6 WHEN 0 THEN 'PhoneDA' WHEN 1 THEN 'PhoneMO' WHEN 2 THEN 'PagerAlfa' WHEN 3 THEN 'PagerNum'"
         " WHEN 4 THEN 'MailSMTP' ELSE 'PopupNetSend' END FROM seq";
}

std::unique_ptr<QTemporaryDir> fullProgramFolder(std::string& error) {
  const std::string events =
      "INSERT INTO LogFiles_Event (\"Index\", DateAndTime, Priority, NodeName, Message, EventSource)"
      " SELECT \"Index\", DateAndTime, CASE SendStatusInt WHEN 1 THEN '1 - Critical' WHEN 2 THEN '3 - Minor'"
      " ELSE '5 - Normal' END, printf('core-%d', rowid % 500), Message, 'Syslog' FROM LogFiles_Alarm";
  return filledProgramFolder({"BEGIN", fillingSql(), events, "UPDATE Settings_General SET StartupMessage = 0", "COMMIT"},
                             error);
}

class NoDialogs final : public DialogService {
 public:
  void message(Icon, const QString&, const QString& text) override { asked = text; }
  Answer ask(Icon, const QString&, const QString& text, Buttons, Answer) override {
    asked = text;
    return Answer::No;
  }
  QString saveFileName(const QString&, const QString&, const QString&) override { return {}; }
  void openExternally(const QString&) override {}
  int showModal(QObject& dialog) override {
    if (auto* search = qobject_cast<LogSearchDialog*>(&dialog)) {
      search->txtShowRowsEquals->setText(pattern);
      search->cmdOK_Click();
    }
    return 1;
  }
  QString asked;
  QString pattern;
};

// Resident memory of this process in MB.
double residentMb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

struct Run {
  NoDialogs dialogs;
  NoServerLink link;
  Console c{dialogs, link};
  PaneRegistry panes;
  std::optional<MainWindow> window;
  Run() { registerLogViewPanes(panes); }
  bool start(const QString& folder) {
    window.emplace(c, panes, [] {});
    if (window->Form_Load(folder) != MainWindow::StartUp::Run) return false;
    window->show();
    c.bar.openGroup(u"Log Files");
    c.bar.chooseFolder(u"LogFiles_Action");
    QCoreApplication::processEvents();
    return true;
  }
  // The alarm view, loaded and painted.
  LogViewPane* showAlarmLog() {
    c.bar.chooseFolder(u"LogFiles_Alarm");
    c.bar.chooseTab(0);
    QCoreApplication::processEvents();
    return findLogViewPane(c, LogKind::Alarm);
  }
  // The event view, loaded and painted (shown from the alarm view).
  LogViewPane* showEventLog() {
    c.bar.chooseFolder(u"LogFiles_Event");
    c.bar.chooseTab(0);
    QCoreApplication::processEvents();
    return findLogViewPane(c, LogKind::Event);
  }
};

std::unique_ptr<QTemporaryDir>& folder() {
  static std::unique_ptr<QTemporaryDir> made;
  return made;
}

// Times `timed` once an iteration on a fresh console with the alarm view shown first (unless timed is
// the showing itself).
template <class Timed>
void timeView(benchmark::State& state, bool showFirst, Timed timed) {
  std::string error;
  if (!folder()) folder() = fullProgramFolder(error);
  if (!folder()) {
    state.SkipWithError(error.c_str());
    return;
  }
  double growth = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto run = std::make_unique<Run>();
    if (!run->start(folder()->path())) {
      state.SkipWithError("start-up failed");
      return;
    }
    const double before = residentMb();
    LogViewPane* pane = showFirst ? run->showAlarmLog() : nullptr;
    state.ResumeTiming();
    pane = timed(*run, pane);
    QCoreApplication::processEvents();
    state.PauseTiming();
    growth = residentMb() - before;
    if (pane == nullptr || !run->dialogs.asked.isEmpty() || pane->state.LogCount() != kDays * kRowsPerDay) {
      state.SkipWithError(("the view did not load: " + run->dialogs.asked).toStdString().c_str());
      return;
    }
    state.counters["rows_fetched"] = pane->model->rowCount();
    run.reset();
    state.ResumeTiming();
  }
  state.counters["rss_growth_MB"] = growth;
}

void BM_AlarmLogFirstScreen(benchmark::State& state) {
  timeView(state, false, [](Run& run, LogViewPane*) { return run.showAlarmLog(); });
}
BENCHMARK(BM_AlarmLogFirstScreen)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The event view's first screen: the day statistics instead of the send statistics.
void BM_EventLogFirstScreen(benchmark::State& state) {
  timeView(state, false, [](Run& run, LogViewPane*) { return run.showEventLog(); });
}
BENCHMARK(BM_EventLogFirstScreen)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_AlarmLogSortByReceiver(benchmark::State& state) {
  timeView(state, true, [](Run&, LogViewPane* pane) {
    pane->grdLogFiles_HeaderClick(1);
    return pane;
  });
}
BENCHMARK(BM_AlarmLogSortByReceiver)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_AlarmLogSortBySendStatus(benchmark::State& state) {
  timeView(state, true, [](Run&, LogViewPane* pane) {
    pane->grdLogFiles_HeaderClick(3);
    return pane;
  });
}
BENCHMARK(BM_AlarmLogSortBySendStatus)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_AlarmLogFilterPickedReceiver(benchmark::State& state) {
  timeView(state, true, [](Run&, LogViewPane* pane) {
    QComboBox* receivers = pane->combos[1];
    receivers->setCurrentIndex(receivers->findText("Receiver 123"));
    return pane;
  });
}
BENCHMARK(BM_AlarmLogFilterPickedReceiver)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_AlarmLogFilterSearchedMessage(benchmark::State& state) {
  timeView(state, true, [](Run& run, LogViewPane* pane) {
    run.dialogs.pattern = "*ge-0/0/4#*";
    QComboBox* messages = pane->combos[2];
    messages->setCurrentIndex(messages->findText(" Search..."));
    return pane;
  });
}
BENCHMARK(BM_AlarmLogFilterSearchedMessage)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The whole table in one record set, as the design's load read it.
void BM_AlarmLogWholeTableRecordset(benchmark::State& state) {
  std::string error;
  if (!folder()) folder() = fullProgramFolder(error);
  if (!folder()) {
    state.SkipWithError(error.c_str());
    return;
  }
  auto db = Db::openFile((folder()->path() + "/Kestrova.mdb").toStdString());
  double growth = 0;
  for (auto _ : state) {
    const double before = residentMb();
    auto rs = Recordset::open(*db, "LogFiles_Alarm");
    if (!rs.ok() || rs->recordCount() != static_cast<std::size_t>(kDays * kRowsPerDay)) {
      state.SkipWithError("the table could not be read");
      return;
    }
    growth = residentMb() - before;
  }
  state.counters["rss_growth_MB"] = growth;
}
BENCHMARK(BM_AlarmLogWholeTableRecordset)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
}  // namespace kestrova

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  kestrova::folder().reset();
  return 0;
}

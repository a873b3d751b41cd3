// The console's start-up on a full program folder: 255 support groups and 600 receivers (100 in each of
// the six receiver tables, the tables' limits), the main window made, Form_Load run and the window
// shown until its first pane is built, started and laid out. Beside it, the same start-up building all
// 39 pane forms, and every pane the navigation bar reaches shown once after the start-up. Qt runs
// offscreen; the server link answers nothing (no network), and any box the console shows fails the run.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/all_panes.h"
#include "console/core/console.h"
#include "console/core/server_link.h"
#include "console/shell/main_window.h"
#include "db/database.h"
#include "bench/program_folder.h"

namespace kestrova {
namespace {

constexpr int kGroups = 255;
constexpr int kReceiversPerTable = 100;

// The six receiver tables and the column of their address.
constexpr std::pair<const char*, const char*> kReceiverTables[] = {
    {"Recv_Phone_Dialup", "PhoneNumber"}, {"Recv_Phone_MO", "PhoneNumber"},     {"Recv_Pager_Alfa", "PagerNumber"},
    {"Recv_Pager_Num", "PagerNumber"},    {"Recv_Mail_SMTP", "MailAddress"},    {"Recv_Popup_NETSEND", "WinAddress"},
};

// Rows numbered 1..n as `seq`, for the INSERT ... SELECT after it.
std::string numbered(int n) {
  return "WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < " + std::to_string(n) + ") ";
}

// Every group as the Add command makes it, with its first receiver set; every receiver enabled on
// weekdays. One statement each.
std::vector<std::string> fillingSql() {
  std::vector<std::string> sql = {"BEGIN"};
  for (const auto& [table, address] : kReceiverTables)
    sql.push_back(numbered(kReceiversPerTable) + "INSERT INTO " + table + " (Name, " + address +
                  ", Enabled, DutyTimeMon, DutyTimeTue, DutyTimeWed, DutyTimeThu, DutyTimeFri, DutyTimeSat, DutyTimeSun)"
                  " SELECT printf('" + table + " %03d', n), printf('07%08d', n), -1, 262080, 262080, 262080, 262080,"
                  " 262080, 0, 0 FROM seq");
  sql.push_back(
      numbered(kGroups) +
      "INSERT INTO SuppGrp_Perm (Name, Enabled, DutyTimeMon, DutyTimeTue, DutyTimeWed, DutyTimeThu, DutyTimeFri,"
      " DutyTimeSat, DutyTimeSun, Priority, PrioritySearch, NodeName, NodeNameSearch, Message, MessageSearch,"
      " CaseSensitive, RecvName1, RecvName2, RecvName3, RecvName4, RecvName5, RecvType1, RecvType2, RecvType3,"
      " RecvType4, RecvType5, ReqAck, ReqAckWait, ReqAckMaxRem, ReqAckNoAck, ReqAckRunProg, Correlation, HoldTimer,"
      " PriorityUp, PrioritySearchUp, MessageUp, SendMessFirstDown, RemindOnce, RemindTimer, SendMessWhenUp,"
      " SendMessWhenExp, SendUpNotInQueue, SkipDupEvent, CriteriaDupEvent, EscalateWhenExp, NewPriority,"
      " NewNodeName, NewMessage)"
      " SELECT printf('Group %03d', n), -1, 262080, 262080, 262080, 262080, 262080, 0, 0, '1 - Critical', '<=', '*',"
      " '=', '*', '=', 0, printf('Recv_Mail_SMTP %03d', 1 + n % 100), 'None', 'None', 'None', 'None', 'Mail',"
      " 'None', 'None', 'None', 'None', 0, 15, 3, 0, '', 0, 10, '5 - Normal', '=', 'Any String Valid', 0, 0, 30,"
      " 0, -1, 0, -1, 'Whole String Equal', 0, '1 - Critical', 'Free Text...', '$M' FROM seq");
  sql.push_back("UPDATE Settings_General SET StartupMessage = 0");
  sql.push_back("COMMIT");
  return sql;
}

// A program folder made by KestrovaDb create (beside this program), filled; empty path on failure.
std::unique_ptr<QTemporaryDir> fullProgramFolder(std::string& error) { return filledProgramFolder(fillingSql(), error); }

// Boxes fail the run: the start-up on a good folder asks nothing.
class NoDialogs final : public DialogService {
 public:
  void message(Icon, const QString&, const QString& text) override { asked = text; }
  Answer ask(Icon, const QString&, const QString& text, Buttons, Answer) override {
    asked = text;
    return Answer::No;
  }
  QString saveFileName(const QString&, const QString&, const QString&) override { return {}; }
  void openExternally(const QString&) override {}
  int showModal(QObject&) override { return 0; }
  QString asked;
};

// One console as the program makes it, with every pane.
struct Run {
  NoDialogs dialogs;
  NoServerLink link;
  Console c{dialogs, link};
  std::optional<MainWindow> window;
  // Form_Load and the first show; false when the start-up failed or the first pane is not there.
  bool start(const QString& folder) {
    window.emplace(c, allPanes(), [] {});
    if (window->Form_Load(folder) != MainWindow::StartUp::Run) return false;
    window->show();
    QCoreApplication::processEvents();
    return c.forms.find(c.shell.CurrentForm) != nullptr;
  }
};

// Times `timed` on a fresh console, once an iteration: after its start-up, which is timed as well
// when `timeStart` is set.
template <class Timed>
void timeConsole(benchmark::State& state, bool timeStart, Timed timed) {
  std::string error;
  const auto folder = fullProgramFolder(error);
  if (!folder) {
    state.SkipWithError(error.c_str());
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    auto run = std::make_unique<Run>();
    if (timeStart) state.ResumeTiming();
    const bool started = run->start(folder->path());
    if (timeStart) state.PauseTiming();
    if (!started || !run->dialogs.asked.isEmpty()) {
      state.SkipWithError(("start-up failed: " + run->dialogs.asked).toStdString().c_str());
      return;
    }
    state.ResumeTiming();
    timed(*run);
    QCoreApplication::processEvents();
    state.PauseTiming();
    state.counters["panes_built"] = static_cast<double>(run->window->loadedPaneForms().size());
    if (!run->dialogs.asked.isEmpty()) {
      state.SkipWithError(run->dialogs.asked.toStdString().c_str());
      return;
    }
    run.reset();
    state.ResumeTiming();
  }
}

void BM_ConsoleStartUp(benchmark::State& state) {
  timeConsole(state, true, [](Run&) {});
}
BENCHMARK(BM_ConsoleStartUp)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The start-up with every pane form built as well, none but the first started: what the start-up
// cost when it built all 39 forms.
void BM_ConsoleStartUpBuildingEveryPane(benchmark::State& state) {
  timeConsole(state, true, [](Run& run) {
    for (const PaneDef* def : allPanes()) (void)run.c.forms.load(*def);
  });
}
BENCHMARK(BM_ConsoleStartUpBuildingEveryPane)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// After the start-up: every pane the bar reaches shown once (the cost the start-up no longer pays).
void BM_ConsoleShowEveryPane(benchmark::State& state) {
  timeConsole(state, false, [](Run& run) {
    NavBar& bar = run.c.bar;
    for (const NavGroup& g : bar.groups()) {
      bar.openGroup(*g.def);
      for (const NavFolder& f : g.folders) {
        bar.chooseFolder(*f.def);
        if (const NavTabs* tabs = NavBar::folderTabs(f))
          for (int t = 0; t < static_cast<int>(tabs->tabs.size()); ++t) bar.chooseTab(t);
      }
    }
  });
}
BENCHMARK(BM_ConsoleShowEveryPane)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
}  // namespace kestrova

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

// The log views at a year of logs, on the offscreen platform: an event log of 1,000,000 rows (3,000 a
// day over 334 days, texts with TAB, CR LF, quotes and letters beyond ASCII) generated in the test by
// SQLite itself. Both exports stream while the window's thread stays free (a 50 ms timer keeps its
// beat, the resident memory stays flat), write exactly the bytes the table gives and leave no file
// when cancelled; the grid's model keeps a bounded window of rows while the grid goes to the end and
// back, and reads the last page by key instead of walking to it.
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QProgressDialog>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QtTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sqlite3.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "console/console_fixture.h"
#include "console/logs/log_export.h"
#include "console/logs/log_view_pane.h"
#include "fakes/console_time.h"

namespace kestrova {
namespace {

constexpr int kRows = 1'000'000;
constexpr int kRowsPerDay = 3000;

// Resident memory of this process in MB.
double residentMb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// The rows as the server numbers them: the index from the date (last digit of the year, month, day)
// and the running number of the day.
constexpr const char* kGenerate = R"(
WITH RECURSIVE seq(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM seq WHERE n < 999999),
 r AS (SELECT n, n % 3000 AS k, date('2025-12-01', '+' || (n / 3000) || ' days') AS dt FROM seq)
INSERT INTO LogFiles_Event ("Index", DateAndTime, Priority, NodeName, Message, EventSource)
SELECT (CAST(substr(dt, 1, 4) AS INTEGER) % 10) * 100000000 + CAST(substr(dt, 6, 2) AS INTEGER) * 1000000
       + CAST(substr(dt, 9, 2) AS INTEGER) * 10000 + k + 1,
 dt || ' ' || printf('%02d:%02d:%02d', (k * 2880 / 100) / 3600, ((k * 2880 / 100) / 60) % 60, (k * 2880 / 100) % 60),
 CASE n % 5 WHEN 0 THEN '1 - Critical' WHEN 1 THEN '2 - Major' WHEN 2 THEN '3 - Minor' WHEN 3 THEN '4 - Warning' ELSE '5 - Normal' END,
 printf('core-%03d', n % 300),
 printf('Trap "linkDown" from core-%d: ifIndex %d Störung' || char(9) || 'port %d' || char(13, 10) || 'ge-0/0/%d', n % 300, n % 48, n % 7, n % 48),
 CASE n % 3 WHEN 0 THEN 'SNMP Trap' WHEN 1 THEN 'Syslog' ELSE 'Internal' END
FROM r)";

// The export's line of a row, built by SQLite from the table: fields with every TAB, CR and LF a
// blank, the time as stored (the date format YYYY-MM-DD), CR LF at the end.
constexpr const char* kExpectedLine =
    "SELECT \"Index\" || char(9) || DateAndTime || char(9) || Priority || char(9) || NodeName || char(9) ||"
    " replace(replace(replace(Message, char(9), ' '), char(13), ' '), char(10), ' ') || char(9) || EventSource ||"
    " char(13, 10) FROM LogFiles_Event ";

bool generate(const ProgramFolder& folder) {
  auto db = Db::open(folder.path().toStdString());
  return db.ok() && db->exec("BEGIN").ok() && db->exec(kGenerate).ok() && db->exec("COMMIT").ok();
}

// A console of its own on the one folder of the test program.
struct ScaleShell : Shell {
  ProgramFolder& folder;
  SteppedTime time;  // the waits without their time: a test of the rows, not of the pauses between them
  explicit ScaleShell(ProgramFolder& f) : folder(f) {
    c.stepTime = &time;
  }
  bool start() { return showOn(*this, folder); }
  LogViewPane* showEvents() {
    c.shell.DateFormat = "YYYY-MM-DD";
    c.bar.openGroup(u"Log Files");
    c.bar.chooseFolder(u"LogFiles_Event");
    c.bar.chooseTab(0);
    return findLogViewPane(c, LogKind::Event);
  }
};

// The file's size and SHA-1 against those of the lines the query gives; on a difference, the first
// line that differs.
QString compareWithQuery(const QString& file, ScaleShell& s, const std::string& query) {
  QFile f(file);
  if (!f.open(QIODevice::ReadOnly)) return "no file " + file;
  auto db = Db::open(s.folder.path().toStdString());
  if (!db.ok()) return "no database";
  auto stmt = db->prepare(query);
  if (!stmt.ok()) return QString::fromStdString(stmt.error().description);
  const QByteArray header = f.readLine();
  if (header != "Index\tTime\tSeverity\tSource\tMessage\tEvent Source\r\n") return "header " + QString::fromUtf8(header);
  qint64 line = 1;
  for (;;) {
    const Result<bool> more = stmt->step();
    if (!more.ok()) return QString::fromStdString(more.error().description);
    const QByteArray got = f.readLine();
    if (!*more) return got.isEmpty() ? QString() : QString("more lines than rows, line %1: %2").arg(line).arg(QString::fromUtf8(got));
    ++line;
    const Value value = stmt->column(0);
    const auto* want = std::get_if<std::string>(&value);
    const QByteArray expected = want != nullptr ? QByteArray::fromStdString(*want) : QByteArray("<null>");
    if (got != expected)
      return QString("line %1:\n got  %2\n want %3").arg(line).arg(QString::fromUtf8(got), QString::fromUtf8(expected));
  }
}

// Watches the window's thread while an export runs: a timer of 50 ms whose longest gap between two
// beats, and the resident memory at its highest.
// The window's beat: a timer every 50 ms on the window's thread, its longest late gap, and the
// resident memory at each beat. Beside it a control thread wakes every 10 ms: a gap of the beat counts
// as the window's own only when the control ran steadily (no gap of its own over 100 ms) through it. A
// gap in which the control too was held says that the machine ran nothing then, not that the window
// was busy; such gaps are counted apart and never fail the test.
struct Beat {
  using Clock = std::chrono::steady_clock;
  QTimer timer;
  Clock::time_point last = Clock::now();
  Clock::duration longest{};
  std::vector<std::pair<Clock::time_point, Clock::time_point>> lateGaps;  // over 150 ms
  double highestMb{};
  std::mutex controlLock;
  std::vector<Clock::time_point> controlWakes{Clock::now()};
  std::atomic<bool> stop{false};
  std::thread control{[this] {
    while (!stop) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      const std::lock_guard<std::mutex> hold(controlLock);
      controlWakes.push_back(Clock::now());
    }
  }};

  Beat() {
    timer.setInterval(50);
    QObject::connect(&timer, &QTimer::timeout, [this] {
      const Clock::time_point now = Clock::now();
      longest = std::max(longest, now - last);
      if (now - last > std::chrono::milliseconds(150)) lateGaps.emplace_back(last, now);
      last = now;
      highestMb = std::max(highestMb, residentMb());
    });
    timer.start();
  }
  ~Beat() { end(); }

  void end() {
    timer.stop();
    stop = true;
    if (control.joinable()) control.join();
  }

  // Gaps of the beat over 150 ms through which the control ran steadily (the window's own), and those
  // through which it did not (the machine's). Ends the beat.
  std::pair<int, int> misses() {
    end();
    int own = 0, machines = 0;
    for (const auto& [from, to] : lateGaps) {
      // The control's wakes around the gap: the last before it, those inside, the first after it.
      auto first = std::upper_bound(controlWakes.begin(), controlWakes.end(), from);
      if (first != controlWakes.begin()) --first;
      auto beyond = std::lower_bound(controlWakes.begin(), controlWakes.end(), to);
      if (beyond != controlWakes.end()) ++beyond;
      bool steady = beyond - first >= 2;
      for (auto at = first; steady && at + 1 < beyond; ++at) steady = at[1] - at[0] <= std::chrono::milliseconds(100);
      ++(steady ? own : machines);
    }
    return {own, machines};
  }
  qint64 longestMs() const { return std::chrono::duration_cast<std::chrono::milliseconds>(longest).count(); }
};

}  // namespace

class LogScaleTest : public QObject {
  Q_OBJECT

  std::unique_ptr<ProgramFolder> folder_;  // the million rows, made once; the cases only read them

 private slots:
  void initTestCase() {
    folder_ = std::make_unique<ProgramFolder>();
    QVERIFY(folder_->ok());
    QElapsedTimer made;
    made.start();
    QVERIFY(generate(*folder_));
    qInfo("1,000,000 rows generated in %lld ms", made.elapsed());
  }
  void cleanupTestCase() { folder_.reset(); }

  void bothExportsStreamAMillionRowsWhileTheWindowKeepsItsBeat() {
    ScaleShell s(*folder_);
    QVERIFY(s.start());
    LogViewPane* pane = s.showEvents();
    QVERIFY(pane != nullptr);
    QCOMPARE(pane->model->matchingRows(), std::int64_t{kRows});

    struct Case {
      const char* name;
      bool filtered;
      std::string expected;  // the query of the expected lines
    };
    const Case cases[] = {
        {"all entries, in the table's order", false, std::string(kExpectedLine) + "ORDER BY rowid"},
        {"the critical rows, newest first", true,
         std::string(kExpectedLine) + "WHERE Priority = '1 - Critical' ORDER BY \"Index\" DESC, rowid DESC"},
    };
    pane->combos[1]->setCurrentIndex(pane->combos[1]->findText("1 - Critical"));
    QCOMPARE(pane->model->matchingRows(), std::int64_t{kRows / 5});
    for (const Case& c : cases) {
      const QString path = s.folder.file(c.filtered ? "Filtered.txt" : "All.txt");
      s.dialogs.chooseFile(path);
      const double before = residentMb();
      Beat beat;
      QElapsedTimer took;
      took.start();
      c.filtered ? pane->mnuExpFiltEntries_Click() : pane->mnuExpAllEntries_Click();
      QVERIFY2(pane->exporting(), c.name);
      QVERIFY2(QTest::qWaitFor([&] { return !pane->exporting(); }, kWaitMs), c.name);
      const auto [ownMisses, machineMisses] = beat.misses();
      qInfo("%s: %lld ms; gaps of the 50 ms beat over 150 ms: %d the window's, %d the machine's (longest %lld ms); "
            "resident memory %.1f MB before, %.1f MB at most",
            c.name, took.elapsed(), ownMisses, machineMisses, beat.longestMs(), before, beat.highestMb);
      QVERIFY2(s.dialogs.messageTexts().isEmpty(), qPrintable(s.dialogs.messageTexts().join('|')));
      QVERIFY2(ownMisses == 0, c.name);
      QVERIFY2(beat.highestMb - before <= 30, c.name);
      const QString difference = compareWithQuery(path, s, c.expected);
      QVERIFY2(difference.isEmpty(), qPrintable(QString(c.name) + ": " + difference));
    }
  }

  void aCancelledExportLeavesNoFile() {
    ScaleShell s(*folder_);
    QVERIFY(s.start());
    LogViewPane* pane = s.showEvents();
    QVERIFY(pane != nullptr);
    const QStringList before = s.folder.entries();
    for (const bool filtered : {false, true}) {
      const QString path = s.folder.file("Cancelled.txt");
      s.dialogs.chooseFile(path);
      filtered ? pane->mnuExpFiltEntries_Click() : pane->mnuExpAllEntries_Click();
      QVERIFY(pane->exporting());
      // Cancel on the progress box once it shows and rows are being written.
      QVERIFY(QTest::qWaitFor([&] {
        return pane->exportProgress != nullptr && pane->exportProgress->isVisible() && pane->runningExport() != nullptr &&
               pane->runningExport()->written() > 10000;
      }, kWaitMs));
      // The box shows the count at its next look at the export.
      QTRY_VERIFY(pane->exportProgress->labelText().endsWith(QString(" of %1 rows written").arg(kRows)));
      auto* cancel = pane->exportProgress->findChild<QPushButton*>();
      QVERIFY(cancel != nullptr);
      cancel->click();
      QVERIFY(QTest::qWaitFor([&] { return !pane->exporting(); }, kWaitMs));
      QVERIFY(!QFile::exists(path));
      QCOMPARE(s.folder.entries(), before);  // no temporary file left either
      QVERIFY(!pane->exportProgress->isVisible());
    }
    QVERIFY(s.dialogs.messageTexts().isEmpty());
  }

  // The console closes while an export writes its rows: the view's job ends with the view, the export
  // stops at its next row without a box, and no file is left, nor a temporary one.
  void anExportEndsWithItsView() {
    ScaleShell s(*folder_);
    QVERIFY(s.start());
    LogViewPane* pane = s.showEvents();
    QVERIFY(pane != nullptr);
    const QStringList before = s.folder.entries();
    const QString path = s.folder.file("Closed.txt");
    s.dialogs.chooseFile(path);
    pane->mnuExpAllEntries_Click();
    QVERIFY(QTest::qWaitFor([&] { return pane->runningExport() != nullptr && pane->runningExport()->written() > 10000; }, kWaitMs));
    s.window.reset();
    QVERIFY(!QFile::exists(path));
    QCOMPARE(s.folder.entries(), before);
    QVERIFY(s.dialogs.messageTexts().isEmpty());
  }

  // The grid goes to the end (Ctrl+End), into the middle, and back to the top: the model never holds
  // more than its window, every row it shows is the row at that place, and the last page is one read
  // that seeks the end of the index (a handful of the database's steps, not a walk through a million
  // rows).
  void theGridHoldsAWindowOfRowsAndReadsTheEndByKey() {
    ScaleShell s(*folder_);
    QVERIFY(s.start());
    LogViewPane* pane = s.showEvents();
    QVERIFY(pane != nullptr);
    QTableView* grid = pane->grdLogFiles;
    LogTableModel* model = pane->model;
    QCOMPARE(model->rowCount(), kRows);
    QVERIFY(QTest::qWaitFor([&] { return grid->rowAt(0) == 0; }, kWaitMs));
    const double firstView = residentMb();

    // The index of the row at a place of the newest-first order, as SQLite finds it by itself.
    const auto indexAt = [&](int place) {
      return s.folder.sql(QString("SELECT \"Index\" FROM LogFiles_Event ORDER BY \"Index\" DESC, rowid DESC LIMIT 1 OFFSET %1").arg(place));
    };
    // The database's steps while `act` runs, in thousands.
    long steps = 0;
    sqlite3_progress_handler(s.c.db.handle(), 1000, [](void* n) { ++*static_cast<long*>(n); return 0; }, &steps);
    const auto stepsOf = [&](const std::function<void()>& act) {
      steps = 0;
      act();
      return steps;
    };

    grid->setFocus();
    const int readsBefore = model->pageReads();
    const long atEnd = stepsOf([&] {
      QTest::keyClick(grid, Qt::Key_End, Qt::ControlModifier);
      QCoreApplication::processEvents();
    });
    QCOMPARE(grid->currentIndex().row(), kRows - 1);
    QCOMPARE(model->pageReads() - readsBefore, 1);
    QVERIFY2(atEnd < 100, qPrintable(QString::number(atEnd)));
    QCOMPARE(model->cell(kRows - 1, 5), indexAt(kRows - 1));
    QCOMPARE(pane->details()->text(0), model->cell(kRows - 1, 0));  // the details follow the current row

    // Back to the top through the scroll bar, in 40 strides, then into the middle and home.
    QScrollBar* bar = grid->verticalScrollBar();
    int largest = model->residentRows();
    for (int i = 40; i >= 0; --i) {
      bar->setValue(bar->maximum() / 40 * i);
      QCoreApplication::processEvents();
      largest = std::max(largest, model->residentRows());
    }
    const int middle = kRows / 2 + 77;
    QCOMPARE(model->cell(middle, 5), indexAt(middle));
    QCOMPARE(model->cell(middle + LogTableModel::kPageRows, 5), indexAt(middle + LogTableModel::kPageRows));
    QCOMPARE(model->cell(middle - 3 * LogTableModel::kPageRows, 5), indexAt(middle - 3 * LogTableModel::kPageRows));
    largest = std::max(largest, model->residentRows());
    QTest::keyClick(grid, Qt::Key_Home, Qt::ControlModifier);
    QCoreApplication::processEvents();
    QCOMPARE(model->cell(0, 5), indexAt(0));
    QVERIFY2(largest <= LogTableModel::kWindowRows, qPrintable(QString::number(largest)));
    qInfo("resident memory %.1f MB at the first view, %.1f MB after the end and back", firstView, residentMb());
    QVERIFY(residentMb() - firstView <= 30);
    sqlite3_progress_handler(s.c.db.handle(), 0, nullptr, nullptr);
    QVERIFY(s.dialogs.shown.isEmpty());
  }
};

}  // namespace kestrova

QTEST_MAIN(kestrova::LogScaleTest)
#include "log_scale_test.moc"

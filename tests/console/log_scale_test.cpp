// The log views at a year of logs, on the offscreen platform: an event log of 1,000,000 rows (3,000 a
// day over 334 days, texts with TAB, CR LF, quotes and letters beyond ASCII) generated in the test by
// SQLite itself. Both exports stream while the window's thread stays free (a 50 ms timer keeps its
// beat, nothing of the database is read on it, the resident memory stays flat), write exactly the
// bytes the table gives, leave no file when cancelled and name the cause when the disk is full; the
// grid's model keeps a bounded window of rows while the grid goes to the end and back, reads every page
// next to it by key (a seek along the sort key's index in every order) and finds a place in the middle
// off the window's thread; a letter typed into the grid, a drag of a sorted grid and a filter that
// counts the whole log keep the window's beat, and the filter can be abandoned; Clear Log keeps the
// beat and the rows written meanwhile, and the record label and Clear Log keep their places.
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QStringList>
#include <QtTest>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "console/console_fixture.h"
#include "console/logs/log_export.h"
#include "console/logs/log_search_dialog.h"
#include "console/logs/log_view_pane.h"
#include "db/errors.h"
#include "db/log_indexes.h"
#include "fakes/console_time.h"
#include "server/logs/log_index.h"
#include "console/window_beat.h"
#include "support/faulting_page.h"

namespace kestrova {
namespace {

constexpr int kRows = 1'000'000;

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

// The rows go in without the event log's indexes, which are made afresh at the end (a sort each
// instead of a million inserts into each).
bool generate(const ProgramFolder& folder) {
  auto db = Db::open(folder.path().toStdString());
  if (!db.ok() || !db->exec("BEGIN").ok()) return false;
  for (const LogIndexDef& index : logIndexes())
    if (index.table == "LogFiles_Event" && !db->exec("DROP INDEX \"" + std::string(index.name) + "\"").ok()) return false;
  return db->exec(kGenerate).ok() && db->exec("COMMIT").ok() && ensureLogIndexes(*db).ok();
}

// The folder of the million rows, made by an earlier run of this program (the full-disk case runs
// apart, in a mount namespace of its own).
constexpr const char* kRowsFolderVariable = "KESTROVA_LOG_SCALE_FOLDER";
// A folder on a full file system (a tmpfs of 1 MB), given to the full-disk case.
constexpr const char* kFullDiskVariable = "KESTROVA_FULL_DISK";

// A console of its own on the folder of the rows.
struct ScaleShell : Shell {
  const QString folder;
  SteppedTime time;  // the waits without their time: a test of the rows, not of the pauses between them
  explicit ScaleShell(QString f) : folder(std::move(f)) { c.stepTime = &time; }
  QString database() const { return folder + "/Kestrova.mdb"; }
  QString file(const QString& name) const { return folder + "/" + name; }
  QStringList entries() const { return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden); }
  bool start() {
    make().Form_Load(folder);
    window->show();
    return QTest::qWaitForWindowExposed(window.get(), kWaitMs);
  }
  bool activate() {
    window->activateWindow();
    return QTest::qWaitForWindowActive(window.get(), kWaitMs);
  }
  LogViewPane* showEvents() {
    c.shell.DateFormat = "YYYY-MM-DD";
    c.bar.openGroup(kLogFilesGroup);
    c.bar.chooseFolder(LogFiles_Event);
    c.bar.chooseTab(0);
    return findLogViewPane(c, LogKind::Event);
  }
  // One value of a statement on the rows, read by SQLite itself.
  QString sql(const QString& statement) const {
    auto db = Db::openFile(database().toStdString());
    if (!db.ok()) return "<no database>";
    auto s = db->prepare(statement.toStdString());
    if (!s.ok()) return QString::fromStdString(s.error().description);
    const Result<bool> row = s->step();
    if (!row.ok() || !*row) return "<no row>";
    const Value v = s->column(0);
    if (const auto* text = std::get_if<std::string>(&v)) return QString::fromStdString(*text);
    if (const auto* n = std::get_if<std::int64_t>(&v)) return QString::number(*n);
    return {};
  }
};

// The file's size and SHA-1 against those of the lines the query gives; on a difference, the first
// line that differs.
QString compareWithQuery(const QString& file, ScaleShell& s, const std::string& query) {
  QFile f(file);
  if (!f.open(QIODevice::ReadOnly)) return "no file " + file;
  auto db = Db::openFile(s.database().toStdString());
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

// The key a view sorts by, as the database orders it, and the order of a sort.
struct SortCase {
  int column;        // the header clicked
  const char* key;   // what ORDER BY says for it
  bool descending;   // the first click's direction
};
const SortCase kSorts[] = {
    {0, "\"Index\"", true},
    {1, "CAST(Priority AS INTEGER)", false},
    {2, "NodeName COLLATE NOCASE", false},
    {3, "Message COLLATE NOCASE", false},
    {4, "EventSource COLLATE NOCASE", false},
};

// The index of the row at a place of an order, as SQLite finds it by itself.
QString indexAt(const ScaleShell& s, const SortCase& sort, bool descending, int place) {
  const char* dir = descending ? " DESC" : " ASC";
  return s.sql(QString("SELECT \"Index\" FROM LogFiles_Event ORDER BY %1%2, rowid%2 LIMIT 1 OFFSET %3")
                   .arg(sort.key, dir).arg(place));
}

// The "Index" of the rows at several places of one order, from one sort of the table (a sort of a
// million rows takes seconds on a loaded machine: one per order, not one per place).
QHash<int, QString> indexesAt(const ScaleShell& s, const SortCase& sort, bool descending, const QList<int>& places) {
  const char* dir = descending ? " DESC" : " ASC";
  QStringList wanted;
  for (const int place : places) wanted << QString::number(place);
  const QString found = s.sql(
      QString("SELECT group_concat(place || ':' || \"Index\", ' ') FROM (SELECT \"Index\", row_number() OVER "
              "(ORDER BY %1%2, rowid%2) - 1 AS place FROM LogFiles_Event) WHERE place IN (%3)")
          .arg(sort.key, dir, wanted.join(',')));
  QHash<int, QString> at;
  for (const QString& pair : found.split(' ', Qt::SkipEmptyParts))
    at.insert(pair.section(':', 0, 0).toInt(), pair.section(':', 1));
  return at;
}

void clickHeader(LogViewPane* pane, int column) {
  QHeaderView* h = pane->grdLogFiles->horizontalHeader();
  QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, QPoint(h->sectionViewportPosition(column) + 5, h->height() / 2));
}

bool settled(const LogViewPane* pane) { return QTest::qWaitFor([&] { return !pane->applying(); }, kWaitMs); }

// The search dialog answered with a pattern and OK.
void answerSearch(ScriptedDialogs& dialogs, const QString& pattern) {
  dialogs.modal = [pattern](QDialog& d) {
    auto* dialog = dynamic_cast<LogSearchDialog*>(&d);
    if (dialog == nullptr) return int(QDialog::Rejected);
    dialog->txtShowRowsEquals->setText(pattern);
    dialog->cmdOK->click();
    return dialog->result();
  };
}

QString label(const LogViewPane* pane) { return pane->details()->lblRecordsInLog->text(); }

// Where the record label, Clear Log and the Source and Message boxes stand in the window, once the
// layouts have followed the label's last text.
QList<QRect> detailPlaces(const LogViewPane* pane) {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  const LogDetailsPane* lower = pane->details();
  QList<QRect> out;
  for (const QWidget* w : std::initializer_list<const QWidget*>{lower->lblRecordsInLog, lower->cmdClearLog, lower->box(2), lower->box(3)})
    out << QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size());
  return out;
}

// Writes event rows one at a time as the server does, their messages "row 1", "row 2", ..., numbered by
// the day counter: a row that finds the log locked waits for the next write ahead of the new ones (as
// the server keeps it), so none is lost; any other failure is counted.
class ServerWriter {
 public:
  explicit ServerWriter(const QString& folder) : thread_([this, f = folder.toStdString()] { run(f); }) {}
  ServerWriter(const ServerWriter&) = delete;
  ServerWriter& operator=(const ServerWriter&) = delete;
  ~ServerWriter() { finish(); }
  // Gives no more rows, writes those that wait and ends.
  void finish() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::atomic<int> given{0}, written{0}, locked{0}, failures{0};

 private:
  void run(const std::string& folder) {
    auto db = Db::open(folder);
    if (!db.ok()) {
      ++failures;
      return;
    }
    std::vector<LogRow> waiting;
    while (!stop_ || !waiting.empty()) {
      if (!stop_) {
        const int n = ++given;
        waiting.push_back({{"DateAndTime", Value{std::string("2026-12-14 11:00:00")}}, {"Priority", Value{std::string("2 - Major")}},
                           {"NodeName", Value{std::string("edge-rt-03")}}, {"Message", Value{"row " + std::to_string(n)}},
                           {"EventSource", Value{std::string("Syslog")}}});
      }
      const auto w = writeDailyLogRows(*db, kEventLog, LocalTime{2026, 12, 14, 11, 0, 0, 0, 0, 0}, waiting);
      if (w.ok()) {
        written += static_cast<int>(waiting.size());
        waiting.clear();
      } else if (w.error().number == kErrRecordLocked) {
        ++locked;
      } else {
        ++failures;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace

class LogScaleTest : public QObject {
  Q_OBJECT

  std::unique_ptr<ProgramFolder> made_;  // the million rows, made once; the cases only read them
  QString folder_;

  // A fresh console on the rows with the event log shown.
  LogViewPane* eventLog(ScaleShell& s) {
    if (!s.start()) return nullptr;
    return s.showEvents();
  }

 private slots:
  void initTestCase() {
    folder_ = qEnvironmentVariable(kRowsFolderVariable);
    if (!folder_.isEmpty()) return;
    made_ = std::make_unique<ProgramFolder>();
    QVERIFY(made_->ok());
    made_->sql("UPDATE Settings_General SET StartupMessage = 0");
    QElapsedTimer made;
    made.start();
    QVERIFY(generate(*made_));
    qInfo("1,000,000 rows generated in %lld ms", made.elapsed());
    folder_ = made_->path();
  }
  void cleanupTestCase() { made_.reset(); }

  // The beat tells a window held on purpose (blocked 400 ms in a sleep, busy for 400 ms of processor
  // time) from one the machine held: both holds count as the window's own, whatever the load, and 400 ms
  // in a page fault (one that the machine takes long to fill, as a page of a library on a loaded disk)
  // counts as the machine's.
  void theBeatCountsAWindowHeldOnPurpose() {
    enum class Hold { Blocked, Busy, PageFault };
    struct Case {
      const char* name;
      Hold hold;
      bool windows;  // the window's own
    };
    const Case cases[] = {
        {"held blocked", Hold::Blocked, true},
        {"held busy", Hold::Busy, true},
        {"held in a page fault", Hold::PageFault, false},
    };
    for (const Case& c : cases) {
      FaultingPage page;
      if (c.hold == Hold::PageFault && !page.ok()) {
        qInfo("%s: no page fault can be held here (userfaultfd refused)", c.name);
        continue;
      }
      Beat beat;
      QVERIFY2(beat.measurable(), "the kernel keeps no run delay of a thread or shows no thread's system call (/proc)");
      bool held = false;
      QTimer::singleShot(100, [&] {
        switch (c.hold) {
          case Hold::Blocked: std::this_thread::sleep_for(std::chrono::milliseconds(400)); break;
          case Hold::Busy:
            for (const double from = threadCpuSeconds(); threadCpuSeconds() - from < 0.4;) {
            }
            break;
          case Hold::PageFault: page.touchFilledAfter(std::chrono::milliseconds(400)); break;
        }
        held = true;
      });
      // The first beat after the hold ends the gap.
      QVERIFY2(QTest::qWaitFor([&] { return held && !beat.lateGaps.empty(); }, kWaitMs), c.name);
      const QString beats = beat.report(c.name);
      qInfo("%s", qPrintable(beats));
      const auto [own, machines] = beat.misses();
      QVERIFY2(c.windows ? own >= 1 : own == 0 && machines >= 1, qPrintable(beats));
    }
  }

  void bothExportsStreamAMillionRowsWhileTheWindowKeepsItsBeat() {
    ScaleShell s(folder_);
    LogViewPane* pane = eventLog(s);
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
    QVERIFY(settled(pane));
    QCOMPARE(pane->model->matchingRows(), std::int64_t{kRows / 5});
    for (const Case& c : cases) {
      const QString path = s.file(c.filtered ? "Filtered.txt" : "All.txt");
      s.dialogs.chooseFile(path);
      const double before = residentMb();
      Beat beat;
      QElapsedTimer took;
      took.start();
      c.filtered ? pane->mnuExpFiltEntries_Click() : pane->mnuExpAllEntries_Click();
      QVERIFY2(pane->exporting(), c.name);
      const int reads = pane->model->pageReads();
      QVERIFY2(QTest::qWaitFor([&] { return !pane->exporting(); }, kWaitMs), c.name);
      // The grid painted as the export left it.
      QCoreApplication::sendPostedEvents();
      QCoreApplication::processEvents();
      const QString beats = beat.report(c.name);
      qInfo("%s; %lld ms; resident memory %.1f MB before, %.1f MB at most", qPrintable(beats), took.elapsed(), before, beat.highestMb);
      QVERIFY2(s.dialogs.messageTexts().isEmpty(), qPrintable(s.dialogs.messageTexts().join('|')));
      QVERIFY2(beat.misses().first == 0, qPrintable(beats));
      // Nothing of the database was read on the window's thread (a read of a page that a loaded disk
      // must bring back holds the window).
      QCOMPARE(pane->model->pageReads(), reads);
      QVERIFY2(beat.highestMb - before <= 30, c.name);
      const QString difference = compareWithQuery(path, s, c.expected);
      QVERIFY2(difference.isEmpty(), qPrintable(QString(c.name) + ": " + difference));
      QFile::remove(path);
    }
  }

  void aCancelledExportLeavesNoFile() {
    ScaleShell s(folder_);
    LogViewPane* pane = eventLog(s);
    QVERIFY(pane != nullptr);
    const QStringList before = s.entries();
    for (const bool filtered : {false, true}) {
      const QString path = s.file("Cancelled.txt");
      s.dialogs.chooseFile(path);
      filtered ? pane->mnuExpFiltEntries_Click() : pane->mnuExpAllEntries_Click();
      QVERIFY(pane->exporting());
      // Cancel on the progress box once it shows and rows are being written.
      QVERIFY(QTest::qWaitFor([&] {
        return pane->exports->progress != nullptr && pane->exports->progress->isVisible() && pane->exports->current() != nullptr &&
               pane->exports->current()->written() > 10000;
      }, kWaitMs));
      // The box shows the count at its next look at the export.
      QTRY_VERIFY(pane->exports->progress->labelText().endsWith(QString(" of %1 rows written").arg(kRows)));
      auto* cancel = pane->exports->progress->findChild<QPushButton*>();
      QVERIFY(cancel != nullptr);
      cancel->click();
      QVERIFY(QTest::qWaitFor([&] { return !pane->exporting(); }, kWaitMs));
      QVERIFY(!QFile::exists(path));
      QCOMPARE(s.entries(), before);  // no temporary file left either
      QVERIFY(!pane->exports->progress->isVisible());
    }
    QVERIFY(s.dialogs.messageTexts().isEmpty());
  }

  // An export to a file system with no room left (a tmpfs of 1 MB, in a mount namespace of its own):
  // the box names the cause, and no file is left. This program runs the case again in that namespace.
  void anExportToAFullDiskNamesTheCause() {
    const QString full = qEnvironmentVariable(kFullDiskVariable);
    if (full.isEmpty()) {
      QTemporaryDir mountPoint;
      QVERIFY(mountPoint.isValid());
      QProcess run;
      QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
      env.insert(kFullDiskVariable, mountPoint.path());
      env.insert(kRowsFolderVariable, folder_);
      run.setProcessEnvironment(env);
      // As an unprivileged user through a user namespace; where those are not allowed, as root.
      const QString inside = QString("mount -t tmpfs -o size=1m tmpfs \"$1\" && exec \"$2\" anExportToAFullDiskNamesTheCause");
      QString out;
      for (const QStringList& flags : {QStringList{"--user", "--map-root-user", "--mount"}, QStringList{"--mount"}}) {
        run.start("unshare", flags + QStringList{"sh", "-c", inside, "sh", mountPoint.path(), QCoreApplication::applicationFilePath()});
        QVERIFY(run.waitForFinished(kWaitMs));
        out = QString::fromUtf8(run.readAllStandardOutput());
        if (out.contains("Start testing")) break;  // the case ran there
      }
      if (!out.contains("Start testing")) QSKIP("no mount namespace with a tmpfs of its own can be made here");
      QVERIFY2(run.exitCode() == 0 && out.contains("PASS   : kestrova::LogScaleTest::anExportToAFullDiskNamesTheCause()"),
               qPrintable(out));
      return;
    }
    ScaleShell s(folder_);
    LogViewPane* pane = eventLog(s);
    QVERIFY(pane != nullptr);
    const QString path = full + "/al.txt";
    s.dialogs.chooseFile(path);
    pane->mnuExpAllEntries_Click();
    QVERIFY(QTest::qWaitFor([&] { return !pane->exporting(); }, kWaitMs));
    QCOMPARE(s.dialogs.messageTexts().size(), 1);
    QCOMPARE(s.dialogs.messageTexts()[0], QString("The log could not be exported to\n%1\n\nNo space left on device").arg(path));
    QCOMPARE(QDir(full).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
  }

  // The console closes while an export writes its rows: the view's job ends with the view, the export
  // stops at its next row without a box, and no file is left, nor a temporary one.
  void anExportEndsWithItsView() {
    ScaleShell s(folder_);
    LogViewPane* pane = eventLog(s);
    QVERIFY(pane != nullptr);
    const QStringList before = s.entries();
    const QString path = s.file("Closed.txt");
    s.dialogs.chooseFile(path);
    pane->mnuExpAllEntries_Click();
    QVERIFY(QTest::qWaitFor([&] { return pane->exports->current() != nullptr && pane->exports->current()->written() > 10000; }, kWaitMs));
    s.window.reset();
    QVERIFY(!QFile::exists(path));
    QCOMPARE(s.entries(), before);
    QVERIFY(s.dialogs.messageTexts().isEmpty());
  }

  // The grid goes to the end (Ctrl+End), into the middle, and back to the top: the model never holds
  // more than its window, every row it shows is the row at that place, and the last page is one read
  // that seeks the end of the index (a handful of the database's steps, not a walk through a million
  // rows). The page in the middle is found off the window's thread and shows once it is there.
  void theGridHoldsAWindowOfRowsAndReadsTheEndByKey() {
    ScaleShell s(folder_);
    LogViewPane* pane = eventLog(s);
    QVERIFY(pane != nullptr);
    QTableView* grid = pane->grdLogFiles;
    LogTableModel* model = pane->model;
    QCOMPARE(model->rowCount(), kRows);
    QVERIFY(QTest::qWaitFor([&] { return grid->rowAt(0) == 0; }, kWaitMs));
    const double firstView = residentMb();
    const SortCase& newestFirst = kSorts[0];

    grid->setFocus();
    const int readsBefore = model->pageReads();
    QTest::keyClick(grid, Qt::Key_End, Qt::ControlModifier);
    QCoreApplication::processEvents();
    QCOMPARE(grid->currentIndex().row(), kRows - 1);
    QCOMPARE(model->pageReads() - readsBefore, 1);
    QVERIFY2(model->lastReadSteps() < 100, qPrintable(QString::number(model->lastReadSteps())));
    QCOMPARE(model->cell(kRows - 1, 5), indexAt(s, newestFirst, true, kRows - 1));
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
    QTRY_COMPARE(model->cell(middle, 5), indexAt(s, newestFirst, true, middle));
    QCOMPARE(model->cell(middle + LogTableModel::kPageRows, 5), indexAt(s, newestFirst, true, middle + LogTableModel::kPageRows));
    QTRY_COMPARE(model->cell(middle - 3 * LogTableModel::kPageRows, 5), indexAt(s, newestFirst, true, middle - 3 * LogTableModel::kPageRows));
    largest = std::max(largest, model->residentRows());
    QTest::keyClick(grid, Qt::Key_Home, Qt::ControlModifier);
    QCoreApplication::processEvents();
    QCOMPARE(model->cell(0, 5), indexAt(s, newestFirst, true, 0));
    QVERIFY2(largest <= LogTableModel::kWindowRows, qPrintable(QString::number(largest)));
    qInfo("resident memory %.1f MB at the first view, %.1f MB after the end and back", firstView, residentMb());
    QVERIFY(residentMb() - firstView <= 30);
    QVERIFY(s.dialogs.shown.isEmpty());
  }

  // Every order of every sortable column, both ways: the first page, the last page and the page next
  // to a page in the middle are each one seek along the key's index (a few dozen of the database's
  // steps on the window's thread, where a walk would take thousands), and every row read is the row
  // SQLite puts at that place. The place in the middle is found off the window's thread.
  void everyOrderReadsItsPagesByKey() {
    ScaleShell s(folder_);
    LogViewPane* pane = eventLog(s);
    QVERIFY(pane != nullptr);
    LogTableModel* model = pane->model;
    constexpr long kSeekSteps = 100;
    for (const SortCase& sort : kSorts) {
      for (const bool second : {false, true}) {
        const bool descending = sort.descending != second;
        const QString what = QString("%1 %2").arg(sort.key, descending ? "descending" : "ascending");
        const int middle = kRows / 2 + 33;
        const QList<int> places{0, kRows - 1, middle, middle + LogTableModel::kPageRows,
                                middle - LogTableModel::kPageRows};
        const QHash<int, QString> expected = indexesAt(s, sort, descending, places);
        QCOMPARE(expected.size(), places.size());
        // Time's first click leaves the load's order (newest first), which the load read already.
        clickHeader(pane, sort.column);
        QVERIFY2(!pane->applying(), qPrintable(what + ": the first page is no seek"));
        QCOMPARE(model->rowCount(), kRows);
        QVERIFY2(model->lastReadSteps() < kSeekSteps, qPrintable(what + ": first page"));
        QCOMPARE(model->cell(0, 5), expected.value(0));
        pane->grdLogFiles->scrollToBottom();
        QCoreApplication::processEvents();
        QVERIFY2(model->lastReadSteps() < kSeekSteps, qPrintable(what + ": last page"));
        QCOMPARE(model->cell(kRows - 1, 5), expected.value(kRows - 1));
        pane->grdLogFiles->scrollTo(model->index(middle, 0), QAbstractItemView::PositionAtTop);
        QVERIFY2(QTest::qWaitFor([&] { return model->holds(middle); }, kWaitMs), qPrintable(what));
        QCOMPARE(model->cell(middle, 5), expected.value(middle));
        // The next page on from the middle page's last row, and the one before it.
        for (const int next : {middle + LogTableModel::kPageRows, middle - LogTableModel::kPageRows}) {
          QCOMPARE(model->cell(next, 5), expected.value(next));
          QVERIFY2(model->lastReadSteps() < kSeekSteps, qPrintable(what + ": page by key, " + QString::number(model->lastReadSteps())));
        }
        QVERIFY(model->residentRows() <= LogTableModel::kWindowRows);
      }
    }
    QVERIFY(s.dialogs.shown.isEmpty());
  }

  // The scroll bar of a grid sorted by Message dragged from the top to the middle and on: the window
  // keeps its beat throughout (no place is searched on its thread), the latest place wins, and the
  // rows there show once they are found. Rows the server writes after the load are not among those
  // sorted: the label and the grid count the same rows.
  void aDragOfASortedGridKeepsTheBeat() {
    ScaleShell s(folder_);
    LogViewPane* pane = eventLog(s);
    QVERIFY(pane != nullptr);
    LogTableModel* model = pane->model;
    QCOMPARE(label(pane), QString("%1 Records in Log").arg(kRows));
    // A row the server writes after the load (first by Message), gone again once the sort is made.
    const auto late = [&](const char* sql) {
      auto db = Db::openFile(s.database().toStdString());
      return db.ok() && db->exec(sql).ok();
    };
    QVERIFY(late("INSERT INTO LogFiles_Event (\"Index\", DateAndTime, Priority, NodeName, Message, EventSource) "
                 "VALUES (699999999, '2026-12-31 23:59:59', '1 - Critical', 'late', 'AAA written after the load', 'Syslog')"));
    {
      const std::unique_ptr<void, std::function<void(void*)>> gone(this, [&](void*) {
        late("DELETE FROM LogFiles_Event WHERE \"Index\" = 699999999");
      });
      clickHeader(pane, kSorts[3].column);
      QVERIFY(settled(pane));
      QCOMPARE(model->rowCount(), kRows);
      QCOMPARE(label(pane), QString("%1 Records in Log").arg(kRows));
      QVERIFY(model->cell(0, 5) != "699999999");
    }
    const SortCase& byMessage = kSorts[3];

    QScrollBar* bar = pane->grdLogFiles->verticalScrollBar();
    Beat beat;
    bar->setSliderDown(true);
    int step = 0;
    QTimer drag;
    drag.setInterval(20);
    QObject::connect(&drag, &QTimer::timeout, [&] {
      bar->setSliderPosition(bar->maximum() / 100 * (++step));  // on to 60 % of the way
      if (step == 60) drag.stop();
    });
    drag.start();
    QVERIFY(QTest::qWaitFor([&] { return !drag.isActive(); }, kWaitMs));
    bar->setSliderDown(false);
    const int top = pane->grdLogFiles->rowAt(0);
    QVERIFY(QTest::qWaitFor([&] { return model->holds(top) && model->holds(top + 10); }, kWaitMs));
    const QString beats = beat.report("the drag");
    qInfo("%s", qPrintable(beats));
    QVERIFY2(beat.misses().first == 0, qPrintable(beats));
    for (const int row : {top, top + 10}) QCOMPARE(model->cell(row, 5), indexAt(s, byMessage, false, row));
    QVERIFY(s.dialogs.shown.isEmpty());
  }

  // A letter typed into the grid (in the newest-first order and sorted by Message) looks only among the
  // rows at hand: the window keeps its beat and no page is read for it.
  void aLetterTypedIntoTheGridKeepsTheBeat() {
    ScaleShell s(folder_);
    LogViewPane* pane = eventLog(s);
    QVERIFY(pane != nullptr);
    QVERIFY(s.activate());
    for (const bool sorted : {false, true}) {
      if (sorted) {
        clickHeader(pane, kSorts[3].column);
        QVERIFY(settled(pane));
      }
      pane->grdLogFiles->setFocus(Qt::TabFocusReason);
      const int reads = pane->model->pageReads();
      Beat beat;
      // Letters no time text begins with, and one it does (the next row at hand).
      for (const char* letters : {"z", "zzz", "q", "2"}) QTest::keyClicks(pane->grdLogFiles, letters);
      QCoreApplication::processEvents();
      const QString beats = beat.report(sorted ? "letters, sorted by Message" : "letters, newest first");
      qInfo("%s", qPrintable(beats));
      QVERIFY2(beat.misses().first == 0, qPrintable(beats));
      QCOMPARE(pane->model->pageReads(), reads);
    }
  }

  // A searched pattern that matches no row makes the database look at all of them: the window keeps
  // its beat while it counts, the label says so, and Esc abandons it (the list, the label and the rows
  // as before). Let run, it ends with no row, the count exact.
  void aFilterThatMatchesNothingKeepsTheBeatAndCanBeAbandoned() {
    ScaleShell s(folder_);
    LogViewPane* pane = eventLog(s);
    QVERIFY(pane != nullptr);
    QVERIFY(s.activate());
    QComboBox* messages = pane->combos[3];
    const QString firstRow = pane->model->cell(0, 5);
    for (const bool abandon : {true, false}) {
      answerSearch(s.dialogs, "*link down*");
      Beat beat;
      messages->setFocus(Qt::TabFocusReason);
      messages->setCurrentIndex(messages->findText(" Search..."));
      QVERIFY(pane->applying());
      QCOMPARE(label(pane), QString("Filtering... (Esc stops)"));
      if (abandon) {
        QTest::keyClick(messages, Qt::Key_Escape);
        QVERIFY(!pane->applying());
        QCOMPARE(messages->currentText(), QString(" All "));
        QCOMPARE(label(pane), QString("%1 Records in Log").arg(kRows));
        QCOMPARE(pane->model->rowCount(), kRows);
        QCOMPARE(pane->model->cell(0, 5), firstRow);
      } else {
        QVERIFY(settled(pane));
        QCOMPARE(pane->model->rowCount(), 0);
        QCOMPARE(label(pane), QString("0 (%1) Records in Log").arg(kRows));
        QCOMPARE(messages->currentText(), QString("*link down*"));
      }
      const QString beats = beat.report(abandon ? "a filter abandoned" : "a filter on every row");
      qInfo("%s", qPrintable(beats));
      QVERIFY2(beat.misses().first == 0, qPrintable(beats));
    }
    QVERIFY(s.dialogs.messageTexts().isEmpty());
  }
  // Clear Log of the million rows while a writer appends rows as the server does: the label says it is
  // clearing while the window keeps its beat, and every row written after the clear is kept, numbered
  // on from 1 without a gap or a repeat (those written before are cleared with the rest). The record
  // label, Clear Log and the boxes beside them keep their places whatever the label says: the count,
  // a filter's count, what is being done. The last case: it empties the log of the other cases.
  void clearLogOfAMillionRowsKeepsTheBeatAndTheRowsWrittenMeanwhile() {
    ScaleShell s(folder_);
    LogViewPane* pane = eventLog(s);
    QVERIFY(pane != nullptr);
    QCOMPARE(label(pane), QString("%1 Records in Log").arg(kRows));
    const QList<QRect> places = detailPlaces(pane);
    pane->combos[1]->setCurrentIndex(pane->combos[1]->findText("1 - Critical"));
    QVERIFY(settled(pane));
    QCOMPARE(label(pane), QString("%1 (%2) Records in Log").arg(kRows / 5).arg(kRows));
    QCOMPARE(detailPlaces(pane), places);

    ServerWriter writer(s.folder);
    QVERIFY(QTest::qWaitFor([&] { return writer.written > 20 || writer.failures > 0; }, kWaitMs));
    Beat beat;
    s.dialogs.answer(DialogService::Answer::Yes);
    pane->details()->cmdClearLog->click();
    QVERIFY(pane->clearing());
    QCOMPARE(label(pane), QString("Clearing..."));
    QCOMPARE(detailPlaces(pane), places);
    QVERIFY(!pane->details()->cmdClearLog->isEnabled());
    QVERIFY(QTest::qWaitFor([&] { return !pane->clearing(); }, kWaitMs));
    const QString beats = beat.report("Clear Log");
    qInfo("%s; the writer found the log locked %d times", qPrintable(beats), writer.locked.load());
    QVERIFY2(beat.misses().first == 0, qPrintable(beats));
    QVERIFY2(s.dialogs.messageTexts().isEmpty(), qPrintable(s.dialogs.messageTexts().join('|')));
    QCOMPARE(label(pane), QString("0 Records in Log"));
    QCOMPARE(detailPlaces(pane), places);
    QCOMPARE(pane->model->rowCount(), 0);
    QVERIFY(pane->details()->cmdClearLog->isEnabled());

    const int atEnd = writer.written;
    QVERIFY(QTest::qWaitFor([&] { return writer.written > atEnd + 20 || writer.failures > 0; }, kWaitMs));
    writer.finish();
    QCOMPARE(writer.failures.load(), 0);
    // Only the writer's rows, a run of them up to the last it gave, numbered 1, 2, ... in their order.
    QCOMPARE(s.sql("SELECT COUNT(*) FROM LogFiles_Event WHERE Message NOT LIKE 'row %'"), QString("0"));
    const QString run = s.sql("SELECT MIN(n) || ' ' || MAX(n) || ' ' || COUNT(*) FROM "
                              "(SELECT CAST(substr(Message, 5) AS INTEGER) AS n FROM LogFiles_Event)");
    const QStringList parts = run.split(' ');
    QCOMPARE(parts.size(), 3);
    const int first = parts[0].toInt(), last = parts[1].toInt(), kept = parts[2].toInt();
    QVERIFY2(first > 20, qPrintable(run));  // those written before were cleared
    QCOMPARE(last, writer.given.load());
    QCOMPARE(kept, last - first + 1);
    QCOMPARE(s.sql(QString("SELECT COUNT(*) FROM LogFiles_Event WHERE \"Index\" % 10000 <> CAST(substr(Message, 5) AS INTEGER) - %1")
                       .arg(first - 1)),
             QString("0"));
    QCOMPARE(s.sql("SELECT LogIndexEvent FROM Settings_General"), QString::number(kept + 1));
  }
};

}  // namespace kestrova

QTEST_MAIN(kestrova::LogScaleTest)
#include "log_scale_test.moc"

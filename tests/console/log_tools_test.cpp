// The log views' tools on the offscreen platform, on program folders made by KestrovaDb create: both
// exports of each view (lines, the txt rule, the waits between runs of rows, a folder that cannot be
// written), the statistics panes and their charts (pictures under Xvfb), the splitter over the
// details, the wheel, and Clear Log while another connection writes the log as the server does.
#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChartView>
#include <QFile>
#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QWheelEvent>
#include <QTableWidget>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QtTest>
#include <algorithm>
#include <atomic>
#include <numeric>
#include <thread>

#include "console/console_fixture.h"
#include "console/pane_defs.h"
#include "console/logs/log_stats_pane.h"
#include "console/logs/log_tools.h"
#include "console/logs/log_view_pane.h"
#include "console/loopback.h"
#include "console/running_server.h"
#include "console/shell/navigation_bar.h"
#include "console/shell/wheel_scroll.h"
#include "fakes/console_time.h"
#include "server/logs/log_index.h"
#include "support/run_program.h"
#include "support/test_paths.h"

namespace kestrova {
namespace {

LocalTime day(int y, int m, int d) { return LocalTime{y, m, d, 12, 0, 0, 0, 0, 0}; }

struct ToolShell : ConsoleShell {
  SteppedTime time{{.realDelay = std::chrono::milliseconds(1)}};  // each wait recorded, lasting a real millisecond
  ToolShell() {
    c.stepTime = &time;
  }

  bool write(const DailyLog& log, const LocalTime& date, const std::vector<kestrova::LogRow>& rows) {
    auto db = Db::open(folder.path().toStdString());
    return db.ok() && writeDailyLogRows(*db, log, date, rows).ok();
  }
  LogViewPane* show(LogKind kind) {
    c.bar.openGroup(kLogFilesGroup);
    switch (kind) {
      case LogKind::Event: c.bar.chooseFolder(LogFiles_Event); c.bar.chooseTab(0); break;
      case LogKind::Alarm: c.bar.chooseFolder(LogFiles_Alarm); c.bar.chooseTab(0); break;
      case LogKind::Action: c.bar.chooseFolder(LogFiles_Action); break;
    }
    return findLogViewPane(c, kind);
  }
  // The statistics tab of the event or alarm log item, and its two panes.
  std::pair<LogStatsPane*, LogChartPane*> showStats(StatsKind kind) {
    c.bar.openGroup(kLogFilesGroup);
    const bool event = kind == StatsKind::EventSummary;
    c.bar.chooseFolder(event ? LogFiles_Event : LogFiles_Alarm);
    c.bar.chooseTab(1);
    return {dynamic_cast<LogStatsPane*>(c.forms.find(event ? &frmLogFilesEventSum : &frmLogFilesAlarmDist)),
            dynamic_cast<LogChartPane*>(c.forms.find(event ? &frmLogFilesEventSum2 : &frmLogFilesAlarmDist2))};
  }
  void leave() { c.bar.chooseFolder(LogFiles_WebLayout); }

  // Clear Log of the view, answered Yes, to its end (the rows are deleted off the window's thread).
  bool clearLog(LogViewPane* pane) {
    dialogs.answer(DialogService::Answer::Yes);
    pane->details()->cmdClearLog->click();
    return QTest::qWaitFor([pane] { return !pane->clearing(); }, kWaitMs);
  }

  // Chooses the file and runs one export to its end.
  bool exportTo(LogViewPane* pane, const QString& path, bool filtered) {
    dialogs.chooseFile(path);
    filtered ? pane->mnuExpFiltEntries_Click() : pane->mnuExpAllEntries_Click();
    return QTest::qWaitFor([pane] { return !pane->exporting(); }, kWaitMs);
  }
};

kestrova::LogRow eventRow(const char* time, const char* priority, const char* node, const char* message) {
  return {{"DateAndTime", Value{std::string(time)}}, {"Priority", Value{std::string(priority)}},
          {"NodeName", Value{std::string(node)}}, {"Message", Value{std::string(message)}},
          {"EventSource", Value{std::string("Syslog")}}};
}
kestrova::LogRow actionRow(const char* time, std::int64_t id, const char* receiver, std::int64_t status, const char* info) {
  return {{"DateAndTime", Value{std::string(time)}}, {"AlarmID", Value{id}}, {"Receiver", Value{std::string(receiver)}},
          {"AckStatus", Value{status}}, {"AckInfo", Value{std::string(info)}}};
}
// An alarm-log row of 2026-12-14 11:00 with its send status, status number and receiver type.
kestrova::LogRow alarmRow(const char* status, std::int64_t code, const char* type) {
  return {{"DateAndTime", Value{std::string("2026-12-14 11:00:00")}}, {"Receiver", Value{std::string("r")}},
          {"Message", Value{std::string("m")}}, {"SendStatus", Value{std::string(status)}},
          {"SendStatusInt", Value{code}}, {"SendType", Value{std::string(type)}}};
}

// Each series' values, one list per series, and the series' names.
QList<QList<qreal>> chartValues(const LogChartPane* pane) {
  QList<QList<qreal>> out;
  for (const QBarSet* set : pane->series->barSets()) {
    QList<qreal> values;
    for (int i = 0; i < set->count(); ++i) values << set->at(i);
    out << values;
  }
  return out;
}
QStringList seriesNames(const LogChartPane* pane) {
  QStringList out;
  for (const QBarSet* set : pane->series->barSets()) out << set->label();
  return out;
}
QStringList gridColumn(const QTableWidget* grid, int column) {
  QStringList out;
  for (int r = 0; r < grid->rowCount(); ++r) out << grid->item(r, column)->text();
  return out;
}

// A wheel turn of `distance` over a widget, as the window system delivers it.
bool turnWheel(QWidget* over, int distance) {
  const QPointF at(over->width() / 2.0, over->height() / 2.0);
  QWheelEvent wheel(at, over->mapToGlobal(at), QPoint(), QPoint(0, distance), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  return QApplication::sendEvent(over, &wheel);
}

// A grid as the operator sees it: no horizontal scroll bar, every shown header and cell whole.
QString gridCutOff(const QTableWidget* grid) {
  if (grid->horizontalScrollBar()->maximum() != 0) return "a horizontal scroll bar";
  const QHeaderView* h = grid->horizontalHeader();
  for (int col = 0; col < grid->columnCount(); ++col) {
    if (grid->isColumnHidden(col)) continue;
    const QString title = grid->horizontalHeaderItem(col)->text();
    if (h->fontMetrics().horizontalAdvance(title) >= h->sectionSize(col)) return "the header " + title;
    for (int row = 0; row < grid->rowCount(); ++row)
      if (grid->fontMetrics().horizontalAdvance(grid->item(row, col)->text()) >= h->sectionSize(col))
        return "the cell " + grid->item(row, col)->text();
  }
  return {};
}

QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

}  // namespace

class LogToolsTest : public QObject {
  Q_OBJECT

 private slots:
  // ---- Exports ----

  void bothExportsWriteTheHeaderAndOneLinePerRow_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("filtered");
    QTest::addColumn<QByteArray>("expected");
    // The table yields its rows oldest first; the grid shows the newest first. In both exports every TAB,
    // CR and LF inside a field becomes a blank, so a row stays one line of six fields.
    QTest::newRow("event, all") << int(LogKind::Event) << false
                                << QByteArray("Index\tTime\tSeverity\tSource\tMessage\tEvent Source\r\n"
                                              "612140001\t14/12/2026 08:00:00\t1 - Critical\tsw1\tLink down  on port\tSyslog\r\n"
                                              "612140002\t14/12/2026 09:30:05\t5 - Normal\tcore\tFan OK\tSyslog\r\n");
    QTest::newRow("event, filtered") << int(LogKind::Event) << true
                                     << QByteArray("Index\tTime\tSeverity\tSource\tMessage\tEvent Source\r\n"
                                                   "612140002\t14/12/2026 09:30:05\t5 - Normal\tcore\tFan OK\tSyslog\r\n"
                                                   "612140001\t14/12/2026 08:00:00\t1 - Critical\tsw1\tLink down  on port\tSyslog\r\n");
    QTest::newRow("action, all") << int(LogKind::Action) << false
                                 << QByteArray("Index\tTime\tAlarm ID\tReceiver\tStatus\tInformation\r\n"
                                               "612140001\t14/12/2026 10:00:00\t901\tAnna\t2\ton my way\r\n");
    QTest::newRow("action, filtered") << int(LogKind::Action) << true
                                      << QByteArray("Index\tTime\tAlarm ID\tReceiver\tStatus\tInformation\r\n"
                                                    "612140001\t14/12/2026 10:00:00\t901\tAnna\t2 - WorkInProgress\ton my way\r\n");
    QTest::newRow("alarm, filtered") << int(LogKind::Alarm) << true
                                     << QByteArray("Index\tTime\tReceiver\tMessage\tSend Status Text\tSend Status Code\r\n"
                                                   "612140001\t14/12/2026 11:00:00\tBert\tDisk full\tFailed\t3\r\n");
  }
  void bothExportsWriteTheHeaderAndOneLinePerRow() {
    QFETCH(int, kind);
    QFETCH(bool, filtered);
    QFETCH(QByteArray, expected);
    ToolShell s;
    QVERIFY(s.start());
    s.c.shell.DateFormat = "DD/MM/YYYY";
    QVERIFY(s.write(kEventLog, day(2026, 12, 14), {eventRow("2026-12-14 08:00:00", "1 - Critical", "sw1", "Link down\r\non\tport"),
                                                   eventRow("2026-12-14 09:30:05", "5 - Normal", "core", "Fan OK")}));
    QVERIFY(s.write(kActionLog, day(2026, 12, 14), {actionRow("2026-12-14 10:00:00", 901, "Anna", 2, "on my way")}));
    QVERIFY(s.write(kAlarmLog, day(2026, 12, 14),
                    {{{"DateAndTime", Value{std::string("2026-12-14 11:00:00")}}, {"Receiver", Value{std::string("Bert")}},
                      {"Message", Value{std::string("Disk full")}}, {"SendStatus", Value{std::string("Failed")}},
                      {"SendStatusInt", Value{std::int64_t{3}}}, {"SendType", Value{std::string("MailSMTP")}}}}));
    LogViewPane* pane = s.show(LogKind(kind));
    QVERIFY(pane != nullptr);
    const QString path = s.folder.file("out.txt");
    QVERIFY(s.exportTo(pane, path, filtered));
    QCOMPARE(readFile(path), expected);
    QCOMPARE(s.dialogs.shown.size(), 1);  // the save dialog only
    QCOMPARE(s.dialogs.shown[0].title, QString("Save As"));
    QCOMPARE(s.dialogs.shown[0].text, QString::fromLatin1(logToolTexts(LogKind(kind)).offeredFile));
  }

  void onlyNamesEndingInTxtAreWritten_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("written");
    QTest::newRow("upper case") << "LOG.TXT" << true;
    QTest::newRow("no dot") << "logxtxt" << true;
    QTest::newRow("csv") << "log.csv" << false;
    QTest::newRow("cancelled") << "" << false;
  }
  void onlyNamesEndingInTxtAreWritten() {
    QFETCH(QString, name);
    QFETCH(bool, written);
    ToolShell s;
    QVERIFY(s.start());
    QVERIFY(s.write(kEventLog, day(2026, 12, 14), {eventRow("2026-12-14 08:00:00", "1 - Critical", "sw1", "down")}));
    LogViewPane* pane = s.show(LogKind::Event);
    const QString path = name.isEmpty() ? QString() : s.folder.file(name);
    QVERIFY(s.exportTo(pane, path, false));
    QCOMPARE(!path.isEmpty() && QFile::exists(path), written);
    const QStringList messages = s.dialogs.messageTexts();
    QCOMPARE(messages, name.endsWith("csv") ? QStringList{"Only Tab delimited Textfile Format (*.txt)\nare supported."} : QStringList{});
  }

  // The export waits 10 ms after each 201 rows (the window served meanwhile), and the filtered one
  // 40 ms at its end.
  void theExportWaitsAfterEachRunOfRows_data() {
    QTest::addColumn<int>("rows");
    QTest::addColumn<bool>("filtered");
    QTest::addColumn<QList<int>>("waits");
    QTest::newRow("200, all") << 200 << false << QList<int>{};
    QTest::newRow("402, all") << 402 << false << QList<int>{10, 10};
    QTest::newRow("403, filtered") << 403 << true << QList<int>{10, 10, 40};
  }
  void theExportWaitsAfterEachRunOfRows() {
    QFETCH(int, rows);
    QFETCH(bool, filtered);
    QFETCH(QList<int>, waits);
    ToolShell s;
    QVERIFY(s.start());
    std::vector<kestrova::LogRow> out(static_cast<std::size_t>(rows), eventRow("2026-12-14 08:00:00", "3 - Minor", "n", "m"));
    QVERIFY(s.write(kEventLog, day(2026, 12, 14), out));
    LogViewPane* pane = s.show(LogKind::Event);
    s.time.waits.clear();
    const QString path = s.folder.file("many.txt");
    QVERIFY(s.exportTo(pane, path, filtered));
    QCOMPARE(s.time.waits, waits);
    QCOMPARE(readFile(path).count("\r\n"), rows + 1);
    if (filtered) {
      QCOMPARE(pane->details()->text(0), QString());
      QCOMPARE(pane->grdLogFiles->currentIndex().column(), 0);
    }
  }

  void anExportThatCannotBeWrittenIsReported() {
    ToolShell s;
    QVERIFY(s.start());
    QVERIFY(s.write(kEventLog, day(2026, 12, 14), {eventRow("2026-12-14 08:00:00", "1 - Critical", "sw1", "down")}));
    LogViewPane* pane = s.show(LogKind::Event);
    // A "folder" that is a file: no user, root included, can write beneath it.
    const QString locked = s.folder.file("notAFolder");
    QFile plain(locked);
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    QVERIFY(s.exportTo(pane, locked + "/Event.txt", false));
    QVERIFY(!QFile::exists(locked + "/Event.txt"));
    const QStringList messages = s.dialogs.messageTexts();
    QCOMPARE(messages.size(), 1);
    QVERIFY2(messages[0].startsWith("The log could not be exported to\n" + locked + "/Event.txt"), qPrintable(messages[0]));
  }

  // ---- Statistics ----

  // Empty logs (the event log item shows its log first, so it has always been loaded).
  void theStatisticsOfEmptyLogsShowNothing() {
    ToolShell s;
    QVERIFY(s.start());
    auto [summary, chart] = s.showStats(StatsKind::EventSummary);
    QVERIFY(summary != nullptr && chart != nullptr);
    QCOMPARE(summary->grdLogFiles->rowCount(), 0);
    QCOMPARE(chart->categories->count(), 0);
    QCOMPARE(chartValues(chart), QList<QList<qreal>>(5));
    QCOMPARE(chart->lblDateBegin->text() + chart->lblDateEnd->text(), QString());
    summary->openPopup(summary->mapToGlobal(QPoint(10, 10)));
    QVERIFY(!summary->mnuExpAllEntries->isEnabled());
    summary->mnuPopup->close();

    auto [dist, distChart] = s.showStats(StatsKind::AlarmDistribution);
    QCOMPARE(gridColumn(dist->grdLogFiles, 0), QStringList({"OK", "Unknown", "Failed"}));
    QCOMPARE(gridColumn(dist->grdLogFiles, 6), QStringList({"0", "0", "0"}));
    QCOMPARE(chartValues(distChart), QList<QList<qreal>>(3, QList<qreal>(6, 0)));
    QVERIFY(s.dialogs.shown.isEmpty());
  }

  // Days across the turn of a decade: the index (its first digit the year's last) orders them, so the
  // new year's day is the chart's first and the grid's last.
  void theEventSummaryListsTheDaysByIndex() {
    ToolShell s;
    QVERIFY(s.start());
    QVERIFY(s.write(kEventLog, day(2029, 12, 30), {eventRow("2029-12-30 08:00:00", "1 - Critical", "a", "m"),
                                                   eventRow("2029-12-30 09:00:00", "1 - Critical", "a", "m")}));
    QVERIFY(s.write(kEventLog, day(2029, 12, 31), {eventRow("2029-12-31 08:00:00", "4 - Warning", "a", "m")}));
    QVERIFY(s.write(kEventLog, day(2030, 1, 1), {eventRow("2030-01-01 08:00:00", "5 - Normal", "a", "m"),
                                                 eventRow("2030-01-01 09:00:00", "2 - Major", "a", "m")}));
    s.show(LogKind::Event);
    auto [summary, chart] = s.showStats(StatsKind::EventSummary);
    QCOMPARE(gridColumn(summary->grdLogFiles, 0), QStringList({"2029-12-31", "2029-12-30", "2030-01-01"}));
    QVERIFY(summary->grdLogFiles->isColumnHidden(6));
    QCOMPARE(chart->categories->count(), 3);
    QCOMPARE(seriesNames(chart), QStringList({"Critical", "Major", "Minor", "Warning", "Normal"}));
    QCOMPARE(chartValues(chart), (QList<QList<qreal>>{{0, 2, 0}, {1, 0, 0}, {0, 0, 0}, {0, 0, 1}, {1, 0, 0}}));
    QCOMPARE(chart->lblDateBegin->text(), QString("2030-01-01"));
    QCOMPARE(chart->lblDateEnd->text(), QString("2029-12-31"));

    // The menu from the keyboard too.
    QTest::keyClick(summary->grdLogFiles, Qt::Key_F10, Qt::ShiftModifier);
    QTRY_VERIFY(summary->mnuPopup->isVisible());
    QVERIFY(summary->mnuExpAllEntries->isEnabled());
    summary->mnuPopup->close();

    const QString path = s.folder.file("sum.TXT");
    s.dialogs.chooseFile(path);
    summary->mnuExpAllEntries_Click();
    QCOMPARE(readFile(path), QByteArray("Date\tCritical\tMajor\tMinor\tWarning\tNormal\r\n"
                                        "2029-12-31\t0\t0\t0\t1\t0\r\n"
                                        "2029-12-30\t2\t0\t0\t0\t0\r\n"
                                        "2030-01-01\t0\t1\t0\t0\t1\r\n"));
    // Rendered offscreen.
    chart->chartView->resize(500, 300);
    const QImage picture = chart->chartView->grab().toImage();
    QVERIFY(!picture.isNull());
    QVERIFY(picture.save(s.folder.file("summary.png")));
  }

  void theEventSummaryListsAtMost41Days() {
    ToolShell s;
    QVERIFY(s.start());
    for (int d = 0; d < 45; ++d) {
      const QDate date = QDate(2026, 10, 1).addDays(d);
      const std::string text = date.toString("yyyy-MM-dd 08:00:00").toStdString();
      QVERIFY(s.write(kEventLog, day(date.year(), date.month(), date.day()), {eventRow(text.c_str(), "3 - Minor", "a", "m")}));
    }
    s.show(LogKind::Event);
    auto [summary, chart] = s.showStats(StatsKind::EventSummary);
    QCOMPARE(summary->grdLogFiles->rowCount(), 41);
    QCOMPARE(summary->grdLogFiles->item(0, 0)->text(), QString("2026-11-14"));
    QCOMPARE(chart->categories->count(), 41);
    QCOMPARE(chart->lblDateBegin->text(), QString("2026-10-05"));
    QCOMPARE(chart->lblDateEnd->text(), QString("2026-11-14"));
  }

  void theAlarmDistributionCountsBySendStatusAndReceiverType() {
    ToolShell s;
    QVERIFY(s.start());
    QVERIFY(s.write(kAlarmLog, day(2026, 12, 14), {alarmRow("OK", 1, "PhoneDA"), alarmRow("OK", 1, "PhoneDA"),
                                                   alarmRow("Failed", 3, "MailSMTP"), alarmRow("Unknown", 2, "PopupNetSend")}));
    s.show(LogKind::Alarm);
    auto [dist, chart] = s.showStats(StatsKind::AlarmDistribution);
    QCOMPARE(seriesNames(chart), QStringList({"OK", "Unknown", "Failed"}));
    QCOMPARE(chart->categories->categories(), QStringList({"Phone DA", "Phone MO", "Pager Alfa", "Pager Num", "Mail", "Popup"}));
    QCOMPARE(chartValues(chart), (QList<QList<qreal>>{{2, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 1}, {0, 0, 0, 0, 1, 0}}));
    dist->openPopup(dist->mapToGlobal(QPoint(10, 10)));
    QVERIFY(dist->mnuExpAllEntries->isEnabled());
    dist->mnuPopup->close();
    const QString path = s.folder.file("dist.txt");
    s.dialogs.chooseFile(path);
    dist->mnuExpAllEntries_Click();
    QCOMPARE(readFile(path), QByteArray("Send Status\tPhone DA\tPhone MO\tPager Alfa\tPager Num\tMail\tPopup\r\n"
                                        "OK\t2\t0\t0\t0\t0\t0\r\n"
                                        "Unknown\t0\t0\t0\t0\t0\t1\r\n"
                                        "Failed\t0\t0\t0\t0\t1\t0\r\n"));
    chart->chartView->resize(500, 300);
    QVERIFY(chart->chartView->grab().toImage().save(s.folder.file("distribution.png")));
    // A name not ending in txt is refused.
    s.dialogs.chooseFile(s.folder.file("dist.csv"));
    dist->mnuExpAllEntries_Click();
    QVERIFY(!QFile::exists(s.folder.file("dist.csv")));
    QCOMPARE(s.dialogs.messageTexts().size(), 1);
  }

  // The alarm distribution has a column for each row of kReceiverTypes, in its order, under its caption:
  // the grid, the chart, the export and the widths follow the table whatever its length (a type added
  // gets its column, no type writes into another's). Each type gets as many rows as its place.
  void theStatisticsFollowTheReceiverTypes() {
    ToolShell s;
    QVERIFY(s.start());
    std::vector<kestrova::LogRow> rows;
    QStringList captions, counts;
    for (std::size_t t = 0; t < kReceiverTypes.size(); ++t) {
      for (std::size_t n = 0; n <= t; ++n) rows.push_back(alarmRow("OK", 1, std::string(kReceiverTypes[t].word).c_str()));
      captions << QString::fromStdString(std::string(kReceiverTypes[t].caption));
      counts << QString::number(t + 1);
    }
    QVERIFY(s.write(kAlarmLog, day(2026, 12, 14), rows));
    s.show(LogKind::Alarm);
    auto [dist, chart] = s.showStats(StatsKind::AlarmDistribution);
    const int columns = 1 + static_cast<int>(kReceiverTypes.size());
    QCOMPARE(dist->grdLogFiles->columnCount(), columns);
    QStringList titles, okRow;
    for (int c = 0; c < columns; ++c) {
      titles << dist->grdLogFiles->horizontalHeaderItem(c)->text();
      okRow << dist->grdLogFiles->item(0, c)->text();
    }
    QCOMPARE(titles, QStringList{"Send Status"} + captions);
    QCOMPARE(okRow, QStringList{"OK"} + counts);
    QCOMPARE(chart->categories->categories(), captions);
    QCOMPARE(chartValues(chart)[0].size(), static_cast<qsizetype>(kReceiverTypes.size()));
    const QString path = s.folder.file("dist.txt");
    s.dialogs.chooseFile(path);
    dist->mnuExpAllEntries_Click();
    const QList<QByteArray> lines = readFile(path).split('\n');
    QCOMPARE(lines.value(0), (QStringList{"Send Status"} + captions).join('\t').toLatin1() + "\r");
    QCOMPARE(lines.value(1), (QStringList{"OK"} + counts).join('\t').toLatin1() + "\r");
    // Wider than 6500 twips, the columns together are 150 twips wider than the grid, each type's 1000.
    const std::vector<int> widths = statsColumnWidths(StatsKind::AlarmDistribution, 9000);
    QCOMPARE(static_cast<int>(widths.size()), columns);
    QCOMPARE(std::accumulate(widths.begin(), widths.end(), 0), 9000 + 150);
    QVERIFY(std::all_of(widths.begin() + 1, widths.end(), [](int w) { return w == 1000; }));
  }

  void theFirstColumnGrowsAboveTheDesignWidth_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("first");
    QTest::newRow("summary, 7815") << int(StatsKind::EventSummary) << 7815 << 2015;
    QTest::newRow("summary, 6500") << int(StatsKind::EventSummary) << 6500 << 1650;
    QTest::newRow("distribution, 7815") << int(StatsKind::AlarmDistribution) << 7815 << 1965;
    QTest::newRow("distribution, 6500") << int(StatsKind::AlarmDistribution) << 6500 << 1700;
  }
  void theFirstColumnGrowsAboveTheDesignWidth() {
    QFETCH(int, kind);
    QFETCH(int, width);
    QFETCH(int, first);
    QCOMPARE(statsColumnWidths(StatsKind(kind), width)[0], first);
  }

  // The chart panes' places from a resize, starting at the design places (chart 7695 x 3135, the end
  // label at 5760): the event chart follows any width above 2000, the alarm chart only above 8200; above
  // 360 high the chart leaves a strip of 360 for the dates.
  void theChartPanesFollowTheirSize_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QSize>("pane");
    QTest::addColumn<QSize>("chart");
    QTest::addColumn<QPoint>("dateEnd");  // the event summary's end label (left, top)
    const int sum = int(StatsKind::EventSummary), dist = int(StatsKind::AlarmDistribution);
    QTest::newRow("distribution, 8000 wide") << dist << QSize(8000, 3000) << QSize(7695, 2640) << QPoint();
    QTest::newRow("distribution, 8200 wide") << dist << QSize(8200, 3000) << QSize(7695, 2640) << QPoint();
    QTest::newRow("distribution, 9000 wide") << dist << QSize(9000, 3000) << QSize(8500, 2640) << QPoint();
    QTest::newRow("distribution, 360 high") << dist << QSize(9000, 360) << QSize(8500, 3135) << QPoint();
    QTest::newRow("summary, 1500 wide") << sum << QSize(1500, 3000) << QSize(7695, 2640) << QPoint(5760, 2640);
    QTest::newRow("summary, 2000 wide") << sum << QSize(2000, 3000) << QSize(7695, 2640) << QPoint(5760, 2640);
    QTest::newRow("summary, 2001 wide") << sum << QSize(2001, 3000) << QSize(1501, 2640) << QPoint(-434, 2640);
    QTest::newRow("summary, 9000 wide") << sum << QSize(9000, 4000) << QSize(8500, 3640) << QPoint(6565, 3640);
    QTest::newRow("summary, 300 high") << sum << QSize(9000, 300) << QSize(8500, 3135) << QPoint(6565, 3135);
  }
  void theChartPanesFollowTheirSize() {
    QFETCH(int, kind);
    QFETCH(QSize, pane);
    QFETCH(QSize, chart);
    QFETCH(QPoint, dateEnd);
    const ChartPaneLayout places = chartPaneResize(StatsKind(kind), pane.width(), pane.height(), ChartPaneLayout{});
    QCOMPARE(QSize(places.chart.width, places.chart.height), chart);
    QCOMPARE(QPoint(places.chart.left, places.chart.top), QPoint(0, 0));
    if (!dateEnd.isNull()) QCOMPARE(QPoint(places.dateEndLeft, places.dateTop), dateEnd);
  }

  // The pane places its widgets so: a resize of the shown event summary moves the chart and the labels.
  void theChartPaneIsPlacedOnResize() {
    ToolShell s;
    QVERIFY(s.start());
    auto [sum, chart] = s.showStats(StatsKind::EventSummary);
    QVERIFY(chart != nullptr);
    chart->resize(toPixels(9000), toPixels(4000));
    const ChartPaneLayout places = chartPaneResize(StatsKind::EventSummary, toTwips(chart->width()),
                                                   toTwips(chart->height()), ChartPaneLayout{});
    QCOMPARE(chart->places(), places);
    QCOMPARE(chart->chartView->geometry(), pixelRect(places.chart));
    QCOMPARE(chart->lblDateEnd->geometry().topLeft(), QPoint(toPixels(places.dateEndLeft), toPixels(places.dateTop)));
    QCOMPARE(chart->lblDateBegin->geometry().topLeft(), QPoint(toPixels(240), toPixels(places.dateTop)));
  }

  // After a Clear Log and at each start-up of a statistics view the upper pane is 2000 twips high at
  // the window's default size, and higher by what the window is taller, so the grid gets the extra room
  // and the lower pane keeps its height; the operator can drag the splitter between them, and that
  // place stays (the window growing still gives the grid the room) until the next start-up asks again.
  // A pane without a lower pane has all the room.
  void theUpperPaneIsSetTo2000TwipsHighAndTheSplitterMoves() {
    ToolShell s;
    QVERIFY(s.start());
    QVERIFY(s.write(kEventLog, day(2026, 12, 14), {eventRow("2026-12-14 08:00:00", "1 - Critical", "sw1", "down")}));
    const auto taller = [&] { return s.window->height() - toPixels(kMainWindowHeight); };
    QCOMPARE(taller(), 0);
    auto [sum, chart] = s.showStats(StatsKind::EventSummary);
    QTRY_COMPARE(sum->height(), toPixels(kLogUpperHeight));
    QTRY_VERIFY(chart->height() > sum->height());
    const int chartHeight = chart->height();
    s.window->resize(s.window->width(), s.window->height() + 150);
    QTRY_COMPARE(sum->height(), toPixels(kLogUpperHeight) + taller());
    QCOMPARE(chart->height(), chartHeight);

    // The operator drags the splitter 60 pixels down.
    QSplitter* splitter = s.window->outLookBar->resultSplitter;
    QWidget* handle = splitter->handle(1);
    const QPoint grip = handle->rect().center();
    const int before = sum->height();
    QTest::mousePress(handle, Qt::LeftButton, {}, grip);
    QTest::mouseMove(handle, grip + QPoint(0, 60));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, grip + QPoint(0, 60));
    QTRY_VERIFY(sum->height() >= before + 50);  // the handle's own width aside
    const int dragged = sum->height(), lower = chart->height();
    s.window->resize(s.window->width(), s.window->height() + 40);
    QTRY_COMPARE(sum->height(), dragged + 40);
    QCOMPARE(chart->height(), lower);

    s.leave();
    QWidget* other = s.window->outLookBar->upperPane->currentWidget();
    QVERIFY(other != nullptr && other != sum);
    QTRY_VERIFY(other->height() > toPixels(kLogUpperHeight) + taller() + 20);
    LogViewPane* pane = s.show(LogKind::Event);
    s.dialogs.answer(DialogService::Answer::Yes);
    pane->details()->cmdClearLog->click();
    QTRY_COMPARE(pane->height(), toPixels(kLogUpperHeight) + taller());
  }

  // The alarm distribution as the window shows it: the grid in the upper pane, the chart under it,
  // both inside the window, and the chart painted (more than one colour where it stands).
  void thePictureOfTheAlarmDistribution() {
    ToolShell s;
    QVERIFY(s.start());
    QVERIFY(s.write(kAlarmLog, day(2026, 12, 14), {alarmRow("OK", 1, "PhoneDA"), alarmRow("OK", 1, "MailSMTP"),
                                                   alarmRow("Failed", 3, "MailSMTP"), alarmRow("Unknown", 2, "PagerAlfa")}));
    s.show(LogKind::Alarm);
    auto [dist, chart] = s.showStats(StatsKind::AlarmDistribution);
    MainWindow& w = *s.window;
    QVERIFY(dist->isVisible() && chart->isVisible());
    const auto inWindow = [&w](QWidget* part) { return QRect(part->mapTo(&w, QPoint(0, 0)), part->size()); };
    const QRect window(QPoint(0, 0), w.size());
    QVERIFY(window.contains(inWindow(dist->grdLogFiles)));
    QVERIFY(window.contains(inWindow(chart->chartView)));
    QVERIFY(inWindow(dist->grdLogFiles).bottom() < inWindow(chart->chartView).top());
    const bool onX = QGuiApplication::platformName() == u"xcb";
    QImage shot;
    const QRect area = inWindow(chart->chartView);
    auto painted = [&] {
      shot = (onX ? w.screen()->grabWindow(w.winId()) : w.grab()).toImage();
      if (shot.isNull()) return false;
      QSet<QRgb> colours;
      const qreal ratio = shot.devicePixelRatio();
      for (int x = area.left(); x < area.right(); x += 7)
        for (int y = area.top(); y < area.bottom(); y += 7) colours.insert(shot.pixel(QPoint(x, y) * ratio));
      return colours.size() > 3;
    };
    QTRY_VERIFY(painted());
    QCOMPARE(gridCutOff(dist->grdLogFiles), QString());
    // Each receiver type's name whole beside its group of bars at the default size: left of the bars,
    // inside the chart, the bars at least 3 pixels high.
    const QFontMetrics names(chart->categories->labelsFont());
    const QRectF plot = chart->chart->plotArea();
    for (const QString& name : chart->categories->categories())
      QVERIFY2(names.horizontalAdvance(name) < plot.left(), qPrintable(QString("%1 left of %2").arg(name).arg(plot.left())));
    QVERIFY(plot.height() / chart->categories->count() * 0.8 / 3 >= 3);
    const QString keep = qEnvironmentVariable("KESTROVA_SCREENSHOT");
    if (!keep.isEmpty()) QVERIFY(shot.save(keep));
  }

  // The event summary of 41 days at the window's default size: a bar for every day (at least 2 pixels
  // wide, apart from its neighbours) and both dates whole; then the event log, whose grid shows more
  // than three rows once the splitter is dragged down.
  void thePictureOfTheEventSummary() {
    ToolShell s;
    QVERIFY(s.start());
    for (int d = 0; d < 41; ++d) {
      const QDate date = QDate(2026, 10, 28).addDays(d);
      const std::string morning = date.toString("yyyy-MM-dd 08:00:00").toStdString();
      const std::string noon = date.toString("yyyy-MM-dd 12:00:00").toStdString();
      std::vector<kestrova::LogRow> rows{eventRow(morning.c_str(), "1 - Critical", "a", "m"), eventRow(noon.c_str(), "4 - Warning", "a", "m")};
      for (int extra = 0; extra < d % 5; ++extra) rows.push_back(eventRow(noon.c_str(), "5 - Normal", "b", "m"));
      QVERIFY(s.write(kEventLog, day(date.year(), date.month(), date.day()), rows));
    }
    s.show(LogKind::Event);
    auto [summary, chart] = s.showStats(StatsKind::EventSummary);
    MainWindow& w = *s.window;
    QCOMPARE(w.height(), toPixels(kMainWindowHeight));
    QCOMPARE(chart->categories->count(), 41);
    QCOMPARE(gridCutOff(summary->grdLogFiles), QString());
    for (QLabel* date : {chart->lblDateBegin, chart->lblDateEnd})
      QVERIFY2(date->width() >= date->fontMetrics().horizontalAdvance(date->text()), qPrintable(date->text()));
    QCOMPARE(chart->lblDateBegin->text(), QString("2026-10-28"));
    QCOMPARE(chart->lblDateEnd->text(), QString("2026-12-07"));
    const bool onX = QGuiApplication::platformName() == u"xcb";
    QImage shot;
    // Along a line just above the axis: the runs of the bars' colours, each a day.
    QList<int> bars;
    auto painted = [&] {
      shot = (onX ? w.screen()->grabWindow(w.winId()) : w.grab()).toImage();
      if (shot.isNull()) return false;
      const QRectF plot = chart->chart->plotArea();
      const QPoint from = chart->chartView->mapTo(&w, chart->chartView->mapFromScene(plot.bottomLeft()));
      const int y = from.y() - 3, left = from.x() + 1, right = left + static_cast<int>(plot.width()) - 2;
      const qreal ratio = shot.devicePixelRatio();
      const QRgb ground = shot.pixel(QPoint(left, from.y() - static_cast<int>(plot.height()) + 2) * ratio);
      bars.clear();
      int run = 0;
      for (int x = left; x <= right; ++x) {
        const bool bar = shot.pixel(QPoint(x, y) * ratio) != ground;
        if (bar) ++run;
        if ((!bar || x == right) && run > 0) {
          bars << run;
          run = 0;
        }
      }
      return bars.size() == 41;
    };
    QTRY_VERIFY2(painted(), qPrintable(QString("bars %1").arg(bars.size())));
    QVERIFY2(*std::min_element(bars.begin(), bars.end()) >= 2, "a bar thinner than 2 pixels");
    const QString keep = qEnvironmentVariable("KESTROVA_SCREENSHOT");
    if (!keep.isEmpty()) QVERIFY(shot.save(keep));

    // The event log at the default size, then with the splitter dragged 90 pixels down.
    LogViewPane* pane = s.show(LogKind::Event);
    QTableView* grid = pane->grdLogFiles;
    const auto rowsShown = [grid] { return grid->rowAt(grid->viewport()->height() - 1) - grid->rowAt(0) + 1; };
    QTRY_VERIFY(grid->rowAt(0) == 0);
    const int atDefault = rowsShown();
    QWidget* handle = w.outLookBar->resultSplitter->handle(1);
    const QPoint grip = handle->rect().center();
    QTest::mousePress(handle, Qt::LeftButton, {}, grip);
    QTest::mouseMove(handle, grip + QPoint(0, 90));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, grip + QPoint(0, 90));
    QTRY_VERIFY2(rowsShown() > 3 && rowsShown() > atDefault, qPrintable(QString("%1 rows, %2 before").arg(rowsShown()).arg(atDefault)));
    QVERIFY(pane->details()->box(3)->isVisible());
  }

  // ---- Wheel ----

  // Five rows a turn whatever its size, stopping at both ends; the current row stays; another pane's
  // widgets get their turns as they come.
  void theWheelScrollsTheShownLogGridFiveRows() {
    ToolShell s;
    QVERIFY(s.start());
    std::vector<kestrova::LogRow> rows(60, eventRow("2026-12-14 08:00:00", "3 - Minor", "n", "m"));
    QVERIFY(s.write(kEventLog, day(2026, 12, 14), rows));
    LogViewPane* pane = s.show(LogKind::Event);
    QTableView* grid = pane->grdLogFiles;
    QWidget* over = grid->viewport();
    const int current = grid->currentIndex().row();
    // Rows 0 to 59 (the first data row is 0 here); the grid's own limit keeps the last rows from all
    // standing at the top of a grid taller than they are.
    const int last = grid->verticalScrollBar()->maximum();
    QVERIFY(last >= 15);
    const struct {
      int distance, top;
    } turns[] = {{-120, 5}, {-1, 10}, {-480, 15}, {30, 10}, {120, 5}, {120, 0}, {120, 0}};
    for (const auto& t : turns) {
      turnWheel(over, t.distance);
      QCOMPARE(grid->rowAt(0), t.top);
    }
    for (int i = 0; i < 20; ++i) turnWheel(over, -120);
    QCOMPARE(grid->verticalScrollBar()->value(), last);
    const int bottom = grid->rowAt(0);
    turnWheel(over, -120);
    QCOMPARE(grid->rowAt(0), bottom);
    QCOMPARE(grid->currentIndex().row(), current);

    // Over a Message of many lines the box scrolls, not the grid.
    QStringList lines;
    for (int i = 0; i < 30; ++i) lines << QString("line %1 of the message").arg(i);
    pane->details()->setText(3, lines.join("\r\n"));
    auto* message = qobject_cast<QPlainTextEdit*>(pane->details()->box(3));
    QVERIFY(message != nullptr && message->verticalScrollBar()->maximum() > 0);
    const int gridTop = grid->rowAt(0);
    turnWheel(message->viewport(), -120);
    QVERIFY(message->verticalScrollBar()->value() > 0);
    QCOMPARE(grid->rowAt(0), gridTop);

    // The event log is served; on another pane, or over its widgets, the grid stays where it is.
    QVERIFY(WheelScrollGrid(s.c, -120));
    s.leave();
    QVERIFY(!WheelScrollGrid(s.c, -120));
    s.show(LogKind::Event);
    grid->scrollToTop();
    auto [dist, chart] = s.showStats(StatsKind::AlarmDistribution);
    turnWheel(dist->grdLogFiles->viewport(), -120);
    QCOMPARE(grid->rowAt(0), 0);
    QVERIFY(!WheelScrollGrid(s.c, -120));
  }

  // ---- Clear Log ----

  // Another connection appends action rows one at a time, as the server does, while the log is cleared:
  // every row written after the clear is kept, numbered on from base + 1 without a gap or a repeat.
  void clearLogRestartsTheDayCounterWithoutLosingARow() {
    ToolShell s;
    QVERIFY(s.start());
    QVERIFY(s.write(kActionLog, day(2026, 12, 14), {actionRow("2026-12-14 10:00:00", 901, "Anna", 1, "x")}));
    LogViewPane* pane = s.show(LogKind::Action);
    QCOMPARE(pane->model->rowCount(), 1);

    // No: nothing changes.
    s.dialogs.answer(DialogService::Answer::No);
    pane->details()->cmdClearLog->click();
    QCOMPARE(s.folder.sql("SELECT COUNT(*) FROM LogFiles_ReqAck"), QString("1"));
    QCOMPARE(pane->model->rowCount(), 1);

    std::atomic<bool> stop{false};
    std::atomic<int> failures{0}, writes{0};
    std::thread writer([&] {
      auto db = Db::open(s.folder.path().toStdString());
      if (!db.ok()) {
        ++failures;
        return;
      }
      db->setBusyTimeout(10000);
      while (!stop) {
        const std::vector<kestrova::LogRow> one{actionRow("2026-12-14 11:00:00", 902, "Bert", 1, "y")};
        if (writeDailyLogRows(*db, kActionLog, day(2026, 12, 14), one).ok()) ++writes;
        else ++failures;
        // The server writes a log once a check. A gap of 20 ms lets the console's transaction in (its
        // busy handler tries again after waits of up to 100 ms) also on a loaded machine, where one
        // transaction of this writer may hold the lock for many milliseconds; with 3 ms the clear found
        // the database locked for its whole 2 s now and then at a load of 20 on two cores.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    QVERIFY(QTest::qWaitFor([&] { return writes > 20; }, kWaitMs));
    QVERIFY(s.clearLog(pane));
    const int atClear = writes;
    QVERIFY(QTest::qWaitFor([&] { return writes > atClear + 20; }, kWaitMs));
    stop = true;
    writer.join();
    QCOMPARE(failures.load(), 0);
    QVERIFY2(s.dialogs.messageTexts().isEmpty(), qPrintable(s.dialogs.messageTexts().join("|")));
    QCOMPARE(s.dialogs.shown.last().text, QString("Are you sure you want to clear the Action Log?"));

    const QString counter = s.folder.sql("SELECT LogIndexReqAck FROM Settings_General");
    const int kept = counter.toInt() - 1;
    QVERIFY(kept > 0);
    QCOMPARE(s.folder.sql("SELECT COUNT(*) || ' ' || MIN(Indexx) || ' ' || MAX(Indexx) FROM LogFiles_ReqAck"),
             QString("%1 %2 %3").arg(kept).arg(612140001).arg(612140000 + kept));
    QCOMPARE(pane->model->rowCount(), 0);
    QCOMPARE(pane->details()->lblRecordsInLog->text(), QString("0 Records in Log"));
    QCOMPARE(pane->state.LogCount(), 0);
    QVERIFY(undoOff(s.c));
  }

  void clearLogEmptiesTheStatisticsAndRestartsTheEventCounter() {
    ToolShell s;
    QVERIFY(s.start());
    QVERIFY(s.write(kEventLog, day(2026, 12, 14), {eventRow("2026-12-14 08:00:00", "1 - Critical", "sw1", "down"),
                                                   eventRow("2026-12-14 08:00:01", "2 - Major", "sw1", "down")}));
    LogViewPane* pane = s.show(LogKind::Event);
    QCOMPARE(pane->statistics().EventDayStats[0].bySeverity[0], 1);
    pane->details()->setText(3, "shown");
    QVERIFY(s.clearLog(pane));
    QCOMPARE(pane->statistics().EventDayStats, EventDayRecords{});
    QCOMPARE(pane->details()->text(3), QString());
    QVERIFY(s.write(kEventLog, day(2026, 12, 14), {eventRow("2026-12-14 09:00:00", "3 - Minor", "sw2", "next")}));
    QCOMPARE(s.folder.sql("SELECT \"Index\" FROM LogFiles_Event"), QString("612140001"));
    // A failure (the table gone) is reported with the view's words and changes no count.
    s.folder.sql("ALTER TABLE LogFiles_Event RENAME TO Gone");
    QVERIFY(s.clearLog(pane));
    const QStringList messages = s.dialogs.messageTexts();
    QCOMPARE(messages.size(), 1);
    QVERIFY2(messages[0].startsWith("Error when clearing the Event Log.\r\n\r\nModule: frmLogFilesEvent2_cmdClearLog_Click\r\n\r\nStatusRow(1): "),
             qPrintable(messages[0]));
  }
  // End to end: a KestrovaSrv on 127.0.0.1 logs events that VexaLog drops before and after a Clear Log
  // of the event log; its next row is numbered from the day's base + 1, not on from its earlier rows.
  void aRunningServerNumbersFromBaseOneAfterClearLog() {
    ToolShell s;
    QVERIFY(s.start());
    const quint16 agentPort = freeUdpPort();
    QVERIFY(agentPort != 0 && pointAgentAt(s.folder, agentPort));
    SnmpGet get;
    ServerProcess server(s.folder, agentPort, get);
    QVERIFY(server.start());
    const auto drop = [&](const char* message) {
      return runProgram(testBinDir() + "/VexaLog", {"--priority", "2 - Major", "--node", "edge-rt-03", "--message",
                                                    message, "--home", s.folder.path().toStdString()})
          .exitCode;
    };
    // Each event is dropped once the one before is logged, so the server numbers them in this order.
    const char* before[] = {"before one", "before two", "before three"};
    for (int i = 0; i < 3; ++i) {
      QCOMPARE(drop(before[i]), 0);
      QTRY_COMPARE(s.folder.sql("SELECT count(*) FROM LogFiles_Event"), QString::number(i + 1));
    }
    QCOMPARE(s.folder.sql("SELECT \"Index\" % 10000 FROM LogFiles_Event WHERE Message = 'before three'"), QString("3"));

    LogViewPane* pane = s.show(LogKind::Event);
    QVERIFY(pane != nullptr);
    QCOMPARE(pane->state.LogCount(), 3);
    QVERIFY(s.clearLog(pane));
    QCOMPARE(s.folder.sql("SELECT count(*) FROM LogFiles_Event"), QString("0"));

    QCOMPARE(drop("after one"), 0);
    QTRY_COMPARE(s.folder.sql("SELECT count(*) FROM LogFiles_Event"), QString("1"));
    QCOMPARE(drop("after two"), 0);
    QTRY_COMPARE(s.folder.sql("SELECT count(*) FROM LogFiles_Event"), QString("2"));
    // The index is the day's base (from the row's own date) + the running number.
    const QString rows = s.folder.sql(
        "SELECT group_concat(Message || '=' || (\"Index\" - ((CAST(substr(DateAndTime, 4, 1) AS INTEGER) * 100000000) + "
        "CAST(substr(DateAndTime, 6, 2) AS INTEGER) * 1000000 + CAST(substr(DateAndTime, 9, 2) AS INTEGER) * 10000)), ',') "
        "FROM (SELECT * FROM LogFiles_Event ORDER BY \"Index\")");
    QCOMPARE(rows, QString("after one=1,after two=2"));
    // The next showing reloads the view with the server's rows.
    s.leave();
    pane = s.show(LogKind::Event);
    QCOMPARE(pane->state.LogCount(), 2);
  }
};

}  // namespace kestrova

QTEST_MAIN(kestrova::LogToolsTest)
#include "log_tools_test.moc"

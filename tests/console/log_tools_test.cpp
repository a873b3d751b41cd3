// The log views' tools on the offscreen platform, on program folders made by KestrovaDb create: both
// exports of each view (lines, the txt rule, the waits between runs of rows, a folder that cannot be
// written), and Clear Log while another connection writes the log as the server does.
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QtTest>
#include <atomic>
#include <thread>

#include "console/console_fixture.h"
#include "console/core/stepper.h"
#include "console/logs/log_tools.h"
#include "console/logs/log_view_pane.h"
#include "server/intake/log_index.h"

namespace kestrova {
namespace {

LocalTime day(int y, int m, int d) { return LocalTime{y, m, d, 12, 0, 0, 0, 0, 0}; }

// The console's waits in simulated time: each is recorded and lasts a real millisecond.
class RecordedTime final : public StepTime {
 public:
  std::chrono::milliseconds realDelay(std::chrono::milliseconds wait) override {
    waits.push_back(static_cast<int>(wait.count()));
    return std::chrono::milliseconds(1);
  }
  QList<int> waits;
};

struct ToolShell : FolderFirst, Shell {
  RecordedTime time;
  ToolShell() {
    registerLogViewPanes(panes);
    c.stepTime = &time;
  }
  bool start() { return showOn(*this, folder); }

  bool write(const DailyLog& log, const LocalTime& date, const std::vector<kestrova::LogRow>& rows) {
    auto db = Db::open(folder.path().toStdString());
    return db.ok() && writeDailyLogRows(*db, log, date, rows).ok();
  }
  LogViewPane* show(LogKind kind) {
    c.bar.openGroup(u"Log Files");
    switch (kind) {
      case LogKind::Event: c.bar.chooseFolder(u"LogFiles_Event"); c.bar.chooseTab(0); break;
      case LogKind::Alarm: c.bar.chooseFolder(u"LogFiles_Alarm"); c.bar.chooseTab(0); break;
      case LogKind::Action: c.bar.chooseFolder(u"LogFiles_Action"); break;
    }
    return findLogViewPane(c, kind);
  }
  void leave() { c.bar.chooseFolder(u"LogFiles_WebLayout"); }

  // Chooses the file and runs one export to its end.
  bool exportTo(LogViewPane* pane, const QString& path, bool filtered) {
    dialogs.chooseFile(path);
    filtered ? pane->mnuExpFiltEntries_Click() : pane->mnuExpAllEntries_Click();
    return QTest::qWaitFor([pane] { return !pane->exporting(); }, 10000);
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

QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

}  // namespace

class LogToolsTest : public QObject {
  Q_OBJECT

  QString cwd_;

 private slots:
  void init() { cwd_ = QDir::currentPath(); }
  void cleanup() { QDir::setCurrent(cwd_); }

  // ---- Exports ----

  void bothExportsWriteTheHeaderAndOneLinePerRow_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("filtered");
    QTest::addColumn<QByteArray>("expected");
    // The table yields its rows oldest first; the grid shows the newest first. Line breaks become blanks
    // only in the export of all entries; a TAB inside a field is written as it is.
    QTest::newRow("event, all") << int(LogKind::Event) << false
                                << QByteArray("Index\tTime\tSeverity\tSource\tMessage\tEvent Source\r\n"
                                              "612140001\t14/12/2026 08:00:00\t1 - Critical\tsw1\tLink down  on\tport\tSyslog\r\n"
                                              "612140002\t14/12/2026 09:30:05\t5 - Normal\tcore\tFan OK\tSyslog\r\n");
    QTest::newRow("event, filtered") << int(LogKind::Event) << true
                                     << QByteArray("Index\tTime\tSeverity\tSource\tMessage\tEvent Source\r\n"
                                                   "612140002\t14/12/2026 09:30:05\t5 - Normal\tcore\tFan OK\tSyslog\r\n"
                                                   "612140001\t14/12/2026 08:00:00\t1 - Critical\tsw1\tLink down\r\non\tport\tSyslog\r\n");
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
        // The server writes a log once a check; a short gap lets the console's transaction in.
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
      }
    });
    QVERIFY(QTest::qWaitFor([&] { return writes > 20; }, 20000));
    s.dialogs.answer(DialogService::Answer::Yes);
    pane->details()->cmdClearLog->click();
    const int atClear = writes;
    QVERIFY(QTest::qWaitFor([&] { return writes > atClear + 20; }, 20000));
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
    QCOMPARE(pane->state.EventDayStats[0].bySeverity[0], 1);
    pane->details()->setText(3, "shown");
    s.dialogs.answer(DialogService::Answer::Yes);
    pane->details()->cmdClearLog->click();
    QCOMPARE(pane->state.EventDayStats, EventDayRecords{});
    QCOMPARE(pane->details()->text(3), QString());
    QVERIFY(s.write(kEventLog, day(2026, 12, 14), {eventRow("2026-12-14 09:00:00", "3 - Minor", "sw2", "next")}));
    QCOMPARE(s.folder.sql("SELECT \"Index\" FROM LogFiles_Event"), QString("612140001"));
    // A failure (the table gone) is reported with the view's words and changes no count.
    s.folder.sql("ALTER TABLE LogFiles_Event RENAME TO Gone");
    s.dialogs.answer(DialogService::Answer::Yes);
    pane->details()->cmdClearLog->click();
    const QStringList messages = s.dialogs.messageTexts();
    QCOMPARE(messages.size(), 1);
    QVERIFY2(messages[0].startsWith("Error when clearing the Event Log.\r\n\r\nModule: frmLogFilesEvent2_cmdClearLog_Click\r\n\r\nStatusRow(1): "),
             qPrintable(messages[0]));
  }
};

}  // namespace kestrova

QTEST_MAIN(kestrova::LogToolsTest)
#include "log_tools_test.moc"

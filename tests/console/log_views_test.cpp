// The event, alarm and action log views on the offscreen platform, on program folders made by
// KestrovaDb create, with rows written by the server's daily log writer and odd rows added with
// sqlite3: loading and the reload rule, the statistics, the name lists (from their index or the table),
// the filters (patterns, picked names, the status rules, the search dialog), the header sort with its
// mark, row details, the menu's enabling, the column widths, the keyboard (the header sort, the export
// menu, the details following the row, the filter lists), and pages that stay whole while the server
// writes between them.
#include <QComboBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTableView>
#include <QtTest>

#include "console/console_fixture.h"
#include "console/core/layout.h"
#include "console/logs/log_search_dialog.h"
#include "console/logs/log_view_pane.h"
#include "server/logs/log_index.h"

namespace kestrova {
namespace {

LocalTime day(int y, int m, int d) { return LocalTime{y, m, d, 12, 0, 0, 0, 0, 0}; }

// A folder, a console on it with the log panes, and the server's writer for the rows.
struct LogShell : ConsoleShell {

  // Rows written as the server writes them: one transaction with the day counter, indexed for `date`.
  bool write(const DailyLog& log, const LocalTime& date, const std::vector<kestrova::LogRow>& rows) {
    auto db = Db::open(folder.path().toStdString());
    if (!db.ok()) return false;
    return writeDailyLogRows(*db, log, date, rows).ok();
  }
  bool events(const LocalTime& date, const std::vector<std::array<const char*, 4>>& rows) {
    std::vector<kestrova::LogRow> out;
    for (const auto& r : rows)
      out.push_back({{"DateAndTime", Value{std::string(r[0])}}, {"Priority", Value{std::string(r[1])}},
                     {"NodeName", Value{std::string(r[2])}}, {"Message", Value{std::string(r[3])}},
                     {"EventSource", Value{std::string("Syslog")}}});
    return write(kEventLog, date, out);
  }

  LogViewPane* show(LogKind kind) {
    c.bar.openGroup(kLogFilesGroup);
    switch (kind) {
      case LogKind::Event:
        c.bar.chooseFolder(LogFiles_Event);
        c.bar.chooseTab(0);
        break;
      case LogKind::Alarm:
        c.bar.chooseFolder(LogFiles_Alarm);
        c.bar.chooseTab(0);
        break;
      case LogKind::Action: c.bar.chooseFolder(LogFiles_Action); break;
    }
    return findLogViewPane(c, kind);
  }
  // Shows another pane, so that the next show() starts the view again.
  void leave() { c.bar.chooseFolder(LogFiles_WebLayout); }
};

QStringList column(const LogViewPane* pane, int col) {
  QStringList out;
  for (int r = 0; r < pane->model->rowCount(); ++r) out << pane->model->cell(r, col);
  return out;
}

QString label(const LogViewPane* pane) { return pane->details()->lblRecordsInLog->text(); }

QStringList entries(const QComboBox* cbo) {
  QStringList out;
  for (int i = 0; i < cbo->count(); ++i) out << cbo->itemText(i);
  return out;
}

// The refill or sort read off the window's thread has ended (bounded).
bool settled(const LogViewPane* pane) { return QTest::qWaitFor([&] { return !pane->applying(); }, kWaitMs); }

// An entry chosen in a filter list, and the refill it starts waited for.
void pick(LogViewPane* pane, int col, const QString& entry, int nth = 0) {
  QComboBox* cbo = pane->combos[static_cast<std::size_t>(col)];
  int found = -1;
  for (int i = 0, seen = 0; i < cbo->count() && found < 0; ++i)
    if (cbo->itemText(i) == entry && seen++ == nth) found = i;
  QVERIFY2(found >= 0, qPrintable(entry));
  cbo->setCurrentIndex(found);
  QVERIFY(settled(pane));
}

// The search dialog answered: the text typed and OK, or Cancel.
void answerSearch(ScriptedDialogs& dialogs, const QString& text, bool ok = true) {
  dialogs.modal = [text, ok](QDialog& d) {
    auto* dialog = dynamic_cast<LogSearchDialog*>(&d);
    if (dialog == nullptr) return int(QDialog::Rejected);
    dialog->txtShowRowsEquals->setText(text);
    (ok ? dialog->cmdOK : dialog->cmdCancel)->click();
    return dialog->result();
  };
}

void clickHeader(LogViewPane* pane, int col) {
  QHeaderView* h = pane->grdLogFiles->horizontalHeader();
  QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, QPoint(h->sectionViewportPosition(col) + 5, h->height() / 2));
}

void clickRow(LogViewPane* pane, int row) {
  QTableView* g = pane->grdLogFiles;
  QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, g->visualRect(pane->model->index(row, 0)).center());
}

// A day of events with one row out of its day, an unknown priority and two names that differ in case.
bool seedEvents(LogShell& s) {
  return s.events(day(2026, 12, 13), {{{"2026-12-13 08:00:00", "1 - Critical", "sw#1", "Link down sw1"}},
                                      {{"2026-12-13 09:00:00", "2 - major", "SW#1", "link UP sw2"}},
                                      {{"2026-12-14 09:30:00", "3 - Minor", "sw*2", "Disk 90%"}},  // out of its day
                                      {{"2026-12-13 10:00:00", "9 - Odd", "a[1", "a[1 text"}}}) &&
         s.events(day(2026, 12, 14), {{{"2026-12-14 11:00:00", "5 - Normal", "core", "Fan OK"}},
                                      {{"2026-12-14 12:00:00", "4 - Warning", "core", "Temp >> high"}}});
}

}  // namespace

class LogViewsTest : public QObject {
  Q_OBJECT

 private slots:
  // ---- Loading ----

  void eachViewListsTheHighestIndexFirstAndReloadsOnlyOnAChange() {
    LogShell s;
    QVERIFY(s.start());
    QVERIFY(seedEvents(s));
    // A row the table yields last but whose index is the highest, and one it yields first... the server's
    // rows of 2026-12-14 already stand after those of 2026-12-13.
    s.folder.sql("INSERT INTO LogFiles_Event (\"Index\", DateAndTime, Priority, NodeName, Message, EventSource) "
                 "VALUES (612129999, '2026-12-12 23:00:00', '5 - Normal', 'old', 'older day', 'Internal')");
    LogViewPane* pane = s.show(LogKind::Event);
    QVERIFY(pane != nullptr);
    // (The day counter runs on over both writes, as the server's does between its hourly resets.)
    QCOMPARE(column(pane, 5), QStringList({"612140006", "612140005", "612130004", "612130003", "612130002",
                                           "612130001", "612129999"}));
    QCOMPARE(label(pane), QString("7 Records in Log"));
    QCOMPARE(pane->headerString(), QString("<Time|<Severity|<Source|<Message|<Event Source|<Index"));
    QCOMPARE(pane->details()->text(0), QString("2026-12-14 12:00:00"));
    QCOMPARE(pane->details()->text(3), QString("Temp >> high"));
    QCOMPARE(pane->grdLogFiles->currentIndex().row(), 0);
    // Every distinct name once, names differing in case apart, sorted under the fixed entries.
    QCOMPARE(entries(pane->combos[2]), QStringList({" All ", " Search...", "a[1", "core", "old", "SW#1", "sw#1", "sw*2"}));
    QVERIFY(s.dialogs.shown.isEmpty());

    // An unchanged table is not read again: the filter chosen stays.
    pick(pane, 1, "1 - Critical");
    QCOMPARE(label(pane), QString("1 (7) Records in Log"));
    s.leave();
    QCOMPARE(s.show(LogKind::Event), pane);
    QCOMPARE(label(pane), QString("1 (7) Records in Log"));
    QCOMPARE(pane->combos[1]->currentText(), QString("1 - Critical"));

    // As many rows deleted as added (the server's daily deletion): the count is the same, the rows not.
    s.leave();
    s.folder.sql("DELETE FROM LogFiles_Event WHERE \"Index\" = 612129999");
    QVERIFY(s.events(day(2026, 12, 14), {{{"2026-12-14 13:00:00", "2 - Major", "edge", "new row"}}}));
    s.show(LogKind::Event);
    QCOMPARE(label(pane), QString("7 Records in Log"));
    QCOMPARE(pane->model->cell(0, 3), QString("new row"));
    QCOMPARE(pane->combos[1]->currentText(), QString(" All "));
    QVERIFY(!entries(pane->combos[2]).contains("old"));

    // Another date format reloads with the times in it.
    s.leave();
    s.c.shell.DateFormat = "DD/MM/YYYY";
    s.show(LogKind::Event);
    QCOMPARE(pane->model->cell(0, 0), QString("14/12/2026 13:00:00"));
    QVERIFY(s.dialogs.shown.isEmpty());
  }

  void anEmptyTableShowsNothingAndAFailedLoadIsTriedAgain() {
    LogShell s;
    QVERIFY(s.start());
    LogViewPane* pane = s.show(LogKind::Alarm);
    QVERIFY(pane != nullptr);
    QCOMPARE(pane->model->columnCount(), 0);  // no titles before a load
    QCOMPARE(label(pane), QString("0 Records in Log"));
    QCOMPARE(pane->combos[1]->count(), 0);

    // A load that fails once its count is read (a view in the table's place whose SendType cannot be
    // computed, so the statistics fail after the rows are shown): the error box, and the count is not
    // kept, so the next visit loads again.
    s.leave();
    s.folder.sql("INSERT INTO LogFiles_Alarm (\"Index\", DateAndTime, Receiver, Message, SendStatus, SendStatusInt, SendType) "
                 "VALUES (1, '2026-12-14 10:00:00', 'r', 'm', 'OK', 1, 'PhoneMO')");
    s.folder.sql("ALTER TABLE LogFiles_Alarm RENAME TO AlarmRows");
    s.folder.sql("CREATE VIEW LogFiles_Alarm AS SELECT rowid AS rowid, \"Index\", DateAndTime, Receiver, Message, SendStatus, "
                 "SendStatusInt, abs(-9223372036854775807 - 1) AS SendType FROM AlarmRows");
    s.show(LogKind::Alarm);
    QCOMPARE(pane->model->cell(0, 1), QString("r"));
    QTRY_COMPARE(s.dialogs.messageTexts().size(), 1);
    QVERIFY(s.dialogs.messageTexts()[0].startsWith("An Error Occured in Module: modGeneral_FormStartUp_frmLogFilesAlarm\r\n"));
    QCOMPARE(pane->state.LogCount(), 0);
    s.leave();
    s.folder.sql("DROP VIEW LogFiles_Alarm");
    s.folder.sql("ALTER TABLE AlarmRows RENAME TO LogFiles_Alarm");
    s.show(LogKind::Alarm);
    QCOMPARE(label(pane), QString("1 Records in Log"));
    QCOMPARE(pane->statistics().AlarmSendStats[0][1], 1);
    QCOMPARE(s.dialogs.messageTexts().size(), 1);
  }

  void theStatisticsOfALoad() {
    LogShell s;
    QVERIFY(s.start());
    QVERIFY(seedEvents(s));
    LogViewPane* events = s.show(LogKind::Event);
    QVERIFY(events != nullptr);
    // In index order: 13th (Critical, major), the row out of its day (14th, Minor), 13th again (unknown
    // priority: no count), then the 14th.
    const auto& d = events->statistics().EventDayStats;
    const std::array<std::int32_t, 5> none{};
    QCOMPARE(d[0], (EventDayStat{612130001, "2026-12-13", {1, 1, 0, 0, 0}}));
    QCOMPARE(d[1], (EventDayStat{612130003, "2026-12-14", {0, 0, 1, 0, 0}}));
    QCOMPARE(d[2], (EventDayStat{612130004, "2026-12-13", none}));
    QCOMPARE(d[3], (EventDayStat{612140005, "2026-12-14", {0, 0, 0, 1, 1}}));
    QCOMPARE(d[4], EventDayStat{});

    std::vector<kestrova::LogRow> alarms;
    const auto alarm = [&](const char* receiver, const char* status, std::int64_t code, const char* type) {
      alarms.push_back({{"DateAndTime", Value{std::string("2026-12-14 10:00:00")}}, {"Receiver", Value{std::string(receiver)}},
                        {"Message", Value{std::string("first>>second")}}, {"SendStatus", Value{std::string(status)}},
                        {"SendStatusInt", Value{code}}, {"SendType", Value{std::string(type)}}});
    };
    alarm("Ann", "Sent OK", 1, "PhoneMO");
    alarm("Ann", "Sent OK", 1, "phonemo");
    alarm("Bob", "Line busy", 3, "MailSMTP");
    alarm("Bob", "Not sent", 0, "MailSMTP");    // not sent: counted nowhere
    alarm("Cid", "Queued", 2, "Carrier pigeon");  // another type word: counted nowhere
    QVERIFY(s.write(kAlarmLog, day(2026, 12, 14), alarms));
    LogViewPane* alarmView = s.show(LogKind::Alarm);
    AlarmSendCounts expected{};
    expected[0][1] = 2;
    expected[2][4] = 1;
    QVERIFY(alarmView->statistics().AlarmSendStats == expected);
    QCOMPARE(alarmView->model->rowCount(), 5);

    s.folder.sql("INSERT INTO LogFiles_ReqAck (Indexx, DateAndTime, AlarmID, Receiver, AckStatus, AckInfo) VALUES "
                 "(612140001, '2026-12-14 10:00:00', 901, 'Ann', 4, 'odd status')");
    LogViewPane* action = s.show(LogKind::Action);
    QCOMPARE(column(action, 3), QStringList({""}));
    QCOMPARE(column(action, 4), QStringList({"odd status"}));
    QCOMPARE(column(action, 5), QStringList({"612140001"}));
  }

  // The names of the Source list: from the index on NodeName, a seek a name, or from the table where a
  // database lacks the index; the same list either way (a missing name and an empty one make one entry).
  void theNameListIsTheSameFromTheIndexAndFromTheTable() {
    LogShell s;
    QVERIFY(s.start());
    s.folder.sql("INSERT INTO LogFiles_Event (\"Index\", DateAndTime, Priority, NodeName, Message, EventSource) VALUES "
                 "(1, '2026-12-14 10:00:00', '1 - Critical', 'b', 'm', 'Syslog'), (2, '2026-12-14 10:00:01', '1 - Critical', 'A', 'm', 'Syslog'),"
                 "(3, '2026-12-14 10:00:02', '1 - Critical', 'a', 'm', 'Syslog'), (4, '2026-12-14 10:00:03', '1 - Critical', NULL, 'm', 'Syslog'),"
                 "(5, '2026-12-14 10:00:04', '1 - Critical', '', 'm', 'Syslog'), (6, '2026-12-14 10:00:05', '1 - Critical', 'b', 'm', 'Syslog'),"
                 "(7, '2026-12-14 10:00:06', '1 - Critical', 'b-2', 'm', 'Syslog')");
    const QStringList expected{"", "A", "a", "b", "b-2"};
    for (const bool indexed : {true, false}) {
      if (!indexed) s.folder.sql("DROP INDEX LogFiles_Event_NodeName");
      Result<QStringList> names = readCollectedValues(s.c.db, logView(LogKind::Event));
      QVERIFY(names.ok());
      QStringList sorted = *names;
      std::sort(sorted.begin(), sorted.end());
      QVERIFY2(sorted == expected, qPrintable(sorted.join('|')));
    }
    // Without a name (only a missing one): one empty entry.
    s.folder.sql("UPDATE LogFiles_Event SET NodeName = NULL");
    s.folder.sql("CREATE INDEX LogFiles_Event_NodeName ON LogFiles_Event (NodeName)");
    QCOMPARE(readCollectedValues(s.c.db, logView(LogKind::Event)).valueOr({}), QStringList{QString()});
  }

  void fortyTwoDatesKeepTheNewestFortyOne() {
    LogShell s;
    QVERIFY(s.start());
    for (int d = 1; d <= 42; ++d) {
      const LocalTime date = d <= 31 ? day(2026, 10, d) : day(2026, 11, d - 31);
      char text[32];
      std::snprintf(text, sizeof text, "%04d-%02d-%02d 10:00:00", date.year, date.month, date.day);
      QVERIFY(s.events(date, {{{text, "1 - Critical", "n", "m"}}}));
    }
    LogViewPane* pane = s.show(LogKind::Event);
    QCOMPARE(pane->statistics().EventDayStats[0].date, QString("2026-10-02"));
    QCOMPARE(pane->statistics().EventDayStats[40].date, QString("2026-11-11"));
    QCOMPARE(label(pane), QString("42 Records in Log"));
    QVERIFY(s.dialogs.shown.isEmpty());
  }

  // ---- Filters ----

  void patternsMatchTheWholeTextWithoutRegardToCase() {
    LogShell s;
    QVERIFY(s.start());
    QVERIFY(seedEvents(s));
    LogViewPane* pane = s.show(LogKind::Event);
    QVERIFY(pane != nullptr);
    struct Case {
      const char* name;
      int column;
      const char* pattern;
      QStringList messages;  // in the view's order, highest index first
    };
    const Case cases[] = {
        {"a run and any letter case", 3, "LINK*", {"link UP sw2", "Link down sw1"}},
        {"no wildcard: the whole text, any case", 3, "link down SW1", {"Link down sw1"}},
        {"no wildcard: a part is no match", 3, "link", {}},
        {"? one character", 3, "*sw?", {"link UP sw2", "Link down sw1"}},
        {"# one digit only", 3, "Disk ##%", {"Disk 90%"}},
        {"# is no other character", 3, "Disk #%", {}},
        {"a range of letters, any case", 3, "[d-f]*", {"Fan OK", "Disk 90%"}},
        {"a list that excludes", 3, "[!ltd]*", {"Fan OK", "a[1 text"}},
        {"the time text of one day", 0, "2026-12-14*", {"Temp >> high", "Fan OK", "Disk 90%"}},
    };
    for (const Case& c : cases) {
      answerSearch(s.dialogs, c.pattern);
      pick(pane, c.column, " Search...");
      QVERIFY2(column(pane, 3) == c.messages, c.name);
      QCOMPARE(pane->combos[static_cast<std::size_t>(c.column)]->currentText(), QString(c.pattern));
      QCOMPARE(label(pane), QString("%1 (6) Records in Log").arg(c.messages.size()));
      pick(pane, c.column, " All ");
    }
    // Searched patterns stay in the list, the same one twice.
    QCOMPARE(entries(pane->combos[3]).count("LINK*"), 1);
    answerSearch(s.dialogs, "LINK*");
    pick(pane, 3, " Search...");
    QCOMPARE(entries(pane->combos[3]).count("LINK*"), 2);

    // An unclosed "[": the view's error box; the label and the details keep what they showed.
    pick(pane, 3, " All ");
    clickRow(pane, 0);
    const QString before = label(pane);
    answerSearch(s.dialogs, "a[1");
    pick(pane, 3, " Search...");
    QCOMPARE(s.dialogs.messageTexts().size(), 1);
    QVERIFY(s.dialogs.messageTexts()[0].startsWith("An Error Occured in Module: modGeneral_FilterLogFilesEvent\r\n"));
    QCOMPARE(label(pane), before);
    QCOMPARE(pane->details()->text(3), QString("Temp >> high"));
    QCOMPARE(pane->combos[3]->currentText(), QString("a[1"));
    QCOMPARE(pane->model->rowCount(), 0);
  }

  void picksFromTheCollectedListSelectTheirRowsLiterally() {
    LogShell s;
    QVERIFY(s.start());
    QVERIFY(seedEvents(s));
    LogViewPane* pane = s.show(LogKind::Event);
    const std::pair<const char*, QStringList> cases[] = {
        {"sw#1", {"link UP sw2", "Link down sw1"}},  // both spellings: case aside, "#" itself
        {"sw*2", {"Disk 90%"}},                       // "*" itself
        {"a[1", {"a[1 text"}},                        // "[" itself, and no error
    };
    for (const auto& [name, messages] : cases) {
      pick(pane, 2, name);
      QVERIFY2(column(pane, 3) == messages, name);
    }
    // The same text searched keeps the pattern language.
    answerSearch(s.dialogs, "sw*2");
    pick(pane, 2, " Search...");
    QCOMPARE(column(pane, 3), QStringList({"Disk 90%"}));
    answerSearch(s.dialogs, "sw#1");
    pick(pane, 2, " Search...");
    QCOMPARE(column(pane, 3), QStringList());
    QVERIFY(s.dialogs.messageTexts().isEmpty());
  }

  void theStatusRulesAndTheSearchDialog() {
    LogShell s;
    QVERIFY(s.start());
    std::vector<kestrova::LogRow> alarms;
    const auto alarm = [&](const char* message, const char* status, std::int64_t code) {
      alarms.push_back({{"DateAndTime", Value{std::string("2026-12-14 10:00:00")}}, {"Receiver", Value{std::string("Ann")}},
                        {"Message", Value{std::string(message)}}, {"SendStatus", Value{std::string(status)}},
                        {"SendStatusInt", Value{code}}, {"SendType", Value{std::string("PhoneMO")}}});
    };
    alarm("one", "Failed: line busy", 1);  // the code says sent
    alarm("two", "Sent OK", 3);             // the code says failed
    alarm("three", "Line busy", 2);
    QVERIFY(s.write(kAlarmLog, day(2026, 12, 14), alarms));
    LogViewPane* pane = s.show(LogKind::Alarm);
    QCOMPARE(entries(pane->combos[3]), QStringList({" All ", " Search...", "Failed", "OK", "Unknown"}));
    pick(pane, 3, "OK");
    QCOMPARE(column(pane, 2), QStringList({"one"}));
    pick(pane, 3, "Failed");
    QCOMPARE(column(pane, 2), QStringList({"two"}));
    answerSearch(s.dialogs, "*busy*");
    pick(pane, 3, " Search...");
    QCOMPARE(column(pane, 2), QStringList({"three", "one"}));
    answerSearch(s.dialogs, "failed");  // acts as the entry
    pick(pane, 3, " Search...");
    QCOMPARE(column(pane, 2), QStringList({"two"}));
    QCOMPARE(s.dialogs.modals, QStringList({"frmLogFilesSearch", "frmLogFilesSearch"}));

    // Empty OK and Cancel both leave " All " and every row.
    const std::pair<const char*, bool> noPattern[] = {{"", true}, {"ignored", false}};
    for (const auto& [text, ok] : noPattern) {
      pick(pane, 3, "OK");
      answerSearch(s.dialogs, text, ok);
      pick(pane, 1, " Search...");
      pick(pane, 3, " All ");
      QCOMPARE(pane->combos[1]->currentText(), QString(" All "));
      QCOMPARE(column(pane, 2), QStringList({"three", "two", "one"}));
      QCOMPARE(label(pane), QString("3 (3) Records in Log"));
    }

    s.folder.sql("INSERT INTO LogFiles_ReqAck (Indexx, DateAndTime, AlarmID, Receiver, AckStatus, AckInfo) VALUES "
                 "(1, '2026-12-14 10:00:00', 901, 'Ann', 1, 'a'), (2, '2026-12-14 10:01:00', 902, 'Ann', 2, 'b'), "
                 "(3, '2026-12-14 10:02:00', 903, 'Ann', 2, 'c')");
    LogViewPane* action = s.show(LogKind::Action);
    pick(action, 3, "2 - WorkInProgress");
    QCOMPARE(column(action, 4), QStringList({"c", "b"}));
    answerSearch(s.dialogs, "90#");
    pick(action, 1, " Search...");
    QCOMPARE(column(action, 4), QStringList({"c", "b"}));
    QCOMPARE(label(action), QString("2 (3) Records in Log"));
  }

  void whileTheGridIsFilledTheCombosDoNothing() {
    LogShell s;
    QVERIFY(s.start());
    QVERIFY(seedEvents(s));
    LogViewPane* pane = s.show(LogKind::Event);
    pane->state.LogSearchText = "initGrid";
    pick(pane, 3, " Search...");
    QVERIFY(s.dialogs.modals.isEmpty());
    QCOMPARE(label(pane), QString("6 Records in Log"));
  }

  // ---- Sorting, details, menu, widths ----

  void headerClicksSortByTheirKeyAndMoveTheMark() {
    LogShell s;
    QVERIFY(s.start());
    QVERIFY(seedEvents(s));
    LogViewPane* pane = s.show(LogKind::Event);
    // Every sort keeps the model consistent for its views.
    QAbstractItemModelTester tester(pane->model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    const QStringList newestFirst = column(pane, 5);
    QStringList oldestFirst = newestFirst;
    std::reverse(oldestFirst.begin(), oldestFirst.end());
    struct Step {
      int column;
      const char* header;
      int keyColumn;
      QStringList keys;
    };
    const Step steps[] = {
        {0, "< Time|<Severity|<Source|<Message|<Event Source|<Index", 5, newestFirst},
        {0, "<Time|<Severity|<Source|<Message|<Event Source|<Index", 5, oldestFirst},
        {0, "< Time|<Severity|<Source|<Message|<Event Source|<Index", 5, newestFirst},
        {1, "<Time|< Severity|<Source|<Message|<Event Source|<Index", 1,
         {"1 - Critical", "2 - major", "3 - Minor", "4 - Warning", "5 - Normal", "9 - Odd"}},
        {3, "<Time|<Severity|<Source|< Message|<Event Source|<Index", 3,
         {"a[1 text", "Disk 90%", "Fan OK", "Link down sw1", "link UP sw2", "Temp >> high"}},
        {3, "<Time|<Severity|<Source|<Message|<Event Source|<Index", 3,
         {"Temp >> high", "link UP sw2", "Link down sw1", "Fan OK", "Disk 90%", "a[1 text"}},
    };
    for (const Step& step : steps) {
      clickRow(pane, 1);
      QVERIFY(!pane->details()->text(0).isEmpty());
      clickHeader(pane, step.column);
      QCOMPARE(pane->headerString(), QString(step.header));
      QCOMPARE(column(pane, step.keyColumn), step.keys);
      QVERIFY(pane->details()->text(0).isEmpty());
      // The grid's own header shows the mark as the blank before the title.
      const QString title = pane->model->headerData(step.column, Qt::Horizontal, Qt::DisplayRole).toString();
      QCOMPARE(title.startsWith(' '), QString(step.header).contains("< "));
    }
    // The mark stays through a filter, and the rows keep its order.
    pick(pane, 1, "2 - Major");
    QCOMPARE(pane->headerString(), QString("<Time|<Severity|<Source|<Message|<Event Source|<Index"));

    std::vector<kestrova::LogRow> alarms;
    for (const auto& [status, code] : std::vector<std::pair<const char*, std::int64_t>>{{"A failed", 3}, {"Z sent", 1}, {"M queued", 2}})
      alarms.push_back({{"DateAndTime", Value{std::string("2026-12-14 10:00:00")}}, {"Receiver", Value{std::string("r")}},
                        {"Message", Value{std::string("first>>second")}}, {"SendStatus", Value{std::string(status)}},
                        {"SendStatusInt", Value{code}}, {"SendType", Value{std::string("PhoneMO")}}});
    QVERIFY(s.write(kAlarmLog, day(2026, 12, 14), alarms));
    LogViewPane* alarm = s.show(LogKind::Alarm);
    clickHeader(alarm, 3);
    QCOMPARE(column(alarm, 3), QStringList({"Z sent", "M queued", "A failed"}));
    QCOMPARE(alarm->headerString(), QString("<Time|<Receiver|<Message|< Send Status|<SendStatusInt|<Index"));
    // A data row: the message's ">>" as a line break below, kept in the grid.
    clickRow(alarm, 0);
    QCOMPARE(alarm->details()->text(2), QString("first\nsecond"));
    QCOMPARE(qobject_cast<QPlainTextEdit*>(alarm->details()->box(2))->document()->blockCount(), 2);
    QCOMPARE(alarm->model->cell(0, 2), QString("first>>second"));
    QCOMPARE(alarm->details()->text(3), QString("Z sent"));

    s.folder.sql("INSERT INTO LogFiles_ReqAck (Indexx, DateAndTime, AlarmID, Receiver, AckStatus, AckInfo) VALUES "
                 "(1, '2026-12-14 10:00:00', 905, 'a', 1, ''), (2, '2026-12-14 10:00:00', 999, 'b', 1, ''), "
                 "(3, '2026-12-14 10:00:00', 901, 'c', 1, '')");
    LogViewPane* action = s.show(LogKind::Action);
    clickHeader(action, 1);
    QCOMPARE(column(action, 1), QStringList({"999", "905", "901"}));
    QVERIFY(s.dialogs.shown.isEmpty());
  }

  void theMenuIsEnabledByTheCountOfTheLastLoad() {
    LogShell s;
    QVERIFY(s.start());
    LogViewPane* pane = s.show(LogKind::Event);
    const auto rightClick = [&]() -> int {
      QTest::mousePress(pane->grdLogFiles->viewport(), Qt::RightButton, {}, QPoint(20, 30));
      if (!QTest::qWaitFor([&] { return pane->mnuPopup->isVisible(); }, kWaitMs)) return -2;
      const bool enabled = pane->mnuExpAllEntries->isEnabled() && pane->mnuExpFiltEntries->isEnabled();
      const bool disabled = !pane->mnuExpAllEntries->isEnabled() && !pane->mnuExpFiltEntries->isEnabled();
      pane->mnuPopup->close();
      return enabled ? 1 : disabled ? 0 : -1;
    };
    QCOMPARE(rightClick(), 0);
    QVERIFY(pane->state.GridMouseY >= toTwips(30));  // from the grid's top, above the rows
    s.leave();
    QVERIFY(seedEvents(s));
    s.show(LogKind::Event);
    answerSearch(s.dialogs, "nothing like this");
    pick(pane, 3, " Search...");
    QCOMPARE(pane->model->rowCount(), 0);
    QCOMPARE(rightClick(), 1);
  }

  // Columns as wide as their design asks, or as their whole header (with the sort mark's blank) and
  // their widest known cell need in the font on screen; above 6500 twips the last visible column takes
  // the rest of the row, so the grid has no horizontal scroll bar, also at the window's default size.
  void columnWidthsFitTheirTextsAndTheRow() {
    LogShell s;
    QVERIFY(s.start());
    QVERIFY(seedEvents(s));
    s.folder.sql("INSERT INTO LogFiles_Alarm (\"Index\", DateAndTime, Receiver, Message, SendStatus, SendStatusInt, SendType) "
                 "VALUES (1, '2026-12-14 10:00:00', 'r', 'm', 'OK', 1, 'PhoneMO')");
    s.folder.sql("INSERT INTO LogFiles_ReqAck (Indexx, DateAndTime, AlarmID, Receiver, AckStatus, AckInfo) VALUES "
                 "(1, '2026-12-14 10:00:00', 901, 'Ann', 1, 'a')");
    struct Case {
      LogKind kind;
      int paneTwips;  // 0: the window's default size
      int comboDelta;  // twips the last visible column's combo differs from the column
    };
    const Case cases[] = {
        {LogKind::Event, 0, 40},     {LogKind::Alarm, 0, -60},   {LogKind::Action, 0, -60},
        {LogKind::Event, 9000, 40},  {LogKind::Event, 6495, 40}, {LogKind::Alarm, 9000, -60},
        {LogKind::Action, 7620, -60},
    };
    for (const Case& c : cases) {
      LogViewPane* pane = s.show(c.kind);
      const QString what = QString("%1 at %2 twips").arg(pane->name()).arg(c.paneTwips);
      if (c.paneTwips > 0) pane->resize(toPixels(c.paneTwips), pane->height());
      QCoreApplication::processEvents();
      QHeaderView* h = pane->grdLogFiles->horizontalHeader();
      const QFontMetrics titles = h->fontMetrics(), cells = pane->grdLogFiles->fontMetrics();
      const int last = pane->view().lastVisible;
      int row = 0;
      for (int col = 0; col <= last; ++col) {
        const LogColumnDef& def = pane->view().columns[static_cast<std::size_t>(col)];
        const int w = h->sectionSize(col);
        row += w;
        QVERIFY2(w > titles.horizontalAdvance(" " + toQString(def.title)), qPrintable(what + ": " + toQString(def.title)));
        if (!freeTextColumn(pane->view(), col)) QVERIFY2(w >= toPixels(def.defaultWidth), qPrintable(what));
      }
      // The time text whole.
      QVERIFY2(h->sectionSize(0) > cells.horizontalAdvance(pane->model->cell(0, 0)), qPrintable(what));
      QVERIFY(pane->grdLogFiles->isColumnHidden(5));
      if (c.paneTwips == 0 || c.paneTwips > 6500) {
        QCOMPARE(row, pane->grdLogFiles->viewport()->width());
        QCOMPARE(pane->grdLogFiles->horizontalScrollBar()->maximum(), 0);
      } else {
        QVERIFY2(h->sectionSize(last) < toPixels(2000), qPrintable(what));  // no stretch at 6500 or less
      }
      QCOMPARE(pane->combos[static_cast<std::size_t>(last)]->width(), h->sectionSize(last) + toPixels(c.comboDelta));
      QCOMPARE(pane->combos[0]->width(), h->sectionSize(0));
      // Each combo stands over its column, also when the grid is scrolled sideways.
      for (const int scrolled : {0, 1}) {
        QScrollBar* bar = pane->grdLogFiles->horizontalScrollBar();
        pane->resize(toPixels(5000), pane->height());
        bar->setValue(scrolled ? bar->maximum() : 0);
        for (int col = 0; col <= last; ++col)
          QCOMPARE(pane->combos[static_cast<std::size_t>(col)]->mapTo(pane, QPoint(0, 0)).x(),
                   h->mapTo(pane, QPoint(h->sectionViewportPosition(col), 0)).x());
      }
      s.leave();
    }
  }

  // ---- Keyboard ----

  // The header row takes the focus after the filter lists: Right and Left choose a column (End the
  // last shown one, never the hidden index), Space sorts by it as a click does and Enter again with
  // the second kind; Tab goes on to the grid.
  void theHeaderSortsFromTheKeyboard() {
    LogShell s;
    QVERIFY(s.start());
    QVERIFY(seedEvents(s));
    LogViewPane* pane = s.show(LogKind::Event);
    QVERIFY(s.activate());
    pane->combos[4]->setFocus(Qt::TabFocusReason);
    QTest::keyClick(pane->combos[4], Qt::Key_Tab);
    QTRY_VERIFY(pane->header->hasFocus());
    QCOMPARE(pane->header->focusedSection(), 0);
    QTest::keyClick(pane->header, Qt::Key_Left);
    QCOMPARE(pane->header->focusedSection(), 0);
    QTest::keyClick(pane->header, Qt::Key_Right);
    QTest::keyClick(pane->header, Qt::Key_Right);
    QCOMPARE(pane->header->focusedSection(), 2);
    clickRow(pane, 1);
    pane->header->setFocus(Qt::TabFocusReason);
    QTest::keyClick(pane->header, Qt::Key_Space);
    QCOMPARE(pane->headerString(), QString("<Time|<Severity|< Source|<Message|<Event Source|<Index"));
    QCOMPARE(column(pane, 2), QStringList({"a[1", "core", "core", "sw#1", "SW#1", "sw*2"}));
    QVERIFY(pane->details()->text(0).isEmpty());
    QTest::keyClick(pane->header, Qt::Key_Return);
    QCOMPARE(pane->headerString(), QString("<Time|<Severity|<Source|<Message|<Event Source|<Index"));
    QCOMPARE(column(pane, 2), QStringList({"sw*2", "SW#1", "sw#1", "core", "core", "a[1"}));
    QTest::keyClick(pane->header, Qt::Key_End);
    QCOMPARE(pane->header->focusedSection(), 4);
    QTest::keyClick(pane->header, Qt::Key_Right);
    QCOMPARE(pane->header->focusedSection(), 4);
    QTest::keyClick(pane->header, Qt::Key_Tab);
    QTRY_VERIFY(pane->grdLogFiles->hasFocus());
  }

  // In the grid the arrow keys move the current row and the details follow it; Shift+F10 and the Menu
  // key open the export menu, as the right button does.
  void theKeyboardMovesTheDetailsAndOpensTheExportMenu() {
    LogShell s;
    QVERIFY(s.start());
    QVERIFY(seedEvents(s));
    LogViewPane* pane = s.show(LogKind::Event);
    QVERIFY(s.activate());
    QTableView* grid = pane->grdLogFiles;
    grid->setFocus(Qt::TabFocusReason);
    QCOMPARE(pane->details()->text(3), pane->model->cell(0, 3));
    const struct {
      Qt::Key key;
      Qt::KeyboardModifiers modifiers;
      int row;
    } moves[] = {{Qt::Key_Down, {}, 1}, {Qt::Key_Down, {}, 2}, {Qt::Key_Up, {}, 1}, {Qt::Key_End, Qt::ControlModifier, 5}};
    for (const auto& m : moves) {
      QTest::keyClick(grid, m.key, m.modifiers);
      QCOMPARE(grid->currentIndex().row(), m.row);
      QCOMPARE(pane->details()->text(3), pane->model->cell(m.row, 3));
      QCOMPARE(pane->details()->text(0), pane->model->cell(m.row, 0));
    }
    const std::pair<Qt::Key, Qt::KeyboardModifiers> menuKeys[] = {{Qt::Key_F10, Qt::ShiftModifier}, {Qt::Key_Menu, Qt::NoModifier}};
    for (const auto& [key, modifiers] : menuKeys) {
      QTest::keyClick(grid, key, modifiers);
      QTRY_VERIFY(pane->mnuPopup->isVisible());
      QVERIFY(pane->mnuExpAllEntries->isEnabled() && pane->mnuExpFiltEntries->isEnabled());
      pane->mnuPopup->close();
      QTRY_VERIFY(!pane->mnuPopup->isVisible());
    }
    QCOMPARE(grid->currentIndex().row(), 5);
    QVERIFY(s.dialogs.shown.isEmpty());
  }

  // A closed filter list keeps its entry under the arrow keys (no refill, no search dialog); Alt+Down
  // opens it, and its search dialog starts only when " Search..." is chosen in the open list.
  void aFilterListOpensWithAltDownAndSearchesOnlyWhenChosen() {
    LogShell s;
    QVERIFY(s.start());
    QVERIFY(seedEvents(s));
    LogViewPane* pane = s.show(LogKind::Event);
    QVERIFY(s.activate());
    QComboBox* cbo = pane->combos[3];
    cbo->setFocus(Qt::TabFocusReason);
    for (const Qt::Key key : {Qt::Key_Down, Qt::Key_Down, Qt::Key_End, Qt::Key_Up, Qt::Key_PageDown})
      QTest::keyClick(cbo, key);
    QCOMPARE(cbo->currentText(), QString(" All "));
    QVERIFY(s.dialogs.modals.isEmpty());
    QCOMPARE(label(pane), QString("6 Records in Log"));

    answerSearch(s.dialogs, "Fan*");
    QTest::keyClick(cbo, Qt::Key_Down, Qt::AltModifier);
    QTRY_VERIFY(cbo->view()->isVisible());
    QVERIFY(s.dialogs.modals.isEmpty());
    QTest::keyClick(cbo->view(), Qt::Key_Down);  // from " All " to " Search..."
    QVERIFY(s.dialogs.modals.isEmpty());
    QTest::keyClick(cbo->view(), Qt::Key_Return);
    QTRY_COMPARE(s.dialogs.modals, QStringList({"frmLogFilesSearch"}));
    QVERIFY(settled(pane));
    QCOMPARE(cbo->currentText(), QString("Fan*"));
    QCOMPARE(column(pane, 3), QStringList({"Fan OK"}));
  }

  // ---- Pages ----

  void pagesStayWholeWhileTheServerWritesBetweenThem() {
    LogShell s;
    QVERIFY(s.start());
    std::vector<std::array<const char*, 4>> rows(450, {"2026-12-14 10:00:00", "3 - Minor", "n", "m"});
    QVERIFY(s.events(day(2026, 12, 14), rows));
    LogViewPane* pane = s.show(LogKind::Event);
    // Every change of the model, its pages dropped and read again among them, keeps it consistent.
    QAbstractItemModelTester tester(pane->model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // Every row counted, the first page read.
    QCOMPARE(pane->model->rowCount(), 450);
    QCOMPARE(pane->model->residentRows(), LogTableModel::kPageRows);
    QCOMPARE(label(pane), QString("450 Records in Log"));
    // The server writes two rows and removes an old one while the operator reads the first page; the
    // grid goes to its end first (the last page read from the end), then every row is read in order.
    QVERIFY(s.events(day(2026, 12, 14), {{{"2026-12-14 11:00:00", "1 - Critical", "n", "new"}}, {{"2026-12-14 11:00:01", "1 - Critical", "n", "new"}}}));
    s.folder.sql("DELETE FROM LogFiles_Event WHERE \"Index\" = 612140001");
    pane->grdLogFiles->scrollToBottom();
    QCoreApplication::processEvents();
    (void)column(pane, 5);
    // Reading on found the end a row sooner: the count follows.
    QTRY_COMPARE(pane->model->rowCount(), 449);
    QStringList indexes = column(pane, 5);
    QCOMPARE(indexes.first(), QString("612140450"));
    QCOMPARE(indexes.last(), QString("612140002"));
    QCOMPARE(indexes.removeDuplicates(), 0);
    QVERIFY(!indexes.contains(QString()));

    // Pages of a text sort whose keys tie over the page ends, half of them missing: every row once,
    // the missing names first from A to Z and last from Z to A, read on from either end. A sort orders
    // the rows the grid has (the 449 of the load the label counts), not the server's rows since.
    s.folder.sql("UPDATE LogFiles_Event SET NodeName = NULL WHERE \"Index\" % 2 = 0");
    for (const bool descending : {false, true}) {
      clickHeader(pane, 2);
      QVERIFY(settled(pane));
      QCOMPARE(pane->model->rowCount(), 449);
      for (const bool fromTheEnd : {false, true}) {
        if (fromTheEnd) {
          pane->grdLogFiles->scrollToBottom();
          QCoreApplication::processEvents();
        }
        QStringList all;
        for (int r = fromTheEnd ? 448 : 0; fromTheEnd ? r >= 0 : r < 449; r += fromTheEnd ? -1 : 1)
          all << pane->model->cell(r, 5);
        QCOMPARE(all.removeDuplicates(), 0);
        QVERIFY(!all.contains(QString()));
        QVERIFY(pane->model->residentRows() <= LogTableModel::kWindowRows);
      }
      const QStringList sources = column(pane, 2);
      QCOMPARE(sources.count(""), 225);
      QCOMPARE(sources.first(), QString(descending ? "n" : ""));
      QCOMPARE(sources.last(), QString(descending ? "" : "n"));
    }
  }

  // ---- Picture ----

  void thePictureOfTheEventLog() {
    LogShell s;
    QVERIFY(s.start());
    QVERIFY(seedEvents(s));
    LogViewPane* pane = s.show(LogKind::Event);
    QVERIFY(pane != nullptr);
    MainWindow& w = *s.window;
    QVERIFY(pane->isVisible() && pane->details()->isVisible());
    // The grid under its combos, every visible column and the details inside the window.
    const QRect inWindow(QPoint(0, 0), w.size());
    for (QWidget* part : std::initializer_list<QWidget*>{pane->combos[0], pane->combos[1], pane->grdLogFiles,
                                                         pane->details()->box(3), pane->details()->lblRecordsInLog})
      QVERIFY2(inWindow.contains(part->geometry().translated(part->parentWidget()->mapTo(&w, QPoint(0, 0)))),
               qPrintable(part->objectName()));
    QVERIFY(pane->combos[0]->geometry().bottom() < pane->grdLogFiles->geometry().top());
    const bool onX = QGuiApplication::platformName() == u"xcb";
    QImage shot;
    // The left edge of the first two rows' first cells: the first row is shown selected, the second not.
    const auto edgeOf = [&](int row) {
      const QRect cell = pane->grdLogFiles->visualRect(pane->model->index(row, 0));
      return pane->grdLogFiles->viewport()->mapTo(&w, QPoint(cell.left() + 2, cell.center().y()));
    };
    // Pictures until one shows the selected first row (the X server may lag behind the painting); bounded.
    auto painted = [&] {
      shot = (onX ? w.screen()->grabWindow(w.winId()) : w.grab()).toImage();
      return !shot.isNull() && shot.pixelColor(edgeOf(0) * shot.devicePixelRatio()) != shot.pixelColor(edgeOf(1) * shot.devicePixelRatio());
    };
    QTRY_VERIFY(painted());
    const QString keep = qEnvironmentVariable("KESTROVA_SCREENSHOT");
    if (!keep.isEmpty()) QVERIFY(shot.save(keep));
  }

  // Shift+Tab from the grid gives the header the focus, Right and Right choose Source: its section is
  // framed in the highlight colour (the one Enter would sort), no other is.
  void thePictureOfTheFocusedHeader() {
    LogShell s;
    QVERIFY(s.start());
    QVERIFY(seedEvents(s));
    LogViewPane* pane = s.show(LogKind::Event);
    QVERIFY(pane != nullptr);
    QVERIFY(s.activate());
    MainWindow& w = *s.window;
    pane->grdLogFiles->setFocus(Qt::TabFocusReason);
    QTest::keyClick(pane->grdLogFiles, Qt::Key_Tab, Qt::ShiftModifier);
    QTRY_VERIFY(pane->header->hasFocus());
    QTest::keyClick(pane->header, Qt::Key_Right);
    QTest::keyClick(pane->header, Qt::Key_Right);
    QCOMPARE(pane->header->focusedSection(), 2);
    const bool onX = QGuiApplication::platformName() == u"xcb";
    const QColor highlight = pane->header->palette().color(QPalette::Active, QPalette::Highlight);
    // The middle of a section's top edge, in the window.
    const auto topEdge = [&](int section) {
      QHeaderView* h = pane->header;
      return h->viewport()->mapTo(&w, QPoint(h->sectionViewportPosition(section) + h->sectionSize(section) / 2, 0));
    };
    const auto near = [](const QColor& a, const QColor& b) {
      return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) < 24;
    };
    QImage shot;
    // Pictures until one shows the frame (the X server may lag behind the painting); bounded.
    const auto framed = [&] {
      shot = (onX ? w.screen()->grabWindow(w.winId()) : w.grab()).toImage();
      const qreal ratio = shot.devicePixelRatio();
      return !shot.isNull() && near(shot.pixelColor(topEdge(2) * ratio), highlight);
    };
    QTRY_VERIFY(framed());
    const qreal ratio = shot.devicePixelRatio();
    for (const int other : {0, 1, 3, 4}) QVERIFY2(!near(shot.pixelColor(topEdge(other) * ratio), highlight), qPrintable(QString::number(other)));
    const QString keep = qEnvironmentVariable("KESTROVA_SCREENSHOT");
    if (!keep.isEmpty()) QVERIFY(shot.save(keep));
    // Return sorts by the column framed.
    QTest::keyClick(pane->header, Qt::Key_Return);
    QCOMPARE(pane->headerString(), QString("<Time|<Severity|< Source|<Message|<Event Source|<Index"));
  }
};

}  // namespace kestrova

QTEST_MAIN(kestrova::LogViewsTest)
#include "log_views_test.moc"

// The duty list, its entry editor and its list operations on the offscreen platform, on program folders
// whose database KestrovaDb made and sqlite3 seeded: the add of one entry and of a series under each
// date format with its checks, the load (cap, letter case, order by day and hour, header sorting), the
// switch stored on leaving the pane with the notice read back from a running KestrovaSrv, the editor,
// the deletes, copy and export (read back by Python's csv module), and the server's duty-journal step
// applying what the pane wrote.
#include <QCalendarWidget>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QApplication>
#include <QTableView>
#include <QtTest>
#include <functional>

#include "console/console_fixture.h"
#include "console/pane_defs.h"
#include "console/core/snmp_link.h"
#include "console/groups/duty_journal.h"
#include "console/groups/jour_edit_dialog.h"
#include "console/groups/journal_pane.h"
#include "console/groups/receiver_picker.h"
#include "console/running_server.h"
#include "console/shell/navigation_bar.h"
#include "console/journal_server_step.h"
#include "fakes/console_time.h"

namespace kestrova {
namespace {

const QStringList kFormats{"YYYY-MM-DD", "MM/DD/YYYY", "DD/MM/YYYY"};

const char* const kSeedSql =
    "INSERT INTO Recv_Phone_Dialup (Name) VALUES ('Zed');"
    "INSERT INTO Recv_Phone_MO (Name) VALUES ('Night');"
    "INSERT INTO Recv_Mail_SMTP (Name) VALUES ('Smith, Jo');"
    "INSERT INTO SuppGrp_Perm (Name, RecvName1, RecvType1) VALUES ('Network', 'Zed', 'PhoneDA'), ('Core', 'None', 'None');";

QString jourRow(const QString& date, const QString& time, const QString& group, const QString& name,
                const QString& type) {
  return QStringLiteral("INSERT INTO SuppGrp_Jour (Date, Time, SupportGroup, RecvName1, RecvType1) VALUES "
                        "('%1', '%2', '%3', '%4', '%5');")
      .arg(date, time, group, name, type);
}

// A console with every pane, on a folder of its own.
struct JournalShell : ConsoleShell {
  JournalPane* pane() { return dynamic_cast<JournalPane*>(c.forms.find(&frmSuppGrpJour)); }
  // Seeds the folder, shows the console and the duty list, under `format`.
  JournalPane* show(const QString& sql = {}, const QString& format = "YYYY-MM-DD") {
    if (!folder.ok()) return nullptr;
    folder.sql(kSeedSql + sql);
    folder.sql(QStringLiteral("UPDATE Settings_General SET UseDateFormat = '%1'").arg(format));
    if (!showOn(*this, folder)) return nullptr;
    NavigationBar* bar = window->outLookBar;
    QTest::mouseClick(bar->groupButtons[1], Qt::LeftButton);
    clickItem(bar->lstFolders, 1);
    return currentName(c) == frmSuppGrpJour.qName() ? pane() : nullptr;
  }
  // The rows of SuppGrp_Jour in stored order, "Date|Time|SupportGroup|RecvName1|RecvType1".
  QStringList rows() {
    const QString all = folder.sql(
        "SELECT Date || '|' || Time || '|' || SupportGroup || '|' || RecvName1 || '|' || RecvType1 FROM SuppGrp_Jour"
        " ORDER BY rowid");
    return all.isEmpty() ? QStringList{} : all.split('\n');
  }
};

void selectGroup(JournalPane* p, const QString& group) {
  const auto found = p->lbxSuppGrp->findItems(group, Qt::MatchExactly | Qt::MatchCaseSensitive);
  QVERIFY(!found.isEmpty());
  p->lbxSuppGrp->setCurrentItem(found.first());
}

// The list as shown: "date time name type" per row.
QStringList shown(JournalPane* p) {
  QStringList out;
  for (int r = 0; r < p->model->rowCount(); ++r)
    out << QStringList{p->model->cell(r, 0), p->model->cell(r, 1), p->model->cell(r, 2), p->model->cell(r, 3)}.join(' ');
  return out;
}

void selectRow(JournalPane* p, int row) {
  p->grdJourList->setCurrentIndex(p->model->index(row, 0));
  p->grdJourList->selectRow(row);
}

void pick(QComboBox* picker, const QString& name) {
  const int index = picker->findText(name, Qt::MatchExactly | Qt::MatchCaseSensitive);
  QVERIFY2(index >= 0, qPrintable(name));
  picker->setCurrentIndex(index);
  emit picker->activated(index);
}

// A series of `count` entries `interval` days apart (as typed) from `day` at `time`.
void addSeries(JournalPane* p, QDate day, const QString& time, const QString& count, const QString& interval) {
  p->calView->setSelectedDate(day);
  p->cboTime->setCurrentText(time);
  p->chkRepeat->setChecked(true);
  p->txtRepeat->setText(count);
  p->txtInterval->setText(interval);
  p->cmdAdd->click();
}

// Runs the entry editor on the current row with `act` while it is open.
bool withEditor(JournalPane* p, const std::function<void(JourEditDialog&)>& act) {
  bool opened = false;
  scriptedDialogs(p).modal = [&](QDialog& dialog) {
    opened = true;
    act(*dynamic_cast<JourEditDialog*>(&dialog));
    return dialog.result();
  };
  p->mnuEditSelRow->trigger();
  scriptedDialogs(p).modal = {};
  return opened;
}

}  // namespace

class DutyJournalTest : public QObject {
  Q_OBJECT

 private slots:
  // ---- Adding ----

  void aSeriesUnderEachDateFormat() {
    for (const QString& format : kFormats) {
      JournalShell s;
      JournalPane* p = s.show({}, format);
      QVERIFY(p != nullptr);
      QCOMPARE(s.c.shell.DateFormat, format);
      QCOMPARE(listed(p->lbxSuppGrp), QStringList({"Core", "Network"}));
      QCOMPARE(p->PickedRecvName, QString("None"));
      QCOMPARE(p->txtRepeat->text(), QString("4"));
      QCOMPARE(p->txtInterval->text(), QString("28"));
      QVERIFY(!p->txtRepeat->isEnabled() && !p->txtInterval->isEnabled());
      selectGroup(p, "Network");
      pick(p->cboRecvNo1, "Night");
      addSeries(p, QDate(2023, 1, 9), "08:00", "4", "28");
      QStringList expected;
      for (const QDate day : {QDate(2023, 1, 9), QDate(2023, 2, 6), QDate(2023, 3, 6), QDate(2023, 4, 3)})
        expected << jourDateText(day, format) + "|08:00|Network|Night|PhoneMO";
      QCOMPARE(s.rows(), expected);
      QCOMPARE(p->JourEntryCount, 4);
      QCOMPARE(p->model->cell(3, 0), jourDateText(QDate(2023, 4, 3), format));
      QVERIFY(s.dialogs.shown.isEmpty());
    }
  }

  void seriesLimitsAndClashes() {
    JournalShell s;
    JournalPane* p = s.show(jourRow("2023-02-06", "08:00", "Network", "Zed", "PhoneDA"));
    QVERIFY(p != nullptr);
    selectGroup(p, "Network");
    // Refused before anything is written, with a warning.
    for (const char* interval : {"0", "-5", "x"}) {
      addSeries(p, QDate(2023, 1, 9), "08:00", "4", interval);
      QCOMPARE(s.rows().size(), 1);
      QCOMPARE(s.dialogs.shown.size(), 1);
      QCOMPARE(s.dialogs.shown[0].icon, DialogService::Icon::Warning);
      QCOMPARE(s.dialogs.shown[0].title, QString("Kestrova"));
      s.dialogs.shown.clear();
    }
    // The count box: 0 becomes 1, 27 becomes 26 when it is left.
    p->chkRepeat->setChecked(true);
    for (const auto& [typed, kept] : {std::pair{"0", "1"}, {"27", "26"}, {"-3", "1"}, {"12", "12"}}) {
      p->txtRepeat->setText(typed);
      enterAndLeave(p->txtRepeat, p->txtInterval);
      QCOMPARE(p->txtRepeat->text(), QString(kept));
    }
    // A day and hour already loaded are skipped; the rest of the series is written.
    addSeries(p, QDate(2023, 1, 9), "08:00", "4", "28");
    QCOMPARE(s.rows().size(), 4);
    QCOMPARE(p->JourEntryCount, 4);
    // Another hour of the same day clashes with nothing.
    p->chkRepeat->setChecked(false);
    p->calView->setSelectedDate(QDate(2023, 2, 6));
    p->cboTime->setCurrentText("09:00");
    p->cmdAdd->click();
    QCOMPARE(s.rows().size(), 5);
    QCOMPARE(s.rows().last(), QString("2023-02-06|09:00|Network|None|None"));
    // 26 entries 99 days apart: all of them, the last 2475 days after the first.
    s.folder.sql("DELETE FROM SuppGrp_Jour");
    p->lbxSuppGrp_Click();
    addSeries(p, QDate(2023, 1, 9), "08:00", "26", "99");
    QCOMPARE(s.rows().size(), 26);
    QCOMPARE(s.rows().last(), QDate(2023, 1, 9).addDays(25 * 99).toString("yyyy-MM-dd") + "|08:00|Network|None|None");
    QVERIFY(s.dialogs.shown.isEmpty());
  }

  // ---- Loading and sorting ----

  void theListSortsByDayAndHourOrByAColumn() {
    for (const QString& format : {QString("YYYY-MM-DD"), QString("DD/MM/YYYY")}) {
      JournalShell s;
      const auto d = [&](int y, int m, int day) { return jourDateText(QDate(y, m, day), format); };
      JournalPane* p = s.show(jourRow(d(2023, 2, 1), "00:00", "Network", "b", "PhoneDA") +
                                  jourRow(d(2024, 1, 1), "05:00", "Network", "A", "PhoneDA") +
                                  jourRow(d(2023, 1, 31), "23:00", "Network", "c", "PhoneDA") +
                                  jourRow(d(2023, 12, 31), "22:00", "Network", "D", "PhoneDA") +
                                  jourRow(d(2023, 1, 1), "01:00", "network", "x", "PhoneDA"),
                              format);
      QAbstractItemModelTester tester(p->model, QAbstractItemModelTester::FailureReportingMode::QtTest);
      QVERIFY(p != nullptr);
      selectGroup(p, "Network");
      QCOMPARE(p->JourEntryCount, 4);  // "network" is another group
      QCOMPARE(shown(p), QStringList({d(2023, 1, 31) + " 23:00 c PhoneDA", d(2023, 2, 1) + " 00:00 b PhoneDA",
                                      d(2023, 12, 31) + " 22:00 D PhoneDA", d(2024, 1, 1) + " 05:00 A PhoneDA"}));
      QVERIFY(p->grdJourList->isColumnHidden(kJourKeyColumn));
      selectRow(p, 1);
      p->grdJourList_HeaderClick(1);  // "Time": by its text, across days
      QCOMPARE(p->model->cell(0, 1) + p->model->cell(1, 1) + p->model->cell(2, 1) + p->model->cell(3, 1),
               QString("00:0005:0022:0023:00"));
      QCOMPARE(p->grdJourList->currentIndex().row(), 0);  // the entry selected before, column 0
      QCOMPARE(p->grdJourList->currentIndex().column(), 0);
      p->grdJourList_HeaderClick(2);  // "Receiver No 1", ignoring letter case
      QCOMPARE(p->model->cell(0, 2) + p->model->cell(1, 2) + p->model->cell(2, 2) + p->model->cell(3, 2), QString("AbcD"));
      p->grdJourList_HeaderClick(0);
      QCOMPARE(p->model->cell(0, 2), QString("c"));
    }
  }

  void aThousandEntriesOfAGroupAreLoaded() {
    JournalShell s;
    JournalPane* p = s.show(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 1000)"
        " INSERT INTO SuppGrp_Jour (Date, Time, SupportGroup, RecvName1, RecvType1)"
        " SELECT date('2030-01-01', '-' || i || ' days'), '10:00', 'Network', 'R' || i, 'PhoneDA' FROM n;");
    QVERIFY(p != nullptr);
    QCOMPARE(s.folder.sql("SELECT count(*) FROM SuppGrp_Jour"), QString("1001"));
    selectGroup(p, "Network");
    QCOMPARE(p->JourEntryCount, 1000);
    QCOMPARE(p->model->rowCount(), 1000);
    QCOMPARE(p->model->cell(0, 2), QString("R999"));  // the earliest loaded day first; R1000 not loaded
    QCOMPARE(p->model->cell(999, 2), QString("R0"));
    // An empty group: the menu's entries are all disabled.
    selectGroup(p, "Core");
    QCOMPARE(p->JourEntryCount, 0);
    p->openPopup(QPoint(0, 0));
    for (QAction* a : {p->mnuEditSelRow, p->mnuDelSelRow, p->mnuDelSelRecv, p->mnuDelAllRows, p->mnuCopySelArea,
                       p->mnuExpAllRows})
      QVERIFY(!a->isEnabled());
    p->mnuPopup->close();
  }

  // ---- Leaving the pane ----

  void leavingThePaneStoresTheSwitchAndTellsARunningServer() {
    ProgramFolder folder;
    QVERIFY(folder.ok());
    folder.sql(kSeedSql);
    folder.sql("UPDATE Settings_General SET StartupMessage = 0; UPDATE Event_CheckInterval SET CheckInterval = 3600;");
    RunningServer server(folder);
    QVERIFY(server.start());

    ScriptedDialogs dialogs;
    SteppedTimer timer;  // never fired: the test polls nothing
    SystemClock clock;
    SnmpServerLink link(timer, clock);
    Console c(dialogs, link);
    MainWindow window(c, allPanes(), [] {});
    QCOMPARE(window.Form_Load(folder.path()), MainWindow::StartUp::Run);
    link.Pause();
    QVERIFY(QTest::qWaitFor([&] { return !link.waitingForRunState(); }, kWaitMs));
    QCOMPARE(server.value(kOidRunState), QString("2"));
    QVERIFY(server.value(kOidDbUpdated) != "1");

    QTest::mouseClick(window.outLookBar->groupButtons[1], Qt::LeftButton);
    clickItem(window.outLookBar->lstFolders, 1);
    auto* p = dynamic_cast<JournalPane*>(c.forms.find(&frmSuppGrpJour));
    QVERIFY(p != nullptr && currentName(c) == frmSuppGrpJour.qName());
    QVERIFY(!p->chkNotifyDutyListOnOff->isChecked());
    p->chkNotifyDutyListOnOff->click();
    QVERIFY(undoOff(c));  // the pane never enables Undo and Update
    folder.sql("UPDATE Settings_General SET LogIndexEvent = 4711");  // another program's counter meanwhile
    clickItem(window.outLookBar->lstFolders, 0);                      // to "Group"
    QCOMPARE(folder.sql("SELECT NotifyDutyListOnOff || '|' || LogIndexEvent FROM Settings_General"), QString("-1|4711"));
    QTRY_COMPARE(server.value(kOidDbUpdated), QString("1"));
    QVERIFY2(dialogs.shown.isEmpty(), qPrintable(dialogs.messageTexts().join('|')));
  }

  // ---- The entry editor ----

  void theEditorRewritesTheFirstEqualRow() {
    JournalShell s;
    JournalPane* p = s.show(jourRow("2023-01-09", "08:00", "Network", "Zed", "PhoneDA") +
                                jourRow("09/01/2023", "08:00", "Network", "Zed", "PhoneDA") +
                                jourRow("10/01/2023", "09:00", "Network", "Gone", "PhoneMO"),
                            "DD/MM/YYYY");
    QVERIFY(p != nullptr);
    selectGroup(p, "Network");
    QCOMPARE(p->JourEntryCount, 3);
    selectRow(p, 0);
    // OK without a change: the first equal row is rewritten in the current format, the second stays.
    QVERIFY(withEditor(p, [](JourEditDialog& d) {
      QCOMPARE(d.windowTitle(), QString("Edit"));
      QCOMPARE(d.calView->selectedDate(), QDate(2023, 1, 9));
      QCOMPARE(d.cboTime->currentText(), QString("08:00"));
      QCOMPARE(d.cboRecvNo1->currentText(), QString("Zed"));
      d.cmdOK->click();
    }));
    QCOMPARE(s.rows(), QStringList({"09/01/2023|08:00|Network|Zed|PhoneDA", "09/01/2023|08:00|Network|Zed|PhoneDA",
                                    "10/01/2023|09:00|Network|Gone|PhoneMO"}));
    // A move: only the first of the two equal rows changes.
    selectRow(p, 0);
    QVERIFY(withEditor(p, [](JourEditDialog& d) {
      d.calView->setSelectedDate(QDate(2023, 3, 1));
      d.cboTime->setCurrentIndex(23);
      pick(d.cboRecvNo1, "Night");
      d.cmdOK->click();
    }));
    QCOMPARE(s.rows(), QStringList({"01/03/2023|23:00|Network|Night|PhoneMO", "09/01/2023|08:00|Network|Zed|PhoneDA",
                                    "10/01/2023|09:00|Network|Gone|PhoneMO"}));
    QCOMPARE(shown(p).last(), QString("01/03/2023 23:00 Night PhoneMO"));
    // Cancel writes nothing; the list is reloaded all the same.
    s.folder.sql(jourRow("2023-05-05", "05:00", "Network", "Zed", "PhoneDA"));
    selectRow(p, 0);
    QVERIFY(withEditor(p, [](JourEditDialog& d) {
      d.cboTime->setCurrentIndex(1);
      d.cmdCancel->click();
    }));
    QCOMPARE(s.rows().size(), 4);
    QCOMPARE(s.rows()[1], QString("09/01/2023|08:00|Network|Zed|PhoneDA"));
    QCOMPARE(p->JourEntryCount, 4);
    // A receiver no longer among the receivers opens with "None", which OK stores.
    const int gone = shown(p).indexOf("10/01/2023 09:00 Gone PhoneMO");
    QVERIFY(gone >= 0);
    selectRow(p, gone);
    QVERIFY(withEditor(p, [](JourEditDialog& d) {
      QCOMPARE(d.cboRecvNo1->currentIndex(), 0);
      QCOMPARE(d.PickedRecvName, QString("None"));
      d.cmdOK->click();
    }));
    QVERIFY(s.rows().contains("10/01/2023|09:00|Network|None|None"));
    QVERIFY(s.dialogs.shown.isEmpty());
  }

  // ---- The keyboard ----

  // The list's menu over an empty group (Shift+F10, the Menu key) has every entry off: Return closes it,
  // as choosing an entry would, Esc not needed, and the keys go back to the list; nothing is deleted
  // or asked.
  void theEmptyListsMenuClosesOnReturn() {
    JournalShell s;
    JournalPane* p = s.show(jourRow("2023-01-09", "08:00", "Network", "Zed", "PhoneDA"));
    QVERIFY(p != nullptr && s.activate());
    selectGroup(p, "Core");
    QCOMPARE(p->JourEntryCount, 0);
    QTableView* grid = p->grdJourList;
    const std::pair<Qt::Key, Qt::KeyboardModifiers> menuKeys[] = {{Qt::Key_F10, Qt::ShiftModifier},
                                                                  {Qt::Key_Menu, Qt::NoModifier}};
    for (const auto& [key, modifiers] : menuKeys) {
      grid->setFocus(Qt::TabFocusReason);
      QVERIFY(QTest::qWaitFor([&] { return QApplication::focusWidget() == grid; }, kWaitMs));
      QTest::keyClick(grid, key, modifiers);
      QVERIFY(QTest::qWaitFor([&] { return p->mnuPopup->isVisible(); }, kWaitMs));
      for (QAction* a : {p->mnuEditSelRow, p->mnuDelSelRow, p->mnuDelSelRecv, p->mnuDelAllRows, p->mnuCopySelArea,
                         p->mnuExpAllRows})
        QVERIFY(!a->isEnabled());
      QTest::keyClick(p->mnuPopup, Qt::Key_Return);
      QVERIFY(QTest::qWaitFor([&] { return !p->mnuPopup->isVisible(); }, kWaitMs));
      QVERIFY(QTest::qWaitFor([&] { return QApplication::focusWidget() == grid; }, kWaitMs));
    }
    QCOMPARE(s.rows(), QStringList{"2023-01-09|08:00|Network|Zed|PhoneDA"});
    QVERIFY(s.dialogs.shown.isEmpty());
  }

  // The duty list by keys alone: one stop of the tab order whose cell the arrow keys move (Tab goes on
  // to the switch, Shift+Tab back to the groups, Ctrl+Tab moves no cell); Shift+F10 and the Menu key
  // open its menu under the current row without moving it; its Edit by Down and Return, and after the
  // editor (OK, where the entry moved; Cancel) the edited entry is the current row.
  void theDutyListByKeysAlone() {
    JournalShell s;
    JournalPane* p = s.show(jourRow("2023-01-09", "08:00", "Network", "Zed", "PhoneDA") +
                            jourRow("2023-01-10", "08:00", "Network", "Night", "PhoneMO") +
                            jourRow("2023-01-11", "08:00", "Network", "Smith, Jo", "MailSMTP"));
    QVERIFY(p != nullptr && s.activate());
    selectGroup(p, "Network");
    QCOMPARE(p->JourEntryCount, 3);
    QTableView* grid = p->grdJourList;
    const auto focused = [&s] { return s.window->focusWidget(); };
    const auto at = [grid] { return QPoint(grid->currentIndex().row(), grid->currentIndex().column()); };
    grid->setFocus(Qt::TabFocusReason);
    selectRow(p, 0);
    QTest::keyClick(grid, Qt::Key_Down);
    QTest::keyClick(grid, Qt::Key_Right);
    QCOMPARE(at(), QPoint(1, 1));
    QTest::keyClick(grid, Qt::Key_Tab, Qt::ControlModifier);
    QCOMPARE(at(), QPoint(1, 1));
    QCOMPARE(focused(), grid);
    QTest::keyClick(grid, Qt::Key_Tab);
    QCOMPARE(focused(), p->chkNotifyDutyListOnOff);
    QTest::keyClick(focused(), Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(focused(), grid);
    QTest::keyClick(grid, Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(focused(), p->lbxSuppGrp);
    QCOMPARE(at(), QPoint(1, 1));

    const std::pair<Qt::Key, Qt::KeyboardModifiers> menuKeys[] = {{Qt::Key_F10, Qt::ShiftModifier},
                                                                  {Qt::Key_Menu, Qt::NoModifier}};
    for (const auto& [key, modifiers] : menuKeys) {
      grid->setFocus(Qt::TabFocusReason);
      selectRow(p, 2);
      QTest::keyClick(grid, key, modifiers);
      QTRY_VERIFY(p->mnuPopup->isVisible());
      const QPoint under = grid->viewport()->mapToGlobal(grid->visualRect(p->model->index(2, 0)).bottomLeft());
      QVERIFY2(p->mnuPopup->geometry().adjusted(-1, -1, 1, 1).contains(under),
               qPrintable(QString("menu at %1,%2, row at %3,%4").arg(p->mnuPopup->x()).arg(p->mnuPopup->y()).arg(under.x()).arg(under.y())));
      QVERIFY(p->mnuEditSelRow->isEnabled() && p->mnuExpAllRows->isEnabled());
      QCOMPARE(at(), QPoint(2, 0));
      p->mnuPopup->hide();
    }

    // Edit from the menu by keys; OK moves Night's entry to the end of the list, where it stays current.
    const auto editByKeys = [&](std::function<void(JourEditDialog&)> act) {
      bool opened = false;
      scriptedDialogs(p).modal = [&](QDialog& d) {
        opened = true;
        act(*dynamic_cast<JourEditDialog*>(&d));
        return d.result();
      };
      grid->setFocus(Qt::TabFocusReason);
      QTest::keyClick(grid, Qt::Key_F10, Qt::ShiftModifier);
      if (!QTest::qWaitFor([p] { return p->mnuPopup->isVisible(); }, kWaitMs)) return false;
      QTest::keyClick(p->mnuPopup, Qt::Key_Down);
      QTest::keyClick(p->mnuPopup, Qt::Key_Return);
      scriptedDialogs(p).modal = {};
      return opened;
    };
    selectRow(p, 1);
    QVERIFY(editByKeys([](JourEditDialog& d) {
      d.calView->setSelectedDate(QDate(2023, 2, 1));
      d.cmdOK->click();
    }));
    QCOMPARE(shown(p).last(), QString("2023-02-01 08:00 Night PhoneMO"));
    QCOMPARE(at(), QPoint(2, 0));
    QVERIFY(grid->selectionModel()->isRowSelected(2, {}));
    // Cancel: the entry stays current where it was.
    selectRow(p, 1);
    QVERIFY(editByKeys([](JourEditDialog& d) { d.cmdCancel->click(); }));
    QCOMPARE(at(), QPoint(1, 0));
    QCOMPARE(p->currentEntry()->name, QString("Smith, Jo"));
    QVERIFY(s.dialogs.shown.isEmpty());
  }

  // The columns at the window's default size: every header whole, the dates, times and type words of
  // the entries whole, no horizontal scroll bar, under each date format; the window keeps its width.
  void theColumnsShowWholeAtTheDefaultSize() {
    for (const QString& format : kFormats) {
      JournalShell s;
      const auto d = [&](int day) { return jourDateText(QDate(2026, 12, day), format); };
      JournalPane* p = s.show(jourRow(d(28), "23:00", "Network", "Smith, Jo", "MailSMTP") +
                                  jourRow(d(29), "08:00", "Network", "Desk 4", "PopupNetSend") +
                                  jourRow(d(30), "08:00", "Network", "Pager of the night shift", "PagerAlfa"),
                              format);
      QVERIFY(p != nullptr);
      selectGroup(p, "Network");
      QCOMPARE(p->JourEntryCount, 3);
      QCOMPARE(s.window->width(), toPixels(kMainWindowWidth));
      QTRY_COMPARE(gridCuts(*p->grdJourList, {0, 1, 3}), QString());
      QVERIFY(p->grdJourList->geometry().right() < p->fraJourEntry->geometry().left());
      QVERIFY(p->fraJourEntry->geometry().right() < p->width());
      // An empty group keeps the headers whole too.
      selectGroup(p, "Core");
      QTRY_COMPARE(gridCuts(*p->grdJourList, {0, 1, 3}), QString());
    }
  }

  // The duty list with entries at the window's default size: whole headers and cells but the names, the
  // window at its width. Under Xvfb ($KESTROVA_SCREENSHOT set) the X server's picture is kept there.
  void thePictureOfTheDutyList() {
    JournalShell s;
    JournalPane* p = s.show(jourRow("28/12/2026", "23:00", "Network", "Smith, Jo", "MailSMTP") +
                                jourRow("29/12/2026", "08:00", "Network", "Desk 4", "PopupNetSend"),
                            "DD/MM/YYYY");
    QVERIFY(p != nullptr);
    selectGroup(p, "Network");
    MainWindow& w = *s.window;
    QCOMPARE(w.width(), toPixels(kMainWindowWidth));
    const QRect inWindow(QPoint(0, 0), w.size());
    for (QWidget* part : std::initializer_list<QWidget*>{p->grdJourList, p->fraJourEntry, p->cmdAdd})
      QVERIFY2(inWindow.contains(QRect(part->mapTo(&w, QPoint(0, 0)), part->size())), qPrintable(part->objectName()));
    QVERIFY(p->grdJourList->geometry().right() < p->fraJourEntry->geometry().left());
    QTRY_COMPARE(gridCuts(*p->grdJourList, {0, 1, 3}), QString());
    const QImage shot = paintedPicture(w);
    QVERIFY(!shot.isNull());
    const QString keep = qEnvironmentVariable("KESTROVA_SCREENSHOT");
    if (!keep.isEmpty()) QVERIFY(shot.save(keep));
  }

  // ---- Deletes, copy and export ----

  void theDeletes() {
    JournalShell s;
    JournalPane* p = s.show(jourRow("2023-01-09", "08:00", "Network", "Zed", "PhoneDA") +
                                jourRow("09/01/2023", "08:00", "Network", "Zed", "PhoneDA") +
                                jourRow("09/01/2023", "08:00", "Core", "Zed", "PhoneDA") +
                                jourRow("10/01/2023", "08:00", "Network", "Night", "PhoneMO") +
                                jourRow("11/01/2023", "08:00", "Core", "Night", "PhoneMO") +
                                jourRow("12/01/2023", "08:00", "Core", "Smith, Jo", "MailSMTP"),
                            "DD/MM/YYYY");
    QVERIFY(p != nullptr);
    selectGroup(p, "Network");
    selectRow(p, 0);
    // No changes nothing.
    for (QAction* a : {p->mnuDelSelRow, p->mnuDelSelRecv, p->mnuDelAllRows}) {
      s.dialogs.answer(DialogService::Answer::No);
      a->trigger();
    }
    QCOMPARE(s.rows().size(), 6);
    QCOMPARE(s.dialogs.shown.size(), 3);
    QCOMPARE(s.dialogs.shown[0].text, QString("Delete this Entry?"));
    QCOMPARE(s.dialogs.shown[1].text, QString("Delete all Entries for this Receiver?"));
    QCOMPARE(s.dialogs.shown[2].text, QString("Delete all Entries?"));
    QCOMPARE(s.dialogs.shown[0].icon, DialogService::Icon::Warning);
    // Both equal entries of the group go, the one stored under another format too; Core's stays.
    s.dialogs.answer(DialogService::Answer::Yes);
    p->mnuDelSelRow->trigger();
    QCOMPARE(s.rows(), QStringList({"09/01/2023|08:00|Core|Zed|PhoneDA", "10/01/2023|08:00|Network|Night|PhoneMO",
                                    "11/01/2023|08:00|Core|Night|PhoneMO", "12/01/2023|08:00|Core|Smith, Jo|MailSMTP"}));
    QCOMPARE(p->JourEntryCount, 1);
    // The receiver's entries of every group.
    selectRow(p, 0);
    s.dialogs.answer(DialogService::Answer::Yes);
    p->mnuDelSelRecv->trigger();
    QCOMPARE(s.rows(), QStringList({"09/01/2023|08:00|Core|Zed|PhoneDA", "12/01/2023|08:00|Core|Smith, Jo|MailSMTP"}));
    QCOMPARE(p->JourEntryCount, 0);
    // All entries of all groups.
    selectGroup(p, "Core");
    selectRow(p, 0);
    s.dialogs.answer(DialogService::Answer::Yes);
    p->mnuDelAllRows->trigger();
    QCOMPARE(s.rows(), QStringList());
    QCOMPARE(p->JourEntryCount, 0);
  }

  // A Date that reads as no day (the server leaves such a row for ever): listed as stored and first,
  // not opened in the editor, and deleted by its text.
  void anUnreadableDateIsListedAndCanBeDeleted() {
    JournalShell s;
    JournalPane* p = s.show(jourRow("2023-01-09", "08:00", "Network", "Zed", "PhoneDA") +
                            jourRow("next monday", "08:00", "Network", "Zed", "PhoneDA"));
    QVERIFY(p != nullptr);
    selectGroup(p, "Network");
    QCOMPARE(shown(p), QStringList({"next monday 08:00 Zed PhoneDA", "2023-01-09 08:00 Zed PhoneDA"}));
    selectRow(p, 0);
    QVERIFY(!withEditor(p, [](JourEditDialog&) {}));
    QCOMPARE(s.dialogs.shown.size(), 1);
    QCOMPARE(s.dialogs.shown[0].icon, DialogService::Icon::Information);
    s.dialogs.answer(DialogService::Answer::Yes);
    p->mnuDelSelRow->trigger();
    QCOMPARE(s.rows(), QStringList{"2023-01-09|08:00|Network|Zed|PhoneDA"});
  }

  void copyAndExport() {
    JournalShell s;
    JournalPane* p = s.show(jourRow("2023-01-10", "09:00", "Network", "Smith, Jo", "MailSMTP") +
                            jourRow("2023-01-09", "08:00", "Network", "Zed", "PhoneDA") +
                            jourRow("2023-01-11", "10:00", "Network", "Say \"hi\"", "PhoneMO"));
    QVERIFY(p != nullptr);
    selectGroup(p, "Network");
    selectRow(p, 0);
    p->mnuCopySelArea->trigger();
    const QString key = p->model->cell(0, kJourKeyColumn);
    QCOMPARE(QGuiApplication::clipboard()->text(), "2023-01-09\t08:00\tZed\tPhoneDA\t" + key);

    QTemporaryDir out;
    // A comma-separated file, its name in any letter case: four lines, the name with a comma one field.
    const QString csv = out.filePath("list.CsV");
    s.dialogs.chooseFile(csv);
    p->mnuExpAllRows->trigger();
    QFile file(csv);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QCOMPARE(bytes.count("\r\n"), 4);
    QVERIFY(bytes.startsWith("Date,Time,Receiver No 1,Type\r\n"));
    QProcess python;
    python.start("/usr/bin/python3",
                 {"-c", "import csv,sys\nfor r in csv.reader(open(sys.argv[1], newline='', encoding='utf-8')): "
                        "print(len(r), '|'.join(r))",
                  csv});
    QVERIFY(python.waitForFinished(kWaitMs));
    QCOMPARE(QString::fromUtf8(python.readAllStandardOutput()).trimmed().split('\n'),
             QStringList({"4 Date|Time|Receiver No 1|Type", "4 2023-01-09|08:00|Zed|PhoneDA",
                          "4 2023-01-10|09:00|Smith, Jo|MailSMTP", "4 2023-01-11|10:00|Say \"hi\"|PhoneMO"}));
    // Tab-separated by the ending "txt", even without a dot.
    const QString txt = out.filePath("listtxt");
    s.dialogs.chooseFile(txt);
    p->mnuExpAllRows->trigger();
    QFile tab(txt);
    QVERIFY(tab.open(QIODevice::ReadOnly));
    QVERIFY(tab.readAll().startsWith("Date\tTime\tReceiver No 1\tType\r\n2023-01-09\t08:00\tZed\tPhoneDA\r\n"));
    QVERIFY(s.dialogs.shown.size() == 2 && s.dialogs.messageTexts().isEmpty());
    // Another ending: the information box and no file.
    s.dialogs.chooseFile(out.filePath("list.doc"));
    p->mnuExpAllRows->trigger();
    QCOMPARE(s.dialogs.messageTexts(),
             QStringList{"Only Tab delimited Textfile Format (*.txt)\nor Comma delimited Textfile Format (*.csv)\n"
                         "are supported."});
    QCOMPARE(s.dialogs.shown.last().icon, DialogService::Icon::Information);
    QVERIFY(!QFile::exists(out.filePath("list.doc")));
    // A path that cannot be written: a message, no silence.
    s.dialogs.chooseFile(out.filePath("no-such-folder/list.txt"));
    p->mnuExpAllRows->trigger();
    QCOMPARE(s.dialogs.messageTexts().size(), 2);
    QCOMPARE(s.dialogs.shown.last().icon, DialogService::Icon::Critical);
    // Cancelled: nothing.
    s.dialogs.chooseFile({});
    p->mnuExpAllRows->trigger();
    QCOMPARE(s.dialogs.messageTexts().size(), 2);
  }

  // ---- The server applies what the pane wrote ----

  void theServersDutyJournalStepAppliesThePanesRows() {
    for (const QString& format : kFormats) {
      JournalShell s;
      JournalPane* p = s.show({}, format);
      QVERIFY(p != nullptr);
      selectGroup(p, "Network");
      pick(p->cboRecvNo1, "Night");
      p->calView->setSelectedDate(QDate(2026, 12, 14));
      p->cboTime->setCurrentText("11:00");
      p->cmdAdd->click();
      p->cboTime->setCurrentText("12:00");
      p->cmdAdd->click();
      QCOMPARE(s.rows().size(), 2);

      std::string errors;
      QVERIFY2(runJournalStepAt(s.folder.path().toStdString(), format.toStdString(), 2026, 12, 14, 11, errors),
               errors.c_str());
      QCOMPARE(s.folder.sql("SELECT RecvName1 || '|' || RecvType1 FROM SuppGrp_Perm WHERE Name = 'Network'"),
               QString("Night|PhoneMO"));
      QCOMPARE(s.rows(), QStringList{jourDateText(QDate(2026, 12, 14), format) + "|12:00|Network|Night|PhoneMO"});
    }
  }
};

}  // namespace kestrova

QTEST_MAIN(kestrova::DutyJournalTest)
#include "duty_journal_test.moc"

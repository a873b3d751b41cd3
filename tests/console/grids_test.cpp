// Every grid of the console by keyboard, on a program folder made by KestrovaDb whose logs, duty list,
// trap definitions and queue files give each grid rows: the arrow keys move over the cells, Tab and
// Shift+Tab leave the grid for another control. The grids of the panes are found in the panes
// themselves, so a grid added later is checked too.
#include <QApplication>
#include <QFile>
#include <QTableView>
#include <QTableWidget>
#include <QtTest>
#include <functional>
#include <memory>

#include "console/console_fixture.h"
#include "console/pane_defs.h"
#include "console/groups/group_dialogs.h"
#include "console/groups/group_pane.h"
#include "console/groups/journal_pane.h"
#include "console/sources/trap_action_dialog.h"

namespace kestrova {
namespace {

// A row in each log, a group with a duty-list entry, a trap definition with two variables.
const char* const kSeed =
    "INSERT INTO LogFiles_Event (\"Index\", DateAndTime, Priority, NodeName, Message, EventSource) VALUES"
    " (612150001, '2026-12-15 08:00:01', '1 - Critical', 'core-1', 'Link down', 'SNMP Trap');"
    "INSERT INTO LogFiles_Alarm (\"Index\", DateAndTime, Receiver, Message, SendStatus, SendStatusInt, SendType) VALUES"
    " (612150001, '2026-12-15 08:00:05', 'Anna', 'Link down', 'Sent', 1, 'MailSMTP');"
    "INSERT INTO LogFiles_ReqAck (Indexx, DateAndTime, AlarmID, Receiver, AckStatus, AckInfo) VALUES"
    " (612150001, '2026-12-15 08:02:00', 901, 'Anna', 2, 'on it');"
    "INSERT INTO Recv_Phone_Dialup (Name) VALUES ('Zed');"
    "INSERT INTO SuppGrp_Perm (Name, RecvName1, RecvType1) VALUES ('Network', 'Zed', 'PhoneDA');"
    "INSERT INTO SuppGrp_Jour (Date, Time, SupportGroup, RecvName1, RecvType1) VALUES"
    " ('2026-12-16', '08:00', 'Network', 'Zed', 'PhoneDA');"
    "INSERT INTO Event_SNMP_MibTrap (TrapOid, EnterpriseOid, EnterpriseName, TrapName, TrapNumber, TrapDescription,"
    " LogEvent, Priority, NodeName, Message, Var01, Var02) VALUES ('1.3.6.1.4.1.7.0.1', '1.3.6.1.4.1.7', 'acme',"
    " 'linkFail', '1', 'desc', -1, '4 - Warning', '$A', 'down', '1.3.6.1.2.1.2.2.1.1 ifIndex INTEGER ',"
    " '1.3.6.1.2.1.2.2.1.2 ifDescr OCTET ');";
const char* const kHoldQueue = "Network\t2026-12-14 13:05:09\t2026-12-14 13:00:00\t2 - Major\tsw-1\tlink down\tFalse\r\n";
const char* const kReqAck = "Network\t901\t2026-12-14 13:20:00\t3\t<ID=901> link down\r\n";

bool writeFile(const QString& path, const char* text) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(text) == static_cast<qint64>(qstrlen(text));
}

// Where the keyboard's focus is, for the messages.
QString focusName() {
  const QWidget* w = QApplication::focusWidget();
  return w == nullptr ? QStringLiteral("(none)") : w->objectName() + " (" + w->metaObject()->className() + ")";
}

// From a cell of the grid: Right moves the current cell inside the grid, then Tab and Shift+Tab each
// give the focus to another control, outside the cells. Empty when all holds, else what went wrong.
QString tabLeaves(QAbstractItemView* grid) {
  if (grid->model()->rowCount() == 0) return QStringLiteral("the grid has no rows");
  const auto focusOnFirstCell = [grid] {
    grid->setCurrentIndex(grid->model()->index(0, 0));
    grid->setFocus(Qt::TabFocusReason);
    return QTest::qWaitFor([grid] { return grid->hasFocus(); }, kWaitMs);
  };
  if (!focusOnFirstCell()) return "the grid takes no focus; it went to " + focusName();
  QTest::keyClick(grid, Qt::Key_Right);
  if (!grid->hasFocus() || grid->currentIndex().column() != 1)
    return QStringLiteral("Right went to column %1, focus %2").arg(grid->currentIndex().column()).arg(focusName());
  const std::pair<Qt::Key, Qt::KeyboardModifiers> keys[] = {{Qt::Key_Tab, Qt::NoModifier},
                                                            {Qt::Key_Backtab, Qt::ShiftModifier}};
  for (const auto& [key, modifiers] : keys) {
    if (!focusOnFirstCell()) return "the grid takes no focus again; it went to " + focusName();
    QTest::keyClick(grid, key, modifiers);
    const QWidget* now = QApplication::focusWidget();
    // The grid's own header is a stop of its own where it sorts by keyboard (the log views).
    if (now == nullptr || now == grid || now == grid->viewport() || grid->viewport()->isAncestorOf(now))
      return QStringLiteral("%1 left the focus on %2").arg(key == Qt::Key_Tab ? "Tab" : "Shift+Tab", focusName());
  }
  return {};
}

}  // namespace

class ConsoleGridsTest : public QObject {
  Q_OBJECT

 private slots:
  void tabAndShiftTabLeaveEveryGrid() {
    ConsoleShell s;
    QVERIFY(s.folder.ok());
    QVERIFY(writeFile(s.folder.file("Hold_Queue.log"), kHoldQueue));
    QVERIFY(writeFile(s.folder.file("ReqAck.log"), kReqAck));
    QVERIFY(s.start(kSeed, true));

    // Every upper pane in the bar's order (each log view before its statistics, which it fills); each
    // grid it holds, by pane and name (the duty list's calendar is one too).
    QStringList checked;
    for (const PaneDef* def : s.panes) {
      if (def->isLower() || !navigateTo(s.c, *def)) continue;
      auto* pane = dynamic_cast<QWidget*>(s.c.forms.find(def));
      QVERIFY(pane != nullptr);
      if (auto* journal = dynamic_cast<JournalPane*>(pane)) {  // its list shows the entries of one group
        const auto found = journal->lbxSuppGrp->findItems("Network", Qt::MatchExactly);
        QVERIFY(!found.isEmpty());
        journal->lbxSuppGrp->setCurrentItem(found.first());
      }
      for (QTableView* grid : pane->findChildren<QTableView*>()) {
        if (grid->window() != s.window.get() || !grid->isVisible()) continue;
        const QString name = def->qName() + "." + grid->objectName();
        const QString fault = tabLeaves(grid);
        QVERIFY2(fault.isEmpty(), qPrintable(name + ": " + fault));
        checked << name;
      }
    }
    QCOMPARE(checked, (QStringList{"frmSuppGrpJour.grdJourList", "frmSuppGrpJour.qt_calendar_calendarview",
                                   "frmLogFilesEvent.grdLogFiles",
                                   "frmLogFilesEventSum.grdLogFiles", "frmLogFilesAlarm.grdLogFiles",
                                   "frmLogFilesAlarmDist.grdLogFiles", "frmLogFilesAction.grdLogFiles"}));

    // The grids of the dialogs: the trap's variables, the group's held events and waiting acknowledgements.
    GroupPane* groups = s.show<GroupPane>(frmSuppGrpPerm);
    QVERIFY(groups != nullptr);
    struct DialogGrid {
      const char* name;
      std::function<QDialog*()> make;
      std::function<QAbstractItemView*(QDialog&)> grid;
    };
    const DialogGrid dialogs[] = {
        {"frmEventSnmpTrapAction.grdVarList", [&] { return new TrapActionDialog(s.c, "1.3.6.1.4.1.7.0.1"); },
         [](QDialog& d) { return static_cast<TrapActionDialog&>(d).grdVarList; }},
        {"frmSuppGrpCorr.grdHoldQueue", [&] { return new CorrelationDialog(s.c, *groups); },
         [](QDialog& d) { return static_cast<CorrelationDialog&>(d).grdHoldQueue; }},
        {"frmSuppGrpReqAck.grdReqAck", [&] { return new ReqAckDialog(s.c, *groups); },
         [](QDialog& d) { return static_cast<ReqAckDialog&>(d).grdReqAck; }},
    };
    for (const DialogGrid& k : dialogs) {
      std::unique_ptr<QDialog> d(k.make());
      d->show();
      QVERIFY2(QTest::qWaitForWindowActive(d.get(), kWaitMs), k.name);
      const QString fault = tabLeaves(k.grid(*d));
      QVERIFY2(fault.isEmpty(), qPrintable(k.name + (": " + fault)));
      d->reject();
    }
  }
};

}  // namespace kestrova

QTEST_MAIN(kestrova::ConsoleGridsTest)
#include "grids_test.moc"

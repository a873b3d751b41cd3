// The six receiver panes and the duty-hour grid on the offscreen platform, on program folders whose
// database KestrovaDb made and sqlite3 seeded in non-alphabetical stored order: the list and the first
// receiver shown through the navigation, the empty table, the stores of an edit (selection, Update,
// leaving the pane), Undo and change tracking, columns changed outside, duty values and the week
// model's toggling, the key rule and the checks on leaving a box, tool tips, and a picture of the
// dial-up pane (taken on the X server when the test runs under Xvfb).
#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTabBar>
#include <QtTest>
#include <array>

#include "console/console_fixture.h"
#include "console/pane_defs.h"
#include "console/receiver_fixture.h"
#include "console/core/layout.h"
#include "console/shell/duty_hour_grid.h"
#include "console/core/duty_week.h"
#include "console/groups/group_pane.h"
#include "console/group_fixture.h"
#include "console/receivers/receiver_pane.h"
#include "console/receivers/receiver_rules.h"
#include "console/shell/navigation_bar.h"
#include "console/sources/node_status_pane.h"

namespace kestrova {

class ReceiverPanesTest : public QObject {
  Q_OBJECT

 private slots:
  // ---- Start-up and selection ----

  void eachPaneListsItsReceiversSortedAndShowsTheFirst() {
    ReceiverShell s;
    QVERIFY(s.seedAndShow());
    for (const PaneCase& p : kPanes) {
      ReceiverPane* pane = navigate(s, p);
      QVERIFY2(pane != nullptr, p.form());
      QCOMPARE(listed(pane->lbxReceiver), QStringList({"alpha", "Mike", "Zulu"}));
      QCOMPARE(pane->lbxReceiver->currentItem()->text(), QString("alpha"));
      QCOMPARE(box(pane, p.addressBox)->text(), QString(p.addresses[1]));
      QCOMPARE(pane->txtHeader->text(), p.pane->qTitle());
      QCOMPARE(paneName(s.c.shell.EditForm), p.pane->qName());
      QVERIFY2(undoOff(s.c), p.form());
      for (QWidget* w : editingControls(pane))
        if (w->objectName() != "cboMailServer2") QVERIFY2(w->isEnabled(), qPrintable(p.form() + w->objectName()));
      // alpha's empty Wednesday shows no hours; the others its hours 6 to 17.
      QCOMPARE(dutyTexts(*pane->grid), QString("262080|262080|0|262080|262080|0|0"));
      QVERIFY(!pane->grid->week().on(2, 8) && pane->grid->week().on(1, 8) && !pane->grid->week().on(1, 5));
      // Selecting another name shows its row.
      pane->lbxReceiver->setCurrentRow(2);
      QCOMPARE(box(pane, p.addressBox)->text(), QString(p.addresses[0]));
    }
    QVERIFY(s.dialogs.shown.isEmpty());
  }

  void anEmptyTableDisablesEditingButNotAdd() {
    ReceiverShell s;
    QVERIFY(showOn(s, s.folder));
    s.c.shell.EditForm = &frmSuppGrpPerm;
    for (const PaneCase& p : kPanes) {
      ReceiverPane* pane = navigate(s, p);
      QVERIFY2(pane != nullptr, p.form());
      QCOMPARE(pane->lbxReceiver->count(), 0);
      for (QWidget* w : editingControls(pane)) QVERIFY2(!w->isEnabled(), qPrintable(p.form() + w->objectName()));
      QVERIFY(pane->cmdAdd->isEnabled() && pane->lbxReceiver->isEnabled());
      QCOMPARE(paneName(s.c.shell.EditForm), frmSuppGrpPerm.qName());
      QVERIFY(undoOff(s.c));
      s.window->mnuEditUpdate->trigger();  // commits nothing, reports nothing
    }
    QVERIFY(s.dialogs.shown.isEmpty());
  }

  // ---- Storing edits ----

  void anEditIsStoredBySelectionUpdateAndLeaving() {
    ReceiverShell s;
    QVERIFY(s.seedAndShow());
    for (const PaneCase& p : kPanes) {
      ReceiverPane* pane = navigate(s, p);
      QVERIFY2(pane != nullptr, p.form());
      QLineEdit* address = box(pane, p.addressBox);
      address->setText("1#1");
      QVERIFY(undoOn(s.c));
      QCOMPARE(column(s.folder, p, p.addressColumn, "alpha"), QString(p.addresses[1]));
      clickItem(pane->lbxReceiver, 1);  // Mike
      QCOMPARE(column(s.folder, p, p.addressColumn, "alpha"), QString("1#1"));
      QCOMPARE(column(s.folder, p, "DutyTimeWed", "alpha"), QString("0"));  // the Null read as 0
      QCOMPARE(address->text(), QString(p.addresses[2]));

      address->setText("2#2");
      s.window->mnuEditUpdate->trigger();
      QCOMPARE(column(s.folder, p, p.addressColumn, "Mike"), QString("2#2"));
      QVERIFY(undoOff(s.c));

      address->setText("3#3");
      QVERIFY(navigate(s, elsewhere(p)) != nullptr);
      QCOMPARE(column(s.folder, p, p.addressColumn, "Mike"), QString("3#3"));
      QCOMPARE(column(s.folder, p, p.addressColumn, "Zulu"), QString(p.addresses[0]));
    }
    QVERIFY(s.dialogs.shown.isEmpty());
  }

  void undoReturnsToTheLastSelection() {
    ReceiverShell s;
    QVERIFY(s.seedAndShow("UPDATE Recv_Phone_Dialup SET Operator = 'Gone' WHERE Name = 'Mike'"));
    const PaneCase& p = kPanes[0];
    ReceiverPane* pane = navigate(s, p);
    QVERIFY(pane != nullptr);
    QLineEdit* phone = box(pane, "txtPhoneNumber");
    auto* oper = qobject_cast<QComboBox*>(pane->control("cboOperator"));
    auto* buffer = qobject_cast<QCheckBox*>(pane->control("chkBufferMessages"));
    QCOMPARE(oper->currentText(), QString("Tele2"));
    const QString row =
        "SELECT PhoneNumber || '|' || Operator || '|' || BufferMessages || '|' || DutyTimeMon"
        " FROM Recv_Phone_Dialup WHERE Name = 'alpha'";

    // Update stores; a further edit of every kind, then Undo: the values of the selection, stored.
    phone->setText("111");
    s.window->mnuEditUpdate->trigger();
    QCOMPARE(s.folder.sql(row), QString("111|Tele2|0|262080"));
    phone->setText("222");
    oper->setCurrentText("Telia");
    buffer->click();
    QTest::mouseClick(pane->grid->Label1[0], Qt::LeftButton);
    QVERIFY(undoOn(s.c));
    s.window->mnuEditUndo->trigger();
    QCOMPARE(phone->text(), QString("0702222"));
    QCOMPARE(oper->currentText(), QString("Tele2"));
    QVERIFY(!buffer->isChecked() && !pane->grid->week().on(0));
    QCOMPARE(s.folder.sql(row), QString("0702222|Tele2|0|262080"));
    QVERIFY(undoOff(s.c));

    // The operator box compares with the snapshot; a text box does not.
    oper->setCurrentText("Telia");
    QVERIFY(undoOn(s.c));
    s.window->mnuEditUpdate->trigger();
    oper->setCurrentText("Tele2");  // the saved operator
    QVERIFY(undoOff(s.c));
    phone->setText("07022229");
    s.window->mnuEditUpdate->trigger();
    phone->setText("0702222");  // typed back to the saved text
    QVERIFY(undoOn(s.c));

    // A stored operator that is not in the list is shown and written back unchanged.
    pane->lbxReceiver->setCurrentRow(1);
    QCOMPARE(oper->currentIndex(), -1);
    QCOMPARE(oper->placeholderText(), QString("Gone"));
    phone->setText("0703");
    s.window->mnuEditUpdate->trigger();
    QCOMPARE(column(s.folder, p, "Operator", "Mike"), QString("Gone"));
    QCOMPARE(oper->count(), 2);
    QVERIFY(s.dialogs.shown.isEmpty());
  }

  void aColumnChangedOutsideSurvivesACommitOfAnother() {
    ReceiverShell s;
    QVERIFY(s.seedAndShow());
    ReceiverPane* pane = navigate(s, kPanes[0]);
    QVERIFY(pane != nullptr);
    s.folder.sql("UPDATE Recv_Phone_Dialup SET PhoneNumber = '0709999', DutyTimeSun = 7 WHERE Name = 'alpha'");
    qobject_cast<QCheckBox*>(pane->control("chkBufferMessages"))->click();
    s.window->mnuEditUpdate->trigger();
    QCOMPARE(s.folder.sql("SELECT PhoneNumber || '|' || BufferMessages || '|' || DutyTimeSun || '|' || DutyTimeWed"
                          " FROM Recv_Phone_Dialup WHERE Name = 'alpha'"),
             QString("0709999|-1|7|0"));
  }

  // ---- Duty hours ----

  void dutyValuesShowAndStore() {
    ReceiverShell s;
    // Mike's week: 2^24 - 1, more, the largest and smallest 32-bit numbers, -1, two bits, and a text.
    QVERIFY(
        s.seedAndShow("UPDATE Recv_Phone_Dialup SET DutyTimeMon = 16777215, DutyTimeTue = 16777216,"
                      " DutyTimeWed = 2147483647, DutyTimeThu = -1, DutyTimeFri = -2147483648, DutyTimeSat = 5,"
                      " DutyTimeSun = 'abc' WHERE Name = 'Mike'"));
    const PaneCase& p = kPanes[0];
    ReceiverPane* pane = navigate(s, p);
    QVERIFY(pane != nullptr);
    const DutyHourGrid& grid = *pane->grid;
    QCOMPARE(grid.boxes()[2]->text(), QString("0"));
    QCOMPARE(column(s.folder, p, "DutyTimeWed", "alpha"), QString("null"));  // pending until the next store
    QVERIFY(undoOff(s.c));
    pane->lbxReceiver->setCurrentRow(1);
    QCOMPARE(column(s.folder, p, "DutyTimeWed", "alpha"), QString("0"));

    const std::array<std::uint32_t, 7> shown = {0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0, 0, 5, 0};
    for (int d = 0; d < kDutyDays; ++d)
      for (int h = 0; h < kDutyDayHours; ++h)
        QVERIFY2(grid.week().on(d, h) == (((shown[d] >> h) & 1U) != 0),
                 qPrintable(QStringLiteral("%1/%2").arg(d).arg(h)));
    QCOMPARE(dutyTexts(grid), QString("16777215|16777216|2147483647|-1|-2147483648|5|0"));
    QVERIFY(undoOff(s.c));
    pane->lbxReceiver->setCurrentRow(0);
    QCOMPARE(column(s.folder, p, "DutyTimeSun", "Mike"), QString("0"));
    QCOMPARE(column(s.folder, p, "DutyTimeTue", "Mike"), QString("16777216"));  // shown, not rewritten
  }

  void weekModelToggling() {
    struct Press {
      int cell;
      MouseButton button;
      HeldKeys held;
    };
    const HeldKeys none, shift{.shift = true};
    struct Case {
      const char* name;
      std::array<std::int32_t, 7> before;
      QList<Press> presses;
      std::array<std::int32_t, 7> after;
    };
    const int mon8 = 8, wed12 = 2 * 24 + 12, tue5 = 24 + 5, mon12 = 12, wed8 = 2 * 24 + 8;
    const Case cases[] = {
        {"Monday 8, then Shift on Wednesday 12: the rectangle on",
         {},
         {{mon8, MouseButton::Left, none}, {wed12, MouseButton::Left, shift}},
         {7936, 7936, 7936, 0, 0, 0, 0}},
        {"Wednesday 12, then Shift on Monday 8: the same",
         {},
         {{wed12, MouseButton::Left, none}, {mon8, MouseButton::Left, shift}},
         {7936, 7936, 7936, 0, 0, 0, 0}},
        {"Monday 12, then Shift on Wednesday 8: the rectangle the two span",
         {},
         {{mon12, MouseButton::Left, none}, {wed8, MouseButton::Left, shift}},
         {7936, 7936, 7936, 0, 0, 0, 0}},
        {"Wednesday 8, then Shift on Monday 12: the same",
         {},
         {{wed8, MouseButton::Left, none}, {mon12, MouseButton::Left, shift}},
         {7936, 7936, 7936, 0, 0, 0, 0}},
        {"a first Shift-click on Tuesday 5 spans from Monday 0, left out",
         {},
         {{tue5, MouseButton::Left, shift}},
         {62, 63, 0, 0, 0, 0, 0}},
        {"a Shift-click on the anchor toggles it alone",
         {},
         {{mon8, MouseButton::Left, none}, {mon8, MouseButton::Left, shift}},
         {0, 0, 0, 0, 0, 0, 0}},
        {"Ctrl+Shift toggles one cell",
         {},
         {{mon8, MouseButton::Left, none}, {wed12, MouseButton::Left, {.shift = true, .ctrl = true}}},
         {256, 0, 4096, 0, 0, 0, 0}},
        {"Alt+Shift toggles one cell",
         {},
         {{mon8, MouseButton::Left, none}, {wed12, MouseButton::Left, {.shift = true, .alt = true}}},
         {256, 0, 4096, 0, 0, 0, 0}},
        {"the right and middle buttons neither toggle nor move the anchor",
         {},
         {{mon8, MouseButton::Left, none},
          {wed12, MouseButton::Right, shift},
          {wed12, MouseButton::Middle, none},
          {24 + 8, MouseButton::Left, shift}},
         {256, 256, 0, 0, 0, 0, 0}},
        {"a rectangle with cells on comes out inverted",
         {512, 0, 0, 0, 0, 0, 16777215},
         {{mon8, MouseButton::Left, none}, {10, MouseButton::Left, shift}},
         {256 + 1024, 0, 0, 0, 0, 0, 16777215}},
    };
    for (const Case& c : cases) {
      DutyWeek week;
      DutyPresses presses;
      for (int d = 0; d < kDutyDays; ++d) week.showDay(d, c.before[d]);
      for (const Press& p : c.presses) {
        presses.press(p.cell, p.button);
        presses.release(week, p.button, p.held);
      }
      for (int d = 0; d < kDutyDays; ++d)
        QVERIFY2(week.dayValue(d) == c.after[d], qPrintable(c.name + QString::number(d)));
    }
  }

  void theGridUnderTheMouse() {
    ReceiverShell s;
    QVERIFY(s.seedAndShow());
    const PaneCase& p = kPanes[0];
    ReceiverPane* pane = navigate(s, p);
    QVERIFY(pane != nullptr);
    DutyHourGrid& grid = *pane->grid;
    const QString week =
        "SELECT DutyTimeMon || '|' || DutyTimeTue || '|' || DutyTimeWed || '|' || DutyTimeThu || '|' ||"
        " DutyTimeFri || '|' || DutyTimeSat || '|' || DutyTimeSun FROM Recv_Phone_Dialup WHERE Name = 'alpha'";

    // Clear All writes the seven boxes and, as any change of the cells, enables Undo and Update.
    QTest::mouseClick(grid.lblClearAll, Qt::LeftButton);
    QCOMPARE(dutyTexts(grid), QString("0|0|0|0|0|0|0"));
    QVERIFY(undoOn(s.c));
    s.window->mnuEditUpdate->trigger();
    QCOMPARE(s.folder.sql(week), QString("0|0|0|0|0|0|0"));
    // A click, then a Shift-click: the rectangle; a right click changes nothing.
    QTest::mouseClick(grid.Label1[8], Qt::LeftButton);
    QTest::mouseClick(grid.Label1[60], Qt::LeftButton, Qt::ShiftModifier);
    QTest::mouseClick(grid.Label1[100], Qt::RightButton);
    QCOMPARE(dutyTexts(grid), QString("7936|7936|7936|0|0|0|0"));
    QVERIFY(undoOn(s.c));
    QCOMPARE(grid.Label1[32]->palette().color(QPalette::Window), dutyOnColour());
    s.window->mnuEditUpdate->trigger();
    QCOMPARE(s.folder.sql(week), QString("7936|7936|7936|0|0|0|0"));
    // Ctrl+Shift toggles the one cell.
    QTest::mouseClick(grid.Label1[0], Qt::LeftButton, Qt::ShiftModifier | Qt::ControlModifier);
    QCOMPARE(dutyTexts(grid), QString("7937|7936|7936|0|0|0|0"));
    s.window->mnuEditUpdate->trigger();

    QTest::mouseClick(grid.lblSelectAll, Qt::LeftButton);
    QCOMPARE(dutyTexts(grid), QString("16777215|16777215|16777215|16777215|16777215|16777215|16777215"));
    QVERIFY(undoOn(s.c));
    QVERIFY(navigate(s, kPanes[5]) != nullptr);  // stored on leaving without Update too
    QCOMPARE(s.folder.sql(week), QString("16777215|16777215|16777215|16777215|16777215|16777215|16777215"));

    // The press memory stays with the grid: a Shift-click on the next showing spans from the last press.
    pane = navigate(s, p);
    QTest::mouseClick(grid.lblClearAll, Qt::LeftButton);
    QTest::mouseClick(grid.Label1[26], Qt::LeftButton, Qt::ShiftModifier);  // from Monday 0, left out
    QCOMPARE(dutyTexts(grid), QString("6|7|0|0|0|0|0"));

    // Select All and Clear All leave an edit's Undo and Update on, also when they take the focus from a box.
    s.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(s.window.get(), kWaitMs));
    s.window->mnuEditUpdate->trigger();
    QLineEdit* phone = box(pane, "txtPhoneNumber");
    phone->setFocus(Qt::MouseFocusReason);
    QTest::keyClicks(phone, "5");
    QVERIFY(undoOn(s.c));
    QTest::mouseClick(grid.lblClearAll, Qt::LeftButton);
    QTest::mouseClick(grid.lblSelectAll, Qt::LeftButton);
    QVERIFY(undoOn(s.c));
    QVERIFY(!phone->hasFocus());
  }

  // Select All and Clear All on every pane that carries the grid: a change of the boxes enables Undo
  // and Update as a click on the cells does, Update stores the seven days, and Undo brings back the days
  // of the last selection, in the boxes, the cells and the row. A week that already is as they make it changes nothing
  // and leaves Undo and Update off, while a day stored beyond its 24 hours (shown all on) is rewritten by
  // Select All, which is a change. By mouse and by keyboard alike.
  void selectAllAndClearAllEnableUndoAndUpdateOnEveryPaneOfTheGrid() {
    struct Case {
      const char* name;
      const PaneDef* pane;
      const char* table;
      DutyHourGrid* (*grid)(PaneForm*);
    };
    const Case cases[] = {
        {"a receiver pane (dial-up)", &frmRecvPhoneDA, "Recv_Phone_Dialup",
         [](PaneForm* p) { return dynamic_cast<ReceiverPane&>(*p).grid; }},
        {"the support-group pane", &frmSuppGrpPerm, "SuppGrp_Perm",
         [](PaneForm* p) { return dynamic_cast<GroupPane&>(*p).grid; }},
        {"the node-status collections", &frmEventStatusSNMPc, "Event_Status_SNMPc",
         [](PaneForm* p) { return dynamic_cast<NodeStatusPane&>(*p).grid; }},
    };
    struct Step {
      const char* name;
      bool selectAll;   // else Clear All
      bool byKeyboard;  // the space bar on the label that has the focus, else a click
      bool changes;     // Undo and Update come on
      QString stored;
    };
    const QString all = "16777215|16777215|16777215|16777215|16777215|16777215|16777215";
    const QString none = "0|0|0|0|0|0|0";
    const Step steps[] = {
        {"Select All", true, false, true, all},
        {"Select All again: nothing changes", true, false, false, all},
        {"Clear All by keyboard", false, true, true, none},
        {"Clear All again", false, false, false, none},
    };
    // Every row of the three tables on duty Monday to Friday 6:00 to 17:59 and Sunday 0:00 to 2:59.
    const QString selected = "262080|262080|262080|262080|262080|0|7";
    QString seed = groupSql("alpha") +
                   "INSERT INTO Event_Status_SNMPc VALUES ('alpha', -1, '=', '*', '=', '*', '=', '*', '=', '*',"
                   " '<=', '4 - Minor', 0, 131072, 131072, 131072, 131072, 131072, 0, 0, '5 - Normal', 'x');";
    for (const Case& c : cases)
      seed += QStringLiteral("UPDATE %1 SET DutyTimeMon = 262080, DutyTimeTue = 262080, DutyTimeWed = 262080,"
                             " DutyTimeThu = 262080, DutyTimeFri = 262080, DutyTimeSat = 0, DutyTimeSun = 7;")
                  .arg(c.table);
    ReceiverShell s;
    QVERIFY(s.seedAndShow(seed));
    for (const Case& c : cases) {
      QVERIFY2(navigateTo(s.c, *c.pane), c.name);
      auto* pane = dynamic_cast<RecordFormPane*>(s.c.forms.find(c.pane));
      QVERIFY2(pane != nullptr, c.name);
      DutyHourGrid* grid = c.grid(pane);
      QVERIFY2(grid != nullptr, c.name);
      const QString week = QStringLiteral(
                               "SELECT DutyTimeMon || '|' || DutyTimeTue || '|' || DutyTimeWed || '|' || DutyTimeThu"
                               " || '|' || DutyTimeFri || '|' || DutyTimeSat || '|' || DutyTimeSun FROM %1 WHERE Name = '%2'")
                               .arg(c.table, pane->shownName());
      // The days as the cells show them.
      const auto shown = [grid] {
        QStringList days;
        for (int d = 0; d < kDutyDays; ++d) days << QString::number(grid->week().dayValue(d));
        return days.join('|');
      };
      QVERIFY2(undoOff(s.c) && s.folder.sql(week) == selected && dutyTexts(*grid) == selected && shown() == selected,
               c.name);
      for (const Step& step : steps) {
        const QString at = QStringLiteral("%1: %2").arg(c.name, step.name);
        QLabel* label = step.selectAll ? grid->lblSelectAll : grid->lblClearAll;
        if (step.byKeyboard) {
          label->setFocus(Qt::TabFocusReason);
          QTest::keyClick(label, Qt::Key_Space);
        } else {
          QTest::mouseClick(label, Qt::LeftButton);
        }
        QVERIFY2(dutyTexts(*grid) == step.stored && shown() == step.stored, qPrintable(at));
        QVERIFY2(step.changes ? undoOn(s.c) : undoOff(s.c), qPrintable(at));
        QVERIFY2(s.window->mnuEditUpdate->isEnabled() == step.changes, qPrintable(at));
        s.window->mnuEditUpdate->trigger();
        QVERIFY2(s.folder.sql(week) == step.stored, qPrintable(at + ": " + s.folder.sql(week)));
        QVERIFY2(undoOff(s.c), qPrintable(at));
      }
      // Undo after Select All: the days of the selection, shown and stored over what Update stored since.
      QTest::mouseClick(grid->lblSelectAll, Qt::LeftButton);
      QVERIFY2(s.window->mnuEditUndo->isEnabled(), c.name);
      s.window->mnuEditUndo->trigger();
      QVERIFY2(dutyTexts(*grid) == selected && shown() == selected, qPrintable(QString(c.name) + ": " + dutyTexts(*grid)));
      QVERIFY2(s.folder.sql(week) == selected && undoOff(s.c), c.name);
      // A day stored beyond its 24 hours shows all on; Select All rewrites it, and Update stores that.
      QVERIFY(s.folder.sql(QStringLiteral("UPDATE %1 SET DutyTimeMon = 2147483647, DutyTimeTue = 16777215,"
                                          " DutyTimeWed = 16777215, DutyTimeThu = 16777215, DutyTimeFri = 16777215,"
                                          " DutyTimeSat = 16777215, DutyTimeSun = 16777215 WHERE Name = '%2'")
                                  .arg(c.table, pane->shownName()))
                  .isEmpty());
      pane->FormStartUp();
      QVERIFY2(grid->week().on(0) && undoOff(s.c), c.name);
      QTest::mouseClick(grid->lblSelectAll, Qt::LeftButton);
      QVERIFY2(undoOn(s.c), c.name);
      s.window->mnuEditUpdate->trigger();
      QVERIFY2(s.folder.sql(week) == all, c.name);
    }
    QVERIFY(s.dialogs.shown.isEmpty());
  }

  // ---- Text boxes ----

  void theKeyRuleOfNumberBoxes() {
    ReceiverShell s;
    QVERIFY(s.seedAndShow());
    for (const PaneCase& p : {kPanes[0], kPanes[1], kPanes[2], kPanes[3]}) {
      ReceiverPane* pane = navigate(s, p);
      QVERIFY(pane != nullptr);
      QLineEdit* number = box(pane, p.addressBox);
      number->clear();
      QTest::keyClicks(number, "07-01 23+45abcXYZ#$.9");
      QCOMPARE(number->text(), QString("07012345#$.9"));  // blanks, "+", "-" and letters dropped
      QTest::keyClick(number, Qt::Key_Backspace);
      QCOMPARE(number->text(), QString("07012345#$."));
    }
    // Other boxes take every key.
    ReceiverPane* pager = navigate(s, kPanes[3]);
    QLineEdit* code = box(pager, "txtSendCode");
    code->clear();
    QTest::keyClicks(code, ",,a1#");
    QCOMPARE(code->text(), QString(",,a1#"));
    // The rule itself, on character codes: only Backspace, "#", "$", "." and digits pass.
    for (int key = 0; key < 128; ++key) {
      const bool passes = key == 8 || key == '#' || key == '$' || key == '.' || (key >= '0' && key <= '9');
      QVERIFY2(FilterNumericKey(key) == (passes ? key : 0), qPrintable(QString::number(key)));
    }
  }

  void theChecksOnLeavingABox() {
    ReceiverShell s;
    QVERIFY(s.seedAndShow());
    s.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(s.window.get(), kWaitMs));

    struct Leave {
      const PaneCase& pane;
      const char* box;
      const char* typed;
      const char* after;
      int boxes;  // "Invalid Mail Address." boxes shown
    };
    const Leave leaves[] = {
        {kPanes[3], "txtDelayTime", "4", "20", 0},
        {kPanes[3], "txtDelayTime", "61", "20", 0},
        {kPanes[3], "txtDelayTime", "99", "20", 0},
        {kPanes[3], "txtDelayTime", "a", "20", 0},
        {kPanes[3], "txtDelayTime", "", "20", 0},
        {kPanes[3], "txtDelayTime", "5", "5", 0},
        {kPanes[3], "txtDelayTime", "60", "60", 0},
        {kPanes[3], "txtDelayTime", "9x", "9x", 0},
        {kPanes[4], "txtMailAddress", "nobody", "nobody", 1},
        {kPanes[4], "txtMailAddress", "nobody@nowhere", "nobody@nowhere", 1},
        {kPanes[4], "txtMailAddress", "a@b.c", "a@b.c", 0},
        {kPanes[5], "txtWinAddress", "", DefaultWinAddress, 0},
        {kPanes[5], "txtWinAddress", " ", " ", 0},
    };
    for (const Leave& l : leaves) {
      const QString what = QStringLiteral("%1 '%2'").arg(l.box, l.typed);
      ReceiverPane* pane = navigate(s, l.pane);
      QVERIFY(pane != nullptr);
      QLineEdit* edit = box(pane, l.box);
      s.dialogs.shown.clear();
      edit->setText(l.typed);
      enterAndLeave(edit, pane->lbxReceiver);
      QVERIFY2(edit->text() == l.after, qPrintable(what + " -> " + edit->text()));
      QVERIFY2(s.dialogs.messageTexts() == QStringList(QList<QString>(l.boxes, "Invalid Mail Address.")),
               qPrintable(what));
      if (l.boxes > 0) {
        QCOMPARE(s.dialogs.shown[0].icon, DialogService::Icon::Warning);
        QCOMPARE(s.dialogs.shown[0].title, QString("Kestrova"));
      }
    }

    // Entering a box selects its whole text.
    ReceiverPane* popup = navigate(s, kPanes[5]);
    QLineEdit* id = box(popup, "txtWinAddress");
    id->setText("jsmith");
    id->setFocus(Qt::MouseFocusReason);
    QTRY_COMPARE(id->selectedText(), QString("jsmith"));
  }

  void theSecondMailServerFollowsItsCheckBox() {
    ReceiverShell s;
    QVERIFY(s.seedAndShow());
    ReceiverPane* pane = navigate(s, kPanes[4]);
    QVERIFY(pane != nullptr);
    auto* use = qobject_cast<QCheckBox*>(pane->control("chkUseMailServer2"));
    QWidget* second = pane->control("cboMailServer2");
    auto* first = qobject_cast<QComboBox*>(pane->control("cboMailServer1"));
    QCOMPARE(first->currentText(), QString("mail1"));
    QCOMPARE(first->count(), 3);  // with the mail server KestrovaDb makes
    QVERIFY(!use->isChecked() && !second->isEnabled());
    use->click();
    QVERIFY(second->isEnabled() && undoOn(s.c));
    use->click();
    QVERIFY(!second->isEnabled() && undoOn(s.c));
    pane->lbxReceiver->setCurrentRow(2);  // Zulu uses a second server
    QVERIFY(use->isChecked() && second->isEnabled());
    QCOMPARE(column(s.folder, kPanes[4], "UseMailServer2", "alpha"), QString("0"));
  }

  void toolTipsFollowTheSetting() {
    ReceiverShell s;
    s.folder.sql("UPDATE Settings_General SET ToolTipText = -1");
    QVERIFY(showOn(s, s.folder));
    const struct {
      const PaneDef* form;
      const char* control;
      const char* tip;
    } tips[] = {
        {&frmRecvPhoneDA, "txtPhoneNumber", "Type only digits (ex. 0701234567)"},
        {&frmRecvPhoneMO, "txtPhoneNumber", "Begin with Country Code (ex. 46701234567)"},
        {&frmRecvPagerAlfa, "txtPagerNumber", "Type only digits (ex. 0746123456)"},
        {&frmRecvPagerNum, "txtPagerNumber", "Type only digits (ex. 074012345)"},
        {&frmRecvPagerNum, "txtSendCode", "ex. ,,,,111#"},
        {&frmRecvMailSMTP, "txtMailAddress", "Receiver's Mail Address"},
        {&frmRecvMailSMTP, "cboMailServer1", "Primary SMTP Server"},
        {&frmRecvPopupNetSend, "txtWinAddress", "ex. jsmith"},
    };
    for (const auto& t : tips) QCOMPARE(s.pane(*t.form)->control(t.control)->toolTip(), QString(t.tip));
    s.c.toolTips.SetToolTipTexts(false);
    for (const auto& t : tips) QCOMPARE(s.pane(*t.form)->control(t.control)->toolTip(), QString());
  }

  // ---- The picture ----

  // The dial-up pane with its grid where the pane places them. Under Xvfb ($KESTROVA_SCREENSHOT set)
  // the picture is taken from the X server and kept at that path.
  void thePictureOfTheDialupPane() {
    ReceiverShell s;
    QVERIFY(s.seedAndShow());
    ReceiverPane* pane = navigate(s, kPanes[0]);
    QVERIFY(pane != nullptr);
    MainWindow& w = *s.window;

    // The grid's frame at 3720,840 in the pane, its cells at 645 + 120 h, 735 + 240 d in the frame.
    QCOMPARE(pane->grid->pos(), QPoint(toPixels(3720), toPixels(840)));
    QVERIFY(QRect(QPoint(0, 0), w.size()).contains(pane->grid->geometry().translated(pane->mapTo(&w, QPoint(0, 0)))));
    const bool onX = QGuiApplication::platformName() == u"xcb";
    QImage shot;
    auto at = [&](int day, int hour) {
      const QPoint inGrid(toPixels(645 + 120 * hour) + 4, toPixels(735 + 240 * day) + 8);
      return pane->grid->mapTo(&w, inGrid) * shot.devicePixelRatio();
    };
    // Pictures until one shows the painted pane (the X server may lag behind the painting, and the pane
    // shown before, whose grid may sit a few pixels apart, has the same hours); bounded.
    auto painted = [&] {
      shot = (onX ? w.screen()->grabWindow(w.winId()) : w.grab()).toImage();
      return !shot.isNull() && QColor(shot.pixel(at(0, 8))) == dutyOnColour() &&  // alpha: Monday 8 on duty
             QColor(shot.pixel(at(0, 18))) != dutyOnColour();
    };
    QTRY_VERIFY(painted());
    const QString keep = qEnvironmentVariable("KESTROVA_SCREENSHOT");
    if (!keep.isEmpty()) QVERIFY(shot.save(keep));
    QCOMPARE(QColor(shot.pixel(at(0, 17))), dutyOnColour());
    QVERIFY(QColor(shot.pixel(at(0, 18))) != dutyOnColour());  // and not from 18
    QVERIFY(QColor(shot.pixel(at(5, 8))) != dutyOnColour());   // nor on Saturday
    QVERIFY(pane->control("txtPhoneNumber")->isVisible() && pane->cmdSendTestMessage->isVisible());
  }
};

}  // namespace kestrova

QTEST_MAIN(kestrova::ReceiverPanesTest)
#include "receivers_test.moc"

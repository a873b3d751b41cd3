// What the support-group tests share: a group row with the values a new group receives, a console with
// every pane, the way the navigation reaches the pane, and the operator's
// choice in a list or a receiver picker.
#pragma once

#include <QComboBox>
#include <QtTest>

#include "console/console_fixture.h"
#include "console/pane_defs.h"
#include "console/groups/group_pane.h"
#include "console/shell/navigation_bar.h"

namespace kestrova {

// A row of SuppGrp_Perm with the values a new group receives, then `set` ("Priority = '2 - Major'").
inline QString groupSql(const QString& name, const QString& set = {}) {
  QString sql = QStringLiteral(
                    "INSERT INTO SuppGrp_Perm (Name, Enabled, DutyTimeMon, DutyTimeTue, DutyTimeWed, DutyTimeThu,"
                    " DutyTimeFri, DutyTimeSat, DutyTimeSun, Priority, PrioritySearch, NodeName, NodeNameSearch, Message,"
                    " MessageSearch, CaseSensitive, RecvName1, RecvName2, RecvName3, RecvName4, RecvName5, RecvType1,"
                    " RecvType2, RecvType3, RecvType4, RecvType5, ReqAck, ReqAckWait, ReqAckMaxRem, ReqAckNoAck,"
                    " ReqAckRunProg, Correlation, HoldTimer, PriorityUp, PrioritySearchUp, MessageUp, SendMessFirstDown,"
                    " RemindOnce, RemindTimer, SendMessWhenUp, SendMessWhenExp, SendUpNotInQueue, SkipDupEvent,"
                    " CriteriaDupEvent, EscalateWhenExp, NewPriority, NewNodeName, NewMessage) VALUES ('%1', -1, 262080,"
                    " 262080, 262080, 262080, 262080, 0, 0, '1 - Critical', '<=', '*', '=', '*', '=', 0, 'None', 'None',"
                    " 'None', 'None', 'None', 'None', 'None', 'None', 'None', 'None', 0, 15, 3, 0, '', 0, 10,"
                    " '5 - Normal', '=', 'Any String Valid', 0, 0, 30, 0, -1, 0, -1, 'Whole String Equal', 0,"
                    " '1 - Critical', 'Free Text...', '$M');")
                    .arg(name);
  if (!set.isEmpty()) sql += QStringLiteral("UPDATE SuppGrp_Perm SET %1 WHERE Name = '%2';").arg(set, name);
  return sql;
}

// A console with every pane, on a folder of its own.
struct GroupShell : ConsoleShell {
  GroupPane* pane() { return dynamic_cast<GroupPane*>(c.forms.find(&frmSuppGrpPerm)); }
  // Seeds the folder with `sql` and shows the console.
  bool seedAndShow(const QString& sql) { return start(sql); }
  // A column of a group, as sqlite3 reads it ("null" for Null).
  QString column(const char* column, const char* group) {
    return folder.sql(QStringLiteral("SELECT ifnull(%1, 'null') FROM SuppGrp_Perm WHERE Name = '%2'").arg(column, group));
  }
};

// Shows the group pane through the bar: the group "Support Groups", its folder "Group".
inline GroupPane* showGroups(GroupShell& s) {
  NavigationBar* bar = s.window->outLookBar;
  if (currentName(s.c) != frmSuppGrpPerm.qName()) QTest::mouseClick(bar->groupButtons[1], Qt::LeftButton);
  if (currentName(s.c) != frmSuppGrpPerm.qName()) clickItem(bar->lstFolders, 0);
  return currentName(s.c) == frmSuppGrpPerm.qName() ? s.pane() : nullptr;
}

// The operator's choice of an item (a click in the open list).
inline void choose(QComboBox* box, const QString& text) {
  const int index = box->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
  QVERIFY2(index >= 0, qPrintable(text));
  box->setCurrentIndex(index);
  emit box->activated(index);
}
inline void pick(QComboBox* picker, int position) {
  picker->setCurrentIndex(position);
  emit picker->activated(position);
}


}  // namespace kestrova

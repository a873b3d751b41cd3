// What the receiver pane tests share: the six panes with the way the navigation reaches them, their
// tables and address boxes, receivers seeded in non-alphabetical stored order, a console with every
// pane, and reading the panes' state.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabBar>
#include <QtTest>
#include <array>

#include "console/console_fixture.h"
#include "console/shell/duty_hour_grid.h"
#include "console/receivers/receiver_pane.h"
#include "console/shell/navigation_bar.h"

namespace kestrova {

// Each pane: how the navigation reaches it (folder of "Receivers", tab), its table and address column,
// and the addresses seeded for "Zulu", "alpha" and "Mike" in that stored order.
struct PaneCase {
  const PaneDef* pane;
  int folder, tab;
  const char* table;
  const char* addressBox;
  const char* addressColumn;
  std::array<const char*, 3> addresses;
  const char* form() const { return pane->name.data(); }
};
inline const PaneCase kPanes[] = {
    {&frmRecvPhoneDA, 0, 1, "Recv_Phone_Dialup", "txtPhoneNumber", "PhoneNumber", {"0701111", "0702222", "0703333"}},
    {&frmRecvPhoneMO, 0, 0, "Recv_Phone_MO", "txtPhoneNumber", "PhoneNumber", {"4670111", "4670222", "4670333"}},
    {&frmRecvPagerAlfa, 1, 0, "Recv_Pager_Alfa", "txtPagerNumber", "PagerNumber", {"0746111", "0746222", "0746333"}},
    {&frmRecvPagerNum, 1, 1, "Recv_Pager_Num", "txtPagerNumber", "PagerNumber", {"074011", "074022", "074033"}},
    {&frmRecvMailSMTP,
     2,
     0,
     "Recv_Mail_SMTP",
     "txtMailAddress",
     "MailAddress",
     {"zulu@example.com", "alpha@example.com", "mike@example.com"}},
    {&frmRecvPopupNetSend, 3, 0, "Recv_Popup_NETSEND", "txtWinAddress", "WinAddress", {"zulu", "alpha", "mike"}},
};

// The receivers of every table, the operators and mail servers, in non-alphabetical stored order. alpha
// has no Wednesday and no second mail server; the dial-up receivers have operators and buffer flags.
inline void seedReceivers(ProgramFolder& folder) {
  QString sql =
      "INSERT INTO Settings_Oper_Phone_Dialup (Name) VALUES ('Telia'), ('Tele2');"
      "INSERT INTO Settings_Oper_Phone_MO (Name) VALUES ('Telia MO');"
      "INSERT INTO Settings_Oper_Pager_Alfa (Name) VALUES ('Minicall');"
      "INSERT INTO Settings_Mail_SMTP (Name) VALUES ('mail2'), ('mail1');";
  for (const PaneCase& p : kPanes)
    sql += QStringLiteral(
               "INSERT INTO %1 (Name, %2) VALUES ('Zulu', '%3'), ('alpha', '%4'), ('Mike', '%5');"
               "UPDATE %1 SET Enabled = -1, DutyTimeMon = 262080, DutyTimeTue = 262080, DutyTimeWed = 262080,"
               " DutyTimeThu = 262080, DutyTimeFri = 262080, DutyTimeSat = 0, DutyTimeSun = 0;"
               "UPDATE %1 SET DutyTimeWed = NULL WHERE Name = 'alpha';")
               .arg(p.table, p.addressColumn, p.addresses[0], p.addresses[1], p.addresses[2]);
  sql +=
      "UPDATE Recv_Phone_Dialup SET Operator = 'Tele2', BufferMessages = 0 WHERE Name = 'alpha';"
      "UPDATE Recv_Phone_Dialup SET Operator = 'Telia', BufferMessages = -1 WHERE Name = 'Zulu';"
      "UPDATE Recv_Mail_SMTP SET MailServer1 = 'mail1', UseMailServer2 = 0, MailServer2 = 'mail2' WHERE Name = 'alpha';"
      "UPDATE Recv_Mail_SMTP SET MailServer1 = 'mail2', UseMailServer2 = -1, MailServer2 = 'mail1' WHERE Name = "
      "'Zulu';";
  folder.sql(sql);
}

// A console with every pane, on a folder of its own.
struct ReceiverShell : ConsoleShell {
  ReceiverPane* pane(const PaneDef& def) { return dynamic_cast<ReceiverPane*>(c.forms.load(def)); }
  // Seeds the receivers, runs `more` after them, and shows the console.
  bool seedAndShow(const QString& more = {}) {
    if (!folder.ok()) return false;
    seedReceivers(folder);
    return start(more);
  }
};

// Shows a receiver pane by clicking its folder and tab.
inline ReceiverPane* navigate(ReceiverShell& s, const PaneCase& p) {
  NavigationBar* bar = s.window->outLookBar;
  if (s.c.shell.CurrentForm != p.pane) {
    clickItem(bar->lstFolders, p.folder);
    if (s.c.shell.CurrentForm != p.pane)
      QTest::mouseClick(bar->tabRow, Qt::LeftButton, {}, bar->tabRow->tabRect(p.tab).center());
  }
  return s.c.shell.CurrentForm == p.pane ? s.pane(*p.pane) : nullptr;
}

// The way to another pane, for leaving one.
inline const PaneCase& elsewhere(const PaneCase& p) { return p.folder == 3 ? kPanes[0] : kPanes[5]; }

inline QString column(ProgramFolder& folder, const PaneCase& p, const char* column, const char* name) {
  return folder.sql(QStringLiteral("SELECT ifnull(%1, 'null') FROM %2 WHERE Name = '%3'").arg(column, p.table, name));
}

inline QLineEdit* box(ReceiverPane* pane, const char* name) { return qobject_cast<QLineEdit*>(pane->control(name)); }

// The seven duty texts of the grid, Monday first, joined by "|".
inline QString dutyTexts(const DutyHourGrid& grid) {
  QStringList out;
  for (const HiddenField* b : grid.boxes()) out << b->text();
  return out.join('|');
}

// Every editing control of a pane: the descriptor's, the grid's and the two buttons.
inline QList<QWidget*> editingControls(ReceiverPane* pane) {
  QList<QWidget*> out;
  for (const FieldDef& f : pane->receiver().fields) out << pane->control(f.control);
  for (QLabel* cell : pane->grid->Label1) out << cell;
  out << pane->grid->lblSelectAll << pane->grid->lblClearAll << pane->cmdRemove << pane->cmdSendTestMessage;
  return out;
}

}  // namespace kestrova

// The support-group pane and the value-list dialog on the offscreen platform, on program folders whose
// database KestrovaDb made and sqlite3 seeded with groups and receivers in non-alphabetical stored
// order: the list, the receiver pickers and their lists, slots that name nothing or a missing receiver,
// stored values none of a list's items, the stores of an edit (selection, Update, leaving the pane),
// the joiner conversion, Undo, a slot the server changed meanwhile, the value lists of both variants,
// and a group edited in the pane that a running KestrovaSrv then matches.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QtTest>
#include <functional>

#include "console/console_fixture.h"
#include "console/pane_defs.h"
#include "console/group_fixture.h"
#include "console/groups/group_pane.h"
#include "console/receivers/receiver_pane.h"
#include "console/groups/receiver_picker.h"
#include "console/core/value_list.h"
#include "console/shell/value_list_dialog.h"
#include "console/shell/duty_hour_grid.h"
#include "console/running_server.h"
#include "console/shell/navigation_bar.h"

namespace kestrova {
namespace {

// Receivers of every table in non-alphabetical stored order; "Twin" is a mail and a popup receiver.
const char* const kReceiversSql =
    "INSERT INTO Recv_Phone_Dialup (Name) VALUES ('Zed'), ('Ann');"
    "INSERT INTO Recv_Phone_MO (Name) VALUES ('Mo');"
    "INSERT INTO Recv_Pager_Alfa (Name) VALUES ('Pa');"
    "INSERT INTO Recv_Pager_Num (Name) VALUES ('Pn');"
    "INSERT INTO Recv_Mail_SMTP (Name) VALUES ('Twin'), ('Mail');"
    "INSERT INTO Recv_Popup_NETSEND (Name) VALUES ('Twin');";
// The three kPick lists run in parallel: entry k of each describes the same line of a picker.
// After "None" come the tables in the order of kReceiversSql, each in its stored order, so a
// receiver added to the seed needs an entry at the same place in every one of them.
const QStringList kPickNames{"None", "Zed", "Ann", "Mo", "Pa", "Pn", "Twin", "Mail", "Twin"};
// The type is what tells the two "Twin" entries apart: 6 is the mail receiver and 8 the popup one.
const QStringList kPickTypes{"None",     "PhoneDA",  "PhoneDA",  "PhoneMO",     "PagerAlfa",
                             "PagerNum", "MailSMTP", "MailSMTP", "PopupNetSend"};
// The number each picker item carries as its data. The two phone tables share 1 and the two pager
// tables share 2, so an image alone does not name the table.
const QList<int> kPickImages{0, 1, 1, 1, 2, 2, 3, 3, 4};

// Leaves the pane for the duty list.
bool leaveGroups(GroupShell& s) {
  // Item 1 of the folder list is the duty list, item 0 the group pane. Leaving this way also
  // stores pending edits, so a test that wants them unsaved must not call it.
  clickItem(s.window->outLookBar->lstFolders, 1);
  return currentName(s.c) == frmSuppGrpJour.qName();
}

QStringList itemTexts(const QComboBox* box) {
  QStringList out;
  for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
  return out;
}

// The controls that a shown group enables and an empty table disables.
QList<QWidget*> editingControls(GroupPane* p) {
  // The buttons cmdCorrelation and cmdReqAck are left out because they follow their check boxes,
  // not the presence of a group. cmdAdd and the group list are left out because they stay enabled
  // on an empty table.
  QList<QWidget*> out{p->chkEnable,   p->chkReqAck,  p->cboPrioritySearch, p->cboPriority,      p->cboNodeNameSearch,
                      p->txtNodeName, p->cboMessageSearch, p->txtMessage, p->cmdNodeName,      p->cmdMessage,
                      p->chkCaseSensitive, p->chkCorrelation, p->cmdRemove, p->grid->lblSelectAll, p->grid->lblClearAll};
  for (QLabel* cell : p->grid->Label1) out << cell;
  return out;
}

// Opens the value-list dialog with a filter's ">>" and runs `act` on it while it is open; false when
// no dialog was shown.
bool withValueList(GroupPane* pane, QPushButton* more, const std::function<void(ValueListDialog&)>& act) {
  // Stays false when the click shows no dialog, which lets the caller tell a missing dialog from
  // one whose checks ran.
  bool opened = false;
  // The handler stands in for the modal loop: it shows the dialog, lets `act` press its buttons
  // and hands back the result they left. The cast is to a reference, so a dialog of another class
  // throws instead of passing unnoticed.
  scriptedDialogs(pane).modal = [&](QDialog& dialog) {
    opened = true;
    dialog.show();
    act(*dynamic_cast<ValueListDialog*>(&dialog));
    return dialog.result();
  };
  // The handler has to run inside this click, since `opened` is read as soon as it returns.
  more->click();
  // The handler refers to locals of this call, so it must not outlive it. Clearing it also keeps a
  // later dialog from running an old script.
  scriptedDialogs(pane).modal = {};
  return opened;
}

QStringList boxTexts(const ValueListDialog& d) {
  QStringList out;
  for (const QLineEdit* box : d.txtName) out << box->text();
  return out;
}

}  // namespace

// Each test builds its own GroupShell on its own folder, so no state passes between tests and
// their order does not matter. The usual course is to seed the tables, show the pane, act as the
// operator would, and then read the row back with sqlite3, so that what was stored is checked
// apart from what the pane shows.
class GroupPaneTest : public QObject {
  Q_OBJECT

 private slots:
  // ---- Start-up and showing a group ----

  void theListIsSortedAndThePickersListEveryReceiver() {
    GroupShell s;
    // The stored order is neither alphabetical nor the expected one, so a list that merely
    // followed the table would fail.
    QVERIFY(s.seedAndShow(kReceiversSql + groupSql("Zeta") + groupSql("alpha") + groupSql("Mike")));
    GroupPane* pane = showGroups(s);
    QVERIFY(pane != nullptr);
    // "alpha" comes before "Mike" only when letter case is ignored; a comparison by character code
    // would put it last.
    QCOMPARE(listed(pane->lbxSuppGrp), QStringList({"alpha", "Mike", "Zeta"}));
    QCOMPARE(pane->lbxSuppGrp->currentItem()->text(), QString("alpha"));
    QCOMPARE(pane->txtHeader->text(), QString("  Group"));
    // Showing a group makes this pane the one being edited. The test of the empty table checks the
    // opposite.
    QCOMPARE(paneName(s.c.shell.EditForm), frmSuppGrpPerm.qName());
    QVERIFY(undoOff(s.c));
    for (QWidget* w : editingControls(pane)) QVERIFY2(w->isEnabled(), qPrintable(w->objectName()));
    QVERIFY(!pane->cmdCorrelation->isEnabled() && !pane->cmdReqAck->isEnabled());  // their boxes are off

    QStringList pickNames, pickTypes;
    for (const RecvPick& pick : pane->RecvPicks) {
      pickNames << pick.name;
      pickTypes << pick.type;
    }
    QCOMPARE(pickNames, kPickNames);
    QCOMPARE(pickTypes, kPickTypes);
    for (ReceiverPicker* picker : pane->cboRecvNo) {
      QCOMPARE(itemTexts(picker), kPickNames);
      for (int k = 0; k < picker->count(); ++k) {
        QCOMPARE(picker->itemData(k).toInt(), kPickImages[k]);
        QVERIFY(!picker->itemIcon(k).isNull());
      }
      QCOMPARE(picker->currentIndex(), 0);  // "None"
      QCOMPARE(picker->currentText(), QString("None"));
    }
    QCOMPARE(pane->cboPriority->currentText(), QString("1 - Critical"));
    QCOMPARE(pane->cboPrioritySearch->currentText(), QString("<="));
    QCOMPARE(pane->txtNodeName->text(), QString("*"));
    QVERIFY(s.dialogs.shown.isEmpty());
  }

  void sixHundredReceiversAndASlotNamingTheLast() {
    GroupShell s;
    QString sql;
    for (const char* table : {"Recv_Phone_Dialup", "Recv_Phone_MO", "Recv_Pager_Alfa", "Recv_Pager_Num", "Recv_Mail_SMTP",
                              "Recv_Popup_NETSEND"})
      sql += QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100)"
                            " INSERT INTO %1 (Name) SELECT '%1 ' || i FROM n;")
                 .arg(table);
    // Six tables of 100 receivers plus "None" make 601 entries. The popup table is read last, so
    // its hundredth row sits at index 600, the very end of the picker.
    QVERIFY(s.seedAndShow(sql + groupSql("G", "RecvName1 = 'Recv_Popup_NETSEND 100', RecvType1 = 'PopupNetSend'")));
    GroupPane* pane = showGroups(s);
    QVERIFY(pane != nullptr);
    QVERIFY2(s.dialogs.shown.isEmpty(), qPrintable(s.dialogs.messageTexts().join('\n')));
    QCOMPARE(pane->RecvPicks.size(), 601u);
    QCOMPARE(pane->cboRecvNo[0]->count(), 601);
    QCOMPARE(pane->cboRecvNo[0]->currentIndex(), 600);
    QCOMPARE(pane->cboRecvNo[0]->itemData(600).toInt(), 4);
    // Slot 2 still says "None", so the far index of slot 1 has not spilled over into its
    // neighbour.
    QCOMPARE(pane->cboRecvNo[1]->currentIndex(), 0);
  }

  void anEmptyTableDisablesEditingButNotAdd() {
    GroupShell s;
    QVERIFY(s.seedAndShow(kReceiversSql));
    // Another pane is entered as the edited one beforehand. With no group to show, the group pane
    // must leave that entry alone, which is checked below.
    s.c.shell.EditForm = &frmRecvPhoneDA;
    GroupPane* pane = showGroups(s);
    QVERIFY(pane != nullptr);
    QCOMPARE(pane->lbxSuppGrp->count(), 0);
    for (QWidget* w : editingControls(pane)) QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));
    QVERIFY(!pane->cmdCorrelation->isEnabled() && !pane->cmdReqAck->isEnabled());
    QVERIFY(pane->cmdAdd->isEnabled() && pane->lbxSuppGrp->isEnabled());
    // The pickers are filled from the receiver tables even though there is no group whose slots
    // they could show.
    QCOMPARE(pane->cboRecvNo[0]->count(), kPickNames.size());
    QCOMPARE(paneName(s.c.shell.EditForm), frmRecvPhoneDA.qName());
    QVERIFY(undoOff(s.c));
    s.window->mnuEditUpdate->trigger();  // commits nothing, reports nothing
    s.window->mnuEditUndo->trigger();
    QVERIFY(s.dialogs.shown.isEmpty());
  }

  // Slots that name nothing, a missing receiver or a receiver of a name two tables hold, and stored
  // texts that none of the lists offers: shown as they can be, and written back unchanged by a commit.
  void slotsAndStoredTextsAreShownAndKept() {
    GroupShell s;
    // Slot 1 keeps "None" from groupSql, so the five slots cover a normal value, an empty name, a
    // missing receiver and the two receivers called "Twin".
    QVERIFY(s.seedAndShow(kReceiversSql +
                          groupSql("alpha",
                                   "RecvName2 = '', RecvType2 = '', RecvName3 = 'Gone', RecvType3 = 'PhoneDA',"
                                   " RecvName4 = 'Twin', RecvType4 = 'PopupNetSend', RecvName5 = 'Twin',"
                                   " RecvType5 = 'MailSMTP', Priority = '9 - Odd', PrioritySearch = '~',"
                                   " MessageSearch = 'LIKE', DutyTimeSun = 'x'")));
    GroupPane* pane = showGroups(s);
    QVERIFY(pane != nullptr);
    const auto& p = pane->cboRecvNo;
    QCOMPARE(p[0]->currentText(), QString("None"));
    QCOMPARE(p[1]->currentIndex(), -1);  // an empty name shows nothing
    QCOMPARE(p[1]->currentText(), QString());
    QCOMPARE(p[2]->currentIndex(), -1);  // a missing receiver shows nothing
    QCOMPARE(p[3]->currentIndex(), 8);   // each Twin by its type
    QCOMPARE(p[4]->currentIndex(), 6);
    QCOMPARE(pane->cboPriority->currentIndex(), -1);
    // A text that is no item of the list leaves the index at -1. The placeholder then shows the
    // stored text without adding it to the choices.
    QCOMPARE(pane->cboPriority->placeholderText(), QString("9 - Odd"));
    QCOMPARE(pane->cboPrioritySearch->placeholderText(), QString("~"));
    QCOMPARE(pane->cboMessageSearch->placeholderText(), QString("LIKE"));
    QCOMPARE(pane->grid->boxes()[6]->text(), QString("0"));  // no number: stored as 0 at the next commit
    QVERIFY(undoOff(s.c));

    // An edit of an unrelated column, there to make the Update below commit the row while the odd
    // values are on show.
    pane->chkCaseSensitive->click();
    QVERIFY(undoOn(s.c));
    s.window->mnuEditUpdate->trigger();
    // quote() makes an empty text visible as two apostrophes, so the empty name and type of slot 2
    // read as four in a row. Without it they would vanish from the result, and a Null could not be
    // told from an empty text.
    const QString row =
        "SELECT quote(RecvName2) || quote(RecvType2) || '|' || RecvName3 || RecvType3 || '|' || RecvName4 || RecvType4"
        " || '|' || Priority || '|' || PrioritySearch || '|' || MessageSearch || '|' || CaseSensitive || '|' ||"
        " DutyTimeSun FROM SuppGrp_Perm";
    // The unlisted texts come back as they were stored although their boxes have no current item.
    // Only the duty time changes, from 'x' to 0.
    QCOMPARE(s.folder.sql(row), QString("''''|GonePhoneDA|TwinPopupNetSend|9 - Odd|~|LIKE|-1|0"));

    // A picker's choice stores the entry's name and type; the same receiver may fill two slots.
    pick(p[2], 2);
    QVERIFY(undoOn(s.c));
    pick(p[1], 2);
    s.window->mnuEditUpdate->trigger();
    // Position 2 is "Ann" of type PhoneDA in kPickNames and kPickTypes, and both slots received
    // it.
    QCOMPARE(s.folder.sql("SELECT RecvName2 || RecvType2 || '|' || RecvName3 || RecvType3 FROM SuppGrp_Perm"),
             QString("AnnPhoneDA|AnnPhoneDA"));
    QVERIFY(s.dialogs.shown.isEmpty());
  }

  void aFailedStartUpReportsAndShowsNoGroup() {
    GroupShell s;
    QVERIFY(s.seedAndShow(kReceiversSql + groupSql("alpha")));
    // The table goes only after the console is up, so the failure falls into the start-up of the
    // pane and not into that of the console.
    s.folder.sql("DROP TABLE Recv_Pager_Num");
    QVERIFY(showGroups(s) != nullptr);
    QCOMPARE(s.dialogs.shown.size(), 1);
    // Only the beginning is compared, as the rest of the message comes from the failure itself.
    QVERIFY2(s.dialogs.shown[0].text.startsWith(
                 "An Error Occured in Module: modGeneral_FormStartUp_frmSuppGrpPerm\r\n\r\nStatusRow(1): "),
             qPrintable(s.dialogs.shown[0].text));
    QCOMPARE(s.dialogs.shown[0].icon, DialogService::Icon::Critical);
    // The table does hold "alpha", yet a start-up that failed on the receivers lists no group at
    // all.
    QCOMPARE(s.pane()->lbxSuppGrp->count(), 0);
  }

  // ---- Storing edits ----

  void editsAreStoredOnSelectionUpdateAndLeaving() {
    GroupShell s;
    QVERIFY(s.seedAndShow(kReceiversSql + groupSql("Zeta") + groupSql("alpha") + groupSql("Mike")));
    GroupPane* pane = showGroups(s);
    QVERIFY(pane != nullptr);

    // The snapshot's own severity turns nothing on; another one does.
    choose(pane->cboPriority, "1 - Critical");
    QVERIFY(undoOff(s.c));
    choose(pane->cboPriority, "3 - Minor");
    QVERIFY(undoOn(s.c));
    // The row still has the old severity: an edit lives in the pane until a selection, an Update
    // or leaving the pane stores it.
    QCOMPARE(s.column("Priority", "alpha"), QString("1 - Critical"));
    clickItem(pane->lbxSuppGrp, 1);  // Mike
    // Choosing Mike stored alpha first. The next line shows that the box then took Mike's own
    // severity and not the one just chosen for alpha.
    QCOMPARE(s.column("Priority", "alpha"), QString("3 - Minor"));
    QCOMPARE(pane->cboPriority->currentText(), QString("1 - Critical"));
    QVERIFY(undoOff(s.c));

    pane->txtMessage->setText("disk*");
    QVERIFY(undoOn(s.c));
    s.window->mnuEditUpdate->trigger();
    QCOMPARE(s.column("Message", "Mike"), QString("disk*"));
    QVERIFY(undoOff(s.c));

    // Three kinds of edit are left pending together: position 3 is "Mo" of type PhoneMO, the
    // operator becomes ">=", and clearing the grid turns Monday's 262080 into 0.
    pick(pane->cboRecvNo[4], 3);
    choose(pane->cboPrioritySearch, ">=");
    QTest::mouseClick(pane->grid->lblClearAll, Qt::LeftButton);
    QVERIFY(leaveGroups(s));
    QCOMPARE(s.folder.sql("SELECT RecvName5 || RecvType5 || '|' || PrioritySearch || '|' || DutyTimeMon FROM SuppGrp_Perm"
                          " WHERE Name = 'Mike'"),
             QString("MoPhoneMO|>=|0"));
    // Zeta was never shown, so it must still have the message of a new group.
    QCOMPARE(s.column("Message", "Zeta"), QString("*"));

    // Shown again: read anew, the first group first.
    pane = showGroups(s);
    QCOMPARE(pane->lbxSuppGrp->currentItem()->text(), QString("alpha"));
    QVERIFY(s.dialogs.shown.isEmpty());
  }

  // Another group chosen while the shown one cannot be stored: the shown group stays, selected, and
  // its edits pending for it.
  void aGroupThatCannotBeStoredStaysShown() {
    GroupShell s;
    QVERIFY(s.seedAndShow(groupSql("Zeta") + groupSql("alpha") + groupSql("Mike")));
    GroupPane* pane = showGroups(s);
    QVERIFY(pane != nullptr);
    pane->chkCaseSensitive->click();
    {
      // The database is held only within this block. The click must fail to store, while the
      // Update after the block must find the database free again.
      HeldDatabase held(s.folder.database());
      QVERIFY(held.held());
      clickItem(pane->lbxSuppGrp, 1);
    }
    QCOMPARE(s.dialogs.shown.size(), 1);
    QVERIFY(s.dialogs.shown[0].text.startsWith("An Error Occured in Module: frmSuppGrpPerm_lbxSuppGrp_Click\r\n"));
    // The list had already been clicked on Mike, so the pane has to put the selection back.
    // Otherwise alpha's values would stand beside another group's name.
    QCOMPARE(pane->lbxSuppGrp->currentItem()->text(), QString("alpha"));
    QVERIFY(pane->chkCaseSensitive->isChecked() && undoOn(s.c));
    s.window->mnuEditUpdate->trigger();
    // The pending edit reached alpha alone. Ordering by rowid gives the stored order, in which
    // alpha is the second row.
    QCOMPARE(s.folder.sql("SELECT Name || CaseSensitive FROM SuppGrp_Perm ORDER BY rowid"), QString("Zeta0\nalpha-1\nMike0"));
  }

  void theOperatorGivesTheFilterItsJoiner() {
    // `text` and `stored` are seeded into both filters of a group; `chosen` is the operator then
    // picked and `after` the text expected from it. `name` is printed when a check fails.
    struct Case {
      const char* name;
      const char* stored;  // operator and text as stored
      const char* text;
      const char* chosen;
      const char* after;
    };
    const Case cases[] = {
        {"\"=\" turns every <AND> into <OR>", "!=", "a<AND>b<AND>c", "=", "a<OR>b<OR>c"},
        {"\"!=\" turns every <OR> into <AND>", "=", "a<OR>b<OR>c", "!=", "a<AND>b<AND>c"},
        {"the operator chosen again still converts", "=", "a<AND>b", "=", "a<OR>b"},
        {"joiners of another letter case stay", "!=", "a<and>b<And>c", "=", "a<and>b<And>c"},
        {"a text without joiners stays", "=", "core-*", "!=", "core-*"},
    };
    GroupShell s;
    QString sql;
    // The names g0 to g4 sort in the order of the cases, so row i of the list is case i. That
    // holds for up to ten cases, because "g10" would sort before "g2".
    for (int i = 0; i < static_cast<int>(std::size(cases)); ++i)
      sql += groupSql(QStringLiteral("g%1").arg(i),
                      QStringLiteral("NodeNameSearch = '%1', NodeName = '%2', MessageSearch = '%1', Message = '%2'")
                          .arg(cases[i].stored, cases[i].text));
    QVERIFY(s.seedAndShow(sql));
    GroupPane* pane = showGroups(s);
    QVERIFY(pane != nullptr);
    for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
      const Case& c = cases[i];
      pane->lbxSuppGrp->setCurrentRow(i);
      choose(pane->cboNodeNameSearch, c.chosen);
      QVERIFY2(pane->txtNodeName->text() == c.after, c.name);
      QVERIFY2(pane->txtMessage->text() == c.text, c.name);  // the other filter is left alone
      choose(pane->cboMessageSearch, c.chosen);
      QVERIFY2(pane->txtMessage->text() == c.after, c.name);
      // Undo is on when the operator or the text differs from the stored one. In the third case
      // "=" is chosen over "=", and only the change from a<AND>b to a<OR>b turns it on.
      QVERIFY2(undoOn(s.c) == (QString(c.chosen) != c.stored || QString(c.text) != c.after), c.name);
      s.window->mnuEditUpdate->trigger();
      const QString name = QStringLiteral("g%1").arg(i);
      QVERIFY2(s.folder.sql("SELECT NodeNameSearch || '|' || NodeName || '|' || MessageSearch || '|' || Message FROM"
                            " SuppGrp_Perm WHERE Name = '" +
                            name + "'") == QStringLiteral("%1|%2|%1|%2").arg(c.chosen, c.after),
               c.name);
    }
  }

  void undoRestoresThePaneButNotTheDialogValues() {
    GroupShell s;
    QVERIFY(s.seedAndShow(kReceiversSql + groupSql("alpha", "NodeName = 'a<AND>b', NodeNameSearch = '!='")));
    GroupPane* pane = showGroups(s);
    QVERIFY(pane != nullptr);
    // Leaves out the columns that the dialogs write, as Undo is not to touch them; they are read
    // separately at the end.
    const QString row =
        "SELECT Enabled || '|' || RecvName1 || RecvType1 || '|' || ReqAck || '|' || PrioritySearch || '|' || Priority"
        " || '|' || NodeNameSearch || '|' || NodeName || '|' || Message || '|' || CaseSensitive || '|' || Correlation"
        " || '|' || DutyTimeMon FROM SuppGrp_Perm";
    const QString shown = "-1|NoneNone|0|<=|1 - Critical|!=|a<AND>b|*|0|0|262080";

    // An Update in between: Undo still goes back to the values of the showing.
    pane->chkEnable->click();
    // The row now has Enabled 0, so Undo cannot simply drop unsaved edits: it has to bring back a
    // value that has already been overwritten.
    s.window->mnuEditUpdate->trigger();
    QCOMPARE(s.folder.sql(row), QString("0|NoneNone|0|<=|1 - Critical|!=|a<AND>b|*|0|0|262080"));
    pick(pane->cboRecvNo[0], 8);
    pane->chkReqAck->click();
    choose(pane->cboPrioritySearch, "=");
    choose(pane->cboPriority, "4 - Warning");
    // This choice also rewrites a<AND>b as a<OR>b, so Undo has to restore the operator and the
    // text together.
    choose(pane->cboNodeNameSearch, "=");
    pane->txtMessage->setText("m");
    pane->chkCaseSensitive->click();
    pane->chkCorrelation->click();
    QVERIFY(pane->cmdCorrelation->isEnabled() && pane->cmdReqAck->isEnabled());
    QTest::mouseClick(pane->grid->Label1[0], Qt::LeftButton);
    // What the dialogs write.
    pane->txtHoldTimer->setText("25");
    pane->chkRemindOnce->setChecked(true);
    pane->txtReqAckRunProg->setText("page-boss");
    QVERIFY(undoOn(s.c));

    s.window->mnuEditUndo->trigger();
    // No Update comes between the Undo and this read, so Undo itself writes the old values to the
    // row.
    QCOMPARE(s.folder.sql(row), shown);
    QVERIFY(pane->chkEnable->isChecked() && !pane->chkReqAck->isChecked() && !pane->chkCorrelation->isChecked());
    QCOMPARE(pane->cboRecvNo[0]->currentIndex(), 0);
    QCOMPARE(pane->cboPrioritySearch->currentText(), QString("<="));
    QCOMPARE(pane->cboPriority->currentText(), QString("1 - Critical"));
    QCOMPARE(pane->cboNodeNameSearch->currentText(), QString("!="));
    QCOMPARE(pane->txtNodeName->text(), QString("a<AND>b"));
    // 262080 is 2^18 - 2^6, the bits 6 to 17. Hour 0 of Monday is therefore off again after the
    // click on its cell, and hour 6 is on.
    QVERIFY(!pane->grid->week().on(0, 0) && pane->grid->week().on(0, 6));
    QVERIFY(!pane->cmdCorrelation->isEnabled() && !pane->cmdReqAck->isEnabled());
    QVERIFY(undoOff(s.c));
    // The values meant for the dialogs survive the Undo and reach the row with it; the checked box
    // is stored as -1.
    QCOMPARE(s.folder.sql("SELECT HoldTimer || '|' || RemindOnce || '|' || ReqAckRunProg FROM SuppGrp_Perm"),
             QString("25|-1|page-boss"));
    QVERIFY(s.dialogs.shown.isEmpty());
  }

  // The server's duty-list hand-over writes slot 1 while the pane shows the group.
  void aSlotChangedOutsideSurvivesACommitOfAnotherColumn() {
    GroupShell s;
    QVERIFY(s.seedAndShow(kReceiversSql + groupSql("alpha")));
    GroupPane* pane = showGroups(s);
    QVERIFY(pane != nullptr);
    // Written behind the pane's back: its first picker still shows "None" while the row now names
    // Mo.
    s.folder.sql("UPDATE SuppGrp_Perm SET RecvName1 = 'Mo', RecvType1 = 'PhoneMO'");
    pane->chkEnable->click();
    pick(pane->cboRecvNo[1], 1);
    s.window->mnuEditUpdate->trigger();
    // Slot 1 keeps Mo because the operator never changed it. A commit that wrote every slot from
    // the pane would have put "None" back and lost the other writer's change.
    QCOMPARE(s.folder.sql("SELECT RecvName1 || RecvType1 || '|' || RecvName2 || '|' || Enabled FROM SuppGrp_Perm"),
             QString("MoPhoneMO|Zed|0"));
  }

  void anEmptiedFilterBecomesAStarWhenLeft() {
    GroupShell s;
    QVERIFY(s.seedAndShow(groupSql("alpha", "NodeName = 'n', Message = 'm'")));
    GroupPane* pane = showGroups(s);
    QVERIFY(pane != nullptr);
    // Focus events reach a box only while its window is active, and the star is put in when a box
    // loses the focus.
    s.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(s.window.get(), kWaitMs));
    for (QLineEdit* box : {pane->txtNodeName, pane->txtMessage}) {
      box->clear();
      enterAndLeave(box, pane->lbxSuppGrp);
      QCOMPARE(box->text(), QString("*"));
      box->setText(" ");  // a blank is a pattern
      enterAndLeave(box, pane->lbxSuppGrp);
      QCOMPARE(box->text(), QString(" "));
    }
    pane->txtNodeName->clear();
    enterAndLeave(pane->txtNodeName, pane->lbxSuppGrp);
    s.window->mnuEditUpdate->trigger();
    // The closing bar makes the blank in Message visible at the end of the result. The blank was
    // stored as it is, while the emptied source became a star.
    QCOMPARE(s.folder.sql("SELECT NodeName || '|' || Message || '|' FROM SuppGrp_Perm"), QString("*| |"));

    // Entering a box selects its whole text; typing beyond 250 characters is refused.
    pane->txtMessage->setText("jsmith");
    pane->txtMessage->setFocus(Qt::MouseFocusReason);
    QTRY_COMPARE(pane->txtMessage->selectedText(), QString("jsmith"));
    pane->txtMessage->setText(QString(249, QChar('x')));
    // Puts the cursor at the end with nothing selected, so the typed letters add to the text
    // instead of replacing it. With 249 characters present, "y" is the 250th and "z" is refused.
    pane->txtMessage->end(false);
    QTest::keyClicks(pane->txtMessage, "yz");
    QCOMPARE(pane->txtMessage->text(), QString(249, QChar('x')) + "y");
  }

  // ---- The value-list dialog ----

  // Each case runs in both variants: "%J" stands for the variant's joiner, "%j" for it written small.
  void valueListsSplitAndJoin() {
    struct Case {
      const char* name;
      QString text;  // the pane's filter
      QStringList boxes;  // the boxes shown, from box 0 (the rest empty)
      QString result;     // the filter after OK without change
    };
    QString twelve;
    QStringList nine;
    for (int v = 1; v <= 12; ++v) twelve += QStringLiteral("v%1%2").arg(v).arg(v < 12 ? "%J" : "");
    for (int v = 1; v <= 9; ++v) nine << QStringLiteral("v%1").arg(v);
    // Splitting keeps the empty places that joiners leave, but joining skips empty boxes. So
    // "a%J%Jb" fills boxes 0 and 2 and comes back as "a%Jb": OK without a change can still tidy
    // the filter.
    const Case cases[] = {
        {"a new group's filter", "*", {"*"}, "*"},
        {"a trailing joiner is dropped", "a%Jb%J", {"a", "b"}, "a%Jb"},
        {"a leading joiner leaves box 0 empty", "%Ja", {"", "a"}, "a"},
        {"a doubled joiner leaves an empty box", "a%J%Jb", {"a", "", "b"}, "a%Jb"},
        {"the small joiner counts", "a%jb", {"a", "b"}, "a%Jb"},
        {"a joiner of mixed case is part of the value", "a%Mb", {"a%Mb"}, "a%Mb"},
        {"blanks are values", " %J b", {" ", " b"}, " %J b"},
        {"an empty filter", "", {}, ""},
        {"twelve values: the tenth box takes the last three", twelve, nine + QStringList{"v10%Jv11%Jv12"}, twelve},
    };
    GroupShell s;
    QVERIFY(s.seedAndShow(groupSql("alpha")));
    GroupPane* pane = showGroups(s);
    QVERIFY(pane != nullptr);
    for (const ValueListJoin join : {ValueListJoin::Or, ValueListJoin::And}) {
      const bool equal = join == ValueListJoin::Or;
      const QString joiner = equal ? "<OR>" : "<AND>";
      // Takes its argument by value because replace() alters the string in place. The replacements
      // respect letter case, so "%J" does not swallow "%j".
      const auto fill = [&](QString t) {
        return t.replace("%J", joiner).replace("%j", joiner.toLower()).replace("%M", equal ? "<Or>" : "<And>");
      };
      for (const Case& c : cases) {
        const QString what = c.name + QStringLiteral(" (%1)").arg(joiner);
        // The source with one variant, the message with the other: the operator picks the variant.
        const bool source = equal;
        QLineEdit* filter = source ? pane->txtNodeName : pane->txtMessage;
        // The operator comes before the text: it decides which variant the button opens, and
        // choosing it can convert joiners in whatever the box holds at that moment.
        choose(source ? pane->cboNodeNameSearch : pane->cboMessageSearch, equal ? "=" : "!=");
        filter->setText(fill(c.text));
        QStringList expected;
        // Padded with empty texts to the full number of boxes, since boxTexts returns every box
        // and the comparison is of whole lists.
        for (const QString& b : c.boxes) expected << fill(b);
        while (expected.size() < kValueListBoxCount) expected << QString();
        // A failed check inside the lambda leaves only the lambda, not the test. QtTest records
        // the failure, the dialog ends without OK, and the code after the call still runs.
        QVERIFY2(withValueList(pane, source ? pane->cmdNodeName : pane->cmdMessage,
                               [&](ValueListDialog& d) {
                                 QCOMPARE(d.objectName(), equal ? QString("frmSuppGrpPermOR") : QString("frmSuppGrpPermAND"));
                                 QCOMPARE(d.windowTitle(), equal ? QString("Equal (Source)") : QString("Not Equal (Message)"));
                                 // The labels are called lblOR in both variants; only their text
                                 // changes with the joiner.
                                 QCOMPARE(d.lblOR[8]->text(), joiner);
                                 QVERIFY2(boxTexts(d) == expected, qPrintable(what + ": " + boxTexts(d).join('|')));
                                 d.cmdOK->click();
                                 QVERIFY(!d.isVisible());
                               }),
                 qPrintable(what));
        QVERIFY2(filter->text() == fill(c.result), qPrintable(what + ": " + filter->text()));
        // The pane remembers which of the two buttons was clicked last, and the dialog's title
        // names the same filter.
        QCOMPARE(pane->txtButtonClick, source ? QString("Source") : QString("Message"));
        // The same through the functions alone.
        ValueListBoxes boxes;
        for (int k = 0; k < kValueListBoxCount; ++k) boxes[static_cast<std::size_t>(k)] = expected[k];
        // Checks the two functions without the dialog, so a failure above but not here points to
        // the dialog or the pane.
        QVERIFY2(splitValueList(fill(c.text), join) == boxes, qPrintable(what));
        QVERIFY2(joinValueList(boxes, join) == fill(c.result), qPrintable(what));
      }
    }
    QVERIFY(s.dialogs.shown.isEmpty());
  }

  void valueListsEditTheFilterWithinTheLimit() {
    GroupShell s;
    QVERIFY(s.seedAndShow(groupSql("alpha", "NodeName = 'x', Message = 'm'")));
    GroupPane* pane = showGroups(s);
    QVERIFY(pane != nullptr);
    for (const bool equal : {true, false}) {
      const QString joiner = equal ? "<OR>" : "<AND>";
      choose(pane->cboNodeNameSearch, equal ? "=" : "!=");
      // Stores the operator just chosen, so that Undo is off at the start of each pass and the
      // checks below see only what the dialog does.
      s.window->mnuEditUpdate->trigger();
      // 100 characters outside the basic plane (200 UTF-16 units), the joiner, and the rest up to 250.
      const QString wide = QString::fromUtf8("\xF0\x9F\x98\x80").repeated(100);
      // For <OR> this is 250 - 100 - 4 = 146 letters, for <AND> 145. The whole has 250 characters
      // but 350 or more UTF-16 units, so a limit that counted QString::size() would refuse it.
      const QString fits = QString(250 - 100 - joiner.size(), QChar('y'));
      QString before = pane->txtNodeName->text();

      // 251 characters: the box, nothing written, the dialog stays open as typed.
      QVERIFY(withValueList(pane, pane->cmdNodeName, [&](ValueListDialog& d) {
        d.txtName[0]->setText(wide);
        // Boxes 1 to 3 stay empty and add no joiner, so only one is counted between the two
        // values. The extra "y" makes 251.
        d.txtName[4]->setText(fits + "y");
        d.cmdOK->click();
        QVERIFY(d.isVisible());
        QCOMPARE(d.txtName[4]->text(), fits + "y");
        // The refused OK left the dialog open, so it is closed here by Cancel, which must not
        // write the long text either.
        d.cmdCancel->click();
      }));
      QCOMPARE(s.dialogs.messageTexts(), QStringList{"The total length of 250 characters is exceeded."});
      QCOMPARE(s.dialogs.shown[0].icon, DialogService::Icon::Warning);
      QCOMPARE(s.dialogs.shown[0].title, QString("Kestrova"));
      QCOMPARE(pane->txtNodeName->text(), before);
      QVERIFY(undoOff(s.c));
      // Emptied so that the next pass again finds its own message at index 0, and the check
      // further down sees only new ones.
      s.dialogs.shown.clear();

      // 250 characters are written, and mark the pane edited; the row takes them.
      QVERIFY(withValueList(pane, pane->cmdNodeName, [&](ValueListDialog& d) {
        d.txtName[0]->setText(wide);
        d.txtName[4]->setText(fits);
        d.cmdOK->click();
      }));
      QCOMPARE(pane->txtNodeName->text(), wide + joiner + fits);
      QVERIFY(undoOn(s.c));
      s.window->mnuEditUpdate->trigger();
      // length() in SQLite counts characters, not bytes or UTF-16 units, and so agrees with the
      // dialog's limit.
      QCOMPARE(s.folder.sql("SELECT length(NodeName) FROM SuppGrp_Perm"), QString("250"));
      QVERIFY(s.dialogs.shown.isEmpty());

      // Cancel writes nothing; emptying every box gives an empty filter, not "*".
      before = pane->txtNodeName->text();
      QVERIFY(withValueList(pane, pane->cmdNodeName, [&](ValueListDialog& d) {
        d.txtName[0]->setText("changed");
        d.cmdCancel->click();
      }));
      QCOMPARE(pane->txtNodeName->text(), before);
      QVERIFY(undoOff(s.c));
      QVERIFY(withValueList(pane, pane->cmdNodeName, [&](ValueListDialog& d) {
        for (QLineEdit* box : d.txtName) box->clear();
        d.cmdOK->click();
      }));
      // The star is put in when the operator leaves an emptied filter box. A text written by the
      // dialog does not pass that way and stays empty.
      QCOMPARE(pane->txtNodeName->text(), QString());
      QVERIFY(undoOn(s.c));
      s.window->mnuEditUpdate->trigger();
      QCOMPARE(s.folder.sql("SELECT quote(NodeName) FROM SuppGrp_Perm"), QString("''"));
    }
    // Undo takes back what a dialog wrote into a filter box, as any edit of the box.
    QVERIFY(withValueList(pane, pane->cmdMessage, [&](ValueListDialog& d) {
      d.txtName[1]->setText("n");
      d.cmdOK->click();
    }));
    // The loop changed only the operator of the source. The message still has "=" from groupSql,
    // hence the <OR>.
    QCOMPARE(pane->txtMessage->text(), QString("m<OR>n"));
    s.window->mnuEditUndo->trigger();
    QCOMPARE(pane->txtMessage->text(), QString("m"));
  }

  // ---- End to end ----

  void aGroupEditedInThePaneMatchesEventsOfARunningServer() {
    GroupShell s;
    QVERIFY(s.seedAndShow(
        "UPDATE Event_CheckInterval SET CheckInterval = 5;"
        "INSERT INTO Recv_Phone_Dialup (Name) VALUES ('Zed');"
        "INSERT INTO Recv_Popup_NETSEND (Name, Enabled, WinAddress, DutyTimeMon, DutyTimeTue, DutyTimeWed, DutyTimeThu,"
        " DutyTimeFri, DutyTimeSat, DutyTimeSun) VALUES ('Night Desk', -1, 'kestrova-nobody', 16777215, 16777215,"
        " 16777215, 16777215, 16777215, 16777215, 16777215);" +
        groupSql("Network")));
    GroupPane* pane = showGroups(s);
    QVERIFY(pane != nullptr);
    // Majors and worse, messages that begin with "link" or "fan", every hour, to the popup receiver.
    choose(pane->cboPriority, "2 - Major");
    QVERIFY(withValueList(pane, pane->cmdMessage, [](ValueListDialog& d) {
      d.txtName[0]->setText("link*");
      d.txtName[1]->setText("fan*");
      d.cmdOK->click();
    }));
    // The picker holds "None", then Zed from the phone table, then Night Desk from the popup
    // table, so position 2 is the popup receiver.
    pick(pane->cboRecvNo[0], 2);
    QTest::mouseClick(pane->grid->lblSelectAll, Qt::LeftButton);
    s.window->mnuEditUpdate->trigger();
    // 16777215 is 2^24 - 1, one bit for each hour of the day. Sunday is the day to read because a
    // new group has it at 0, so the value can only come from the click on the grid.
    QCOMPARE(s.folder.sql("SELECT Priority || '|' || Message || '|' || RecvName1 || '|' || RecvType1 || '|' || DutyTimeSun"
                          " FROM SuppGrp_Perm"),
             QString("2 - Major|link*<OR>fan*|Night Desk|PopupNetSend|16777215"));

    // Started after the Update on the same folder, so the server finds the group as the pane
    // stored it.
    RunningServer server(s.folder);
    QVERIFY(server.start());
    // The node name is the same for each event, so only severity and message decide which one the
    // group takes.
    const auto drop = [&](const char* priority, const char* message) {
      return server.drop(priority, "core-sw-07", message);
    };
    // A minor of a matching message and a major of another message are not the group's; the major that
    // matches is.
    QCOMPARE(drop("3 - Minor", "link flapping"), 0);
    QCOMPARE(drop("2 - Major", "disk full"), 0);
    QCOMPARE(drop("2 - Major", "link down"), 0);
    // Waits until all three events are logged before alarms are counted. Otherwise a single alarm
    // could be seen while another event was still on its way.
    QTRY_COMPARE(s.folder.sql("SELECT count(*) FROM LogFiles_Event"), QString("3"));
    QTRY_COMPARE(s.folder.sql("SELECT count(*) FROM LogFiles_Alarm"), QString("1"));
    const QString alarm = s.folder.sql("SELECT Receiver || '|' || SendType || '|' || Message FROM LogFiles_Alarm");
    QVERIFY2(alarm.startsWith("Night Desk|PopupNetSend|"), qPrintable(alarm));
    // A count of one does not say which event raised the alarm, so the text is checked for the
    // matching event and against the other two.
    QVERIFY2(alarm.contains("link down") && !alarm.contains("link flapping") && !alarm.contains("disk full"),
             qPrintable(alarm));
  }
};

}  // namespace kestrova

// Supplies main(), which creates the application object and runs the private slots in turn. The
// moc file is included after it because the Q_OBJECT class is defined in this source file and not
// in a header.
QTEST_MAIN(kestrova::GroupPaneTest)
#include "groups_test.moc"

// Adding and removing receivers, the name prompt, the support-group slot clean-up and the test message,
// on the offscreen platform, on program folders whose database KestrovaDb made and sqlite3 seeded and
// reads back; and a test message that a running KestrovaSrv delivers to a mail sink on 127.0.0.1.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>
#include <functional>

#include "console/console_fixture.h"
#include "console/pane_defs.h"
#include "console/core/snmp_link.h"
#include "console/receiver_fixture.h"
#include "console/receivers/receiver_edit.h"
#include "console/receivers/receiver_rules.h"
#include "console/running_server.h"
#include "console/shell/name_prompt.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "support/smtp_sink.h"
#include "support/wait.h"

namespace kestrova {
namespace {

// Drives the receiver panes through their own buttons and compares rows read back with SQL, what
// the pane shows, and the messages the scripted dialogs recorded. Tests that need a console build
// their own on their own folder, so no state passes from one to the next. A modal dialog blocks
// the click that opens it, so its answer must be queued first: answerPrompt and typeName do this
// for the name prompt, dialogs.answer for the yes/no question. The shell's link records its calls,
// which shows whether the server was informed; the end-to-end test uses SnmpServerLink and a
// running server instead.
const QString kWorkingWeek = "262080|262080|262080|262080|262080|0|0";

// Queues the answer to the next modal dialog, a name prompt: `act` gets the prompt; the captions it
// showed are kept.
struct PromptAnswer {
  QString captions;  // window and frame caption, "|" between
  // Stays false until a name prompt has opened, which tells a prompt that never came from one that
  // was answered with nothing.
  bool shown{};
};
// The queued lambda runs only when the dialog opens, after this function has returned. It holds
// `seen` by reference, so the caller's PromptAnswer must live until then, while `act` is moved in.
// Whatever result `act` leaves in the prompt is passed on as the dialog's result.
void answerPrompt(ScriptedDialogs& dialogs, PromptAnswer& seen, std::function<void(NamePrompt*)> act) {
  dialogs.answerModal([&seen, act = std::move(act)](QDialog& d) {
    auto* prompt = dynamic_cast<NamePrompt*>(&d);
    if (prompt == nullptr) {
      // Calls qFail directly because the QFAIL macro contains a plain `return;`, which does not
      // compile in a lambda that returns int. The dialog is then rejected, so the click that
      // opened it can return.
      QTest::qFail(qPrintable("a name prompt was expected, not " + d.objectName()), __FILE__, __LINE__);
      return int(QDialog::Rejected);
    }
    seen.shown = true;
    seen.captions = prompt->windowTitle() + "|" + prompt->fraRec->title();
    act(prompt);
    return prompt->result();
  });
}
// Types the name and presses Enter.
void typeName(ScriptedDialogs& dialogs, PromptAnswer& seen, const QString& name) {
  // The name is captured by value, since the keys are typed after typeName has returned.
  answerPrompt(dialogs, seen, [name](NamePrompt* p) {
    QTest::keyClicks(p->txtName, name);
    QTest::keyClick(p->txtName, Qt::Key_Return);
  });
}

// The row of a receiver as sqlite3 prints it, every column in the table's order.
QString row(ProgramFolder& folder, const char* table, const QString& name) {
  // SELECT * is deliberate: the expected text then covers every column, defaults included, and a
  // column added to the table shows up here. The name goes into the SQL text as it is, so it must
  // contain no apostrophe.
  return folder.sql(QStringLiteral("SELECT * FROM %1 WHERE Name = '%2'").arg(table, name));
}

// The five slots as name and type pairs, in slot order. ifnull keeps a NULL apart from an empty
// text and from the word None that an emptied slot holds, three states the removal test has to
// distinguish.
QString groupSlots(ProgramFolder& folder, const char* group) {
  return folder.sql(QStringLiteral("SELECT ifnull(RecvName1, 'null'), ifnull(RecvType1, 'null'), "
                                   "ifnull(RecvName2, 'null'), ifnull(RecvType2, 'null'), ifnull(RecvName3, 'null'), "
                                   "ifnull(RecvType3, 'null'), ifnull(RecvName4, 'null'), ifnull(RecvType4, 'null'), "
                                   "ifnull(RecvName5, 'null'), ifnull(RecvType5, 'null') FROM SuppGrp_Perm "
                                   "WHERE Name = '%1'")
                        .arg(group));
}

// The explicit order makes the text independent of the order of insertion, which changes whenever
// a request replaces an earlier one.
QString testRows(ProgramFolder& folder) {
  return folder.sql(
      "SELECT Name, Type, Address, Operator, Message, PagerNumMoCall, PagerNumCode, PagerNumDelay FROM Receiver_Test "
      "ORDER BY Type, Name");
}

// Only the last message counts, and only its start is compared, so a caller can give the fixed
// part of an error message and leave out the database's own text after it. The empty check must
// come first, since last() needs an entry.
bool lastMessageIs(const ScriptedDialogs& d, DialogService::Icon icon, const QString& text) {
  return !d.shown.isEmpty() && d.shown.last().icon == icon && d.shown.last().title == "Kestrova" &&
         d.shown.last().text.startsWith(text);
}

}  // namespace

// QTest runs each private slot as a test of its own. A failing QVERIFY or QCOMPARE returns from
// the function it stands in, so later checks of that slot are skipped while the other slots still
// run.
class ReceiverEditTest : public QObject {
  Q_OBJECT

 private slots:
  // ---- The name prompt ----

  void thePromptNamesWhatIsAddedAndGivesTheTypedNameOrNothing() {
    ReceiverShell s;
    QVERIFY(showOn(s, s.folder));
    struct Case {
      const char* name;
      const PaneDef* form;  // the pane on display; nullptr for none
      QString captions;
      std::function<void(NamePrompt*)> act;
      QString answer;
    };
    // The last case types 51 characters and must get these 50 back: the extra one is dropped and
    // the name is still accepted.
    const QString fifty(50, u'n');
    const QList<Case> cases = {
        {"Enter confirms, blanks kept", &frmRecvPhoneDA, "Add Receiver|Receiver",
         [](NamePrompt* p) {
           QTest::keyClicks(p->txtName, "  Ann B ");
           QTest::keyClick(p->txtName, Qt::Key_Return);
         },
         "  Ann B "},
        {"group pane", &frmSuppGrpPerm, "Add Group|Support Group", [](NamePrompt* p) { p->cmdOK->click(); }, ""},
        {"mail-server pane", &frmSettingsMailSMTP, "Add Mail Server|Mail Server",
         [](NamePrompt* p) {
           QTest::keyClicks(p->txtName, "smtp1");
           p->cmdOK->click();
         },
         "smtp1"},
        {"status collections", &frmEventStatusSNMPc, "Add Collection|Status Collection",
         [](NamePrompt* p) {
           QTest::keyClicks(p->txtName, "Core");
           p->cmdCancel->click();
         },
         ""},
        {"no pane on display", nullptr, "Add Receiver|Receiver",
         [](NamePrompt* p) {
           QTest::keyClicks(p->txtName, "x");
           QTest::keyClick(p, Qt::Key_Escape);
         },
         ""},
        {"close box after typing", &frmRecvMailSMTP, "Add Receiver|Receiver",
         [](NamePrompt* p) {
           QTest::keyClicks(p->txtName, "Typed");
           p->close();
         },
         ""},
        {"a 51st character is not taken", &frmRecvPopupNetSend, "Add Receiver|Receiver",
         [](NamePrompt* p) {
           QTest::keyClicks(p->txtName, QString(51, u'n'));
           QTest::keyClick(p->txtName, Qt::Key_Enter);
         },
         fifty},
    };
    for (const Case& c : cases) {
      // The pane is set directly instead of being navigated to, because the prompt takes its
      // captions from the pane on display. With nullptr it falls back to the receiver captions.
      s.c.shell.CurrentForm = c.form;
      // Undo is switched on before each prompt, so that finding it off inside the prompt proves
      // that opening the prompt switched it off.
      SetUndoUpdateEnabled(s.c, true);
      PromptAnswer seen;
      QString leftAtActivation;
      answerPrompt(s.dialogs, seen, [&](NamePrompt* p) {
        // Read before anything is typed: the answer must start empty, so that a prompt closed
        // without confirmation gives nothing, not the name from the case before.
        leftAtActivation = p->answer();
        QVERIFY(undoOff(s.c));
        c.act(p);
      });
      const QString answer = askNewName(s.c, s.window.get());
      QVERIFY2(seen.shown, c.name);
      QCOMPARE(seen.captions, c.captions);
      QVERIFY2(leftAtActivation.isEmpty(), c.name);
      QCOMPARE(answer, c.answer);
    }
  }

  // ---- Add ----

  void addWritesEachTypesNewRowAndShowsIt() {
    ReceiverShell s;
    QVERIFY(s.seedAndShow("UPDATE Recv_Phone_MO SET Operator = 'Telia MO' WHERE Name = 'Zulu';"));
    // The part of a new row between the name and the pane's own columns: Enabled as -1, then the
    // seven duty values, Monday first. Each entry of `expected` continues the row for the pane at
    // the same index. The dial-up entry has an empty operator although Zulu's is Telia there; only
    // the MO pane hands the operator on show to the new receiver.
    const QString week = "-1|262080|262080|262080|262080|262080|0|0";
    // Columns after the duty hours, in the tables' order.
    const QString expected[] = {
        "||0",                                  // PhoneNumber, Operator, BufferMessages
        "|Telia MO|0",                          // the operator of Zulu, shown before
        "||0",                                  // PagerNumber, Operator, BufferMessages
        "|,,,,111#|20|0|-1",                    // PagerNumber, SendCode, DelayTime, BufferMessages, MoCalling
        "receiver@example.com||0|",             // MailAddress, MailServer1, UseMailServer2, MailServer2
        "operator",                             // WinAddress
    };
    for (std::size_t i = 0; i < std::size(kPanes); ++i) {
      const PaneCase& p = kPanes[i];
      ReceiverPane* pane = navigate(s, p);
      QVERIFY2(pane != nullptr, p.form());
      // Zulu shown and edited: the edit is stored by the Add.
      pane->lbxReceiver->setCurrentRow(2);
      // Row 2 is Zulu although it was stored first, because the list is sorted without regard to
      // letter case: alpha, Mike, Zulu.
      box(pane, p.addressBox)->setText("0707");
      QVERIFY(undoOn(s.c));
      PromptAnswer seen;
      typeName(s.dialogs, seen, "Nina");
      pane->cmdAdd->click();
      QVERIFY2(seen.shown, p.form());
      QCOMPARE(seen.captions, QString("Add Receiver|Receiver"));
      // The prompt was confirmed, so the pending edit of Zulu must have reached the table before
      // the pane moved on to Nina.
      QCOMPARE(column(s.folder, p, p.addressColumn, "Zulu"), QString("0707"));
      QCOMPARE(row(s.folder, p.table, "Nina"), "Nina|" + week + "|" + expected[i]);
      QCOMPARE(listed(pane->lbxReceiver), QStringList({"alpha", "Mike", "Nina", "Zulu"}));
      QCOMPARE(pane->lbxReceiver->currentItem()->text(), QString("Nina"));
      QCOMPARE(dutyTexts(*pane->grid), kWorkingWeek);
      // 262080 is 2^18 - 2^6, which sets bits 6 to 17. Hour 6 of Monday is therefore on and hour
      // 18 off, and Saturday, day 5, has the value 0 and no hour on.
      QVERIFY(pane->grid->week().on(0, 6) && !pane->grid->week().on(0, 18) && !pane->grid->week().on(5, 10));
      QVERIFY2(undoOff(s.c), p.form());
      QCOMPARE(s.window->focusWidget(), pane->control(p.addressBox));
      // Undo now brings back the new receiver's defaults, not Zulu.
      box(pane, p.addressBox)->setText("12");
      s.window->mnuEditUndo->trigger();
      QCOMPARE(row(s.folder, p.table, "Nina"), "Nina|" + week + "|" + expected[i]);
    }
    QVERIFY2(s.dialogs.shown.isEmpty(), qPrintable(s.dialogs.messageTexts().join('|')));
    // Adding and editing only write to the database; the server is informed when a test message is
    // requested.
    QVERIFY(s.link.calls.count("InformServerAboutDbUpdate") == 0);
  }

  void addRefusesANameListedInAnyLetterCaseAndAcceptsOneWithATrailingBlank() {
    ReceiverShell s;
    // A name outside ASCII is needed here: SQLite's own case folding covers only A to Z, so
    // refusing "åsa" against "ÅSA" shows that the comparison goes further than that.
    QVERIFY(s.seedAndShow("INSERT INTO Recv_Phone_Dialup (Name) VALUES ('ÅSA');"));
    ReceiverPane* pane = navigate(s, kPanes[0]);
    QVERIFY(pane != nullptr);
    struct Case {
      const char* typed;
      bool refused;
    };
    const Case cases[] = {{"mIKE", true}, {"åsa", true}, {"ZULU", true}, {"Mike ", false}, {"Mike2", false}};
    for (const Case& c : cases) {
      const QStringList before = listed(pane->lbxReceiver);
      // Zulu is looked up by name because its row moves down as names are added before it.
      pane->lbxReceiver->setCurrentRow(before.indexOf("Zulu"));
      // The number comes from the length of the list: 0704 while four receivers are listed, 0705
      // once "Mike " has been added.
      box(pane, "txtPhoneNumber")->setText(QString("070") + QString::number(before.size()));
      s.dialogs.shown.clear();
      PromptAnswer seen;
      typeName(s.dialogs, seen, c.typed);
      pane->cmdAdd->click();
      // Either way the edit of the receiver shown is stored.
      QCOMPARE(column(s.folder, kPanes[0], "PhoneNumber", "Zulu"), QString("070") + QString::number(before.size()));
      if (c.refused) {
        QVERIFY2(lastMessageIs(s.dialogs, DialogService::Icon::Information, "The name already exists in the database."),
                 c.typed);
        QCOMPARE(listed(pane->lbxReceiver), before);
        // After a refusal the list stands on its first entry, not on Zulu, and Undo is off because
        // the edit has already been stored.
        QCOMPARE(pane->lbxReceiver->currentRow(), 0);
        QVERIFY(undoOff(s.c));
      } else {
        QVERIFY2(s.dialogs.shown.isEmpty(), c.typed);
        QCOMPARE(pane->lbxReceiver->currentItem()->text(), QString(c.typed));
      }
    }
    // Three seeded receivers, ÅSA, "Mike " and "Mike2" make six; the three refused names left no
    // row.
    QCOMPARE(s.folder.sql("SELECT count(*) FROM Recv_Phone_Dialup"), QString("6"));
    QCOMPARE(s.folder.sql("SELECT count(*) FROM Recv_Phone_Dialup WHERE Name = 'Mike '"), QString("1"));
  }

  void aCancelledAddWritesNothingAndLeavesTheEditPending() {
    ReceiverShell s;
    QVERIFY(s.seedAndShow());
    ReceiverPane* pane = navigate(s, kPanes[3]);
    QVERIFY(pane != nullptr);
    box(pane, "txtPagerNumber")->setText("5555");
    // Taken after the edit was typed but before any Add. Comparing whole rows in rowid order also
    // catches a row that was deleted and written again.
    const QString before = s.folder.sql("SELECT * FROM Recv_Pager_Num ORDER BY rowid");
    // Cancel and Escape after typing a name, OK on an empty box.
    const std::pair<const char*, std::function<void(NamePrompt*)>> cases[] = {
        {"Nina", [](NamePrompt* p) { p->cmdCancel->click(); }},
        {"Nina", [](NamePrompt* p) { QTest::keyClick(p, Qt::Key_Escape); }},
        {"", [](NamePrompt* p) { p->cmdOK->click(); }},
    };
    for (const auto& [typed, act] : cases) {
      PromptAnswer seen;
      answerPrompt(s.dialogs, seen, [typed = QString(typed), act](NamePrompt* p) {
        QTest::keyClicks(p->txtName, typed);
        act(p);
      });
      pane->cmdAdd->click();
      QVERIFY(seen.shown);
    }
    QCOMPARE(s.folder.sql("SELECT * FROM Recv_Pager_Num ORDER BY rowid"), before);
    // Unlike a confirmed name, a cancelled prompt must not store the edit, even after three
    // prompts in a row.
    QVERIFY(pane->adcReceiver.pending());  // stored by the next move
    QCOMPARE(box(pane, "txtPagerNumber")->text(), QString("5555"));
    QVERIFY(s.dialogs.shown.isEmpty());
  }

  void theHundredthReceiverIsTheLast() {
    ReceiverShell s;
    QVERIFY(s.folder.ok());
    // The recursive query counts i from 1 to 99 and so makes user01 to user99, one short of the
    // limit of 100. The first Add below must succeed and the second must be refused.
    s.folder.sql(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 99) "
        "INSERT INTO Recv_Popup_NETSEND (Name, WinAddress) SELECT printf('user%02d', i), 'u' FROM n;");
    QVERIFY(showOn(s, s.folder));
    ReceiverPane* pane = navigate(s, kPanes[5]);
    QVERIFY(pane != nullptr);
    QCOMPARE(pane->lbxReceiver->count(), 99);
    PromptAnswer first;
    typeName(s.dialogs, first, "zed");
    pane->cmdAdd->click();
    QVERIFY(first.shown);
    QCOMPARE(s.folder.sql("SELECT count(*) FROM Recv_Popup_NETSEND"), QString("100"));

    // If the count of modal dialogs stays the same, the limit was checked before a name was asked
    // for.
    const qsizetype prompts = s.dialogs.modals.size();
    pane->cmdAdd->click();  // a prompt now would fail the test as unexpected
    QCOMPARE(s.dialogs.modals.size(), prompts);
    QCOMPARE(s.dialogs.messageTexts(),
             QStringList({"Could not add more Receivers.\r\nThe limit of 100 Receivers is achieved."}));
    QCOMPARE(s.dialogs.shown.last().icon, DialogService::Icon::Information);
    QCOMPARE(s.folder.sql("SELECT count(*) FROM Recv_Popup_NETSEND"), QString("100"));
  }

  void theFirstReceiverOfAnEmptyTableBringsThePaneBack() {
    ReceiverShell s;
    // No seeding here: the table has no rows, so the pane starts with Remove disabled and only Add
    // to go on with.
    QVERIFY(showOn(s, s.folder));
    ReceiverPane* pane = navigate(s, kPanes[4]);
    QVERIFY(pane != nullptr);
    QVERIFY(!pane->cmdRemove->isEnabled() && pane->cmdAdd->isEnabled());
    PromptAnswer seen;
    typeName(s.dialogs, seen, "First");
    pane->cmdAdd->click();
    QCOMPARE(listed(pane->lbxReceiver), QStringList({"First"}));
    // The second mail server's list is the exception because a new receiver has UseMailServer2 at
    // 0, which keeps that list disabled.
    for (QWidget* w : editingControls(pane))
      if (w->objectName() != "cboMailServer2") QVERIFY2(w->isEnabled(), qPrintable(w->objectName()));
    QVERIFY(!pane->control("cboMailServer2")->isEnabled());
    QCOMPARE(dutyTexts(*pane->grid), kWorkingWeek);
    QCOMPARE(box(pane, "txtMailAddress")->text(), QString(DefaultMailAddress));
  }

  // ---- Remove ----

  void removeEmptiesEverySlotNamingTheReceiverAndDeletesIt() {
    ReceiverShell s;
    // A slot is emptied only if both its name and its type match the receiver, in any letter case.
    // In G1, slots 1 and 4 match, while slot 3 names a Mike of another type. In G2, MIKE with
    // phoneda matches, but Mike with a NULL type and "Mike " with a trailing blank do not. G3
    // names only Zulu and must stay as it is.
    QVERIFY(s.seedAndShow(
        "INSERT INTO SuppGrp_Perm (Name, RecvName1, RecvType1, RecvName2, RecvType2, RecvName3, RecvType3, RecvName4, "
        "RecvType4, RecvName5, RecvType5) VALUES "
        "('G1', 'Mike', 'PhoneDA', 'alpha', 'PhoneDA', 'Mike', 'MailSMTP', 'Mike', 'PhoneDA', NULL, 'PhoneDA'),"
        "('G2', 'MIKE', 'phoneda', 'Mike', NULL, 'None', 'None', 'None', 'None', 'Mike ', 'PhoneDA'),"
        "('G3', 'Zulu', 'PhoneDA', 'None', 'None', 'None', 'None', 'None', 'None', 'None', 'None');"
        "INSERT INTO Receiver_Test (Name, Type, Address) VALUES ('Mike', 'PhoneDA', '0703333');"));
    ReceiverPane* pane = navigate(s, kPanes[0]);
    QVERIFY(pane != nullptr);
    const QString g1 = groupSlots(s.folder, "G1"), g3 = groupSlots(s.folder, "G3");

    // No: nothing changes.
    pane->lbxReceiver->setCurrentRow(1);
    s.dialogs.answer(DialogService::Answer::No);
    pane->cmdRemove->click();
    QCOMPARE(s.folder.sql("SELECT count(*) FROM Recv_Phone_Dialup"), QString("3"));
    QCOMPARE(groupSlots(s.folder, "G1"), g1);

    s.dialogs.answer(DialogService::Answer::Yes);
    pane->cmdRemove->click();
    QCOMPARE(s.dialogs.shown.last().text, QString("Are you sure you want to remove this record?"));
    QCOMPARE(s.dialogs.shown.last().icon, DialogService::Icon::Warning);
    // messageTexts leaves the yes/no question out, so an empty list means that no message followed
    // the confirmation.
    QCOMPARE(s.dialogs.messageTexts(), QStringList());
    // SQLite sorts by byte value and puts capitals first, hence Zulu before alpha, while the
    // pane's list ignores case and shows alpha first.
    QCOMPARE(s.folder.sql("SELECT Name FROM Recv_Phone_Dialup ORDER BY Name"), QString("Zulu\nalpha"));
    QCOMPARE(groupSlots(s.folder, "G1"), QString("None|None|alpha|PhoneDA|Mike|MailSMTP|None|None|null|PhoneDA"));
    QCOMPARE(groupSlots(s.folder, "G2"), QString("None|None|Mike|null|None|None|None|None|Mike |PhoneDA"));
    QCOMPARE(groupSlots(s.folder, "G3"), g3);
    // A test request already waiting for the removed receiver is left in place; the removal
    // touches only the receiver's table and the group slots.
    QCOMPARE(s.folder.sql("SELECT count(*) FROM Receiver_Test"), QString("1"));
    QCOMPARE(listed(pane->lbxReceiver), QStringList({"alpha", "Zulu"}));
    QCOMPARE(pane->lbxReceiver->currentRow(), 0);
    QCOMPARE(box(pane, "txtPhoneNumber")->text(), QString("0702222"));
    QVERIFY(undoOff(s.c));
    QVERIFY(s.link.calls.count("InformServerAboutDbUpdate") == 0);
  }

  void removingTheLastReceiverLeavesTheEmptyPane() {
    ReceiverShell s;
    QVERIFY(s.seedAndShow());
    ReceiverPane* pane = navigate(s, kPanes[3]);
    QVERIFY(pane != nullptr);
    // No selection is needed between the rounds: after each removal the pane stands on the first
    // remaining receiver, so three confirmed clicks empty the seeded table.
    for (int i = 0; i < 3; ++i) {
      s.dialogs.answer(DialogService::Answer::Yes);
      pane->cmdRemove->click();
    }
    QCOMPARE(s.folder.sql("SELECT count(*) FROM Recv_Pager_Num"), QString("0"));
    QCOMPARE(pane->lbxReceiver->count(), 0);
    for (QWidget* w : editingControls(pane)) QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));
    for (int cell = 0; cell < kDutyCells; ++cell) QVERIFY(!pane->grid->week().on(cell));
    QVERIFY(pane->cmdAdd->isEnabled());
    QVERIFY(undoOff(s.c));
    QVERIFY(s.dialogs.messageTexts().isEmpty());
  }

  void aRemovalThatFailsAnywhereRemovesNothing() {
    ReceiverShell s;
    QVERIFY(s.seedAndShow(
        "INSERT INTO SuppGrp_Perm (Name, RecvName1, RecvType1, RecvName2, RecvType2) "
        "VALUES ('G1', 'alpha', 'MailSMTP', 'Zulu', 'MailSMTP');"));
    ReceiverPane* pane = navigate(s, kPanes[4]);
    QVERIFY(pane != nullptr);
    const QString before = groupSlots(s.folder, "G1");
    {
      // The braces limit how long the database is held. It has to be free again before the reads
      // below and before the trigger is created.
      HeldDatabase held(s.folder.database());
      QVERIFY(held.held());
      s.dialogs.answer(DialogService::Answer::Yes);
      pane->cmdRemove->click();
    }
    // The error names the slot clean-up, which shows that it runs before the receiver's row is
    // deleted. The trigger further down lets that first step pass and stops the second, so the
    // error there names the button's own handler.
    QVERIFY2(lastMessageIs(s.dialogs, DialogService::Icon::Critical,
                           "An Error Occured in Module: modGeneral_RemoveFromSuppGrp\r\n\r\nStatusRow(1): "),
             qPrintable(s.dialogs.messageTexts().join('|')));
    QCOMPARE(s.dialogs.messageTexts().size(), 1);
    QCOMPARE(s.folder.sql("SELECT count(*) FROM Recv_Mail_SMTP"), QString("3"));
    QCOMPARE(groupSlots(s.folder, "G1"), before);
    QCOMPARE(listed(pane->lbxReceiver), QStringList({"alpha", "Mike", "Zulu"}));
    QCOMPARE(pane->lbxReceiver->currentItem()->text(), QString("alpha"));

    // The slots are emptied, then the row cannot be deleted: the slots come back with the row.
    s.folder.sql("CREATE TRIGGER keep BEFORE DELETE ON Recv_Mail_SMTP BEGIN SELECT RAISE(ABORT, 'kept'); END;");
    s.dialogs.shown.clear();
    s.dialogs.answer(DialogService::Answer::Yes);
    pane->cmdRemove->click();
    QCOMPARE(s.dialogs.messageTexts().size(), 1);
    QVERIFY(lastMessageIs(s.dialogs, DialogService::Icon::Critical,
                          "An Error Occured in Module: frmRecvMailSMTP_cmdRemove_Click\r\n\r\n"));
    QCOMPARE(s.folder.sql("SELECT count(*) FROM Recv_Mail_SMTP"), QString("3"));
    // RAISE(ABORT) undoes only the failing DELETE and leaves earlier changes of the transaction
    // alone. Unchanged slots therefore show that the removal rolled back as a whole.
    QCOMPARE(groupSlots(s.folder, "G1"), before);
    QCOMPARE(listed(pane->lbxReceiver), QStringList({"alpha", "Mike", "Zulu"}));
    QVERIFY(pane->cmdRemove->isEnabled());

    // With the trigger gone, the same click succeeds, so the two failures left alpha selected and
    // the pane usable.
    s.folder.sql("DROP TRIGGER keep;");
    s.dialogs.answer(DialogService::Answer::Yes);
    pane->cmdRemove->click();
    QCOMPARE(s.folder.sql("SELECT Name FROM Recv_Mail_SMTP ORDER BY Name"), QString("Mike\nZulu"));
    // Only the first two slots were given values, so the rest of the row is not compared.
    QVERIFY(groupSlots(s.folder, "G1").startsWith("None|None|Zulu|MailSMTP|"));
  }

  // ---- The test message ----

  void aMissingFieldStopsTheTestMessage() {
    ReceiverShell s;
    QVERIFY(s.seedAndShow());
    struct Case {
      int pane;
      const char* emptied;
      const char* message;
    };
    // The mail pane has no entry because an empty mail address does not stop the request; the next
    // test sends one that way.
    const Case cases[] = {
        {0, "txtPhoneNumber", "The Phone Number is missing."},
        {1, "cboOperator", "The Tele Operator is missing."},  // no operator stored
        {2, "txtPagerNumber", "The Pager ID is missing."},
        {2, "cboOperator", "The Tele Operator is missing."},
        {3, "txtPagerNumber", "The Pager ID is missing."},
        {3, "txtSendCode", "The Send Code is missing."},
        {5, "txtWinAddress", "The Computer/User ID is missing."},
    };
    for (const Case& c : cases) {
      ReceiverPane* pane = navigate(s, kPanes[c.pane]);
      QVERIFY2(pane != nullptr, c.emptied);
      // The address is filled in first, so that a case about the operator or the send code is not
      // stopped by a missing address. Where the address box is itself the field to empty, the next
      // line clears it again.
      box(pane, kPanes[c.pane].addressBox)->setText("1");
      if (auto* text = qobject_cast<QLineEdit*>(pane->control(c.emptied))) text->setText("");
      // One of the two casts matches, depending on the control. Index -1 means that nothing is
      // chosen in the list.
      if (auto* list = qobject_cast<QComboBox*>(pane->control(c.emptied))) list->setCurrentIndex(-1);
      s.dialogs.shown.clear();
      pane->cmdSendTestMessage->click();
      QVERIFY2(lastMessageIs(s.dialogs, DialogService::Icon::Warning, c.message), c.message);
      QCOMPARE(s.dialogs.shown.size(), 1);
      QCOMPARE(testRows(s.folder), QString());
    }
    QVERIFY(s.link.calls.count("InformServerAboutDbUpdate") == 0);
  }

  void aTestRequestReplacesTheEarlierOneAndCommitsThePane() {
    ReceiverShell s;
    // Requests are matched by exact name and type here, unlike the group slots: "alpha" of PhoneDA
    // is replaced, while "Alpha" of PhoneDA must survive with its address x.
    QVERIFY(s.seedAndShow(
        "UPDATE Recv_Phone_MO SET Operator = 'Telia MO';"
        "UPDATE Recv_Pager_Alfa SET Operator = 'Minicall';"
        "UPDATE Recv_Pager_Num SET SendCode = ',,1#', MoCalling = -1, DelayTime = '30';"
        "INSERT INTO Receiver_Test (Name, Type, Address) VALUES ('alpha', 'PhoneDA', 'old'), ('Alpha', 'PhoneDA', 'x'),"
        " ('alpha', 'PhoneMO', 'old');"));
    struct Case {
      int pane;
      int entry;                                 // in the sorted list
      std::function<void(ReceiverPane*)> edit;   // what is shown, not yet stored
      QString stored;                            // the address column afterwards
    };
    // The odd entries test what goes into the request. For Zulu of the numeric pager, "9x" becomes
    // a delay of 9 and the cleared box turns the stored -1 into 0. Among the mail receivers, Zulu
    // uses both servers and gets "mail2;mail1", while alpha has the second one switched off and
    // gets only "mail1".
    const QList<Case> cases = {
        {0, 0, [](ReceiverPane* p) { box(p, "txtPhoneNumber")->setText("0709"); }, "0709"},
        {1, 0, [](ReceiverPane*) {}, "4670222"},
        {2, 1, [](ReceiverPane*) {}, "0746333"},
        {3, 2,
         [](ReceiverPane* p) {
           box(p, "txtDelayTime")->setText("9x");
           qobject_cast<QCheckBox*>(p->control("chkMoCalling"))->setChecked(false);
         },
         "074011"},
        {4, 2, [](ReceiverPane*) {}, "zulu@example.com"},
        {4, 0, [](ReceiverPane* p) { box(p, "txtMailAddress")->setText(""); }, ""},
        {5, 1, [](ReceiverPane* p) { box(p, "txtWinAddress")->setText("mike2"); }, "mike2"},
    };
    // The second round repeats every request. The table must still hold one row for each, which
    // proves that a request replaces its predecessor and is not added beside it.
    for (int round = 0; round < 2; ++round) {
      for (const Case& c : cases) {
        const PaneCase& p = kPanes[c.pane];
        ReceiverPane* pane = navigate(s, p);
        QVERIFY2(pane != nullptr, p.form());
        pane->lbxReceiver->setCurrentRow(c.entry);
        c.edit(pane);
        s.dialogs.shown.clear();
        // Cleared for each case, so that the check after the click means exactly one notice to the
        // server for each request.
        s.link.calls.clear();
        pane->cmdSendTestMessage->click();
        QVERIFY2(lastMessageIs(s.dialogs, DialogService::Icon::Information, "The message will be sent at next check."),
                 qPrintable(s.dialogs.messageTexts().join('|')));
        QCOMPARE(s.dialogs.shown.size(), 1);
        QCOMPARE(s.link.calls, QStringList({"InformServerAboutDbUpdate"}));
        QVERIFY(undoOff(s.c));
        // The address is read from the receiver's own table, not from the request, to show that
        // the click also stored the edit of the pane.
        QCOMPARE(column(s.folder, p, p.addressColumn, qPrintable(pane->lbxReceiver->currentItem()->text())), c.stored);
      }
    }
    // Sorted by type, then name (capitals first); the seeded rows of other names and types stay.
    QCOMPARE(testRows(s.folder), QString("Zulu|MailSMTP|zulu@example.com|mail2;mail1|Test from Kestrova|0||0\n"
                                         "alpha|MailSMTP||mail1|Test from Kestrova|0||0\n"
                                         "Mike|PagerAlfa|0746333|Minicall|Test from Kestrova|0||0\n"
                                         "Zulu|PagerNum|074011||Test from Kestrova|0|,,1#|9\n"
                                         "Alpha|PhoneDA|x|||||\n"
                                         "alpha|PhoneDA|0709|Tele2|Test from Kestrova|0||0\n"
                                         "alpha|PhoneMO|4670222|Telia MO|Test from Kestrova|0||0\n"
                                         "Mike|PopupNetSend|mike2||Test from Kestrova|0||0"));
  }

  void aFailedRequestKeepsTheEarlierOne() {
    ReceiverShell s;
    QVERIFY(s.seedAndShow("INSERT INTO Receiver_Test (Name, Type, Address, Operator) "
                          "VALUES ('alpha', 'PhoneDA', 'earlier', 'Tele2');"));
    ReceiverPane* pane = navigate(s, kPanes[0]);
    QVERIFY(pane != nullptr);
    // This edit is left unsaved on purpose: after the failure it must still be pending, and the
    // table must keep 0702222.
    box(pane, "txtPhoneNumber")->setText("0701");
    {
      HeldDatabase held(s.folder.database());
      QVERIFY(held.held());
      pane->cmdSendTestMessage->click();
    }
    QCOMPARE(s.dialogs.messageTexts().size(), 1);
    QVERIFY(lastMessageIs(s.dialogs, DialogService::Icon::Critical,
                          "An Error Occured in Module: frmRecvPhoneDA_cmdSendTestMessage_Click\r\n\r\n"));
    QCOMPARE(testRows(s.folder), QString("alpha|PhoneDA|earlier|Tele2||||"));
    QVERIFY(s.link.calls.count("InformServerAboutDbUpdate") == 0);
    QVERIFY(undoOn(s.c) && pane->adcReceiver.pending());  // nothing committed
    QCOMPARE(column(s.folder, kPanes[0], "PhoneNumber", "alpha"), QString("0702222"));

    // The earlier row is deleted, then the new one cannot be added: the earlier row stays.
    s.folder.sql("CREATE TRIGGER refuse BEFORE INSERT ON Receiver_Test BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    // The trigger blocks only the INSERT, so the failure comes after the old request was deleted.
    // As ABORT undoes just the failing statement, the old row can be there afterwards only if the
    // deletion was rolled back too.
    s.dialogs.shown.clear();
    pane->cmdSendTestMessage->click();
    QCOMPARE(s.dialogs.messageTexts().size(), 1);
    QVERIFY(lastMessageIs(s.dialogs, DialogService::Icon::Critical,
                          "An Error Occured in Module: frmRecvPhoneDA_cmdSendTestMessage_Click\r\n\r\n"));
    QCOMPARE(testRows(s.folder), QString("alpha|PhoneDA|earlier|Tele2||||"));
    QVERIFY(s.link.calls.count("InformServerAboutDbUpdate") == 0);
  }

  void theDisconnectTimeGoesAsTheBoxRuleReadsIt() {
    // Leading blanks are skipped and the digits at the start are read, so "9x" gives 9 and " 7"
    // gives 7. A result outside 5 to 60, or no number at all, gives 20: "4", "61", "" and "x9" all
    // end there.
    const std::pair<const char*, int> cases[] = {{"20", 20}, {"5", 5}, {"60", 60}, {"9x", 9}, {"4", 20},
                                                 {"61", 20}, {"", 20},  {"x9", 20}, {" 7", 7}};
    for (const auto& [text, seconds] : cases) QCOMPARE(delayTimeSeconds(text), seconds);
  }

  // ---- End to end ----

  void aMailTestMessageReachesTheSinkThroughARunningServer() {
    ProgramFolder folder;
    QVERIFY(folder.ok());
    // Clock, runner and sink are each built from the one before. Locals are destroyed in reverse
    // order, so the sink goes while the runner still exists.
    SystemClock clock;
    RealProcessRunner runner{clock};
    SmtpSink sink(runner, {});
    // The port is known only once the sink is running, and it has to be written into the mail
    // server's row before the server starts.
    const int mailPort = sink.port();
    QVERIFY2(mailPort > 0, sink.stderrText().c_str());

    // The sink's answers are waited for as long as any wait of a test (TimeOut, in seconds).
    folder.sql(QStringLiteral(
                   "UPDATE Event_CheckInterval SET CheckInterval = 5;"
                   "INSERT INTO Settings_Mail_SMTP (Name, HostAddress, MailPort, SenderAddress, MailSubject, "
                   "Importance, MaxChar, TimeOut, Retries) VALUES ('Sink', '127.0.0.1', %1, 'kestrova@noc.example', "
                   "'Kestrova Alarm', 'High', 2000, %2, 0);"
                   "INSERT INTO Recv_Mail_SMTP (Name, MailAddress, MailServer1, UseMailServer2) "
                   "VALUES ('Mia', 'mia@noc.example', 'Sink', 0);")
                   .arg(mailPort)
                   .arg(kWaitLimit.count()));
    RunningServer server(folder);
    QVERIFY(server.start());

    // The shell used by the other tests has a recording link, so the console is put together by
    // hand here with the link that reaches the running server.
    QtLinkTimer timer;
    SnmpServerLink link(timer, clock);
    ScriptedDialogs dialogs;
    Console c(dialogs, link);
    // Written before Form_Load opens the folder. The list of messages checked below must hold
    // nothing but the reply to the test request.
    folder.sql("UPDATE Settings_General SET StartupMessage = 0");
    MainWindow window(c, allPanes(), [] {});
    QCOMPARE(window.Form_Load(folder.path()), MainWindow::StartUp::Run);
    window.show();
    clickItem(window.outLookBar->lstFolders, kPanes[4].folder);
    auto* pane = dynamic_cast<ReceiverPane*>(c.forms.find(&frmRecvMailSMTP));
    QVERIFY(pane != nullptr && currentName(c) == frmRecvMailSMTP.qName());
    QCOMPARE(pane->lbxReceiver->currentItem()->text(), QString("Mia"));
    pane->cmdSendTestMessage->click();
    QCOMPARE(dialogs.messageTexts(), QStringList({"The message will be sent at next check."}));

    // Waiting with qWait keeps the Qt event loop turning between looks at the sink, so the
    // console's timers and events are still served.
    QVERIFY(waitUntil([&] { return !sink.mail(1).empty(); }, kWaitLimit, [] { QTest::qWait(50); }));
    QCOMPARE(QString::fromStdString(sink.mail(1)["rcpt_to"]), QString("mia@noc.example"));
    QVERIFY2(sink.mail(1)["body"].find("Test from Kestrova") != std::string::npos, sink.mail(1)["body"].c_str());
    // The server is a separate process and finishes its work after the mail has arrived, so both
    // the removal of the request and the single log row are polled for, not read once.
    QVERIFY(QTest::qWaitFor([&] { return folder.sql("SELECT count(*) FROM Receiver_Test") == "0"; }, kWaitMs));
    QVERIFY(QTest::qWaitFor(
        [&] { return folder.sql("SELECT count(*) FROM LogFiles_Alarm WHERE Receiver LIKE '%Mia%'") == "1"; }, kWaitMs));
    server.stop();
  }
};

}  // namespace kestrova

// Creates the application object and runs the slots above. The class with Q_OBJECT is defined in a
// .cpp file, so its generated moc code has to be included here, after the class.
QTEST_MAIN(kestrova::ReceiverEditTest)
#include "receiver_edit_test.moc"

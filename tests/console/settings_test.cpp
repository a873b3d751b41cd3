// The settings panes on the offscreen platform, over program folders made by KestrovaDb: the three
// tele-operator panes over their table of differences, the mail servers, the SNMP agent and the general
// settings; and end to end with a KestrovaSrv on 127.0.0.1: a mail through the committed mail server to
// a sink that asks for AUTH LOGIN, the agent on the committed port and community, the traces of
// "Debug All".
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QMenu>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QtTest>

#include "console/console_fixture.h"
#include "console/pane_defs.h"
#include "console/core/navigation.h"
#include "console/core/qtext.h"
#include "console/logs/log_view_pane.h"
#include "console/modem/modem_pane.h"
#include "console/loopback.h"
#include "console/receivers/receiver_pane.h"
#include "console/running_server.h"
#include "console/settings/settings_panes.h"
#include "console/shell/name_prompt.h"
#include "console/shell/navigation_bar.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "support/smtp_sink.h"
#include "support/wait.h"

namespace kestrova {
namespace {

// Shows the pane through the navigation bar as the operator's clicks do; nullptr when it is not shown.
template <typename Pane>
Pane* showForm(Console& c, const PaneDef& def) {
  return navigateTo(c, def) ? dynamic_cast<Pane*>(c.forms.find(&def)) : nullptr;
}

// A console with every pane (the general pane switches the receiver panes' tool tips too).
// The clock of the modem pane's tools, made before the panes and gone after them.
struct OwnSystemClock {
  SystemClock clock;
};

struct SettingsShell : OwnSystemClock, ConsoleShell {
  SettingsShell() { c.clock = &clock; }
  bool seedAndShow(const QString& sql = {}) { return start(sql, true); }
  // Leaves the pane shown for another one (the frame commits it).
  bool leave() { return show<PaneForm>(frmRecvPopupNetSend) != nullptr; }
  // Add's name prompt answered with `name` (OK); its captions and the tool tip of its box kept.
  void answerPrompt(const QString& name) {
    dialogs.modal = [this, name](QDialog& d) {
      auto& prompt = dynamic_cast<NamePrompt&>(d);
      promptCaptions = prompt.windowTitle() + "/" + prompt.fraRec->title() + "/" + prompt.txtName->toolTip();
      prompt.txtName->setText(name);
      prompt.cmdOK_Click();
      return int(QDialog::Accepted);
    };
  }
  QString promptCaptions;
};

template <typename W>
W* control(RecordFormPane* pane, std::string_view name) {
  return qobject_cast<W*>(pane->control(name));
}
QLineEdit* box(RecordFormPane* pane, std::string_view name) { return control<QLineEdit>(pane, name); }
QComboBox* combo(RecordFormPane* pane, std::string_view name) { return control<QComboBox>(pane, name); }
// Types `text` over the whole text of a text box or an editable list, as keys; the box that took it.
QLineEdit* typeOver(QWidget* control, const QString& text) {
  auto* typed = qobject_cast<QLineEdit*>(control);
  if (auto* list = qobject_cast<QComboBox*>(control)) typed = list->lineEdit();
  if (typed == nullptr) return nullptr;
  typed->setFocus(Qt::TabFocusReason);
  typed->selectAll();
  QTest::keyClicks(typed, text);
  return typed;
}
QCheckBox* check(RecordFormPane* pane, std::string_view name) { return control<QCheckBox>(pane, name); }

// Picks an item of a list as the operator does (the box's activation included).
void pick(QComboBox* box, const QString& item) {
  const int index = box->findText(item);
  QVERIFY2(index >= 0, qPrintable(item));
  box->setCurrentIndex(index);
  emit box->activated(index);
}

// Replaces a box's text as typed keys and leaves the box for `next`.
void typeAndLeave(QLineEdit* box, const QString& text, QWidget* next) {
  box->setFocus(Qt::TabFocusReason);
  QCoreApplication::processEvents();
  box->selectAll();
  if (text.isEmpty()) QTest::keyClick(box, Qt::Key_Delete);
  else QTest::keyClicks(box, text);
  next->setFocus(Qt::TabFocusReason);
  QCoreApplication::processEvents();
}

// The pane's enabled editing controls (those of the field table that are shown).
QStringList enabledControls(RecordFormPane* pane) {
  QStringList out;
  for (QWidget* w : pane->form->controls())
    if (w->isEnabled()) out << w->objectName();
  if (pane->cmdRemove->isEnabled()) out << "cmdRemove";
  return out;
}

// The operator panes' differences the tests walk over.
struct OperatorCase {
  const PaneDef& form;
  const char* table;
  const char* newRow;       // the columns of a new operator, Name excepted, in table order
  const char* typedNumber;  // what "+46 (70) 1-2" leaves in the service-centre box
  bool logon;
  const char* enabledWhenEmpty;
};
const OperatorCase kOperators[] = {
    {frmSettingsPhoneDA, "Settings_Oper_Phone_Dialup", "TAP||AT&F|19200|N,8,1|||160|IA5 International|0|-1|",
     "467012", true, "chkHidePassword,txtInformation"},
    {frmSettingsPhoneMO, "Settings_Oper_Phone_MO", "ETSI 07.05-PDU SCA||AT&F&C0|19200|N,8,1|160|GSM 3.38 Default||0|",
     "+467012", false, "txtInformation"},
    {frmSettingsPagerAlfa, "Settings_Oper_Pager_Alfa", "TAP||AT&F|19200|N,8,1|||160|IA5 International|0|", "467012",
     true, "chkHidePassword,txtInformation"},
};

QString row(ProgramFolder& folder, const char* table, const QString& name) {
  // Every column but Name, in table order; the password as stored.
  const QString columns = folder.sql(QStringLiteral("SELECT group_concat(name, ' || ''|'' || ') FROM "
                                                    "(SELECT name FROM pragma_table_info('%1') WHERE name <> 'Name')")
                                         .arg(table));
  return folder.sql(QStringLiteral("SELECT %1 FROM %2 WHERE Name = '%3'").arg(columns, table, name));
}

}  // namespace

class ConsoleSettingsTest : public QObject {
  Q_OBJECT
 private slots:
  // ---- The tele-operator panes, once per pane of the table of differences ----

  // The empty table; Add with the operator prompt; the new row's values; the key rule; a name equal in
  // another case refused with the pending edit stored; a password stored protected when another
  // operator is picked; Undo after Update; the init string typed.
  void theOperatorPanesOverTheirTableOfDifferences() {
    for (const OperatorCase& oc : kOperators) {
      SettingsShell s;
      QVERIFY(s.seedAndShow(QStringLiteral("DELETE FROM %1").arg(oc.table)));
      auto* pane = s.show<OperatorPane>(oc.form);
      QVERIFY2(pane != nullptr, oc.form.name.data());
      QCOMPARE(pane->list->count(), 0);
      QCOMPARE(enabledControls(pane).join(","), QString(oc.enabledWhenEmpty));
      QVERIFY(pane->cmdAdd->isEnabled() && undoOff(s.c));

      // A name of blanks only is refused by the prompt: nothing added.
      s.answerPrompt("   ");
      pane->cmdAdd->click();
      QCOMPARE(s.dialogs.messageTexts(), QStringList{kNameBlankText});
      QCOMPARE(pane->list->count(), 0);
      s.dialogs.shown.clear();

      // Add through the operator prompt: its captions, its tool tips' form, the new row.
      s.answerPrompt("Telia ");
      pane->cmdAdd->click();
      QCOMPARE(s.promptCaptions, QString("Add Operator/Operator/ex. Sweden - Telia"));
      QCOMPARE(s.dialogs.modals.last(), QString("frmOperAdd"));
      QCOMPARE(listed(pane->list), QStringList{"Telia "});
      QCOMPARE(row(s.folder, oc.table, "Telia "), QString(oc.newRow));
      QVERIFY(!enabledControls(pane).isEmpty() && pane->cmdRemove->isEnabled());
      QCOMPARE(pane->focusWidget(), pane->control("txtTerminalNumber"));
      QCOMPARE(paneName(s.c.shell.EditForm), oc.form.qName());
      QVERIFY(undoOff(s.c));

      // The key rule of the service-centre box.
      auto* terminal = box(pane, "txtTerminalNumber");
      typeAndLeave(terminal, "+46 (70) 1-2", pane->list);
      QCOMPARE(terminal->text(), QString(oc.typedNumber));
      QVERIFY(undoOn(s.c));

      // A name equal but for its case: refused, and the pending number is stored.
      s.answerPrompt("TELIA ");
      pane->cmdAdd->click();
      QCOMPARE(s.dialogs.messageTexts().last(), QString("The name already exists in the database."));
      QCOMPARE(listed(pane->list), QStringList{"Telia "});
      QCOMPARE(s.folder.sql(QStringLiteral("SELECT TerminalNumber FROM %1").arg(oc.table)), QString(oc.typedNumber));
      QVERIFY(undoOff(s.c));

      s.answerPrompt("Alpha");
      pane->cmdAdd->click();
      QCOMPARE(listed(pane->list), (QStringList{"Alpha", "Telia "}));
      QCOMPARE(pane->shownName(), QString("Alpha"));

      if (oc.logon) {
        // The password: masked, shown in clear on request, masked again by every load, and stored
        // protected in its own row when another operator is picked.
        auto* password = box(pane, "txtPassword");
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        pane->chkHidePassword->click();
        QCOMPARE(password->echoMode(), QLineEdit::Normal);
        QVERIFY(undoOff(s.c));
        password->setText("Pa55-word");
        pane->list->setCurrentRow(1);
        QCOMPARE(pane->shownName(), QString("Telia "));
        QVERIFY(pane->chkHidePassword->isChecked() && password->echoMode() == QLineEdit::Password);
        QVERIFY(undoOff(s.c));
        const QString stored = s.folder.sql(QStringLiteral("SELECT LogonPassword FROM %1 WHERE Name = 'Alpha'").arg(oc.table));
        QVERIFY2(stored.startsWith("$KSB1$") && !stored.contains("Pa55"), qPrintable(stored));
        pane->list->setCurrentRow(0);
        QCOMPARE(password->text(), QString("Pa55-word"));
      }

      // Update, another change, Undo: every field and the row back to the last load.
      auto* protocol = combo(pane, "cboProtocol");
      const QString loaded = protocol->currentText();
      pick(protocol, protocol->itemText(protocol->count() - 1));
      QVERIFY(undoOn(s.c));
      QVERIFY(UpdateBeforeFormChange(s.c));
      QCOMPARE(s.folder.sql(QStringLiteral("SELECT Protocol FROM %1 WHERE Name = 'Alpha'").arg(oc.table)),
               protocol->itemText(protocol->count() - 1));
      typeAndLeave(terminal, "999", pane->list);
      pane->Undo();
      QCOMPARE(protocol->currentText(), loaded);
      QCOMPARE(terminal->text(), QString());
      QVERIFY(undoOff(s.c));
      QCOMPARE(s.folder.sql(QStringLiteral("SELECT Protocol || '|' || TerminalNumber FROM %1 WHERE Name = 'Alpha'")
                                .arg(oc.table)),
               loaded + "|");

      // The init string typed: a change on the dial-up and pager panes, not on the mobile one, and
      // stored by the next commit either way.
      auto* init = combo(pane, "cboModemInitString");
      init->lineEdit()->setFocus();
      init->lineEdit()->selectAll();
      QTest::keyClicks(init->lineEdit(), "ATE0");
      QCOMPARE(undoOn(s.c), oc.logon);
      QVERIFY(s.leave());
      QCOMPARE(s.folder.sql(QStringLiteral("SELECT ModemInitString FROM %1 WHERE Name = 'Alpha'").arg(oc.table)),
               QString("ATE0"));
      QVERIFY2(s.dialogs.messageTexts().size() == 1, qPrintable(s.dialogs.messageTexts().join(" / ")));
    }
  }

  // The mobile pane's prefix box follows its check box after each load, click and Undo; Remove asks,
  // No keeps the operator, the last one removed leaves the pane empty.
  void theMobilePrefixAndRemove() {
    SettingsShell s;
    QVERIFY(s.seedAndShow("DELETE FROM Settings_Oper_Phone_MO;"
                          "INSERT INTO Settings_Oper_Phone_MO (Name, MessagePrefix, PrefixText) VALUES ('On', -1, 'NOC:');"
                          "INSERT INTO Settings_Oper_Phone_MO (Name, MessagePrefix, PrefixText) VALUES ('Off', 0, '')"));
    auto* pane = s.show<OperatorPane>(frmSettingsPhoneMO);
    QVERIFY(pane != nullptr);
    auto* prefix = check(pane, "chkMessagePrefix");
    auto* text = box(pane, "txtPrefixText");
    QCOMPARE(pane->shownName(), QString("Off"));
    QVERIFY(!prefix->isChecked() && !text->isEnabled());
    pane->list->setCurrentRow(1);
    QVERIFY(prefix->isChecked() && text->isEnabled() && text->text() == "NOC:");
    prefix->click();
    QVERIFY(!text->isEnabled() && undoOn(s.c));
    pane->Undo();
    QVERIFY(prefix->isChecked() && text->isEnabled());

    s.dialogs.answer(DialogService::Answer::No);
    pane->cmdRemove->click();
    QCOMPARE(s.folder.sql("SELECT count(*) FROM Settings_Oper_Phone_MO"), QString("2"));
    for (int i = 0; i < 2; ++i) {
      s.dialogs.answer(DialogService::Answer::Yes);
      pane->cmdRemove->click();
    }
    QCOMPARE(s.folder.sql("SELECT count(*) FROM Settings_Oper_Phone_MO"), QString("0"));
    QCOMPARE(pane->list->count(), 0);
    QCOMPARE(enabledControls(pane), QStringList{"txtInformation"});
    QVERIFY(undoOff(s.c));
  }

  // ---- What every pane's frame and boxes share ----

  // A refused Update (another writer holds the database) says so and leaves Undo and Update on, the
  // edit pending in its box; the next Update stores it and turns them off. The dial-up operator pane
  // and the modem pane: the frame's, not a pane's.
  void aRefusedUpdateLeavesUndoAndUpdateOn() {
    struct Case {
      const PaneDef& form;
      const char* box;    // an editable list's or a text box's control
      const char* check;  // the stored value
    };
    const Case cases[] = {
        {frmSettingsPhoneDA, "txtLogonID", "SELECT LogonID FROM Settings_Oper_Phone_Dialup WHERE Name = 'Telia'"},
        {frmSettingsModem, "cboDialPrefix", "SELECT DialPrefix FROM Settings_Modem"},
    };
    for (const Case& k : cases) {
      SettingsShell s;
      QVERIFY(s.seedAndShow("INSERT INTO Settings_Oper_Phone_Dialup (Name) VALUES ('Telia')"));
      s.c.db.setBusyTimeout(100);
      auto* pane = s.show<RecordFormPane>(k.form);
      QVERIFY2(pane != nullptr, k.form.name.data());
      QLineEdit* typed = typeOver(pane->control(k.box), "ATDT9W");
      QVERIFY2(typed != nullptr, k.box);
      QVERIFY2(undoOn(s.c), k.form.name.data());
      {
        HeldDatabase held(s.folder.database());
        QVERIFY(held.held());
        s.window->mnuEditUpdate->trigger();
      }
      QCOMPARE(s.dialogs.messageTexts().size(), 1);
      QVERIFY2(s.dialogs.messageTexts()[0].startsWith("Error when updating the record.\n\nThe record was locked by"),
               k.form.name.data());
      QVERIFY2(undoOn(s.c) && s.window->mnuEditUndo->isEnabled() && s.window->mnuEditUpdate->isEnabled(),
               k.form.name.data());
      QCOMPARE(typed->text(), QString("ATDT9W"));
      QVERIFY2(s.folder.sql(k.check) != "ATDT9W", k.form.name.data());

      s.window->mnuEditUpdate->trigger();
      QCOMPARE(s.dialogs.messageTexts().size(), 1);
      QCOMPARE(s.folder.sql(k.check), QString("ATDT9W"));
      QVERIFY2(undoOff(s.c), k.form.name.data());
    }
  }

  // Every box and editable list takes at most what its column holds: the init strings of the three
  // operator panes and of the modem pane, and the dial prefix (255 characters each), with no limit of
  // their own; 256 typed leave 255, which are stored without a word.
  void aBoxTakesAtMostWhatItsColumnHolds() {
    struct Case {
      const PaneDef& form;
      const char* box;
      const char* check;
    };
    const Case cases[] = {
        {frmSettingsPhoneDA, "cboModemInitString", "SELECT ModemInitString FROM Settings_Oper_Phone_Dialup"},
        {frmSettingsPhoneMO, "cboModemInitString", "SELECT ModemInitString FROM Settings_Oper_Phone_MO"},
        {frmSettingsPagerAlfa, "cboModemInitString", "SELECT ModemInitString FROM Settings_Oper_Pager_Alfa"},
        {frmSettingsModem, "cboModemInitString", "SELECT ModemInitString FROM Settings_Modem"},
        {frmSettingsModem, "cboDialPrefix", "SELECT DialPrefix FROM Settings_Modem"},
    };
    const QString init = "AT" + QString(254, u'Z');  // 256 characters
    for (const Case& k : cases) {
      SettingsShell s;
      QVERIFY(s.seedAndShow("DELETE FROM Settings_Oper_Phone_Dialup; DELETE FROM Settings_Oper_Phone_MO;"
                            "DELETE FROM Settings_Oper_Pager_Alfa;"
                            "INSERT INTO Settings_Oper_Phone_Dialup (Name) VALUES ('Telia');"
                            "INSERT INTO Settings_Oper_Phone_MO (Name) VALUES ('Telia');"
                            "INSERT INTO Settings_Oper_Pager_Alfa (Name) VALUES ('Telia')"));
      auto* pane = s.show<RecordFormPane>(k.form);
      QVERIFY2(pane != nullptr, k.form.name.data());
      QLineEdit* typed = typeOver(pane->control(k.box), init);
      QVERIFY2(typed != nullptr, k.box);
      QCOMPARE(typed->text(), init.left(255));
      QVERIFY(UpdateBeforeFormChange(s.c));
      QVERIFY2(s.dialogs.shown.isEmpty(), k.form.name.data());
      QCOMPARE(s.folder.sql(k.check), init.left(255));
    }
  }

  // A value the database refuses for another reason than a lock is never called a lock: the box says
  // what was refused (a port beyond the 16-bit column, stored by Update before the port's own rule on
  // leaving ran), and Undo and Update stay on.
  void aRefusalOtherThanALockSaysWhatWasRefused() {
    SettingsShell s;
    QVERIFY(s.seedAndShow());
    auto* pane = s.show<MailServerPane>(frmSettingsMailSMTP);
    QVERIFY(pane != nullptr);
    QVERIFY(typeOver(pane->control("txtMailPort"), "99999") != nullptr);
    s.window->mnuEditUpdate->trigger();
    QCOMPARE(s.dialogs.messageTexts().size(), 1);
    const QString text = s.dialogs.messageTexts()[0];
    QVERIFY2(text.startsWith("Error when updating the record.\n\nThe record was not stored:\r\n"), qPrintable(text));
    QVERIFY2(text.contains("MailPort") && !text.contains("locked"), qPrintable(text));
    QVERIFY2(text.contains("Module: modGeneral_UpdateBeforeFormChange\r\n\r\nStatusRow(1): "), qPrintable(text));
    QCOMPARE(s.dialogs.shown[0].icon, DialogService::Icon::Critical);
    QVERIFY(undoOn(s.c));
    QCOMPARE(s.folder.sql("SELECT MailPort FROM Settings_Mail_SMTP"), QString("25"));
  }

  // ---- Mail servers ----

  // A menu key pressed in an address box that holds an invalid address opens its menu at once; the
  // warning comes when the focus moves on to another field.
  void aMenuKeyOpensItsMenuFromAnInvalidAddress() {
    SettingsShell s;
    QVERIFY(s.seedAndShow());
    auto* pane = s.show<MailServerPane>(frmSettingsMailSMTP);
    QVERIFY(pane != nullptr);
    auto* host = box(pane, "txtHostAddress");
    host->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(QApplication::focusWidget(), host);
    host->setText("10.0.1");
    QTest::keyClick(host, Qt::Key_E, Qt::AltModifier);
    QTRY_COMPARE(QApplication::activePopupWidget(), static_cast<QWidget*>(s.window->mnuEdit));
    QVERIFY(s.dialogs.shown.isEmpty());
    QTest::keyClick(s.window->mnuEdit, Qt::Key_Escape);
    QTRY_VERIFY(QApplication::activePopupWidget() == nullptr);
    QVERIFY(s.dialogs.shown.isEmpty());
    // Back in the box nothing is said; on to another field, the warning, once.
    host->setFocus(Qt::MouseFocusReason);
    QTRY_COMPARE(QApplication::focusWidget(), host);
    QTest::keyClick(host, Qt::Key_E, Qt::AltModifier);
    QTRY_COMPARE(QApplication::activePopupWidget(), static_cast<QWidget*>(s.window->mnuEdit));
    QTest::keyClick(s.window->mnuEdit, Qt::Key_Escape);
    QTRY_VERIFY(QApplication::activePopupWidget() == nullptr);
    box(pane, "txtSenderAddress")->setFocus(Qt::MouseFocusReason);
    QTRY_COMPARE(s.dialogs.messageTexts(), QStringList{"Invalid IP Address."});
    QCOMPARE(host->text(), QString("10.0.1"));
  }

  void theMailServerPane() {
    SettingsShell s;
    QVERIFY(s.seedAndShow("DELETE FROM Settings_Mail_SMTP;"
                          "INSERT INTO Settings_Mail_SMTP (Name, HostAddress, MailPort, SenderAddress, MailSubject) "
                          "VALUES ('Only', 'smtp.noc.example', 25, 'kestrova@noc.example', 'Kestrova Alarm')"));
    auto* pane = s.show<MailServerPane>(frmSettingsMailSMTP);
    QVERIFY(pane != nullptr);

    // The last server stays, without a question.
    pane->cmdRemove->click();
    QCOMPARE(s.dialogs.messageTexts(), QStringList{"The Mail Server could not be removed.\n\nMinimum one Mail Server "
                                                   "must be\nconfigured in the system."});
    QCOMPARE(s.dialogs.shown.last().icon, DialogService::Icon::Information);
    QCOMPARE(s.folder.sql("SELECT count(*) FROM Settings_Mail_SMTP"), QString("1"));

    // The rules on leaving the port, host and sender boxes.
    auto* host = box(pane, "txtHostAddress");
    auto* port = box(pane, "txtMailPort");
    auto* sender = box(pane, "txtSenderAddress");
    struct Leave {
      QLineEdit* box;
      const char* typed;
      const char* after;
      const char* warning;  // "" for none
    };
    const Leave leaves[] = {
        {port, "0", "25", ""},
        {port, "32001", "25", ""},
        {port, "", "25", ""},
        {port, "32000", "32000", ""},
        {port, "1", "1", ""},
        {port, "80x", "80", ""},  // the key rule drops the letter
        {host, "", "192.168.10.1", ""},
        {host, "10.0.0.256", "10.0.0.256", "Invalid IP Address."},
        {host, "10.0.1", "10.0.1", "Invalid IP Address."},
        {host, "smtp.noc.example", "smtp.noc.example", ""},
        {sender, "nobody", "nobody", "Invalid Mail Address."},
        {sender, "ops@noc", "ops@noc", "Invalid Mail Address."},
        {sender, "ops@noc.example", "ops@noc.example", ""},
    };
    for (const Leave& l : leaves) {
      s.dialogs.shown.clear();
      typeAndLeave(l.box, l.typed, pane->list);
      QCOMPARE(l.box->text(), QString(l.after));
      QCOMPARE(s.dialogs.messageTexts().join("/"), QString(l.warning));
    }
    QVERIFY(undoOn(s.c));
    QVERIFY(UpdateBeforeFormChange(s.c));
    QCOMPARE(s.folder.sql("SELECT HostAddress || '|' || MailPort || '|' || SenderAddress FROM Settings_Mail_SMTP"),
             QString("smtp.noc.example|80|ops@noc.example"));

    // A typed subject is cut at 25 characters and enables nothing; the next commit stores it.
    auto* subject = combo(pane, "cboMailSubject");
    subject->lineEdit()->setFocus();
    subject->lineEdit()->selectAll();
    QTest::keyClicks(subject->lineEdit(), "Alarm from the NOC Kestrova!");
    QCOMPARE(subject->currentText(), QString("Alarm from the NOC Kestro"));
    QVERIFY(undoOff(s.c));
    pick(subject, "Kestrova Alarm");  // the snapshot's: still nothing
    QVERIFY(undoOff(s.c));
    QTest::keyClicks(subject->lineEdit(), "!");
    QVERIFY(UpdateBeforeFormChange(s.c));
    QCOMPARE(s.folder.sql("SELECT MailSubject FROM Settings_Mail_SMTP"), QString("Kestrova Alarm!"));

    // Authentication: the fields follow the check box; the password is masked and stored protected.
    auto* account = box(pane, "txtAccount");
    auto* password = box(pane, "txtPassw");
    QVERIFY(!account->isEnabled() && !password->isEnabled() && !combo(pane, "cboAuthMode")->isEnabled());
    check(pane, "chkUseAuth")->click();
    QVERIFY(account->isEnabled() && password->isEnabled() && combo(pane, "cboAuthMode")->isEnabled());
    QCOMPARE(password->echoMode(), QLineEdit::Password);
    account->setText("noc");
    password->setText("mail-Secret");

    // Add: the mail-server prompt, the new row, the pending edits of the server shown stored first.
    s.answerPrompt("Backup");
    pane->cmdAdd->click();
    QCOMPARE(s.promptCaptions, QString("Add Mail Server/Mail Server/ex. John Smith"));
    QCOMPARE(s.dialogs.modals.last(), QString("frmRecvAdd"));
    QCOMPARE(listed(pane->list), (QStringList{"Backup", "Only"}));
    QCOMPARE(pane->focusWidget(), host);
    QCOMPARE(s.folder.sql("SELECT HostAddress, MailPort, UseAuth, AuthMode, Account, SenderAddress, MailSubject, "
                          "Importance, MaxChar, CharSet, TimeOut, Retries, Information FROM Settings_Mail_SMTP "
                          "WHERE Name = 'Backup'"),
             QString("|25|0|AUTH LOGIN|||Kestrova Alarm|High|2000|ISO-8859-1|20|2|Encoding scheme=MIME, "
                     "CharSet=US-ASCII, ISO-8859-*, ISO-2022-JP"));
    const QString stored = s.folder.sql("SELECT Account || ' ' || Passw FROM Settings_Mail_SMTP WHERE Name = 'Only'");
    QVERIFY2(stored.startsWith("noc $KSB1$") && !stored.contains("Secret"), qPrintable(stored));
    QVERIFY(undoOff(s.c));

    // Undo of a port puts it back into the field and the row at once.
    typeAndLeave(port, "2525", pane->list);
    pane->Undo();
    QCOMPARE(port->text(), QString("25"));
    QCOMPARE(s.folder.sql("SELECT MailPort FROM Settings_Mail_SMTP WHERE Name = 'Backup'"), QString("25"));
  }

  // ---- The SNMP agent ----

  void theSnmpAgentPane() {
    SettingsShell s;
    QVERIFY(s.seedAndShow("UPDATE Settings_SNMP_Agent SET IpAddress = '127.0.0.1', UdpPort = 1616, GetComm = 'nms-read', "
                          "SetComm = 'nms-write', PollMe = -1, PollMeTimeOut = 300, PollMeSeverity = '1 - Critical'"));
    auto* pane = s.show<SnmpAgentPane>(frmSettingsSnmpAgent);
    QVERIFY(pane != nullptr);
    auto* get = box(pane, "txtGetCommunity");
    auto* set = box(pane, "txtSetCommunity");
    const auto masked = [&] { return get->echoMode() == QLineEdit::Password && set->echoMode() == QLineEdit::Password; };

    // The communities are masked at every showing; unmasking them is no edit.
    QVERIFY(pane->chkHidePasswords->isChecked() && masked());
    pane->chkHidePasswords->click();
    QVERIFY(!masked() && get->text() == "nms-read" && undoOff(s.c));
    QVERIFY(s.leave());
    QCOMPARE(s.show<SnmpAgentPane>(frmSettingsSnmpAgent), pane);
    QVERIFY(pane->chkHidePasswords->isChecked() && masked());

    // The rules on leaving the address, port and time-out boxes.
    auto* host = box(pane, "txtHostAddress");
    auto* port = box(pane, "txtListeningPort");
    auto* timeout = box(pane, "txtPollMeTimeout");
    struct Leave {
      QLineEdit* box;
      const char* typed;
      const char* after;
      const char* warning;
    };
    const Leave leaves[] = {
        {port, "0", "1616", ""},
        {port, "32001", "1616", ""},
        {port, "", "1616", ""},
        {port, "1", "1", ""},
        {port, "32000", "32000", ""},
        {timeout, "0", "32000", ""},
        {timeout, "32001", "32000", ""},
        {timeout, "", "32000", ""},
        {timeout, "1", "1", ""},
        {host, "", "0.0.0.0", ""},
        {host, "10.1.1.256", "10.1.1.256", "Invalid IP Address."},
        {host, "127.0.0.1", "127.0.0.1", ""},
        {host, "localhost", "127.0.0.1", ""},  // letters cannot be typed here
    };
    for (const Leave& l : leaves) {
      s.dialogs.shown.clear();
      typeAndLeave(l.box, l.typed, get);
      QCOMPARE(l.box->text(), QString(l.after));
      QCOMPARE(s.dialogs.messageTexts().join("/"), QString(l.warning));
    }

    // Undo after Update returns the values of the last showing.
    QVERIFY(UpdateBeforeFormChange(s.c));
    QCOMPARE(s.folder.sql("SELECT UdpPort, PollMeTimeOut FROM Settings_SNMP_Agent"), QString("32000|1"));
    typeAndLeave(box(pane, "txtPollMeSource"), "Poller", get);
    pane->Undo();
    QCOMPARE(port->text(), QString("1616"));
    QCOMPARE(timeout->text(), QString("300"));
    QCOMPARE(box(pane, "txtPollMeSource")->text(), QString("NMS"));
    QVERIFY(undoOff(s.c));

    // The poll rule, also through Undo.
    auto* pollMe = check(pane, "chkPollMe");
    pollMe->click();
    QVERIFY(!timeout->isEnabled() && !combo(pane, "cboPollMeSeverity")->isEnabled() && undoOn(s.c));
    pane->Undo();
    QVERIFY(pollMe->isChecked() && timeout->isEnabled());

    // Another severity alone enables nothing, and leaving the pane stores it with the restored values.
    pick(combo(pane, "cboPollMeSeverity"), "3 - Minor");
    QVERIFY(undoOff(s.c));
    QVERIFY(s.leave());
    QCOMPARE(s.folder.sql("SELECT IpAddress, UdpPort, PollMeTimeOut, PollMeSeverity, PollMeSource FROM Settings_SNMP_Agent"),
             QString("127.0.0.1|1616|300|3 - Minor|NMS"));
    QCOMPARE(s.folder.sql("SELECT GetComm, SetComm FROM Settings_SNMP_Agent"), QString("nms-read|nms-write"));
  }

  // ---- General settings ----

  void theGeneralPane() {
    SettingsShell s;
    QVERIFY(s.seedAndShow("UPDATE Settings_General SET UseDateFormat = 'YYYY-MM-DD', ToolTipText = -1; "
                          "INSERT INTO LogFiles_Event (\"Index\", DateAndTime, Priority, NodeName, Message, EventSource) "
                          "VALUES (1, '2026-12-14 13:00:00', '2 - Major', 'edge', 'row', 'Syslog')"));
    auto* mail = s.show<MailServerPane>(frmSettingsMailSMTP);  // a pane with example tool tips
    QVERIFY(mail != nullptr);
    auto* mailHost = box(mail, "txtHostAddress");
    QCOMPARE(mailHost->toolTip(), QString("IPv4 address (a.b.c.d) or Domain Name"));
    auto* pane = s.show<GeneralPane>(frmSettingsGeneral);
    QVERIFY(pane != nullptr);
    QCOMPARE(paneName(s.c.shell.EditForm), frmSettingsGeneral.qName());

    // A format picked: the console's at once, and the event log view shows its times in it at its next
    // showing.
    auto* format = combo(pane, "cboDateFormat");
    const auto firstEventTime = [&] {
      s.c.bar.openGroup(kLogFilesGroup);
      s.c.bar.chooseFolder(LogFiles_Event);
      s.c.bar.chooseTab(0);
      LogViewPane* view = findLogViewPane(s.c, LogKind::Event);
      const QString text = view != nullptr && view->model->rowCount() > 0 ? view->model->cell(0, 0) : QString();
      s.show<GeneralPane>(frmSettingsGeneral);
      return text;
    };
    QCOMPARE(firstEventTime(), QString("2026-12-14 13:00:00"));
    s.c.shell.DateFormat = "DD/MM/YYYY";
    pick(format, "YYYY-MM-DD");  // the stored one again
    QVERIFY(undoOff(s.c) && s.c.shell.DateFormat == "YYYY-MM-DD");
    pick(format, "MM/DD/YYYY");
    QVERIFY(undoOn(s.c) && s.c.shell.DateFormat == "MM/DD/YYYY");
    pane->Undo();
    QVERIFY(undoOff(s.c) && format->currentText() == "YYYY-MM-DD" && s.c.shell.DateFormat == "YYYY-MM-DD");
    pick(format, "MM/DD/YYYY");  // leaving the pane commits it
    QCOMPARE(firstEventTime(), QString("12/14/2026 13:00:00"));

    // The tool tips go and come at once on the other panes; the box's own stays.
    auto* tips = check(pane, "chkToolTipText");
    tips->click();
    QCOMPARE(mailHost->toolTip(), QString());
    QCOMPARE(tips->toolTip(), QString("Enables this Tool Tip Text"));
    QVERIFY(undoOn(s.c));
    pane->Undo();
    QVERIFY(tips->isChecked());
    QCOMPARE(mailHost->toolTip(), QString("IPv4 address (a.b.c.d) or Domain Name"));

    // The fields that follow their check boxes keep their values.
    auto* remote = check(pane, "chkRemoteBackup");
    auto* primary = box(pane, "txtPrimaryAddress");
    QCOMPARE(remote->isChecked(), primary->isEnabled());
    if (!remote->isChecked()) remote->click();
    QVERIFY(primary->isEnabled() && box(pane, "txtBackupAddress")->isEnabled());
    typeAndLeave(primary, "", box(pane, "txtBackupAddress"));
    QCOMPARE(primary->text(), QString("192.168.10.1"));
    s.dialogs.shown.clear();
    typeAndLeave(box(pane, "txtBackupAddress"), "10.0.0.256", primary);
    QCOMPARE(s.dialogs.messageTexts(), QStringList{"Invalid IP Address."});
    remote->click();
    QVERIFY(!primary->isEnabled() && !box(pane, "txtBackupAddress")->isEnabled());
    pick(combo(pane, "cboDebugMode"), "Debug All");

    // One notice per commit; none while the link has failed.
    s.link.calls.clear();
    QVERIFY(s.leave());
    QCOMPARE(s.link.calls.count("InformServerAboutDbUpdate"), 1);
    QCOMPARE(s.folder.sql("SELECT RemoteBackup, PrimaryAddress, BackupAddress, DebugMode FROM Settings_General"),
             QString("0|192.168.10.1|10.0.0.256|Debug All"));
    QCOMPARE(s.show<GeneralPane>(frmSettingsGeneral), pane);
    s.link.reportContact(LinkContact::Lost);
    s.link.calls.clear();
    pick(combo(pane, "cboDelOldLogDays"), "5");
    QVERIFY(s.leave());
    QCOMPARE(s.link.calls.count("InformServerAboutDbUpdate"), 0);
    QCOMPARE(s.folder.sql("SELECT DelOldLogDays FROM Settings_General"), QString("5"));
  }

  // ---- Pictures (under Xvfb through picture_case_xvfb_test.sh, offscreen otherwise) ----

  void everySettingsPaneFitsTheDefaultWindow() {
    SettingsShell s;
    QVERIFY(s.seedAndShow("INSERT INTO Settings_Oper_Phone_Dialup (Name) VALUES ('Telia');"
                          "INSERT INTO Settings_Oper_Pager_Alfa (Name) VALUES ('Minicall');"));
    for (const PaneDef* form : {&frmSettingsPhoneDA, &frmSettingsPhoneMO, &frmSettingsPagerAlfa, &frmSettingsMailSMTP,
                                &frmSettingsModem, &frmSettingsSnmpAgent, &frmSettingsGeneral}) {
      auto* pane = s.show<RecordFormPane>(*form);
      QVERIFY2(pane != nullptr, form->name.data());
      checkFits(*s.window, pane);
      if (QTest::currentTestFailed()) return;
    }
  }

  void thePictureOfTheMobileOperatorPane() {
    pictureCase(frmSettingsPhoneMO,
                "INSERT INTO Settings_Oper_Phone_MO (Name, Protocol, TerminalNumber, ModemInitString, ModemSpeed, "
                "ModemSettings, MaxChar, CharSet, MessagePrefix, PrefixText, Information) VALUES ('Telia MO', "
                "'ETSI 07.05-PDU SCA', '+46705008999', 'AT&F&C0', '19200', 'N,8,1', '160', 'GSM 3.38 Default', -1, "
                "'NOC:', 'Service centre of the NOC')");
  }
  void thePictureOfTheGeneralPane() { pictureCase(frmSettingsGeneral, "UPDATE Settings_General SET TestUse = -1"); }
  void thePictureOfTheDialupOperatorPane() {
    pictureCase(frmSettingsPhoneDA,
                "INSERT INTO Settings_Oper_Phone_Dialup (Name, Protocol, TerminalNumber, ModemInitString, ModemSpeed, "
                "ModemSettings, LogonID, MaxChar, CharSet, WaitAfterConnect, ConfirmedDelivery, Information) VALUES "
                "('Telia', 'UCP-01', '0046707000000', 'AT&F', '19200', 'N,8,1', 'noc', '160', 'IA5 International', "
                "'2', -1, 'Paging centre of the NOC')");
  }
  // The mail pane with authentication on and the subject that takes the alarm's first 100 characters,
  // shown whole.
  void thePictureOfTheMailServerPane() {
    pictureCase(frmSettingsMailSMTP,
                "UPDATE Settings_Mail_SMTP SET HostAddress = 'smtp.noc.example', UseAuth = -1, Account = 'noc', "
                "SenderAddress = 'kestrova@noc.example', MailSubject = 'The Message (max 100 chr)'");
  }

 private:
  // Every control of the pane's field table and every button shown inside the window at its size,
  // none squeezed below its smallest height, none over another; every list wide enough to show its
  // longest item whole; the boxes whose labels stand beside them start on one line in each column.
  static void checkFits(MainWindow& w, RecordFormPane* pane) {
    QCoreApplication::processEvents();
    for (QComboBox* list : pane->findChildren<QComboBox*>())
      QVERIFY2(itemsCut(*list).isEmpty(), qPrintable(pane->name() + "." + list->objectName() + " cuts \"" +
                                                        itemsCut(*list).join("\", \"") + "\""));
    QMap<QPair<int, QWidget*>, QWidget*> firstOfColumn;  // by column and frame
    for (const FieldDef& def : pane->form->defs()) {
      QWidget* control = pane->control(def.control);
      if (!def.labelBeside || pane->form->label(def.control) == nullptr || control == nullptr ||
          !control->isVisibleTo(pane))
        continue;
      QWidget*& first = firstOfColumn[{int(def.place), control->parentWidget()}];
      if (first == nullptr) first = control;
      QVERIFY2(control->mapTo(pane, QPoint(0, 0)).x() == first->mapTo(pane, QPoint(0, 0)).x(),
               qPrintable(pane->name() + "." + control->objectName() + " out of line with " + first->objectName()));
    }
    const auto inWindow = [&](const QWidget* widget) { return QRect(widget->mapTo(&w, QPoint(0, 0)), widget->size()); };
    const QRect client = inWindow(w.centralWidget());
    QList<QWidget*> shown = pane->form->controls();
    for (QAbstractButton* b : pane->findChildren<QAbstractButton*>()) shown << b;
    for (QWidget* c : shown) {
      QVERIFY2(c->isVisibleTo(&w) && client.contains(inWindow(c)), qPrintable(pane->name() + "." + c->objectName()));
      QVERIFY2(c->height() >= c->minimumSizeHint().height(), qPrintable(c->objectName() + " squeezed"));
      for (QWidget* other : shown)
        QVERIFY2(c == other || !inWindow(c).intersects(inWindow(other)),
                 qPrintable(c->objectName() + " overlaps " + other->objectName()));
    }
  }

  // The pane at the console's default size: every control of its field table and every button shown
  // inside the window without overlapping another; the grey header painted in the picture, which is
  // kept where $KESTROVA_SCREENSHOT names a file.
  void pictureCase(const PaneDef& form, const char* seed) {
    SettingsShell s;
    QVERIFY(s.seedAndShow(seed));
    auto* pane = s.show<RecordFormPane>(form);
    QVERIFY(pane != nullptr);
    MainWindow& w = *s.window;
    checkFits(w, pane);
    const auto inWindow = [&](const QWidget* widget) { return QRect(widget->mapTo(&w, QPoint(0, 0)), widget->size()); };
    const QRect client = inWindow(w.centralWidget());
    const bool onX = QGuiApplication::platformName() == u"xcb";
    // The header runs on under the window's right edge: its grey near that edge.
    QPoint header = pane->txtHeader->mapTo(&w, QPoint(0, 6));
    header.setX(client.right() - 8);
    QVERIFY(inWindow(pane->txtHeader).contains(header));
    QImage shot;
    QTRY_VERIFY(
        !(shot = (onX ? w.screen()->grabWindow(w.winId()) : w.grab()).toImage()).isNull() &&
            QColor(shot.pixel(header * shot.devicePixelRatio())) == QColor(128, 128, 128));
    const QString keep = qEnvironmentVariable("KESTROVA_SCREENSHOT");
    if (!keep.isEmpty()) QVERIFY(shot.save(keep));
  }

 private slots:
  // ---- End to end with KestrovaSrv on 127.0.0.1 ----

  // "Debug All" committed in the general pane and the mail server's host, port, account and password
  // committed in its pane: the server's next check writes its traces, and a receiver's test message
  // reaches the sink through AUTH LOGIN. The password is in neither the database file nor a trace.
  void aTestMailGoesThroughTheCommittedMailServer() {
    ProgramFolder folder;
    QVERIFY(folder.ok());
    SystemClock clock;
    RealProcessRunner runner{clock};
    const QString account = "noc-sender", password = "Pw-e2e-7781";
    SmtpSink sink(runner, {account.toStdString(), password.toStdString(), {}});
    QVERIFY2(sink.port() > 0, sink.stderrText().c_str());
    // The sink's answers are waited for as long as any wait of a test (TimeOut, in seconds).
    folder.sql(QStringLiteral(
                   "UPDATE Event_CheckInterval SET CheckInterval = 5;"
                   "UPDATE Settings_General SET DebugMode = 'No Debug', StartupMessage = 0;"
                   "DELETE FROM Settings_Mail_SMTP;"
                   "INSERT INTO Settings_Mail_SMTP (Name, HostAddress, MailPort, UseAuth, AuthMode, SenderAddress, "
                   "MailSubject, Importance, MaxChar, TimeOut, Retries) VALUES ('Sink', '127.0.0.1', 9, 0, 'CRAM-MD5', "
                   "'kestrova@noc.example', 'Kestrova Alarm', 'High', 2000, %1, 0);"
                   "INSERT INTO Recv_Mail_SMTP (Name, MailAddress, MailServer1, UseMailServer2) "
                   "VALUES ('Mia', 'mia@noc.example', 'Sink', 0);")
                   .arg(kWaitLimit.count()));
    RunningServer server(folder);
    QVERIFY(server.start());

    QtLinkTimer timer;
    SnmpServerLink link(timer, clock);
    ScriptedDialogs dialogs;
    Console c(dialogs, link);
    MainWindow window(c, allPanes(), [] {});
    QCOMPARE(window.Form_Load(folder.path()), MainWindow::StartUp::Run);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window, kWaitMs));

    auto* general = showForm<GeneralPane>(c, frmSettingsGeneral);
    QVERIFY(general != nullptr);
    pick(combo(general, "cboDebugMode"), "Debug All");
    auto* mail = showForm<MailServerPane>(c, frmSettingsMailSMTP);  // commits the general pane, with the notice
    QVERIFY(mail != nullptr);
    QCOMPARE(folder.sql("SELECT DebugMode FROM Settings_General"), QString("Debug All"));
    typeAndLeave(box(mail, "txtMailPort"), QString::number(sink.port()), mail->list);
    check(mail, "chkUseAuth")->click();
    pick(combo(mail, "cboAuthMode"), "AUTH LOGIN");
    box(mail, "txtAccount")->setText(account);
    box(mail, "txtPassw")->setText(password);
    auto* receiver = showForm<ReceiverPane>(c, frmRecvMailSMTP);
    QVERIFY(receiver != nullptr);
    QCOMPARE(folder.sql("SELECT MailPort, UseAuth, AuthMode, Account FROM Settings_Mail_SMTP"),
             QStringLiteral("%1|-1|AUTH LOGIN|%2").arg(sink.port()).arg(account));
    receiver->cmdSendTestMessage->click();
    QCOMPARE(dialogs.messageTexts(), QStringList({"The message will be sent at next check."}));

    QVERIFY2(waitUntil([&] { return !sink.mail(1).empty(); }, kWaitLimit, [] { QTest::qWait(50); }),
             sink.events().c_str());
    QCOMPARE(QString::fromStdString(sink.mail(1)["rcpt_to"]), QString("mia@noc.example"));
    QCOMPARE(sink.count("AUTH LOGIN ok"), 1);
    const QDir debug(folder.file("Debug"));  // the mail's trace: written only under "Debug All"
    QVERIFY(QTest::qWaitFor([&] { return QFileInfo(debug.filePath("SendMailSMTP.txt")).size() > 0; }, kWaitMs));
    server.stop();

    const QByteArray clear = password.toUtf8(), encoded = clear.toBase64();
    for (const QString& name : QDir(folder.path()).entryList({"Kestrova.mdb*"}) + debug.entryList(QDir::Files)) {
      QFile file(name.startsWith("Kestrova.mdb") ? folder.file(name) : debug.filePath(name));
      QVERIFY(file.open(QIODevice::ReadOnly));
      const QByteArray bytes = file.readAll();
      QVERIFY2(!bytes.contains(clear) && !bytes.contains(encoded), qPrintable(name));
    }
  }

  // The agent's port and communities committed in its pane take effect at the server's next start:
  // snmpget with the committed get community answers there, a wrong community gets no answer.
  void theAgentAnswersOnTheCommittedPortAfterARestart() {
    ProgramFolder folder;
    QVERIFY(folder.ok());
    folder.sql("UPDATE Settings_General SET StartupMessage = 0");
    const quint16 firstPort = freeUdpPort();
    QVERIFY(firstPort != 0 && pointAgentAt(folder, firstPort));
    {
      SettingsShell s;
      QVERIFY(s.folder.ok());
      QVERIFY(showOn(s, folder));
      s.window->activateWindow();
      QVERIFY(QTest::qWaitForWindowActive(s.window.get(), kWaitMs));
      auto* pane = s.show<SnmpAgentPane>(frmSettingsSnmpAgent);
      QVERIFY(pane != nullptr);
      const auto taken = UdpSocket::bind({"127.0.0.1", firstPort});  // another port than the first
      const quint16 port = freeUdpPort();
      QVERIFY(taken.ok() && port != 0 && port != firstPort);
      auto* host = box(pane, "txtHostAddress");
      typeAndLeave(box(pane, "txtListeningPort"), QString::number(port), host);
      typeAndLeave(box(pane, "txtGetCommunity"), "e2e-get", host);
      typeAndLeave(box(pane, "txtSetCommunity"), "e2e-set", host);
      QVERIFY(s.leave());
      QCOMPARE(folder.sql("SELECT UdpPort, GetComm, SetComm FROM Settings_SNMP_Agent"),
               QStringLiteral("%1|e2e-get|e2e-set").arg(port));
    }
    const quint16 port = folder.sql("SELECT UdpPort FROM Settings_SNMP_Agent").toUShort();
    SnmpGet get(QStringLiteral("e2e-get"));
    ServerProcess server(folder, port, get);
    QVERIFY(server.start());  // answered on the committed port with the committed community
    QVERIFY(!get.value(port, kOidRunState).isEmpty());
    // Meant to go unanswered: a short time-out.
    QCOMPARE(SnmpGet(QStringLiteral("nms-read")).value(port, kOidRunState, std::chrono::seconds(1)), QString());
    server.stop();
  }
};

}  // namespace kestrova

QTEST_MAIN(kestrova::ConsoleSettingsTest)
#include "settings_test.moc"

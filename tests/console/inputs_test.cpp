// The input panes on the offscreen platform, over program folders made by KestrovaDb: the node-status
// collections (list editor, operator rule, value lists, report hours, Undo), the serial input and the
// drop-file page, the SMTP listener and the SMS input; end to end, a KestrovaSrv started on the settings
// the panes wrote (swaks to its SMTP listener, a kestrova-ptysim panel on its serial input) and the
// server's node-status step on a collection added in the pane, with a fake export program.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QScreen>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QtTest>

#include "console/console_fixture.h"
#include "console/pane_defs.h"
#include "console/core/navigation.h"
#include "console/loopback.h"
#include "console/node_status_step.h"
#include "console/running_server.h"
#include "console/shell/value_list_dialog.h"
#include "console/shell/duty_hour_grid.h"
#include "console/shell/name_prompt.h"
#include "console/sources/comm_port_pane.h"
#include "console/sources/node_status_pane.h"
#include "console/sources/sms_input_pane.h"
#include "console/sources/smtp_listener_pane.h"

namespace kestrova {
namespace {

// A console with every pane, on a folder of its own.
using InputShell = ConsoleShell;

template <typename W>
W* child(QWidget* pane, const char* name) {
  return pane->findChild<W*>(QString::fromLatin1(name));
}

// Types the name into the name prompt and clicks OK, as the next modal dialog.
void answerName(InputShell& s, const QString& name) {
  s.dialogs.modal = [name](QDialog& d) {
    auto* prompt = dynamic_cast<NamePrompt*>(&d);
    if (prompt == nullptr) return static_cast<int>(QDialog::Rejected);
    prompt->txtName->setText(name);
    prompt->cmdOK->click();
    return d.result();
  };
}

// A collection as Add writes it.
QString collectionSql(const QString& name) {
  return QStringLiteral(
             "INSERT INTO Event_Status_SNMPc VALUES ('%1', -1, '=', '*', '=', '*', '=', '*', '=', '*', '<=',"
             " '4 - Minor', 0, 131072, 131072, 131072, 131072, 131072, 0, 0, '5 - Normal', 'Status %1');")
      .arg(name);
}

// The hours of a day the grid shows, as the bits of its value.
qint64 gridDay(const DutyHourGrid& grid, int day) {
  qint64 bits = 0;
  for (int h = 0; h < 24; ++h)
    if (grid.week().on(day * 24 + h)) bits |= qint64{1} << h;
  return bits;
}

// A free TCP port on 127.0.0.1 that the SMTP pane accepts (1..32000).
quint16 freeTcpPort() {
  for (auto p = static_cast<std::uint16_t>(22000 + QCoreApplication::applicationPid() % 4000 * 2 + 1); p < 32000; p += 7)
    if (TcpListener::listen({"127.0.0.1", p}).ok()) return p;
  return 0;
}

// swaks run to its end with a home folder of its own; its exit code and standard output.
struct SwaksRun {
  int exitCode{-1};
  QString out;
};
SwaksRun runSwaks(const QStringList& args, const QString& home) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("HOME", home);
  p.setProcessEnvironment(env);
  p.start("swaks", args);
  SwaksRun run;
  if (!p.waitForFinished(kWaitMs)) {
    p.kill();
    p.waitForFinished(5000);
    return run;
  }
  run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  run.out = QString::fromUtf8(p.readAllStandardOutput());
  return run;
}

// kestrova-ptysim as an alarm panel that sends `line` every half second for ten minutes (the server
// flushes what arrived before it opened the port); ended with the test.
class PanelProcess {
 public:
  PanelProcess(const QString& folder, const QString& line) {
    QFile script(folder + "/panel.txt");
    if (!script.open(QIODevice::WriteOnly)) return;
    for (int i = 0; i < 1200; ++i) script.write("send " + line.toLatin1() + "\\r\\n\n");
    script.close();
    process_.start(QCoreApplication::applicationDirPath() + "/kestrova-ptysim", {script.fileName(), "--gap-ms", "500"});
    QTRY_VERIFY(process_.canReadLine());
    pty_ = QString::fromUtf8(process_.readLine()).trimmed();
  }
  ~PanelProcess() {
    process_.terminate();
    if (!process_.waitForFinished(10000)) {
      process_.kill();
      process_.waitForFinished(5000);
    }
  }
  const QString& pty() const { return pty_; }

 private:
  QProcess process_;
  QString pty_;
};

}  // namespace

class ConsoleInputsTest : public QObject {
  Q_OBJECT
 private slots:
  // ---- Node-status collections ----

  // The refusals of Add: the limit before the prompt, a name listed in another letter case, which
  // stores the pending edit and shows the first collection, and a name of blanks only. Then a new
  // collection with its defaults.
  void addRefusesTheLimitAndDuplicatesAndWritesTheDefaults() {
    {
      InputShell s;
      QString seed;
      for (int i = 0; i < 10; ++i) seed += collectionSql(QStringLiteral("c%1").arg(i));
      QVERIFY(s.start(seed));
      auto* pane = s.show<NodeStatusPane>(frmEventStatusSNMPc);
      QVERIFY(pane != nullptr);
      pane->cmdAdd->click();
      QCOMPARE(s.dialogs.messageTexts(), QStringList{"Could not add more Status Collections.\r\n"});
      QVERIFY(!s.dialogs.modals.contains("frmRecvAdd"));
      QVERIFY(s.dialogs.modals.isEmpty());
    }
    InputShell s;
    QVERIFY(s.start(collectionSql("beta") + collectionSql("Alpha")));
    auto* pane = s.show<NodeStatusPane>(frmEventStatusSNMPc);
    QVERIFY(pane != nullptr);
    QCOMPARE(listed(pane->list), (QStringList{"Alpha", "beta"}));
    pane->list->setCurrentRow(1);
    QCOMPARE(pane->shownName(), QString("beta"));
    pane->filters[1].box->setText("router*");  // pending on beta
    answerName(s, "ALPHA");
    pane->cmdAdd->click();
    QCOMPARE(s.dialogs.messageTexts(), QStringList{"The name already exists in the database."});
    QCOMPARE(pane->shownName(), QString("Alpha"));
    QCOMPARE(s.sql("SELECT LabelName FROM Event_Status_SNMPc WHERE Name = 'beta'"), QString("router*"));
    QCOMPARE(s.sql("SELECT count(*) FROM Event_Status_SNMPc"), QString("2"));

    // A name of blanks only is refused by the prompt as well: no empty line in the list.
    s.dialogs.shown.clear();
    answerName(s, "   ");
    pane->cmdAdd->click();
    QCOMPARE(s.dialogs.messageTexts(), QStringList{kNameBlankText});
    QCOMPARE(listed(pane->list), (QStringList{"Alpha", "beta"}));
    QCOMPARE(s.sql("SELECT count(*) FROM Event_Status_SNMPc"), QString("2"));

    answerName(s, "Core");
    pane->cmdAdd->click();
    QCOMPARE(listed(pane->list), (QStringList{"Alpha", "beta", "Core"}));
    QCOMPARE(pane->list->currentItem()->text(), QString("Core"));
    QCOMPARE(s.sql("SELECT GroupSearch, GroupName, LabelSearch, LabelName, SubnetSearch, SubnetName, IconSearch,"
                   " IconName, SeveritySearch, SeverityLevel, CaseSensitive, DutyTimeMon, DutyTimeFri, DutyTimeSat,"
                   " DutyTimeSun, Enabled, SendAsSeverity, SendAsSource FROM Event_Status_SNMPc WHERE Name = 'Core'"),
             QString("=|*|=|*|=|*|=|*|<=|4 - Minor|0|131072|131072|0|0|-1|5 - Normal|Status Core"));
    for (int day = 0; day < 7; ++day) QCOMPARE(gridDay(*pane->grid, day), day < 5 ? qint64{131072} : qint64{0});
    QCOMPARE(child<QComboBox>(pane, "cboSeverityLevel")->currentText(), QString("4 - Minor"));
    QCOMPARE(child<QLineEdit>(pane, "txtSendAsSource")->text(), QString("Status Core"));
    QVERIFY(child<QCheckBox>(pane, "chkEnable")->isChecked());
    QCOMPARE(s.window->focusWidget(), static_cast<QWidget*>(pane->filters[0].box));
    s.window->activateWindow();  // back from the name prompt
    QTRY_COMPARE(pane->filters[0].box->selectedText(), QString("*"));
    QVERIFY(undoOff(s.c));
  }

  // Remove shows the first collection left whichever was removed; removing the last leaves the empty
  // state: every control off, every cell off, Undo and Update off, only Add usable.
  void removeShowsTheFirstOrTheEmptyPane() {
    InputShell s;
    QVERIFY(s.start(collectionSql("beta") + collectionSql("Alpha") + collectionSql("Core")));
    auto* pane = s.show<NodeStatusPane>(frmEventStatusSNMPc);
    QVERIFY(pane != nullptr);
    pane->list->setCurrentRow(2);
    s.dialogs.answer(DialogService::Answer::Yes);
    pane->cmdRemove->click();
    QCOMPARE(listed(pane->list), (QStringList{"Alpha", "beta"}));
    QCOMPARE(pane->shownName(), QString("Alpha"));
    for (int left = 2; left > 0; --left) {
      s.dialogs.answer(DialogService::Answer::Yes);
      pane->cmdRemove->click();
    }
    QCOMPARE(s.sql("SELECT count(*) FROM Event_Status_SNMPc"), QString("0"));
    QCOMPARE(pane->list->count(), 0);
    for (const auto& f : pane->filters) QVERIFY(!f.op->isEnabled() && !f.box->isEnabled() && !f.button->isEnabled());
    for (const char* name : {"chkEnable", "cboSeveritySearch", "cboSeverityLevel", "chkCaseSensitive",
                             "cboSendAsSeverity", "txtSendAsSource", "cmdRemove"})
      QVERIFY2(!child<QWidget>(pane, name)->isEnabled(), name);
    QVERIFY(pane->cmdAdd->isEnabled());
    QVERIFY(!pane->grid->lblSelectAll->isEnabled());
    for (int i = 0; i < kDutyCells; ++i) {
      QVERIFY(!pane->grid->week().on(i));
      QCOMPARE(pane->grid->Label1[static_cast<std::size_t>(i)]->palette().color(QPalette::Window), dutyOffColour());
    }
    QVERIFY(undoOff(s.c));
    // Adding to the empty table enables every control again.
    answerName(s, "First");
    pane->cmdAdd->click();
    QVERIFY(pane->filters[0].op->isEnabled() && pane->cmdRemove->isEnabled() && pane->grid->lblSelectAll->isEnabled());
  }

  // Leaving an emptied value box gives "*", an emptied source "Status for " and the name; an operator
  // rewrites the joiners of its value box, and the value list opens in the form of the operator.
  void fallbacksOperatorsAndValueLists() {
    InputShell s;
    QVERIFY(s.start(collectionSql("Core") +
                    "UPDATE Event_Status_SNMPc SET SubnetName = '10.1.*<OR>10.2.*<OR>10.3.*' WHERE Name = 'Core';"));
    auto* pane = s.show<NodeStatusPane>(frmEventStatusSNMPc);
    QVERIFY(pane != nullptr);
    auto* source = child<QLineEdit>(pane, "txtSendAsSource");
    pane->filters[0].box->clear();
    enterAndLeave(pane->filters[0].box, source);
    QCOMPARE(pane->filters[0].box->text(), QString("*"));
    source->clear();
    enterAndLeave(source, pane->filters[0].box);
    QCOMPARE(source->text(), QString("Status for Core"));

    SetUndoUpdateEnabled(s.c, false);
    const auto& subnet = pane->filters[2];
    subnet.op->setCurrentIndex(subnet.op->findText("!="));
    QCOMPARE(subnet.box->text(), QString("10.1.*<AND>10.2.*<AND>10.3.*"));
    QVERIFY(undoOn(s.c));
    SetUndoUpdateEnabled(s.c, false);
    subnet.op->setCurrentIndex(subnet.op->findText("="));  // the snapshot's operator again: no enable
    QCOMPARE(subnet.box->text(), QString("10.1.*<OR>10.2.*<OR>10.3.*"));
    QVERIFY(undoOff(s.c));
    subnet.op->setCurrentIndex(subnet.op->findText("!="));

    QString opened;
    s.dialogs.modal = [&opened](QDialog& d) {
      auto* list = dynamic_cast<ValueListDialog*>(&d);
      if (list == nullptr) return static_cast<int>(QDialog::Rejected);
      opened = d.objectName() + " " + d.windowTitle() + " " + list->txtName[2]->text();
      list->txtName[1]->clear();
      list->cmdOK->click();
      return d.result();
    };
    subnet.button->click();
    QCOMPARE(opened, QString("frmEventStatusSNMPcAND Not Equal (Subnet) 10.3.*"));
    QCOMPARE(pane->txtButtonClick, QString("Subnet"));
    QCOMPARE(subnet.box->text(), QString("10.1.*<AND>10.3.*"));
    QVERIFY(pane->commit().ok());
    QCOMPARE(s.sql("SELECT SubnetSearch, SubnetName, SendAsSource FROM Event_Status_SNMPc"),
             QString("!=|10.1.*<AND>10.3.*|Status for Core"));
  }

  // Undo writes back the values of the moment the collection was shown, the hours Select All changed
  // included, and stores them at once, also over what Update stored since.
  void undoRestoresTheShownValuesAndStoresThem() {
    InputShell s;
    QVERIFY(s.start(collectionSql("Core") + "UPDATE Event_Status_SNMPc SET DutyTimeSun = 7;"));
    auto* pane = s.show<NodeStatusPane>(frmEventStatusSNMPc);
    QVERIFY(pane != nullptr);
    pane->filters[0].box->setText("core-*");
    child<QCheckBox>(pane, "chkCaseSensitive")->click();
    QVERIFY(pane->commit().ok());  // Update
    QCOMPARE(s.sql("SELECT GroupName, CaseSensitive FROM Event_Status_SNMPc"), QString("core-*|-1"));
    QTest::mouseClick(pane->grid->lblSelectAll, Qt::LeftButton);
    QCOMPARE(pane->grid->Text2[6]->text(), QString("16777215"));
    pane->filters[3].op->setCurrentIndex(pane->filters[3].op->findText("!="));
    QVERIFY(undoOn(s.c));
    pane->Undo();
    QVERIFY(undoOff(s.c));
    QCOMPARE(pane->filters[0].box->text(), QString("*"));
    QCOMPARE(pane->filters[3].op->currentText(), QString("="));
    QCOMPARE(gridDay(*pane->grid, 6), qint64{7});
    QCOMPARE(gridDay(*pane->grid, 0), qint64{131072});
    QCOMPARE(s.sql("SELECT GroupName, IconSearch, CaseSensitive, DutyTimeMon, DutyTimeSun FROM Event_Status_SNMPc"),
             QString("*|=|0|131072|7"));
  }

  // A day that is Null or not a number shows no hours and is stored as 0 when the row is next stored;
  // a column another writer changed meanwhile keeps that writer's value.
  void aDayThatIsNoNumberIsStoredAsZero() {
    InputShell s;
    QVERIFY(s.start(collectionSql("Core") + collectionSql("Edge") +
                    "UPDATE Event_Status_SNMPc SET DutyTimeWed = NULL, DutyTimeThu = 'x' WHERE Name = 'Core';"));
    auto* pane = s.show<NodeStatusPane>(frmEventStatusSNMPc);
    QVERIFY(pane != nullptr);
    QCOMPARE(pane->shownName(), QString("Core"));
    QCOMPARE(gridDay(*pane->grid, 2), qint64{0});
    QCOMPARE(gridDay(*pane->grid, 3), qint64{0});
    QCOMPARE(gridDay(*pane->grid, 1), qint64{131072});
    s.sql("UPDATE Event_Status_SNMPc SET SendAsSource = 'by another writer' WHERE Name = 'Core'");
    pane->list->setCurrentRow(1);
    QCOMPARE(pane->shownName(), QString("Edge"));
    QCOMPARE(s.sql("SELECT typeof(DutyTimeWed), DutyTimeWed, DutyTimeThu, DutyTimeTue, SendAsSource"
                   " FROM Event_Status_SNMPc WHERE Name = 'Core'"),
             QString("integer|0|0|131072|by another writer"));
  }

  // ---- Serial input and drop-file page ----

  // The port number shows its entry (none outside 1..16, kept as stored); another entry and then the
  // snapshot's leaves Undo on and stores the snapshot's number; a line setting the list does not offer
  // is shown and kept.
  void theSerialPortIsStoredAsItsNumber() {
    struct Case {
      const char* stored;
      int entry;  // -1: none chosen
      const char* shown;
    };
    for (const Case& k : {Case{"1", 0, "COM1"}, Case{"16", 15, "COM16"}, Case{"17", -1, ""}, Case{"NULL", -1, ""}}) {
      InputShell s;
      QVERIFY(s.start(QStringLiteral("UPDATE Event_CommPort SET CommPort = %1;").arg(k.stored)));
      auto* pane = s.show<CommPortPane>(frmEventCommPortRs232);
      QVERIFY(pane != nullptr);
      QVERIFY2(pane->cboCommPort->currentIndex() == k.entry && pane->cboCommPort->currentText() == k.shown, k.stored);
      QVERIFY(undoOff(s.c));
      child<QCheckBox>(pane, "chkEnable")->click();
      QVERIFY(pane->commit().ok());
      QVERIFY2(s.sql("SELECT ifnull(CommPort, 'NULL') FROM Event_CommPort") == k.stored, k.stored);
    }
    InputShell s;
    QVERIFY(s.start("UPDATE Event_CommPort SET CommPort = 2, Settings = '4800,N,8,1';"));
    auto* pane = s.show<CommPortPane>(frmEventCommPortRs232);
    QVERIFY(pane != nullptr);
    auto* settings = child<QComboBox>(pane, "cboSettings");
    QCOMPARE(settings->currentIndex(), -1);
    QCOMPARE(settings->placeholderText(), QString("4800,N,8,1"));
    pane->cboCommPort->setCurrentIndex(4);
    QCOMPARE(pane->txtCommPort->text(), QString("5"));
    QVERIFY(undoOn(s.c));
    pane->cboCommPort->setCurrentIndex(1);
    QVERIFY(undoOn(s.c));
    QVERIFY(pane->commit().ok());
    QCOMPARE(s.sql("SELECT CommPort, Settings FROM Event_CommPort"), QString("2|4800,N,8,1"));
    // Undo after changing every field shows and keeps the snapshot.
    pane->cboCommPort->setCurrentIndex(9);
    child<QComboBox>(pane, "cboSystem")->setCurrentIndex(2);
    settings->setCurrentIndex(0);
    child<QComboBox>(pane, "cboHandshaking")->setCurrentIndex(3);
    child<QCheckBox>(pane, "chkEnable")->click();
    pane->Undo();
    QVERIFY(undoOff(s.c));
    QCOMPARE(pane->cboCommPort->currentText(), QString("COM2"));
    QVERIFY(pane->commit().ok());
    QCOMPARE(s.sql("SELECT Enabled, System, CommPort, Settings, Handshaking FROM Event_CommPort"),
             QString("0|Cerberus CS1140|2|4800,N,8,1|No Handshaking"));
  }

  void theDropFilePageCannotBeCleared() {
    InputShell s;
    QVERIFY(s.start());
    auto* page = s.show<DropFilePage>(frmEventLogFileInternal);
    QVERIFY(page != nullptr);
    QTest::mouseClick(page->chkEnable, Qt::LeftButton);
    QVERIFY(page->chkEnable->isChecked());
    QVERIFY(undoOff(s.c));
    QStringList texts;
    for (const QLabel* l : page->findChildren<QLabel*>()) texts << l->text();
    QVERIFY(texts.join('\n').contains("Run VexaLog from your NMS"));
    QVERIFY(texts.join('\n').contains("(Event.log)"));
  }

  // ---- SMTP listener ----

  // The leave rules of the port, the access lists and the bind address, one row per case.
  void smtpBoxesOnLeaving() {
    InputShell s;
    QVERIFY(s.start());
    auto* pane = s.show<RecordFormPane>(frmEventSmtpMailSrv);
    QVERIFY(pane != nullptr);
    auto* other = child<QLineEdit>(pane, "txtHcodedSource");
    child<QCheckBox>(pane, "chkUseHcodedSource")->click();
    struct Case {
      const char* box;
      const char* typed;
      const char* after;
      bool warns;
    };
    const Case cases[] = {
        {"txtListeningPort", "0", "25", false},       {"txtListeningPort", "32001", "25", false},
        {"txtListeningPort", "", "25", false},        {"txtListeningPort", "1", "1", false},
        {"txtListeningPort", "32000", "32000", false}, {"txtAccessListIp", "", "*", false},
        {"txtAccessListFrom", "", "*", false},        {"txtHostAddress", "", "1.1.1.1", false},
        {"txtHostAddress", "10.0.0.300", "10.0.0.300", true}, {"txtHostAddress", "127.0.0.1", "127.0.0.1", false},
    };
    for (const Case& k : cases) {
      s.dialogs.shown.clear();
      auto* box = child<QLineEdit>(pane, k.box);
      box->setText(QString::fromLatin1(k.typed));
      enterAndLeave(box, other);
      QVERIFY2(box->text() == k.after, k.box);
      QVERIFY2(s.dialogs.messageTexts() == (k.warns ? QStringList{"Invalid IP Address."} : QStringList{}), k.typed);
    }
    QVERIFY(pane->commit().ok());
    QCOMPARE(s.sql("SELECT IpAddress, TcpPort, AccessListIp, AccessListFrom FROM Event_SMTP"),
             QString("127.0.0.1|32000|*|*"));
  }

  // The hard-coded source and severity follow their switches when shown and after Undo; the operator
  // list offers the profiles in table order and keeps a stored name that is none of them.
  void smtpGreyingAndOperators() {
    InputShell s;
    QVERIFY(s.start("INSERT INTO Settings_Oper_Phone_MO (Name) VALUES ('Zeta'), ('Alpha');"
                    "UPDATE Event_SMTP SET UseHcodedSource = -1, HcodedSource = 'mailgw', UseHcodedPriority = 0,"
                    " PhoneMoOper = 'Gone';"));
    auto* pane = s.show<RecordFormPane>(frmEventSmtpMailSrv);
    QVERIFY(pane != nullptr);
    auto* source = child<QLineEdit>(pane, "txtHcodedSource");
    auto* severity = child<QComboBox>(pane, "cboHcodedPriority");
    QVERIFY(source->isEnabled() && !severity->isEnabled());
    child<QCheckBox>(pane, "chkUseHcodedSource")->click();
    child<QCheckBox>(pane, "chkUseHcodedPriority")->click();
    QVERIFY(!source->isEnabled() && severity->isEnabled());
    QCOMPARE(source->text(), QString("mailgw"));
    pane->Undo();
    QVERIFY(source->isEnabled() && !severity->isEnabled());
    QVERIFY(undoOff(s.c));

    auto* operators = child<QComboBox>(pane, "cboPhoneMoOper");
    QStringList items;
    for (int i = 0; i < operators->count(); ++i) items << operators->itemText(i);
    QCOMPARE(items.mid(items.size() - 2), (QStringList{"Zeta", "Alpha"}));
    QCOMPARE(operators->placeholderText(), QString("Gone"));
    child<QCheckBox>(pane, "chkEnable")->click();
    QVERIFY(pane->commit().ok());
    QCOMPARE(s.sql("SELECT PhoneMoOper, Enabled FROM Event_SMTP"), QString("Gone|-1"));
    operators->setCurrentIndex(operators->findText("Zeta"));
    QVERIFY(pane->commit().ok());
    QCOMPARE(s.sql("SELECT PhoneMoOper FROM Event_SMTP"), QString("Zeta"));
  }

  // ---- SMS input ----

  // The wait's range on leaving, its greying, and the warning of a program box holding a path.
  void smsWaitAndPrograms() {
    InputShell s;
    QVERIFY(s.start("UPDATE Event_SMS SET WaitForReply = 0;"));
    auto* pane = s.show<RecordFormPane>(frmEventSmsSrv);
    QVERIFY(pane != nullptr);
    auto* wait = child<QLineEdit>(pane, "txtWaitForReplyTime");
    auto* program = child<QLineEdit>(pane, "txtExecProg3");
    QVERIFY(!wait->isEnabled());
    child<QCheckBox>(pane, "chkWaitForReply")->click();
    QVERIFY(wait->isEnabled());
    QCOMPARE(wait->text(), QString("6"));
    for (const auto& [typed, after] : {std::pair{"0", "1"}, {"", "1"}, {"99", "60"}, {"1", "1"}, {"60", "60"}}) {
      wait->setText(QString::fromLatin1(typed));
      enterAndLeave(wait, program);
      QVERIFY2(wait->text() == after, typed);
    }
    QVERIFY(s.dialogs.messageTexts().isEmpty());
    for (const auto& [typed, warns] : {std::pair{"../bin/sh", true}, {"/bin/sh", true}, {".", true}, {"..", true},
                                        {"sub\\run.sh", true}, {"restart.sh", false}, {"", false}}) {
      s.dialogs.shown.clear();
      program->setText(QString::fromLatin1(typed));
      enterAndLeave(program, wait);
      QVERIFY2(program->text() == typed, typed);
      QVERIFY2(s.dialogs.messageTexts() ==
                   (warns ? QStringList{"The program must be a file name in the folder ExecProg."} : QStringList{}),
               typed);
    }
    child<QLineEdit>(pane, "txtExecProg1")->clear();
    QVERIFY(undoOn(s.c));
    pane->Undo();
    QVERIFY(!wait->isEnabled());
    QCOMPARE(child<QLineEdit>(pane, "txtExecProg1")->text(), QString("VexaPing.bat"));
    QVERIFY(undoOff(s.c));
  }

  // ---- The picture of the collections ----

  // The collections as laid out: the list, its buttons and the device filters on the left, the report
  // hours and what the report is sent as on the right, all inside the window, the hours painted as
  // stored. The list shows six collections without a scroll bar, and the source box the start of the
  // shown collection's default source. Under Xvfb ($KESTROVA_SCREENSHOT set) the X server's picture is
  // kept.
  void thePictureOfTheCollections() {
    InputShell s;
    const QStringList names = {"Core routers", "Distribution", "Edge", "Firewalls", "Gateways", "Hubs"};
    QString rows;
    for (const QString& name : names) rows += collectionSql(name);
    QVERIFY(s.start(rows + "UPDATE Event_Status_SNMPc SET DutyTimeMon = 393216 WHERE Name = 'Core routers';"));  // 17, 18
    auto* pane = s.show<NodeStatusPane>(frmEventStatusSNMPc);
    QVERIFY(pane != nullptr);
    MainWindow& w = *s.window;
    const auto inWindow = [&](const QWidget* x) { return QRect(x->mapTo(&w, QPoint(0, 0)), x->size()); };
    const QRect window(QPoint(0, 0), w.size());
    for (const QWidget* x : {static_cast<QWidget*>(pane->list), static_cast<QWidget*>(pane->cmdAdd),
                             static_cast<QWidget*>(pane->cmdRemove), static_cast<QWidget*>(pane->fraSNMPcDevices),
                             static_cast<QWidget*>(pane->grid), static_cast<QWidget*>(pane->fraSendAs)})
      QVERIFY2(window.contains(inWindow(x)) && x->isVisible(), qPrintable(x->objectName()));
    QVERIFY(inWindow(pane->fraSNMPcDevices).top() > inWindow(pane->list).bottom());
    QVERIFY(inWindow(pane->grid).left() > inWindow(pane->fraSNMPcDevices).right());
    QVERIFY(inWindow(pane->fraSendAs).top() > inWindow(pane->grid).bottom());
    for (const auto& f : pane->filters) QVERIFY(pane->fraSNMPcDevices->isAncestorOf(f.button));
    QVERIFY(inWindow(pane->control("txtSendAsSource")).right() < inWindow(pane->txtSendAsMessage).left());
    QCOMPARE(listed(pane->list), names);
    QVERIFY(!pane->list->verticalScrollBar()->isVisible());
    QVERIFY(pane->list->visualItemRect(pane->list->item(names.size() - 1)).bottom() < pane->list->viewport()->height());
    auto* source = qobject_cast<QLineEdit*>(pane->control("txtSendAsSource"));
    QCOMPARE(source->text(), QString("Status Core routers"));
    QCOMPARE(source->cursorPosition(), 0);
    QVERIFY(source->fontMetrics().horizontalAdvance(source->text()) + 8 <= source->contentsRect().width());

    const bool onX = QGuiApplication::platformName() == u"xcb";
    QImage shot;
    const auto cell = [&](int day, int hour) {
      const QWidget* label = pane->grid->Label1[static_cast<std::size_t>(day * 24 + hour)];
      return label->mapTo(&w, QPoint(label->width() / 2, label->height() / 2)) * shot.devicePixelRatio();
    };
    // Pictures until one shows the painted pane (the X server may lag behind the painting); bounded.
    const auto painted = [&] {
      shot = (onX ? w.screen()->grabWindow(w.winId()) : w.grab()).toImage();
      return !shot.isNull() && QColor(shot.pixel(cell(0, 17))) == dutyOnColour();
    };
    QTRY_VERIFY(painted());
    const QString keep = qEnvironmentVariable("KESTROVA_SCREENSHOT");
    if (!keep.isEmpty()) QVERIFY(shot.save(keep));
    QCOMPARE(QColor(shot.pixel(cell(0, 18))), dutyOnColour());
    QVERIFY(QColor(shot.pixel(cell(0, 16))) != dutyOnColour());
    QVERIFY(QColor(shot.pixel(cell(5, 17))) != dutyOnColour());  // nor on Saturday
  }

  // The drop-file page at the default size: its grey header bar runs the window's width as on every
  // other pane, its box and four lines inside the window. Under Xvfb ($KESTROVA_SCREENSHOT set) the X
  // server's picture is kept.
  void thePictureOfTheDropFilePage() {
    InputShell s;
    QVERIFY(s.start());
    auto* serial = s.show<PaneForm>(frmEventCommPortRs232);
    QVERIFY(serial != nullptr);
    auto* page = s.show<DropFilePage>(frmEventLogFileInternal);
    QVERIFY(page != nullptr);
    MainWindow& w = *s.window;
    const auto inWindow = [&](const QWidget* x) { return QRect(x->mapTo(&w, QPoint(0, 0)), x->size()); };
    QCOMPARE(page->txtHeader->width(), serial->txtHeader->width());
    QCOMPARE(inWindow(page->txtHeader).left(), inWindow(serial->txtHeader).left());
    QVERIFY(inWindow(page->txtHeader).right() >= w.centralWidget()->width() - 1);
    QList<QWidget*> shown{page->chkEnable};
    for (QLabel* line : page->findChildren<QLabel*>()) shown << line;
    QCOMPARE(shown.size(), 5);
    for (const QWidget* x : shown)
      QVERIFY2(QRect(QPoint(0, 0), w.size()).contains(inWindow(x)) && x->isVisible(), qPrintable(x->objectName()));

    // The header's grey reaches the window's right edge in the picture.
    const bool onX = QGuiApplication::platformName() == u"xcb";
    QImage shot;
    const QPoint rightEnd(inWindow(page).right() - 2, inWindow(page->txtHeader).center().y());
    const auto painted = [&] {
      shot = (onX ? w.screen()->grabWindow(w.winId()) : w.grab()).toImage();
      return !shot.isNull() && QColor(shot.pixel(rightEnd * shot.devicePixelRatio())) == QColor(128, 128, 128);
    };
    QTRY_VERIFY(painted());
    const QString keep = qEnvironmentVariable("KESTROVA_SCREENSHOT");
    if (!keep.isEmpty()) QVERIFY(shot.save(keep));
  }

  // Every control of the five panes lies inside the visible part of the result pane at the window's
  // default size.
  void everyInputPaneFitsTheWindow() {
    InputShell s;
    QVERIFY(s.start(collectionSql("Core")));
    for (const PaneDef* def : {&frmEventStatusSNMPc, &frmEventCommPortRs232, &frmEventLogFileInternal,
                               &frmEventSmtpMailSrv, &frmEventSmsSrv}) {
      const char* form = def->name.data();
      auto* pane = s.show<PaneForm>(*def);
      QVERIFY2(pane != nullptr, form);
      MainWindow& w = *s.window;
      const QRect visible(pane->mapTo(&w, QPoint(0, 0)), pane->size());
      for (const QWidget* x : pane->findChildren<QWidget*>()) {
        if (!x->isVisibleTo(&w) || x->parentWidget() != pane || x->objectName() == u"txtHeader") continue;
        const QRect r(x->mapTo(&w, QPoint(0, 0)), x->size());
        QVERIFY2(visible.contains(r), qPrintable(QString::fromLatin1(form) + " " + x->objectName()));
      }
    }
  }

  // ---- End to end ----

  // The SMTP listener and the serial input as the panes set them, read by a KestrovaSrv started after
  // the edits: swaks is refused from a host outside the access list and its mail from an admitted host
  // becomes an event with the hard-coded source and severity; the panel's records become events.
  void aServerStartedOnTheEditedSettingsTakesMailAndPanelRecords() {
    InputShell s;
    const quint16 agentPort = freeUdpPort();
    const quint16 smtpPort = freeTcpPort();
    QVERIFY(agentPort != 0 && smtpPort != 0);
    QVERIFY(s.start("UPDATE Event_CheckInterval SET CheckInterval = 5;"));
    QVERIFY(pointAgentAt(s.folder, agentPort));
    PanelProcess panel(s.folder.path(), "2024-03-15 10:00:00 Z1Fire alarm hall 2");
    QVERIFY(!panel.pty().isEmpty());
    {
      QFile ini(s.folder.file("Kestrova.ini"));
      QVERIFY(ini.open(QIODevice::WriteOnly));
      ini.write(("COM3=" + panel.pty() + "\r\nCOM3LINES=none\r\n").toUtf8());
    }

    auto* smtp = s.show<RecordFormPane>(frmEventSmtpMailSrv);
    QVERIFY(smtp != nullptr);
    const auto type = [&](const char* box, const QString& text) {
      auto* edit = child<QLineEdit>(smtp, box);
      edit->setText(text);
      enterAndLeave(edit, child<QLineEdit>(smtp, "txtAccessListFrom"));
    };
    type("txtHostAddress", "127.0.0.1");
    type("txtListeningPort", QString::number(smtpPort));
    type("txtAccessListIp", "127.0.0.1");
    auto* system = child<QComboBox>(smtp, "cboSendingSystem");
    system->setCurrentIndex(system->findText("SMS Gateway - Subject"));
    child<QCheckBox>(smtp, "chkUseEventFilter")->click();
    child<QCheckBox>(smtp, "chkUseHcodedSource")->click();
    child<QLineEdit>(smtp, "txtHcodedSource")->setText("mailgw");
    child<QCheckBox>(smtp, "chkUseHcodedPriority")->click();
    auto* priority = child<QComboBox>(smtp, "cboHcodedPriority");
    priority->setCurrentIndex(priority->findText("3 - Minor"));
    child<QCheckBox>(smtp, "chkEnable")->click();
    QVERIFY(s.dialogs.messageTexts().isEmpty());

    auto* serial = s.show<CommPortPane>(frmEventCommPortRs232);  // leaving the SMTP pane stores it
    QVERIFY(serial != nullptr);
    QCOMPARE(s.sql("SELECT IpAddress, TcpPort, AccessListIp, UseEventFilter, UseHcodedSource, HcodedSource,"
                   " UseHcodedPriority, HcodedPriority, Enabled FROM Event_SMTP"),
             QStringLiteral("127.0.0.1|%1|127.0.0.1|-1|-1|mailgw|-1|3 - Minor|-1").arg(smtpPort));
    auto* panelSystem = child<QComboBox>(serial, "cboSystem");
    panelSystem->setCurrentIndex(panelSystem->findText("Tecoma"));
    serial->cboCommPort->setCurrentIndex(2);  // COM3
    child<QComboBox>(serial, "cboHandshaking")->setCurrentIndex(0);
    child<QCheckBox>(serial, "chkEnable")->click();
    QVERIFY(serial->commit().ok());
    QCOMPARE(s.sql("SELECT System, CommPort, Enabled FROM Event_CommPort"), QString("Tecoma|3|-1"));

    SnmpGet get;
    ServerProcess server(s.folder, agentPort, get);
    QVERIFY(server.start());
    QTRY_VERIFY(s.sql("SELECT Status FROM Event_CommPort").contains("Comm Port Opened"));

    QTemporaryDir swaksHome;
    const QStringList mail{"--server", "127.0.0.1", "--port", QString::number(smtpPort), "--timeout", "20",
                           "--from", "nms@example.com", "--to", "46701234567@sms.example", "--header",
                           "Subject: Link down on core-7"};
    const SwaksRun refused = runSwaks(mail + QStringList{"--local-interface", "127.0.0.2"}, swaksHome.path());
    QVERIFY(refused.exitCode != 0);
    QVERIFY(!refused.out.contains("220 "));
    const SwaksRun admitted = runSwaks(mail, swaksHome.path());
    QVERIFY2(admitted.exitCode == 0, qPrintable(admitted.out));

    // The mail's event, under the hard-coded source and severity (once: the refused mail made none).
    const QString mailEvents = "SELECT Priority, NodeName, Message FROM LogFiles_Event WHERE Message LIKE 'Link down%'";
    QTRY_VERIFY(!s.sql(mailEvents).isEmpty());
    QCOMPARE(s.sql(mailEvents), QString("3 - Minor|mailgw|Link down on core-7"));
    QTRY_VERIFY(
        !s.sql("SELECT 1 FROM LogFiles_Event WHERE EventSource = 'Comm Port' AND NodeName = 'Tecoma'"
               " AND Message LIKE 'Fire alarm hall 2%'")
             .isEmpty());
  }

  // A collection added in the pane reports at its hour and not before: the server's node-status step
  // in simulated time, the manager's export program a shell script.
  void aCollectionAddedInThePaneReportsAtItsHour() {
    InputShell s;
    QVERIFY(s.start());
    auto* pane = s.show<NodeStatusPane>(frmEventStatusSNMPc);
    QVERIFY(pane != nullptr);
    answerName(s, "Core");
    pane->cmdAdd->click();
    QCOMPARE(pane->shownName(), QString("Core"));
    pane->filters[1].box->setText("r*");
    QVERIFY(pane->commit().ok());
    s.window.reset();  // the console ends before the server reads its database

    const QString exporter = s.folder.file("export.sh");
    {
      QFile script(exporter);
      QVERIFY(script.open(QIODevice::WriteOnly));
      script.write("#!/bin/sh\n"
                   "for a in \"$@\"; do case \"$a\" in *.tmp) out=\"$a\";; esac; done\n"
                   "case \"$out\" in\n"
                   "  slist.tmp) printf 'r1;60;1;router.png;net1;1;core\\r\\nr2;60;4;router.png;net1;2;core\\r\\n"
                   "sw1;60;1;switch.png;net1;3;core\\r\\n' > \"$out\" ;;\n"
                   "  *) : > \"$out\" ;;\n"
                   "esac\n");
      script.close();
      QVERIFY(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    }
    std::string errors;
    // Friday 15 March 2024 at 16: not due.
    QVERIFY2(runNodeStatusStepAt(s.folder.path().toStdString(), exporter.toStdString(), 2024, 3, 15, 16, errors),
             errors.c_str());
    QVERIFY(!QFile::exists(s.folder.file("Event.log")));
    // At 17: the report of the two routers, under the pane's severity and source.
    QVERIFY2(runNodeStatusStepAt(s.folder.path().toStdString(), exporter.toStdString(), 2024, 3, 15, 17, errors),
             errors.c_str());
    QFile drop(s.folder.file("Event.log"));
    QVERIFY(drop.open(QIODevice::ReadOnly));
    const QStringList fields = QString::fromUtf8(drop.readAll()).trimmed().split('\t');
    QCOMPARE(fields.mid(1), (QStringList{"5 - Normal", "Status Core", "Critical=1 (r1) Minor=1 (r2)"}));
  }
};

}  // namespace kestrova

QTEST_MAIN(kestrova::ConsoleInputsTest)
#include "inputs_test.moc"

// The README's first alert in the console, step by step as the README names the controls, beside
// scripts/first-alert.sh on a second program folder: the console's steps store exactly the rows the
// script stores. The script's own test sends the README's trap through those rows and expects the
// README's mail, so neither the script nor the walkthrough can drift from the console.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QtTest>

#include "console/mib/mib_files.h"
#include "console_fixture.h"
#include "pane_defs.h"
#include "support/test_paths.h"

namespace kestrova {
namespace {

template <typename W>
W* named(QObject* parent, const char* name) {
  return parent != nullptr ? parent->findChild<W*>(QString::fromLatin1(name)) : nullptr;
}

// The operator's typing into a box, over what it held.
void typeInto(QLineEdit* box, const QString& text) {
  QVERIFY(box != nullptr);
  box->setFocus();
  box->selectAll();
  QTest::keyClicks(box, text);
}

// The operator's choice of an item (a click in the open list).
void choose(QComboBox* box, const QString& text) {
  QVERIFY(box != nullptr);
  const int index = box->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
  QVERIFY2(index >= 0, qPrintable(text));
  box->setCurrentIndex(index);
  emit box->activated(index);
}

// Add... of a list pane, its name typed into the prompt and OK pressed.
void add(ConsoleShell& s, PaneForm* pane, const QString& name) {
  s.dialogs.answerModal([name](QDialog& prompt) {
    named<QLineEdit>(&prompt, "txtName")->setText(name);
    named<QPushButton>(&prompt, "cmdOK")->click();
    return prompt.result();
  });
  named<QPushButton>(pane, "cmdAdd")->click();
}

// Every row of a table as the sqlite3 program quotes it (types shown: 25 is not '25').
QString quotedRows(const ProgramFolder& folder, const QString& table) {
  QProcess p;
  p.start("sqlite3", {"-batch", "-init", "/dev/null", "-cmd", ".mode quote", folder.database(),
                      QStringLiteral("SELECT * FROM \"%1\" ORDER BY rowid").arg(table)});
  if (!p.waitForFinished(kWaitMs)) return "<sqlite3 did not finish>";
  return QString::fromUtf8(p.readAllStandardOutput());
}

class FirstAlertTest : public QObject {
  Q_OBJECT
 private slots:
  void theConsoleStepsStoreWhatTheScriptStores() {
    ConsoleShell s;
    QVERIFY(s.folder.ok() && installMibFiles(s.folder.path()).ok());  // as the program's start does
    QVERIFY(s.start());

    // 3. Event Sources > SNMP Trap > Trap Server: Enabled.
    PaneForm* trap = s.show<PaneForm>(frmEventSnmpTrpSrv);
    QVERIFY(trap != nullptr);
    named<QCheckBox>(trap, "chkEnable")->click();

    // 4. MIB Compilation: Compile, then Done once the dialog says "Compile OK.".
    PaneForm* mib = s.show<PaneForm>(frmEventSnmpMibCompile);
    QVERIFY(mib != nullptr);
    QString info;
    s.dialogs.answerModal([&info](QDialog& d) {
      auto* done = named<QPushButton>(&d, "cmdDone");
      if (QTest::qWaitFor([done] { return done->isEnabled(); }, kWaitMs)) info = named<QLineEdit>(&d, "txtCompileInfo")->text();
      done->click();
      return d.result();
    });
    named<QPushButton>(mib, "cmdCompile")->click();
    QCOMPARE(info, QString("Compile OK."));

    // 5. Settings > Mail Server: the server "Default".
    PaneForm* server = s.show<PaneForm>(frmSettingsMailSMTP);
    QVERIFY(server != nullptr);
    typeInto(named<QLineEdit>(server, "txtHostAddress"), "127.0.0.1");
    typeInto(named<QLineEdit>(server, "txtMailPort"), "2525");
    typeInto(named<QLineEdit>(server, "txtSenderAddress"), "kestrova@noc.example");

    // 6. Receivers > Mail: "On Call", its address, the mail server, every hour.
    PaneForm* receiver = s.show<PaneForm>(frmRecvMailSMTP);
    QVERIFY(receiver != nullptr);
    add(s, receiver, "On Call");
    typeInto(named<QLineEdit>(receiver, "txtMailAddress"), "oncall@noc.example");
    choose(named<QComboBox>(receiver, "cboMailServer1"), "Default");
    QTest::mouseClick(named<QLabel>(receiver, "lblSelectAll"), Qt::LeftButton);

    // 7. Support Groups > Group: "NOC", every severity, every hour, "On Call" as No 1; Update.
    PaneForm* group = s.show<PaneForm>(frmSuppGrpPerm);
    QVERIFY(group != nullptr);
    add(s, group, "NOC");
    choose(named<QComboBox>(group, "cboPrioritySearch"), "<=");
    choose(named<QComboBox>(group, "cboPriority"), "5 - Normal");
    QTest::mouseClick(named<QLabel>(group, "lblSelectAll"), Qt::LeftButton);
    choose(named<QComboBox>(group, "cboRecvNo(1)"), "On Call");
    QVERIFY(UpdateBeforeFormChange(s.c));
    QVERIFY2(s.dialogs.shown.isEmpty(), qPrintable(s.dialogs.messageTexts().join(" | ")));

    // The script on a folder of its own, with the same values.
    ProgramFolder scripted;
    QVERIFY(scripted.ok());
    QProcess script;
    script.start("bash", {QString::fromStdString(testSourceDir()) + "/scripts/first-alert.sh", "--folder", scripted.path(),
                          "--mail-server", "127.0.0.1", "--mail-port", "2525", "--from", "kestrova@noc.example", "--to",
                          "oncall@noc.example"});
    QVERIFY(script.waitForFinished(kWaitMs));
    QVERIFY2(script.exitCode() == 0, script.readAllStandardError().constData());

    for (const char* table : {"Event_SNMP_TrapServer", "Event_SNMP_MibTrap", "Event_SNMP_MibEnterprise",
                              "Settings_Mail_SMTP", "Recv_Mail_SMTP", "SuppGrp_Perm"}) {
      const QString console = quotedRows(s.folder, table);
      QVERIFY2(!console.isEmpty(), table);
      QVERIFY2(console == quotedRows(scripted, table),
               qPrintable(QString("%1\nconsole: %2\nscript:  %3").arg(table, console, quotedRows(scripted, table))));
    }
  }
};

}  // namespace
}  // namespace kestrova

QTEST_MAIN(kestrova::FirstAlertTest)
#include "first_alert_test.moc"

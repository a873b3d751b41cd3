// The README's first alert in the console, step by step as the README names the controls, beside
// scripts/first-alert.sh on a second program folder: the console's steps store exactly the rows the
// script stores. The script's own test sends the README's trap through those rows and expects the
// README's mail, so neither the script nor the walkthrough can drift from the console. And the
// README's way from a MIB file to a useful alert, taken in the console with a MIB file of the test's
// own and followed by a running KestrovaSrv to the README's mail at a mail sink on 127.0.0.1; its
// commands that add non-free to the sources of a default Debian 12, as apt then reads them; and its
// IF-MIB example with stand-ins of the test's own, which compiles once what IF-MIB imports lies in
// mibfiles/.
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMap>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>
#include <string>
#include <vector>

#include "console/mib/mib_files.h"
#include "console/sources/mib_compile_pane.h"
#include "console/sources/trap_action_dialog.h"
#include "console/sources/trap_action_pane.h"
#include "console_fixture.h"
#include "loopback.h"
#include "pane_defs.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "support/net_snmp.h"
#include "support/smtp_sink.h"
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

// scripts/first-alert.sh with these arguments; its exit code, its standard error on failure.
int firstAlertScript(const QStringList& args, QByteArray* errors = nullptr) {
  QProcess script;
  script.start("bash", QStringList{QString::fromStdString(testSourceDir()) + "/scripts/first-alert.sh"} + args);
  if (!script.waitForFinished(kWaitMs)) return -1;
  if (errors != nullptr) *errors = script.readAllStandardError();
  return script.exitStatus() == QProcess::NormalExit ? script.exitCode() : -1;
}

// README.md as it stands in the checkout.
QString readmeText() {
  QFile f(QString::fromStdString(testSourceDir()) + "/README.md");
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// A section of the README ("## title" up to the next "## "), its lines joined by single blanks.
QString readmeSection(const QString& readme, const QString& title) {
  const qsizetype begin = readme.indexOf("\n## " + title + "\n");
  if (begin < 0) return {};
  const qsizetype end = readme.indexOf("\n## ", begin + 1);
  return readme.mid(begin, end < 0 ? -1 : end - begin).simplified();
}

// The first capture of `pattern` in `text`; empty when it does not match.
QString captured(const QString& text, const QString& pattern, QRegularExpression::PatternOptions options = {}) {
  return QRegularExpression(pattern, options).match(text).captured(1);
}

// A snmptrap line of the README sent to 127.0.0.1:port in place of 127.0.0.1:162 (a '' word an empty
// argument), net-snmp with folders of its own; its exit status.
int sendReadmeTrap(const QString& line, quint16 port) {
  std::vector<std::string> words;
  const QString to = QStringLiteral("127.0.0.1:%1").arg(port);
  for (const QString& word : line.split(' ', Qt::SkipEmptyParts))
    words.push_back(word == "''" ? std::string() : (word == "127.0.0.1:162" ? to : word).toStdString());
  return runNetSnmpTool(words).status;
}

// KestrovaSrv on a test's program folder until it is stopped; started once its trap receiver has
// written that it listens.
class ServerRun {
 public:
  explicit ServerRun(const ProgramFolder& folder) : folder_(folder) {}
  ~ServerRun() { stop(); }
  bool start() {
    folder_.sql("UPDATE Event_SNMP_TrapServer SET Status = ''");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KESTROVA_HOME", folder_.path());
    env.insert("KESTROVA_EVENTLOG_FILE", folder_.file("events.txt"));
    process_.setProcessEnvironment(env);
    process_.start(QCoreApplication::applicationDirPath() + "/KestrovaSrv", {});
    return process_.waitForStarted(kWaitMs) &&
           QTest::qWaitFor([&] { return folder_.sql("SELECT Status FROM Event_SNMP_TrapServer").contains("Trap Server Started"); },
                           kWaitMs);
  }
  void stop() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    if (!process_.waitForFinished(kWaitMs)) {
      process_.kill();
      process_.waitForFinished(kWaitMs);
    }
  }

 private:
  const ProgramFolder& folder_;
  QProcess process_;
};

// The body of a mail the sink took, without its line end.
QString mailBody(const SmtpSink& sink, int n) {
  return QString::fromStdString(sink.mail(n)["body"]).remove(QRegularExpression("[\r\n]+$"));
}

// Stand-ins of the test's own for the standard modules of the README's example, each holding what the
// others take from it: IF-MIB's linkDown and the IANAifType its ifType takes from IANAifType-MIB,
// SNMPv2-MIB's snmpTraps.
const QMap<QString, QString> kStandInModules{
    {"IF-MIB", R"(IF-MIB DEFINITIONS ::= BEGIN
IMPORTS
    MODULE-IDENTITY, OBJECT-TYPE, NOTIFICATION-TYPE, Integer32, mib-2 FROM SNMPv2-SMI
    snmpTraps FROM SNMPv2-MIB
    IANAifType FROM IANAifType-MIB;
ifMIB MODULE-IDENTITY
    LAST-UPDATED "202612170000Z"
    ORGANIZATION "Kestrova tests"
    CONTACT-INFO "none"
    DESCRIPTION  "A stand-in of IF-MIB: its linkDown."
    ::= { mib-2 31 }
interfaces OBJECT IDENTIFIER ::= { mib-2 2 }
ifTable    OBJECT IDENTIFIER ::= { interfaces 2 }
ifEntry    OBJECT IDENTIFIER ::= { ifTable 1 }
ifIndex OBJECT-TYPE
    SYNTAX      Integer32 (1..2147483647)
    MAX-ACCESS  read-only
    STATUS      current
    DESCRIPTION "The number of the interface."
    ::= { ifEntry 1 }
ifType OBJECT-TYPE
    SYNTAX      IANAifType
    MAX-ACCESS  read-only
    STATUS      current
    DESCRIPTION "The type of the interface."
    ::= { ifEntry 3 }
linkDown NOTIFICATION-TYPE
    OBJECTS     { ifIndex }
    STATUS      current
    DESCRIPTION "A communication link went down."
    ::= { snmpTraps 3 }
END
)"},
    {"SNMPv2-MIB", R"(SNMPv2-MIB DEFINITIONS ::= BEGIN
IMPORTS
    MODULE-IDENTITY, snmpModules FROM SNMPv2-SMI;
snmpMIB MODULE-IDENTITY
    LAST-UPDATED "202612170000Z"
    ORGANIZATION "Kestrova tests"
    CONTACT-INFO "none"
    DESCRIPTION  "A stand-in of SNMPv2-MIB: snmpTraps."
    ::= { snmpModules 1 }
snmpMIBObjects OBJECT IDENTIFIER ::= { snmpMIB 1 }
snmpTraps      OBJECT IDENTIFIER ::= { snmpMIBObjects 5 }
END
)"},
    {"IANAifType-MIB", R"(IANAifType-MIB DEFINITIONS ::= BEGIN
IMPORTS
    MODULE-IDENTITY, mib-2 FROM SNMPv2-SMI
    TEXTUAL-CONVENTION FROM SNMPv2-TC;
ianaifType MODULE-IDENTITY
    LAST-UPDATED "202612170000Z"
    ORGANIZATION "Kestrova tests"
    CONTACT-INFO "none"
    DESCRIPTION  "A stand-in of IANAifType-MIB: IANAifType."
    ::= { mib-2 30 }
IANAifType ::= TEXTUAL-CONVENTION
    STATUS      current
    DESCRIPTION "The type of an interface."
    SYNTAX      INTEGER { other(1), ethernetCsmacd(6) }
END
)"},
};

// Compile on the MIB Compilation tab, the dialog's Done (or Abort) pressed once it has ended; what its
// info line said.
QString compileOnTheTab(ConsoleShell& s, MibCompilePane* list) {
  QString info;
  s.dialogs.answerModal([&info](QDialog& d) {
    auto* done = named<QPushButton>(&d, "cmdDone");
    auto* abort = named<QPushButton>(&d, "cmdAbort");
    if (QTest::qWaitFor([&] { return done->isEnabled() || abort->isEnabled(); }, kWaitMs))
      info = named<QLineEdit>(&d, "txtCompileInfo")->text();
    (done->isEnabled() ? done : abort)->click();
    return d.result();
  });
  list->cmdCompile->click();
  return info;
}

// The URIs that apt-get would fetch to update from the sources in `sources` (a sources.list, or a folder
// of .sources files), with a configuration and state of its own and nothing fetched; empty when it fails.
QString aptUpdateUris(const QString& folder, const QString& sources) {
  const bool parts = QFileInfo(sources).isDir();
  for (const char* sub : {"parts", "preferences", "state/lists/partial", "cache"}) QDir(folder).mkpath(sub);
  QFile config(folder + "/apt.conf");
  if (!config.open(QIODevice::WriteOnly)) return {};
  config.write(QStringLiteral("Dir::Etc::Parts \"%1/parts\";\nDir::Etc::Main \"/dev/null\";\n"
                              "Dir::Etc::PreferencesParts \"%1/preferences\";\nDir::Etc::Preferences \"/dev/null\";\n"
                              "Dir::Etc::SourceList \"%2\";\nDir::Etc::SourceParts \"%3\";\n"
                              "Dir::State \"%1/state\";\nDir::State::Lists \"%1/state/lists\";\nDir::Cache \"%1/cache\";\n"
                              "Debug::NoLocking \"true\";\n")
                   .arg(folder, parts ? "/dev/null" : sources, parts ? sources : folder + "/parts")
                   .toUtf8());
  config.close();
  QProcess apt;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("APT_CONFIG", folder + "/apt.conf");
  env.insert("LC_ALL", "C");
  apt.setProcessEnvironment(env);
  apt.start("apt-get", {"update", "--print-uris"});
  if (!apt.waitForFinished(kWaitMs) || apt.exitStatus() != QProcess::NormalExit || apt.exitCode() != 0) return {};
  return QString::fromUtf8(apt.readAllStandardOutput());
}

// The suites whose non-free area apt would read, from aptUpdateUris.
QStringList nonFreeSuites(const QString& uris) {
  QStringList suites;
  for (const QRegularExpressionMatch& m : QRegularExpression("/dists/([a-z-]+)/non-free/binary-").globalMatch(uris))
    if (!suites.contains(m.captured(1))) suites << m.captured(1);
  suites.sort();
  return suites;
}

class FirstAlertTest : public QObject {
  Q_OBJECT
 private slots:
  void theConsoleStepsStoreWhatTheScriptStores() {
    ConsoleShell s;
    QVERIFY(s.folder.ok() && installMibFiles(s.folder.path()).ok());  // as the program's start does
    QVERIFY(s.start());

    // 3. Event Sources > SNMP Trap > Trap Server: Enabled. The community is public, shown as dots.
    PaneForm* trap = s.show<PaneForm>(frmEventSnmpTrpSrv);
    QVERIFY(trap != nullptr);
    named<QCheckBox>(trap, "chkEnable")->click();
    const QString firstAlert = readmeSection(readmeText(), "A first alert");
    for (const char* said : {"the community `public`, the default: the **Community Name** box shows it as dots",
                             "**Hide Community Name**"})
      QVERIFY2(firstAlert.contains(QLatin1String(said)), said);
    auto* community = named<QLineEdit>(trap, "txtCommunityName");
    QVERIFY(community != nullptr);
    QCOMPARE(community->text(), QString("public"));
    QCOMPARE(community->echoMode(), QLineEdit::Password);
    QVERIFY(named<QCheckBox>(trap, "chkHidePasswords")->isChecked());
    QCOMPARE(named<QCheckBox>(trap, "chkHidePasswords")->text(), QString("Hide Community Name"));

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
    QByteArray errors;
    QVERIFY2(firstAlertScript({"--folder", scripted.path(), "--mail-server", "127.0.0.1", "--mail-port", "2525", "--from",
                               "kestrova@noc.example", "--to", "oncall@noc.example"},
                              &errors) == 0,
             errors.constData());

    for (const char* table : {"Event_SNMP_TrapServer", "Event_SNMP_MibTrap", "Event_SNMP_MibEnterprise",
                              "Settings_Mail_SMTP", "Recv_Mail_SMTP", "SuppGrp_Perm"}) {
      const QString console = quotedRows(s.folder, table);
      QVERIFY2(!console.isEmpty(), table);
      QVERIFY2(console == quotedRows(scripted, table),
               qPrintable(QString("%1\nconsole: %2\nscript:  %3").arg(table, console, quotedRows(scripted, table))));
    }
  }

  // The README's "From a MIB file to a useful alert", step by step on the console, with a MIB file of
  // the test's own in place of IF-MIB (its linkDown as an SNMPv2 notification, ifIndex its variable),
  // on a folder whose other first-alert steps the script stored, its group taking only "2 - Major" and
  // worse. The file as shipped, ".my", is not offered; copied under a ".mib" name it is, and what it
  // imports is found under ".my". Compiled, its trap has the empty action the README names, so the
  // README's SNMPv2c linkDown becomes a "5 - Normal" event with an empty Source and Message that the
  // group drops (the README's SNMPv1 linkDown, sent after it on the same socket, is mailed). With the
  // README's action set on the Trap Action tab, the restarted server mails the SNMPv2c linkDown as the
  // first alert's mail. Meanwhile the trap receiver's port changed on its pane shows in its Status only
  // after that restart.
  void theReadmeMibStepsMailTheSnmpv2cLinkDown() {
    const QString readme = readmeText();
    const QString steps = readmeSection(readme, "From a MIB file to a useful alert");
    QVERIFY2(!steps.isEmpty(), "README.md has no section \"From a MIB file to a useful alert\"");
    for (const char* said :
         {"`mibfiles/`", "end in `.mib`", "**MIB Compilation**", "**Refresh**", "**Add**", "**Compile**", "\"Compile OK.\"",
          "\"5 - Normal\" event with an empty Source and Message, which a group that takes only \"2 - Major\" and worse drops",
          "**Trap Action**", "the enterprise `snmpTraps`, right-click `linkDown`", "**Properties**", "the tab **Action**",
          "keep **Log Trap Event As** ticked", "restart the server", "the mail of step 10"})
      QVERIFY2(steps.contains(QLatin1String(said)), said);
    const QRegularExpressionMatch action =
        QRegularExpression("\\*\\*Severity\\*\\* \"([^\"]+)\", \\*\\*Source\\*\\* `([^`]+)` and \\*\\*Message\\*\\* `([^`]+)`").match(steps);
    QVERIFY2(action.hasMatch(), "README.md gives no action of the form **Severity** \"...\", **Source** `...` and **Message** `...`");
    const QString v2cTrap = captured(readme.simplified(), "`(snmptrap -v 2c -c public 127\\.0\\.0\\.1:162 [^`]*)`");
    const QString v1Trap = captured(readme, "^ *(snmptrap -v 1 -c public 127\\.0\\.0\\.1:162 .*)$", QRegularExpression::MultilineOption);
    // The first alert's mail, without its date and time.
    const QString firstAlertMail =
        captured(readme, "^ *\\d{4}-\\d{2}-\\d{2}, \\d{2}:\\d{2}:\\d{2}, (.*)$", QRegularExpression::MultilineOption);
    QVERIFY(!v2cTrap.isEmpty() && !v1Trap.isEmpty() && !firstAlertMail.isEmpty());

    SystemClock clock;
    RealProcessRunner runner{clock};
    SmtpSink sink(runner, {});
    QVERIFY2(sink.port() > 0, sink.stderrText().c_str());
    ConsoleShell s;
    QVERIFY(s.folder.ok() && installMibFiles(s.folder.path()).ok());  // as the program's start does
    const quint16 trapPort = freeUdpPort();
    QVERIFY(trapPort != 0);
    QByteArray errors;
    QVERIFY2(firstAlertScript({"--folder", s.folder.path(), "--mail-server", "127.0.0.1", "--mail-port",
                               QString::number(sink.port()), "--from", "kestrova@noc.example", "--to", "oncall@noc.example",
                               "--trap-port", QString::number(trapPort)},
                              &errors) == 0,
             errors.constData());
    // Everything on 127.0.0.1 (the agent on a port of its own choosing), a check every 5 s.
    s.sql("UPDATE SuppGrp_Perm SET Priority = '2 - Major'; UPDATE Event_CheckInterval SET CheckInterval = 5;"
          "UPDATE Settings_SNMP_Agent SET IpAddress = '127.0.0.1', UdpPort = 0;"
          "UPDATE Event_SNMP_TrapServer SET IpAddress = '127.0.0.1'");
    QVERIFY(s.start());

    // 2. Into mibfiles/ of the program folder: as shipped (".my") the file is not offered, under a
    // ".mib" name it is; what it imports stays ".my".
    const QString mibs = mibFolder(s.folder.path());
    QCOMPARE(mibs, s.folder.file("mibfiles"));
    const QString fixtures = QString::fromStdString(testSourceDir()) + "/tests/console/first_alert_fixtures/";
    for (const char* file : {"FIRST-ALERT-MIB.my", "FIRST-ALERT-OBJECTS.my"})
      QVERIFY(QFile::copy(fixtures + file, QDir(mibs).filePath(file)));
    auto* list = s.show<MibCompilePane>(frmEventSnmpMibCompile);
    QVERIFY(list != nullptr);
    list->cmdRefresh->click();
    QCOMPARE(listed(list->lbxMibFileList), QStringList{"STANDARD.MIB"});
    QVERIFY(QFile::copy(QDir(mibs).filePath("FIRST-ALERT-MIB.my"), QDir(mibs).filePath("FIRST-ALERT-MIB.mib")));
    list->cmdRefresh->click();
    QCOMPARE(listed(list->lbxMibFileList), (QStringList{"FIRST-ALERT-MIB.mib", "STANDARD.MIB"}));

    // 3. Added to the compile list and compiled.
    list->lbxMibFileList->setCurrentRow(0);
    QVERIFY(list->btnAdd->isEnabled());
    list->btnAdd->trigger();
    QCOMPARE(listed(list->lbxMibCompileList), (QStringList{"STANDARD.MIB", "FIRST-ALERT-MIB.mib"}));
    const QString info = compileOnTheTab(s, list);
    QVERIFY2(info == "Compile OK.", qPrintable(info + " | " + list->txtCompileLog->toPlainText()));

    // 4. No default actions: the trap's severity, source and message are empty.
    const QString linkDown = "SELECT LogEvent || '|' || trim(coalesce(Priority, '')) || '|' || trim(coalesce(NodeName, '')) || "
                             "'|' || trim(coalesce(Message, '')) FROM Event_SNMP_MibTrap WHERE TrapOid = '1.3.6.1.6.3.1.1.5.3'";
    QCOMPARE(s.sql(linkDown), QString("-1|||"));
    // Restarted so: the SNMPv2c linkDown is a "5 - Normal" event with an empty Source and Message, and the
    // group drops it; the SNMPv1 linkDown after it on the same socket is mailed, so its check or an
    // earlier one has passed the first.
    const QString events = "SELECT Priority || '|' || trim(coalesce(NodeName, '')) || '|' || trim(coalesce(Message, '')) "
                           "FROM LogFiles_Event ORDER BY rowid";
    // The Status the trap receiver's tab shows (the tab shown anew, so that it reads its row again).
    const auto statusShown = [&s] {
      PaneForm* receiver = s.show<PaneForm>(frmEventSnmpMibCompile) != nullptr ? s.show<PaneForm>(frmEventSnmpTrpSrv) : nullptr;
      auto* box = named<QPlainTextEdit>(receiver, "txtStatus");
      return box != nullptr ? box->toPlainText() : QString("<no Status box>");
    };
    const QString port = QStringLiteral("Port=%1");
    quint16 newPort = 0;
    {
      ServerRun server(s.folder);
      QVERIFY2(server.start(), qPrintable(s.sql("SELECT Status FROM Event_SNMP_TrapServer")));
      QCOMPARE(sendReadmeTrap(v2cTrap, trapPort), 0);
      QCOMPARE(sendReadmeTrap(v1Trap, trapPort), 0);
      QVERIFY2(QTest::qWaitFor([&] { return sink.count("DATA") >= 1; }, kWaitMs), qPrintable(s.sql(events)));
      QCOMPARE(mailBody(sink, 1).section(", ", 2), firstAlertMail);

      // While it runs, the trap receiver's port changed on its pane: its Status still names the port of
      // the start.
      QVERIFY2(statusShown().contains(port.arg(trapPort)), qPrintable(statusShown()));
      newPort = freeUdpPort();  // not the one the server holds
      QVERIFY(newPort != 0 && newPort != trapPort);
      typeInto(named<QLineEdit>(s.show<PaneForm>(frmEventSnmpTrpSrv), "txtListeningPort"), QString::number(newPort));
      QVERIFY(UpdateBeforeFormChange(s.c));
      QCOMPARE(s.sql("SELECT UdpPort FROM Event_SNMP_TrapServer"), QString::number(newPort));
      QVERIFY2(statusShown().contains(port.arg(trapPort)), qPrintable(statusShown()));
      server.stop();
    }
    QCOMPARE(s.sql(events).split('\n'),
             (QStringList{"5 - Normal||", "2 - Major|127.0.0.1|" + firstAlertMail.section(", ", 2)}));
    QCOMPARE(sink.count("DATA"), 1);

    // The Trap Action tab: the enterprise snmpTraps, a right click on linkDown, Properties, the tab
    // Action, the README's action, OK.
    auto* tree = s.show<TrapActionPane>(frmEventSnmpTrapAction);
    QVERIFY(tree != nullptr);
    QTreeWidgetItem* node = nullptr;
    for (int i = 0; i < tree->treeView->topLevelItemCount(); ++i)
      if (QTreeWidgetItem* e = tree->treeView->topLevelItem(i); e->text(0) == "snmpTraps")
        for (int k = 0; k < e->childCount(); ++k)
          if (e->child(k)->text(0) == "linkDown") node = e->child(k);
    QVERIFY(node != nullptr);
    tree->treeView->expandItem(node->parent());
    const QPoint at = tree->treeView->visualItemRect(node).center();
    QTest::mouseClick(tree->treeView->viewport(), Qt::RightButton, {}, at);
    QContextMenuEvent request(QContextMenuEvent::Mouse, at, tree->treeView->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(tree->treeView->viewport(), &request);
    QTRY_VERIFY(tree->mnuTrapInfo->isVisible());
    QCOMPARE(tree->mnuTrapProperties->text(), QString("Properties"));
    tree->mnuTrapInfo->hide();
    QString seen;  // the tab and the box the README names, as the dialog shows them
    s.dialogs.answerModal([&action, &seen](QDialog& d) {
      auto& dialog = dynamic_cast<TrapActionDialog&>(d);
      dialog.tabs->setCurrentIndex(1);
      seen = dialog.tabs->tabText(1) + "|" + dialog.chkLogEvent->text() + (dialog.chkLogEvent->isChecked() ? " ticked" : "");
      choose(dialog.cboPriority, action.captured(1));
      dialog.txtNodeName->setText(action.captured(2));
      dialog.txtMessage->setText(action.captured(3));
      dialog.cmdOK->click();
      return dialog.result();
    });
    tree->mnuTrapProperties->trigger();
    QCOMPARE(seen, QString("Action|Log Trap Event As ticked"));
    const QString stored = "-1|" + QStringList{action.captured(1), action.captured(2), action.captured(3)}.join('|');
    QCOMPARE(s.sql(linkDown), stored);

    // Restarted: the README's SNMPv2c linkDown becomes the first alert's mail; the Status names the new
    // port.
    {
      ServerRun server(s.folder);
      QVERIFY2(server.start(), qPrintable(s.sql("SELECT Status FROM Event_SNMP_TrapServer")));
      QCOMPARE(sendReadmeTrap(v2cTrap, newPort), 0);
      QVERIFY2(QTest::qWaitFor([&] { return sink.count("DATA") >= 2; }, kWaitMs), qPrintable(s.sql(events)));
      QCOMPARE(QString::fromStdString(sink.mail(2)["rcpt_to"]), QString("oncall@noc.example"));
      QCOMPARE(mailBody(sink, 2).section(", ", 2), firstAlertMail);
      QVERIFY2(statusShown().contains(port.arg(newPort)), qPrintable(statusShown()));
      server.stop();
    }
    QVERIFY2(s.dialogs.shown.isEmpty(), qPrintable(s.dialogs.messageTexts().join(" | ")));
  }

  // The README's commands that add non-free to the sources of a default Debian 12, on copies of those
  // sources as Debian 12 has them (the sources file of its images, the sources.list of its installer,
  // both with main only of the areas that hold packages): apt then reads non-free for every suite, as
  // apt-get update --print-uris shows (with a configuration of its own; nothing is fetched).
  void theReadmeAddsNonFreeToTheSourcesOfADefaultDebian12() {
    const QString steps = readmeSection(readmeText(), "From a MIB file to a useful alert");
    for (const char* said : {"apt update", "apt install snmp-mibs-downloader"})
      QVERIFY2(steps.contains(QLatin1String(said)), said);
    const struct {
      const char* name;
      const char* file;   // as the README names it
      const char* text;
    } kSources[] = {
        {"the sources file", "/etc/apt/sources.list.d/debian.sources",
         "Types: deb\nURIs: http://deb.debian.org/debian\nSuites: bookworm bookworm-updates\nComponents: main\n"
         "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg\n\n"
         "Types: deb\nURIs: http://deb.debian.org/debian-security\nSuites: bookworm-security\nComponents: main\n"
         "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg\n"},
        {"sources.list", "/etc/apt/sources.list",
         "#deb cdrom:[Debian GNU/Linux 12.8.0 _Bookworm_ - Official amd64 NETINST]/ bookworm contrib main non-free-firmware\n\n"
         "deb http://deb.debian.org/debian/ bookworm main non-free-firmware\n"
         "deb-src http://deb.debian.org/debian/ bookworm main non-free-firmware\n\n"
         "deb http://security.debian.org/debian-security bookworm-security main non-free-firmware\n"
         "deb-src http://security.debian.org/debian-security bookworm-security main non-free-firmware\n\n"
         "deb http://deb.debian.org/debian/ bookworm-updates main non-free-firmware\n"
         "deb-src http://deb.debian.org/debian/ bookworm-updates main non-free-firmware\n"},
    };
    for (const auto& c : kSources) {
      const QString expression =
          captured(steps, "sed -i '([^']+)' " + QRegularExpression::escape(QString::fromLatin1(c.file)) + "(?:`|\\s|$)");
      QVERIFY2(!expression.isEmpty(), qPrintable(QString("no sed command for ") + c.file));
      QTemporaryDir dir;
      QVERIFY(dir.isValid());
      const QString folder = dir.path();
      QDir(folder).mkpath("sources");
      const bool parts = QString::fromLatin1(c.file).endsWith(".sources");
      const QString file = folder + (parts ? "/sources/debian.sources" : "/sources/sources.list");
      QFile f(file);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(c.text);
      f.close();
      const QString sources = parts ? folder + "/sources" : file;
      QCOMPARE(nonFreeSuites(aptUpdateUris(folder + "/before", sources)), QStringList{});

      QProcess sed;
      sed.start("sed", {"-i", expression, file});
      QVERIFY2(sed.waitForFinished(kWaitMs) && sed.exitCode() == 0, c.name);

      const QString uris = aptUpdateUris(folder + "/after", sources);
      QVERIFY2(!uris.isEmpty(), c.name);
      QCOMPARE(nonFreeSuites(uris), (QStringList{"bookworm", "bookworm-security", "bookworm-updates"}));
    }
  }

  // The README's IF-MIB example with stand-ins of the test's own for the three modules, copied as its
  // cp lines copy them: IF-MIB.mib and SNMPv2-MIB.mib are offered and compiled. Without IANAifType-MIB,
  // which IF-MIB imports, in mibfiles/ the compile fails, naming it, and no trap is added; with it there,
  // under its module name and not offered itself, IF-MIB compiles and its linkDown is defined.
  void theReadmeIfMibCompilesOnceWhatItImportsLiesInMibfiles() {
    const QString steps = readmeSection(readmeText(), "From a MIB file to a useful alert");
    QVERIFY2(steps.contains(QLatin1String("The modules that a listed file imports must lie in `mibfiles/` too")),
             "README.md does not say that imported modules lie in mibfiles/");
    QMap<QString, QString> copies;  // module -> its name in mibfiles/, as the README copies it
    for (const QRegularExpressionMatch& m :
         QRegularExpression("cp /usr/share/snmp/mibs/(?:ietf|iana)/(\\S+) run/mibfiles/(\\S*)").globalMatch(steps))
      copies[m.captured(1)] = m.captured(2).isEmpty() ? m.captured(1) : m.captured(2);
    QCOMPARE(copies.keys(), (QStringList{"IANAifType-MIB", "IF-MIB", "SNMPv2-MIB"}));

    ConsoleShell s;
    QVERIFY(s.folder.ok() && installMibFiles(s.folder.path()).ok());  // as the program's start does
    QVERIFY(s.start());
    const QDir mibs(mibFolder(s.folder.path()));
    const auto place = [&](const QString& module) {
      QFile f(mibs.filePath(copies[module]));
      return f.open(QIODevice::WriteOnly) && f.write(kStandInModules[module].toUtf8()) > 0;
    };
    QVERIFY(place("IF-MIB") && place("SNMPv2-MIB"));
    auto* list = s.show<MibCompilePane>(frmEventSnmpMibCompile);
    QVERIFY(list != nullptr);
    list->cmdRefresh->click();
    const QStringList offered = listed(list->lbxMibFileList);
    for (const QString& module : {QString("IF-MIB"), QString("SNMPv2-MIB")}) {
      const qsizetype row = offered.indexOf(copies[module]);
      QVERIFY2(row >= 0, qPrintable(copies[module] + " is not offered: " + offered.join(", ")));
      list->lbxMibFileList->setCurrentRow(static_cast<int>(listed(list->lbxMibFileList).indexOf(copies[module])));
      list->btnAdd->trigger();
    }
    QCOMPARE(listed(list->lbxMibCompileList), (QStringList{"STANDARD.MIB", copies["IF-MIB"], copies["SNMPv2-MIB"]}));
    const QString linkDown = "SELECT count(*) FROM Event_SNMP_MibTrap WHERE TrapOid = '1.3.6.1.6.3.1.1.5.3'";

    QVERIFY(compileOnTheTab(s, list) != "Compile OK.");
    const QString log = list->txtCompileLog->toPlainText();
    QVERIFY2(log.contains("failed to locate MIB module `IANAifType-MIB'"), qPrintable(log));
    QCOMPARE(s.sql(linkDown), QString("0"));

    QVERIFY(place("IANAifType-MIB"));
    list->cmdRefresh->click();
    QVERIFY2(!listed(list->lbxMibFileList).contains(copies["IANAifType-MIB"]), "an imported module is offered");
    const QString info = compileOnTheTab(s, list);
    QVERIFY2(info == "Compile OK.", qPrintable(info + " | " + list->txtCompileLog->toPlainText()));
    QCOMPARE(s.sql(linkDown), QString("1"));
  }
};

}  // namespace
}  // namespace kestrova

QTEST_MAIN(kestrova::FirstAlertTest)
#include "first_alert_test.moc"

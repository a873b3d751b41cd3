// The MIB compiler on program folders made by KestrovaDb: the text preparation, the compilation run
// over fixture MIB files (checked against snmptranslate and smilint), the trap-definition update with
// its one transaction, the "Compile..." dialog, and the trap definitions it writes as a running
// KestrovaSrv matches them for traps that snmptrap sends on 127.0.0.1.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <chrono>
#include <memory>
#include <set>

#include "console/core/qtext.h"
#include "console/core/server_link.h"
#include "console/later_pause.h"
#include "console/loopback.h"
#include "console/mib_fixture.h"
#include "console/mib/mib_compile.h"
#include "console/sources/mib_compile_dialog.h"
#include "console/mib/mib_files.h"
#include "db/recordset.h"
#include "fakes/scripted_dialogs.h"
#include "support/net_snmp.h"
#include "support/qt_wait.h"
#include "support/test_paths.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

const QString kFixtures = QString::fromStdString(kestrova::testSourceDir()) + "/tests/console/mib_fixtures";

QByteArray readBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeBytes(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  QVERIFY2(f.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
  f.write(bytes);
}

// Whether a file written now in `folder` gets a later time than `than` (file times move in steps).
bool fileTimePassed(const QString& folder, const QDateTime& than) {
  const QString probe = folder + "/time.probe";
  bool later = false;
  {
    QFile f(probe);
    later = f.open(QIODevice::WriteOnly) && f.write("x") == 1;
  }
  later = later && QFileInfo(probe).lastModified() > than;
  QFile::remove(probe);
  return later;
}

// A program folder: a database made by KestrovaDb, the MIB files the console brings, the fixture MIB
// files and their default-filter files.
class ProgramFolder {
 public:
  ProgramFolder() {
    QProcess create;
    create.start(QCoreApplication::applicationDirPath() + "/KestrovaDb", {"create", dir_.path()});
    created_ = create.waitForFinished(kWaitMs) && create.exitStatus() == QProcess::NormalExit && create.exitCode() == 0;
    if (!created_ || !installMibFiles(dir_.path()).ok()) {
      created_ = false;
      return;
    }
    for (const QString& sub : {QString(), QStringLiteral("defaultfilter")}) {
      const QDir from(kFixtures + "/" + sub);
      for (const QString& name : from.entryList(QDir::Files))
        created_ = created_ && QFile::copy(from.filePath(name), QDir(mib(sub)).filePath(name));
    }
  }
  bool ok() const { return created_ && dir_.isValid(); }
  QString path() const { return dir_.path(); }
  QString mib(const QString& name) const { return QDir(mibFolder(dir_.path())).filePath(name); }
  void names(const QStringList& files) const {
    QByteArray text;
    for (const QString& f : files) text += f.toUtf8() + "\r\n";
    writeBytes(mib(kNamesFileName), text);
  }
  void sql(const std::string& statement) const {
    auto db = Db::open(dir_.path().toStdString());
    QVERIFY(db.ok());
    const auto r = db->exec(statement);
    QVERIFY2(r.ok(), r.error().description.c_str());
  }
  // Every row of a table as "column=value" texts joined by "|", with its rowid first.
  QStringList rows(const std::string& table) const {
    QStringList out;
    auto db = Db::open(dir_.path().toStdString());
    if (!db.ok()) return {"<no database>"};
    auto stmt = db->prepare("SELECT rowid, * FROM \"" + table + "\" ORDER BY rowid");
    if (!stmt.ok()) return {"<no table>"};
    while (stmt->step().valueOr(false)) {
      QStringList cols;
      for (int i = 0; i < stmt->columnCount(); ++i) {
        const Value v = stmt->column(i);
        const QString text = isNull(v) ? "NULL"
                             : std::holds_alternative<std::int64_t>(v) ? QString::number(std::get<std::int64_t>(v))
                                                                        : toQString(std::get<std::string>(v));
        cols << toQString(stmt->columnName(i)) + "=" + text;
      }
      out << cols.join('|');
    }
    return out;
  }
  QString field(const std::string& table, const std::string& where, const std::string& column) const {
    auto db = Db::open(dir_.path().toStdString());
    if (!db.ok()) return "<no database>";
    auto stmt = db->prepare("SELECT \"" + column + "\" FROM \"" + table + "\" WHERE " + where);
    if (!stmt.ok() || !stmt->step().valueOr(false)) return "<no row>";
    const Value v = stmt->column(0);
    return isNull(v) ? "NULL" : toQString(std::get<std::string>(v));
  }

 private:
  QTemporaryDir dir_;
  bool created_{};
};

// A net-snmp or libsmi tool with configuration and state folders of its own (`stateDir`, as every
// net-snmp program of the tests has: support/net_snmp.h), and the MIB folder of libsmi's tools in
// `smiPath`: its exit code and its output streams apart.
struct ToolResult {
  QString out, err;
  int exitCode{-1};
};
ToolResult runTool(const QString& program, const QStringList& args, const QString& stateDir, const QString& smiPath = {}) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const std::string& entry : netSnmpEnv(stateDir.toStdString())) {
    const auto equals = entry.find('=');
    env.insert(QString::fromStdString(entry.substr(0, equals)), QString::fromStdString(entry.substr(equals + 1)));
  }
  env.insert("MIBDIRS", "");
  env.insert("SMIPATH", smiPath);
  p.setProcessEnvironment(env);
  p.start(program, args);
  ToolResult r;
  if (!p.waitForFinished(kWaitMs)) return r;
  r.out = QString::fromUtf8(p.readAllStandardOutput());
  r.err = QString::fromUtf8(p.readAllStandardError());
  r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  return r;
}

// Ranges ("0..255") and named values ("up(1)") of a syntax text, sorted.
QStringList syntaxFacts(const QString& syntax) {
  static const QRegularExpression fact(QStringLiteral(R"(-?\d+\.\.-?\d+|[A-Za-z][-A-Za-z0-9]*\(-?\d+\))"));
  QStringList out;
  for (auto it = fact.globalMatch(syntax); it.hasNext();) out << it.next().captured(0);
  out.sort();
  return out;
}

struct PrepareCase {
  const char* name;
  std::vector<std::string> in;
  std::vector<std::string> out;  // empty: the text is copied unchanged
  bool converted;
  bool fails;
  std::vector<std::pair<std::string, std::string>> conventions;
};

std::vector<std::string> notificationOfLines(int lines) {
  std::vector<std::string> text{"big NOTIFICATION-TYPE"};
  for (int i = 2; i < lines; ++i) text.push_back("    -- line " + std::to_string(i));
  text.push_back("    ::= { bigTraps 9 }");
  return text;
}

std::vector<std::string> convertedOfLines(int lines) {
  std::vector<std::string> text{"big TRAP-TYPE", "ENTERPRISE bigTraps"};
  for (int i = 2; i < lines; ++i) text.push_back("    -- line " + std::to_string(i));
  text.push_back("::= 9");
  return text;
}

// The traps a run of the fixture list takes, in order: name, trap OID, number, enterprise OID, its name,
// default priority, node and message, log flag, the variable texts.
struct TrapSight {
  QString name, oid, number, enterprise, enterpriseName, priority, node, message;
  bool log;
  QStringList vars;
};

const QList<TrapSight> kFixtureTraps = {
    {"coldStart", "1.3.6.1.2.1.11.0.0", "0", "1.3.6.1.2.1.11", "snmp", "5 - Normal", "$A", "Cold start of $A", true, {}},
    {"warmStart", "1.3.6.1.2.1.11.0.1", "1", "1.3.6.1.2.1.11", "snmp", "5 - Normal", "$A", "Warm start of $A", true, {}},
    {"linkDown", "1.3.6.1.2.1.11.0.2", "2", "1.3.6.1.2.1.11", "snmp", "2 - Major", "$A",
     "Link down on $A, interface $1", true, {"1.3.6.1.2.1.2.2.1.1 ifIndex INTEGER"}},
    {"linkUp", "1.3.6.1.2.1.11.0.3", "3", "1.3.6.1.2.1.11", "snmp", "5 - Normal", "$A", "Link up on $A, interface $1",
     true, {"1.3.6.1.2.1.2.2.1.1 ifIndex INTEGER"}},
    {"authenticationFailure", "1.3.6.1.2.1.11.0.4", "4", "1.3.6.1.2.1.11", "snmp", "4 - Warning", "$A",
     "Authentication failure reported by $A", true, {}},
    {"egpNeighborLoss", "1.3.6.1.2.1.11.0.5", "5", "1.3.6.1.2.1.11", "snmp", "3 - Minor", "$A",
     "EGP neighbour $1 of $A lost", true, {"1.3.6.1.2.1.8.5.1.2 egpNeighAddr IpAddress"}},
    // SMIv1 enterprise trap: enterprise.0.number, the enterprise cut after 1.3.6.1.4.1.42; the filter
    // file is found as acme-trap.TXT.
    {"acmeAlarm", "1.3.6.1.4.1.42.3.0.7", "7", "1.3.6.1.4.1.42", "acme", "2 - Major", "$A", "ACME alarm $1 on port $2",
     true,
     {"1.3.6.1.4.1.42.1.1 acmeText DisplayString", "1.3.6.1.4.1.42.1.2 acmePort INTEGER (0..65535)",
      "1.3.6.1.4.1.42.1.3 acmeState up(1),down(2)", "1.3.6.1.4.1.42.1.4 acmeCount Counter"}},
    // Notifications: parent.number; an INTEGER convention of the file gives its values (the comment
    // inside adds none).
    {"notifyFull", "1.3.6.1.4.1.4242.2.5", "5", "1.3.6.1.4.1.4242", "notifyMib", "4 - Warning", "$R",
     "Store $2 is full ($3 %, level $1)", true,
     {"1.3.6.1.4.1.4242.1.1 notifyLevel low(1),high(3)", "1.3.6.1.4.1.4242.1.2 notifyText DisplayString",
      "1.3.6.1.4.1.4242.1.3 notifyPercent Unsigned32 (0..100)"}},
    // Its first filter line has three commas: no defaults, though a complete line follows.
    {"notifyEmpty", "1.3.6.1.4.1.4242.2.6", "6", "1.3.6.1.4.1.4242", "notifyMib", "", "", "", true,
     {"1.3.6.1.4.1.4242.1.2 notifyText DisplayString"}},
    {"coldStart", "1.3.6.1.6.3.1.1.5.1", "1", "1.3.6.1.6.3.1.1.5", "snmpTraps", "", "", "", true, {}},
    {"linkDown", "1.3.6.1.6.3.1.1.5.3", "3", "1.3.6.1.6.3.1.1.5", "snmpTraps", "", "", "", true, {}},
    // A file with an SMIv1 trap and a notification: the trap keeps ".0."; definition order, not OID order.
    {"mixedOld", "1.3.6.1.4.1.4343.3.0.7", "7", "1.3.6.1.4.1.4343", "mixedMib", "", "", "", true,
     {"1.3.6.1.4.1.4343.1.1 mixedValue INTEGER (1..10)"}},
    {"mixedNotice", "1.3.6.1.4.1.4343.2.1", "1", "1.3.6.1.4.1.4343", "mixedMib", "", "", "", true,
     {"1.3.6.1.4.1.4343.1.1 mixedValue INTEGER (1..10)"}},
    // A variable of a module loaded for the import; that module's own trap is not taken.
    {"importerTrap", "1.3.6.1.4.1.4646.0.2", "2", "1.3.6.1.4.1.4646", "importer", "", "", "", true,
     {"1.3.6.1.4.1.4545.1 helperValue INTEGER (1..9)"}},
};

const QStringList kFixtureList = {"STANDARD.MIB",     "ACME-TRAP.mib", "NOTIFY.mib",  "SNMPV2-TRAPS.mib",
                                  "MIXED.mib",        "IMPORTER.mib",  "WIDE.mib"};

QString logOf(const QStringList& files) {
  QString log;
  for (const QString& f : files) log += f + " load complete.\r\n";
  return log;
}

// An SMIv1 file with `count` traps numbered from 1 under enterprise 1.3.6.1.4.1.`arc`.
QByteArray bulkMib(const QString& module, int arc, int count) {
  QByteArray text = module.toUtf8() +
                    " DEFINITIONS ::= BEGIN\nIMPORTS enterprises FROM RFC1155-SMI\n    TRAP-TYPE FROM RFC-1215;\n";
  text += "bulk" + QByteArray::number(arc) + " OBJECT IDENTIFIER ::= { enterprises " + QByteArray::number(arc) + " }\n";
  for (int i = 1; i <= count; ++i)
    text += "bulk" + QByteArray::number(arc) + "Trap" + QByteArray::number(i) + " TRAP-TYPE\n    ENTERPRISE bulk" +
            QByteArray::number(arc) + "\n    ::= " + QByteArray::number(i) + "\n";
  return text + "END\n";
}

}  // namespace

class MibCompilerTest : public QObject {
  Q_OBJECT

 private slots:
  // ---- Text preparation ----

  void preparationRewritesNotificationsAndRecordsConventions() {
    const std::vector<PrepareCase> cases = {
        {"the example: OBJECTS on the second line becomes VARIABLES, the ::= line a bare number",
         {"linkFail NOTIFICATION-TYPE", "   OBJECTS { ifIndex }", "   STATUS current", "   ::= { myTraps 3 }"},
         {"linkFail TRAP-TYPE", "ENTERPRISE myTraps", "   VARIABLES { ifIndex }", "   STATUS current", "::= 3"},
         true, false, {}},
        {"an IMPORTS clause that lists NOTIFICATION-TYPE is copied; the notification after it is converted",
         {"IMPORTS", "    enterprises,", "    NOTIFICATION-TYPE", "        FROM SNMPv2-SMI;", "x NOTIFICATION-TYPE",
          "    STATUS current", "    ::= { t 1 }"},
         {"IMPORTS", "    enterprises,", "    NOTIFICATION-TYPE", "        FROM SNMPv2-SMI;", "x TRAP-TYPE",
          "ENTERPRISE t", "    STATUS current", "::= 1"},
         true, false, {}},
        {"an IMPORTS line with its ; opens no clause; a one-line notification",
         {"IMPORTS a FROM B;", "y NOTIFICATION-TYPE ::= { t 2 }"},
         {"IMPORTS a FROM B;", "y TRAP-TYPE ::= { t 2 }", "ENTERPRISE t", "::= 2"}, true, false, {}},
        {"a number not followed by a blank comes out empty",
         {"z NOTIFICATION-TYPE", "  ::= { myTraps 3}"}, {"z TRAP-TYPE", "ENTERPRISE myTraps", "::= "}, true, false, {}},
        {"no notification: copied unchanged, not converted",
         {"A-MIB DEFINITIONS ::= BEGIN", "a OBJECT IDENTIFIER ::= { b 1 }", "END"}, {}, false, false, {}},
        {"a notification of exactly 100 lines is converted", notificationOfLines(100), convertedOfLines(100), true,
         false, {}},
        {"a notification of 101 lines fails", notificationOfLines(101), {}, false, true, {}},
        {"INTEGER convention: value lines collected, a comment line and a commented value add nothing",
         {"Lvl ::= TEXTUAL-CONVENTION", "  STATUS current", "  SYNTAX INTEGER {", "     low(1),", "     -- old",
          "     mid(2), -- gone", "     high(3) }"},
         {}, false, false, {{"Lvl", "low(1),high(3)"}}},
        {"an OCTET STRING convention adds no entry",
         {"Txt ::= TEXTUAL-CONVENTION", "  STATUS current", "  SYNTAX OCTET STRING (SIZE (0..9))"}, {}, false, false,
         {}},
        {"a one-line enumeration gives an entry without values",
         {"Ud ::= TEXTUAL-CONVENTION", "  SYNTAX INTEGER { up(1), down(2) }"}, {}, false, false, {{"Ud", ""}}},
        {"a convention inside the IMPORTS clause is recorded too",
         {"IMPORTS x", "Flag ::= TEXTUAL-CONVENTION", "  SYNTAX INTEGER {", "  on(1),", "  off(2)", "  }", " FROM Y;"},
         {}, false, false, {{"Flag", "on(1),off(2)"}}},
    };
    for (const PrepareCase& k : cases) {
      TextualConventions tcs;
      const auto prepared = prepareMibLines(k.in, tcs);
      QVERIFY2(prepared.ok() != k.fails, k.name);
      if (k.fails) continue;
      QVERIFY2(prepared->lines == (k.out.empty() ? k.in : k.out), k.name);
      QVERIFY2(prepared->Converted == k.converted, k.name);
      std::vector<std::pair<std::string, std::string>> got;
      for (const auto& e : tcs.entries()) got.emplace_back(e.Name, e.Enumeration);
      QVERIFY2(got == k.conventions, k.name);
    }
  }

  void preparationRewritesLineEndsOnceAndOnlyInside() {
    ProgramFolder folder;
    QVERIFY(folder.ok());
    const QByteArray lf = "LF-MIB DEFINITIONS ::= BEGIN\nx NOTIFICATION-TYPE\n  ::= { t 4 }\nEND";
    writeBytes(folder.mib("LF.mib"), lf);
    TextualConventions tcs;
    // Found under another letter case; rewritten in place with CR LF line ends.
    const auto first = Compile_Prepare(toStdString(mibFolder(folder.path())), "lf.MIB", tcs);
    QVERIFY2(first.ok(), first.ok() ? "" : first.error().description.c_str());
    const QByteArray crlf = "LF-MIB DEFINITIONS ::= BEGIN\r\nx NOTIFICATION-TYPE\r\n  ::= { t 4 }\r\nEND\r\n";
    QCOMPARE(readBytes(folder.mib("LF.mib")), crlf);
    const QByteArray work = "LF-MIB DEFINITIONS ::= BEGIN\r\nx TRAP-TYPE\r\nENTERPRISE t\r\n::= 4\r\nEND\r\n";
    QCOMPARE(readBytes(folder.mib("workcopy.tmp")), work);
    QVERIFY(first->prepared.Converted);

    // A second pass changes neither the file (not even its time) nor the prepared text; it runs once the
    // file times have moved past the first pass's, so that a rewrite would show.
    const QDateTime written = QFileInfo(folder.mib("LF.mib")).lastModified();
    QTRY_VERIFY(fileTimePassed(folder.path(), written));
    const auto second = Compile_Prepare(toStdString(mibFolder(folder.path())), "LF.mib", tcs);
    QVERIFY(second.ok());
    QCOMPARE(readBytes(folder.mib("LF.mib")), crlf);
    QCOMPARE(QFileInfo(folder.mib("LF.mib")).lastModified(), written);
    QCOMPARE(readBytes(folder.mib("workcopy.tmp")), work);

    // Names that are not a regular file of the folder are refused before anything is read or written.
    writeBytes(folder.path() + "/x.mib", "outside\n");
    QVERIFY(QFile::link(folder.path() + "/x.mib", folder.mib("link.mib")));
    for (const char* name : {"../x.mib", "", "defaultfilter", "link.mib", "missing.mib"}) {
      QVERIFY2(!Compile_Prepare(toStdString(mibFolder(folder.path())), name, tcs).ok(), name);
      QCOMPARE(readBytes(folder.path() + "/x.mib"), QByteArray("outside\n"));
      QCOMPARE(readBytes(folder.mib("workcopy.tmp")), work);
    }
  }

  void pureRulesOfTheRun() {
    // The enterprise cut: up to the first "." at or after the 13th character.
    QCOMPARE(enterpriseOidOf("1.3.6.1.4.1.42.3"), std::string("1.3.6.1.4.1.42"));
    QCOMPARE(enterpriseOidOf("1.3.6.1.4.1.4242.2"), std::string("1.3.6.1.4.1.4242"));
    QCOMPARE(enterpriseOidOf("1.3.6.1.4"), std::string("1.3.6.1.4"));
    QCOMPARE(enterpriseOidOf("1.3.6.1.2.1.11"), std::string("1.3.6.1.2.1.11"));
    QCOMPARE(enterpriseOidOf("1.3.6.1.4.1.9999"), std::string("1.3.6.1.4.1.9999"));

    TextualConventions tcs;
    tcs.add({"Lvl", "low(1),high(3)"});
    const std::pair<const char*, const char*> syntaxes[] = {
        {"DisplayString (SIZE (0..255))", "DisplayString"},
        {"INTEGER (0..65535)", "INTEGER (0..65535)"},
        {"INTEGER { up(1),\r\ndown(2) }", "up(1),down(2)"},
        {"Lvl", "low(1),high(3)"},
        {"TruthValue", "TruthValue"},
    };
    for (const auto& [given, kept] : syntaxes) QCOMPARE(variableSyntax(given, tcs), std::string(kept));

    struct FilterCase {
      const char* name;
      std::vector<std::string> lines;
      bool applies;
      bool log;
      const char *priority, *node, *message;
    };
    const FilterCase filters[] = {
        {"nolog and a severity word not in lower case taken unchanged; the message keeps its commas",
         {"linkDown,nolog,Major,router,Link down, check cabling"}, true, false, "Major", "router",
         "Link down, check cabling"},
        {"fields are trimmed, lower-case severity words become priorities",
         {" linkDown , log , critical , $A ,  down  "}, false, true, "", "", ""},
        {"the first line that begins with the name decides, three commas give nothing",
         {"linkDown,log,minor,a", "linkDown,log,major,b,c"}, false, true, "", "", ""},
        {"a line for a longer name counts", {"linkDownAlso,log,minor,n,m"}, true, true, "3 - Minor", "n", "m"},
        {"no line for the trap", {"linkUp,log,minor,n,m"}, false, true, "", "", ""},
    };
    for (const FilterCase& k : filters) {
      CompiledTrap e;
      QVERIFY2(applyDefaultAction(k.lines, "linkDown", e) == k.applies, k.name);
      QVERIFY2(e.LogEvent == k.log, k.name);
      QVERIFY2(e.Priority == k.priority && e.NodeName == k.node && e.Message == k.message, k.name);
    }
  }

  // ---- The run over the fixtures ----

  void compilesFixturesAsSnmptranslateAndSmilintSeeThem() {
    ProgramFolder folder;
    QVERIFY(folder.ok());
    folder.names(kFixtureList);
    Compiler run(folder.path());
    QVERIFY(run.compile());
    QVERIFY2(run.info.cmdDoneEnabled(), qPrintable(run.pane.log + run.dialogs.messageTexts().join('\n')));
    QVERIFY(!run.info.cmdAbortEnabled());
    QCOMPARE(run.info.txtCompileInfo(), QString("Compile OK."));
    QCOMPARE(run.pane.log, logOf(kFixtureList));
    QVERIFY(!QFile::exists(folder.mib("workcopy.tmp")));
    QVERIFY(!QFile::exists(folder.mib("compile.err")));
    QVERIFY(run.dialogs.shown.isEmpty());

    const auto& traps = run.info.CompiledTraps();
    QCOMPARE(static_cast<qsizetype>(traps.size()), kFixtureTraps.size() + 1);
    for (int i = 0; i < kFixtureTraps.size(); ++i) {
      const TrapSight& want = kFixtureTraps[i];
      const CompiledTrap& got = traps[static_cast<std::size_t>(i)];
      const QByteArray where = want.name.toUtf8() + " " + want.oid.toUtf8();
      QVERIFY2(toQString(got.TrapName) == want.name, where);
      QVERIFY2(toQString(got.TrapOid) == want.oid, where + " got " + got.TrapOid.c_str());
      QVERIFY2(toQString(got.TrapNumber) == want.number, where);
      QVERIFY2(toQString(got.EnterpriseOid) == want.enterprise, where + " got " + got.EnterpriseOid.c_str());
      QVERIFY2(toQString(got.EnterpriseName) == want.enterpriseName, where + " got " + got.EnterpriseName.c_str());
      QVERIFY2(toQString(got.Priority) == want.priority && toQString(got.NodeName) == want.node &&
                   toQString(got.Message) == want.message && got.LogEvent == want.log,
               where + " got " + (got.Priority + "|" + got.NodeName + "|" + got.Message).c_str());
      for (int k = 0; k < 20; ++k)
        QVERIFY2(toQString(got.VarText[static_cast<std::size_t>(k)]) == want.vars.value(k),
                 where + " var " + QByteArray::number(k + 1) + " got " + got.VarText[static_cast<std::size_t>(k)].c_str());
    }
    // 23 variables: 20 in the entry, 23 records in variables.txt.
    const CompiledTrap& wide = traps.back();
    QCOMPARE(wide.TrapOid, std::string("1.3.6.1.4.1.4444.0.1"));
    QCOMPARE(wide.VarText[19], std::string("1.3.6.1.4.1.4444.1.20 wideVar20 INTEGER (0..200)"));
    const QString variables = QString::fromLatin1(readBytes(folder.mib("variables.txt")));
    QCOMPARE(variables.count("NAME\t\twideVar"), 23);
    QVERIFY(variables.contains("NAME\t\twideVar23\r\nOID\t\t1.3.6.1.4.1.4444.1.23\r\nSYNTAX\t\tINTEGER (0..230)\r\n"
                               "ACCESS\t\tread-only\r\nSTATUS\t\tmandatory\r\nDESCRIPTION\tVariable 23 of the wide trap.\r\n--\r\n"));
    QVERIFY(variables.contains("NAME\t\tacmeState\r\nOID\t\t1.3.6.1.4.1.42.1.3\r\nSYNTAX\t\tINTEGER { up(1),down(2) }\r\n"
                               "ACCESS\t\tread-write\r\nSTATUS\t\tmandatory\r\nDESCRIPTION\tThe state of the port.\r\n--\r\n"));
    QVERIFY(variables.contains("NAME\t\tnotifyLevel\r\nOID\t\t1.3.6.1.4.1.4242.1.1\r\nSYNTAX\t\tNotifyLevel\r\n"
                               "ACCESS\t\taccessible-for-notify\r\nSTATUS\t\tcurrent\r\n"));

    // The database holds the traps and their enterprises.
    QCOMPARE(folder.rows("Event_SNMP_MibTrap").size(), kFixtureTraps.size() + 1);
    QCOMPARE(folder.rows("Event_SNMP_MibEnterprise").size(), 7);
    QCOMPARE(run.info.txtTrapsAdded(), QString::number(kFixtureTraps.size() + 1));
    QCOMPARE(run.info.txtTrapsDeleted(), QString("0"));
    QCOMPARE(run.info.txtTrapsTotal(), run.info.txtTrapsAdded());
    QCOMPARE(folder.field("Event_SNMP_MibTrap", "\"TrapName\" = 'acmeAlarm'", "Var03"),
             QString("1.3.6.1.4.1.42.1.3 acmeState up(1),down(2) "));
    QCOMPARE(folder.field("Event_SNMP_MibTrap", "\"TrapName\" = 'acmeAlarm'", "Var05"), QString(" "));

    // net-snmp names every trap OID, enterprise and variable as the run did, with the same ranges and
    // enumeration labels.
    const QString state = folder.path() + "/snmp-state";
    auto translate = [&](const QString& oid) {
      return runTool("snmptranslate", {"-M", mibFolder(folder.path()), "-m", "ALL", "-Td", oid}, state).out;
    };
    auto labelOf = [](const QString& definition) { return definition.section('\n', 0, 0).section("::", 1).trimmed(); };
    for (const CompiledTrap& t : traps) {
      QCOMPARE(labelOf(translate(toQString(t.TrapOid))), toQString(t.TrapName));
      QCOMPARE(labelOf(translate(toQString(t.EnterpriseOid))), toQString(t.EnterpriseName));
      for (const std::string& v : t.VarText) {
        if (v.empty()) continue;
        const QStringList parts = toQString(v).split(' ');
        const QString definition = translate(parts[0]);
        QCOMPARE(labelOf(definition), parts[1]);
        static const QRegularExpression syntaxLine(QStringLiteral("\\n\\s*SYNTAX\\s+([^\\n]*)"));
        const QString theirs = syntaxLine.match(definition).captured(1);
        // Ours: the entry's syntax text and the parser's syntax from variables.txt together.
        const QRegularExpression record("OID\\t\\t" + QRegularExpression::escape(parts[0]) + "\\r\\nSYNTAX\\t\\t([^\\r]*)");
        const QString parsed = record.match(variables).captured(1);
        QStringList ours = syntaxFacts(parts.mid(2).join(' ') + " " + parsed);
        ours.removeDuplicates();
        QVERIFY2(ours == syntaxFacts(theirs), qPrintable(parts[1] + ": " + ours.join(',') + " / " + theirs));
      }
    }

    // smilint: nothing of severity 0 or 1 in what loads, but SMIv1's "::= 0".
    for (const QString& file : kFixtureList) {
      // -c /dev/null: no configuration file of the machine or the user is read.
      const ToolResult lint = runTool("smilint", {"-c", "/dev/null", "-s", "-m", "-r", "-l", "1", folder.mib(file)}, state,
                                   mibFolder(folder.path()));
      QCOMPARE(lint.exitCode, 0);
      // smilint reports its findings on standard error, one "file:line: [severity] {name} text" each.
      static const QRegularExpression finding(QStringLiteral(R"(: \[([0-9])\] \{([-a-z0-9]+)\})"));
      for (auto it = finding.globalMatch(lint.err); it.hasNext();) {
        const auto m = it.next();
        QVERIFY2(m.captured(2) == "last-subid-zero", qPrintable(file + ": " + m.captured(0)));
      }
    }
  }

  void refusedFileAfterTwoLoadsLeavesTheDatabaseAlone() {
    ProgramFolder folder;
    QVERIFY(folder.ok());
    writeBytes(folder.mib("BROKEN.mib"),
               "BROKEN-MIB DEFINITIONS ::= BEGIN\nIMPORTS enterprises FROM RFC1155-SMI;\n"
               "broken OBJECT IDENTIFIER ::= { enterprises 7 }\nbrokenObject OBJECT-TYPE SYNTAX ( oops\nEND\n");
    folder.names({"STANDARD.MIB", "ACME-TRAP.mib", "BROKEN.mib", "NOTIFY.mib"});
    Compiler run(folder.path());
    QVERIFY(run.compile());
    QVERIFY(run.info.cmdAbortEnabled());
    QVERIFY(!run.info.cmdDoneEnabled());
    QCOMPARE(run.info.txtCompileInfo(), QString("Error: See Compile Log for more info..."));
    QVERIFY(run.pane.lookUpErrorShown);
    QVERIFY2(run.pane.log.startsWith(logOf({"STANDARD.MIB", "ACME-TRAP.mib"}) + "\r\nBROKEN.mib:4: "), qPrintable(run.pane.log));
    QVERIFY2(run.pane.log.contains("syntax error") && run.pane.log.endsWith("\r\n"), qPrintable(run.pane.log));
    QVERIFY(!run.pane.log.contains("NOTIFY.mib"));
    // compile.err numbers the lines of the file as loaded (CR LF line ends by now).
    QCOMPARE(readBytes(folder.mib("compile.err")),
             QByteArray("1:\tBROKEN-MIB DEFINITIONS ::= BEGIN\r\n2:\tIMPORTS enterprises FROM RFC1155-SMI;\r\n"
                        "3:\tbroken OBJECT IDENTIFIER ::= { enterprises 7 }\r\n"
                        "4:\tbrokenObject OBJECT-TYPE SYNTAX ( oops\r\n5:\tEND\r\n"));
    QVERIFY(folder.rows("Event_SNMP_MibTrap").isEmpty());
    QVERIFY(folder.rows("Event_SNMP_MibEnterprise").isEmpty());
    QVERIFY(!QFile::exists(folder.mib("workcopy.tmp")));

    // A compile list line that names no file of the folder fails the run with its reason as the one
    // message; a file the preparation fails on shows the preparation's message box as well. A file
    // outside the folder is untouched.
    writeBytes(folder.path() + "/x.mib", "X-MIB DEFINITIONS ::= BEGIN\nEND\n");
    QByteArray longNotification = "LONG-MIB DEFINITIONS ::= BEGIN\nlong NOTIFICATION-TYPE\n";
    for (int i = 0; i < 100; ++i) longNotification += "  -- line\n";
    writeBytes(folder.mib("LONG.mib"), longNotification + "  ::= { t 1 }\nEND\n");
    struct LineCase {
      const char* line;
      QString log;
      QStringList boxes;
    };
    const LineCase lines[] = {
        {"../x.mib", "../x.mib is not the name of a file in the mibfiles folder.", {}},
        {"", "Line 2 of names.txt is blank: it names no MIB file.", {}},
        {"  ", "Line 2 of names.txt is blank: it names no MIB file.", {}},
        {"missing.mib", "missing.mib is not a file in the mibfiles folder.", {}},
        {"LONG.mib", "The NOTIFICATION-TYPE definition long NOTIFICATION-TYPE runs over more than 100 lines.",
         {"Error in Module: Compile_Prepare."}},
    };
    for (const LineCase& k : lines) {
      folder.names({"STANDARD.MIB", k.line, "ACME-TRAP.mib"});
      Compiler second(folder.path());
      QVERIFY(second.compile());
      QVERIFY2(second.info.cmdAbortEnabled() && !second.info.cmdDoneEnabled(), k.line);
      QCOMPARE(second.pane.log, logOf({"STANDARD.MIB"}) + "\r\n" + k.log + "\r\n");
      QCOMPARE(second.dialogs.messageTexts(), k.boxes);
      QCOMPARE(readBytes(folder.mib("compile.err")), QByteArray());
      QVERIFY(folder.rows("Event_SNMP_MibTrap").isEmpty());
    }
    QCOMPARE(readBytes(folder.path() + "/x.mib"), QByteArray("X-MIB DEFINITIONS ::= BEGIN\nEND\n"));

    // A file can use what an earlier file of the list defines, but each run starts afresh: without that
    // file the module it defines is unknown.
    writeBytes(folder.mib("USES-ACME.mib"),
               "USES-ACME-MIB DEFINITIONS ::= BEGIN\nIMPORTS enterprises FROM RFC1155-SMI\n"
               "    TRAP-TYPE FROM RFC-1215\n    acmeText FROM ACME-TRAP-MIB;\n"
               "user OBJECT IDENTIFIER ::= { enterprises 4747 }\n"
               "userTrap TRAP-TYPE ENTERPRISE user VARIABLES { acmeText } ::= 1\nEND\n");
    folder.names({"ACME-TRAP.mib", "USES-ACME.mib"});
    Compiler fourth(folder.path());
    QVERIFY(fourth.compile());
    QVERIFY2(fourth.info.cmdDoneEnabled(), qPrintable(fourth.pane.log));
    QCOMPARE(fourth.info.CompiledTraps().back().VarText[0], std::string("1.3.6.1.4.1.42.1.1 acmeText DisplayString"));
    folder.names({"USES-ACME.mib"});
    QVERIFY(fourth.compile());
    QVERIFY(fourth.info.cmdAbortEnabled());
    QVERIFY2(fourth.pane.log.contains("USES-ACME.mib:4: failed to locate MIB module `ACME-TRAP-MIB'"),
             qPrintable(fourth.pane.log));

    // Without names.txt nothing is read and nothing changes.
    QVERIFY(QFile::remove(folder.mib("names.txt")));
    Compiler third(folder.path());
    third.pane.log = "earlier";
    QVERIFY(third.compile());
    QCOMPARE(third.info.txtCompileInfo(), QString("Error: Names.txt not found..."));
    QVERIFY(third.info.cmdAbortEnabled());
    QCOMPARE(third.pane.log, QString("earlier"));
  }

  void runsBeyondTwoHundredTrapsCountWhatIsLeftOut() {
    ProgramFolder folder;
    QVERIFY(folder.ok());
    writeBytes(folder.mib("BULK1.mib"), bulkMib("BULK1-MIB", 9001, 150));
    writeBytes(folder.mib("BULK2.mib"), bulkMib("BULK2-MIB", 9002, 80));
    folder.names({"BULK1.mib", "BULK2.mib"});
    Compiler run(folder.path());
    QVERIFY(run.compile());
    QVERIFY2(run.info.cmdDoneEnabled(), qPrintable(run.pane.log));
    QCOMPARE(run.info.CompiledTraps().size(), std::size_t{200});
    QCOMPARE(run.info.CompiledTraps()[149].TrapOid, std::string("1.3.6.1.4.1.9001.0.150"));
    QCOMPARE(run.info.CompiledTraps()[199].TrapOid, std::string("1.3.6.1.4.1.9002.0.50"));
    QCOMPARE(run.pane.log, logOf({"BULK1.mib", "BULK2.mib"}) + "30 traps beyond the first 200 of this run were not taken.\r\n");
    QCOMPARE(folder.rows("Event_SNMP_MibTrap").size(), 200);
    QCOMPARE(run.info.txtTrapsTotal(), QString("200"));

    // A second run starts afresh: nothing of the first one stays in the list.
    folder.names({"STANDARD.MIB"});
    QVERIFY(run.compile());
    QCOMPARE(run.info.CompiledTraps().size(), std::size_t{6});
    QCOMPARE(run.info.txtTrapsDeleted(), QString("200"));
    QCOMPARE(run.info.txtTrapsAdded(), QString("6"));
    QCOMPARE(run.pane.log, logOf({"STANDARD.MIB"}));
  }

  // The run goes on from the event loop: the call returns with the run going and the traps are taken
  // between the window's other events. A model that goes mid-run ends its run with it: no step of it
  // runs later, the trap definitions stay as they were and the working copy is gone.
  void aRunGoesOnFromTheEventLoopAndEndsWithItsModel() {
    using namespace std::chrono_literals;
    ProgramFolder folder;
    QVERIFY(folder.ok());
    folder.names(kFixtureList);
    Compiler first(folder.path());
    QVERIFY(first.compile());
    QVERIFY(first.info.cmdDoneEnabled());
    const QStringList stored = folder.rows("Event_SNMP_MibTrap");
    QVERIFY(!stored.isEmpty());

    folder.names({"STANDARD.MIB", "ACME-TRAP.mib", "NOTIFY.mib"});
    Compiler second(folder.path());
    auto model = std::make_unique<MibCompileInfo>(second.c, second.pane);
    int ticks = 0;
    QList<int> ticksAtChange;
    QTimer window;
    connect(&window, &QTimer::timeout, [&] { ++ticks; });
    window.start(0);
    connect(model.get(), &MibCompileInfo::changed, [&] { ticksAtChange << ticks; });
    model->Form_Activate();
    QVERIFY(model->running());
    QVERIFY(QTest::qWaitFor([&] { return second.pane.log.contains("STANDARD.MIB load complete."); }, kWaitMs));
    QVERIFY(model->running());
    QVERIFY(ticksAtChange.last() > ticksAtChange.first());  // the window's timer ran while the traps were taken
    const qsizetype changesAtEnd = ticksAtChange.size();
    const QString logAtEnd = second.pane.log;
    model.reset();
    QVERIFY(!QFile::exists(folder.mib("workcopy.tmp")));

    QVERIFY(waitOutALaterPause(50ms));
    QCOMPARE(ticksAtChange.size(), changesAtEnd);
    QCOMPARE(second.pane.log, logAtEnd);
    QCOMPARE(folder.rows("Event_SNMP_MibTrap"), stored);
  }

  // ---- The trap-definition update ----

  void compilingAgainKeepsStoredRowsAndTheOperatorsActions() {
    ProgramFolder folder;
    QVERIFY(folder.ok());
    folder.names(kFixtureList);
    Compiler run(folder.path());
    QVERIFY(run.compile());
    QVERIFY(run.info.cmdDoneEnabled());
    folder.sql("UPDATE \"Event_SNMP_MibTrap\" SET \"Priority\" = '1 - Critical', \"Message\" = 'edited', "
               "\"LogEvent\" = 0 WHERE \"TrapName\" = 'acmeAlarm'");
    folder.sql("UPDATE \"Event_SNMP_MibEnterprise\" SET \"EnterpriseName\" = 'Acme Inc' WHERE \"EnterpriseOid\" = "
               "'1.3.6.1.4.1.42'");
    const QStringList traps = folder.rows("Event_SNMP_MibTrap");
    const QStringList enterprises = folder.rows("Event_SNMP_MibEnterprise");

    QVERIFY(run.compile());
    QVERIFY(run.info.cmdDoneEnabled());
    QCOMPARE(run.info.txtTrapsDeleted(), QString("0"));
    QCOMPARE(run.info.txtTrapsAdded(), QString("0"));
    QCOMPARE(run.info.txtTrapsTotal(), QString::number(traps.size()));
    QCOMPARE(folder.rows("Event_SNMP_MibTrap"), traps);
    QCOMPARE(folder.rows("Event_SNMP_MibEnterprise"), enterprises);

    // A file taken out of the list takes its traps and its enterprise with it.
    QStringList shorter = kFixtureList;
    shorter.removeAll("NOTIFY.mib");
    folder.names(shorter);
    QVERIFY(run.compile());
    QCOMPARE(run.info.txtTrapsDeleted(), QString("2"));
    QCOMPARE(run.info.txtTrapsAdded(), QString("0"));
    QCOMPARE(folder.rows("Event_SNMP_MibTrap").size(), traps.size() - 2);
    QCOMPARE(folder.rows("Event_SNMP_MibEnterprise").size(), enterprises.size() - 1);
    QCOMPARE(folder.field("Event_SNMP_MibTrap", "\"TrapName\" = 'acmeAlarm'", "Message"), QString("edited"));

    // An empty compile list takes no traps: every definition goes.
    folder.names({});
    QVERIFY(run.compile());
    QVERIFY(run.info.cmdDoneEnabled());
    QVERIFY(folder.rows("Event_SNMP_MibTrap").isEmpty());
    QVERIFY(folder.rows("Event_SNMP_MibEnterprise").isEmpty());
  }

  void anInsertRefusedHalfwayLeavesBothTablesAsTheyWere() {
    ProgramFolder folder;
    QVERIFY(folder.ok());
    folder.names({"STANDARD.MIB"});
    Compiler run(folder.path());
    QVERIFY(run.compile());
    QVERIFY(run.info.cmdDoneEnabled());
    const QStringList traps = folder.rows("Event_SNMP_MibTrap");
    const QStringList enterprises = folder.rows("Event_SNMP_MibEnterprise");
    QCOMPARE(traps.size(), 6);

    // STANDARD.MIB's rows are deleted and acmeAlarm added before notifyFull is refused.
    folder.sql("CREATE TRIGGER \"refuse\" BEFORE INSERT ON \"Event_SNMP_MibTrap\" WHEN NEW.\"TrapName\" = 'notifyFull' "
               "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END");
    folder.names({"ACME-TRAP.mib", "NOTIFY.mib"});
    QVERIFY(run.compile());
    QVERIFY(run.info.cmdAbortEnabled());
    QVERIFY(!run.info.cmdDoneEnabled());
    QCOMPARE(folder.rows("Event_SNMP_MibTrap"), traps);
    QCOMPARE(folder.rows("Event_SNMP_MibEnterprise"), enterprises);
    QCOMPARE(run.dialogs.messageTexts().size(), 1);
    QVERIFY(run.dialogs.messageTexts()[0].startsWith(
        "An Error Occured in Module: frmEventSnmpMibCompileInfo_AddTrapsToDatabase\r\n\r\nStatusRow(1): "));
    QVERIFY2(run.pane.log.endsWith("refused by the test\r\n"), qPrintable(run.pane.log));
    QVERIFY(run.info.txtCompileInfo() != "Compile OK.");
  }

  // ---- The files the console brings, and the dialog ----

  void installsTheMibFilesOnlyIntoAFolderWithoutThem() {
    QTemporaryDir home;
    QVERIFY(installMibFiles(home.path()).valueOr(false));
    const QString mib = mibFolder(home.path());
    QDir dir(mib);
    QCOMPARE(dir.entryList(QDir::Files, QDir::Name),
             QStringList({"RFC-1212.txt", "RFC-1215.txt", "RFC1155-SMI.txt", "SNMPv2-CONF.txt", "SNMPv2-SMI.txt",
                          "SNMPv2-TC.txt", "STANDARD.MIB", "names.txt"}));
    QCOMPARE(readBytes(mib + "/names.txt"), QByteArray("STANDARD.MIB\r\n"));
    QVERIFY(readBytes(mib + "/defaultfilter/STANDARD.txt").startsWith("coldStart,log,normal,$A,"));
    QVERIFY(!QFileInfo::exists(mib + ".new"));
    writeBytes(mib + "/names.txt", "mine\r\n");
    QCOMPARE(installMibFiles(home.path()).valueOr(true), false);
    QCOMPARE(readBytes(mib + "/names.txt"), QByteArray("mine\r\n"));
  }

  // The dialog runs when shown; the button the outcome enables is its default button and has the
  // focus, so the keyboard closes it.
  void dialogRunsWhenShownAndFocusesItsOutcome() {
    struct Case {
      const char* name;
      QStringList list;
      Qt::Key key;
      bool done;
    };
    const Case cases[] = {
        {"a good run: Done, by Space", {"STANDARD.MIB"}, Qt::Key_Space, true},
        {"a good run: Done, by Enter", {"STANDARD.MIB"}, Qt::Key_Return, true},
        {"a failed run: Abort, by Space", {"STANDARD.MIB", "missing.mib"}, Qt::Key_Space, false},
        {"a failed run after a message box: Abort, by Enter", {"STANDARD.MIB", "LONG.mib"}, Qt::Key_Return, false},
    };
    for (const Case& k : cases) {
      ProgramFolder folder;
      QVERIFY(folder.ok());
      writeBytes(folder.mib("LONG.mib"), "LONG-MIB DEFINITIONS ::= BEGIN\nlong NOTIFICATION-TYPE\n" +
                                             QByteArray(100 * 3, '\n') + "  ::= { t 1 }\nEND\n");
      folder.names(k.list);
      ScriptedDialogs dialogs;
      NoServerLink link;
      Console c(dialogs, link);
      c.shell.AppPath = folder.path();
      SetUndoUpdateEnabled(c, true);
      RecordingPane pane;
      MibCompileInfoDialog dialog(c, pane);
      QCOMPARE(dialog.windowTitle(), QString("Compile..."));
      QVERIFY(!dialog.cmdAbort->isEnabled() && !dialog.cmdDone->isEnabled());
      dialog.show();
      QVERIFY(QTest::qWaitForWindowActive(&dialog, kWaitMs));
      QPushButton* outcome = k.done ? dialog.cmdDone : dialog.cmdAbort;
      QPushButton* other = k.done ? dialog.cmdAbort : dialog.cmdDone;
      QTRY_VERIFY2(outcome->isEnabled(), k.name);
      QVERIFY2(!other->isEnabled(), k.name);
      QVERIFY2(outcome->isDefault() && !other->isDefault(), k.name);
      QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(outcome));
      if (k.done) {
        QCOMPARE(dialog.txtCompileInfo->text(), QString("Compile OK."));
        QCOMPARE(dialog.txtTrapsAdded->text(), QString("6"));
        QCOMPARE(dialog.txtTrapsTotal->text(), QString("6"));
        QCOMPARE(dialog.pbr->value(), dialog.pbr->maximum());
        QCOMPARE(pane.log, logOf({"STANDARD.MIB"}));
      } else {
        QCOMPARE(dialog.txtCompileInfo->text(), QString("Error: See Compile Log for more info..."));
      }
      QTest::keyClick(dialog.windowHandle(), k.key);
      QTRY_VERIFY2(!dialog.isVisible(), k.name);
    }
  }

  // ---- End to end ----

  void compiledDefinitionsShapeTheEventsOfARunningServer() {
    ProgramFolder folder;
    QVERIFY(folder.ok());
    folder.names({"STANDARD.MIB", "ACME-TRAP.mib", "NOTIFY.mib"});
    Compiler run(folder.path());
    QVERIFY(run.compile());
    QVERIFY(run.info.cmdDoneEnabled());

    const quint16 port = freeUdpPort();
    QVERIFY(port != 0);
    folder.sql("UPDATE \"Event_CheckInterval\" SET \"CheckInterval\" = 5");
    folder.sql("UPDATE \"Settings_SNMP_Agent\" SET \"IpAddress\" = '127.0.0.1', \"UdpPort\" = 0");
    folder.sql("UPDATE \"Event_SNMP_TrapServer\" SET \"Enabled\" = -1, \"IpAddress\" = '127.0.0.1', \"UdpPort\" = " +
               std::to_string(port) + ", \"Community\" = 'public', \"SkipTrapsNotDef\" = -1");

    QProcess server;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KESTROVA_HOME", folder.path());
    env.insert("KESTROVA_EVENTLOG_FILE", folder.path() + "/events.txt");
    server.setProcessEnvironment(env);
    server.start(QCoreApplication::applicationDirPath() + "/KestrovaSrv", {});
    QVERIFY(server.waitForStarted(kWaitMs));
    auto stop = qScopeGuard([&] {
      server.terminate();
      if (!server.waitForFinished(10000)) server.kill();
    });
    QTRY_VERIFY(
        folder.field("Event_SNMP_TrapServer", "1", "Status").contains("Trap Server Started"));

    const QString state = folder.path() + "/snmp-state";
    const QString to = QStringLiteral("127.0.0.1:%1").arg(port);
    const ToolResult v1 = runTool("snmptrap", {"-v", "1", "-c", "public", to, "1.3.6.1.4.1.42.3", "127.0.0.1", "6", "7", "0",
                                            "1.3.6.1.4.1.42.1.1", "s", "fan failed", "1.3.6.1.4.1.42.1.2", "i", "8080"},
                               state);
    QCOMPARE(v1.exitCode, 0);
    const ToolResult v2 = runTool("snmptrap", {"-v", "2c", "-c", "public", to, "", "1.3.6.1.4.1.4242.2.5",
                                            "1.3.6.1.4.1.4242.1.1", "i", "3", "1.3.6.1.4.1.4242.1.2", "s", "disk",
                                            "1.3.6.1.4.1.4242.1.3", "u", "97"},
                               state);
    QCOMPARE(v2.exitCode, 0);

    // The next check (every 5 s) writes both events; undefined traps would give none.
    QTRY_COMPARE(folder.rows("LogFiles_Event").size(), 2);
    const QString events = folder.rows("LogFiles_Event").join('\n');
    QVERIFY2(events.contains("Priority=2 - Major|NodeName=127.0.0.1|Message=ACME alarm fan failed on port 8080|"
                             "EventSource=SNMP Trap"),
             qPrintable(events));
    QVERIFY2(events.contains("Priority=4 - Warning|NodeName=127.0.0.1|Message=Store disk is full (97 %, level high)|"
                             "EventSource=SNMP Trap"),
             qPrintable(events));
  }
};

}  // namespace kestrova

QTEST_MAIN(kestrova::MibCompilerTest)
#include "mib_compiler_test.moc"

// MIB modules that import each other, on folders made here: the index of a folder (files as libsmi
// finds them, cycles, the chain of files libsmi would open one inside another), and compilation runs
// of a chain of imports as deep as libsmi takes and deeper, of a ring of 40 modules, and of 1,000
// modules that all import one.
#include <QDir>
#include <QFile>
#include <QtTest>
#include <algorithm>
#include <random>

#include "console/console_fixture.h"
#include "console/mib_fixture.h"
#include "console/mib/mib_files.h"
#include "console/mib/mib_imports.h"
#include "console/mib/mib_parser.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

const char* const kBase = "enterprises, OBJECT-TYPE, NOTIFICATION-TYPE, Integer32 FROM SNMPv2-SMI";

bool writeText(const QString& path, const QByteArray& text) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
}

QString module(int n) { return QStringLiteral("CHAIN-%1-MIB").arg(n); }
QString mibFile(int n) { return QStringLiteral("CHAIN-%1-MIB.mib").arg(n); }

// Module n of a set: an object chain<n>Value under enterprises.(9000 + n) and a notification that
// carries `variable`; its IMPORTS clause is `imports`.
QByteArray chainModule(int n, const QString& imports, const QString& variable) {
  const QString p = QStringLiteral("chain%1").arg(n);
  return (module(n) + " DEFINITIONS ::= BEGIN\n" + "IMPORTS " + imports + ";\n" + p +
          " OBJECT IDENTIFIER ::= { enterprises " + QString::number(9000 + n) + " }\n" + p +
          "Value OBJECT-TYPE SYNTAX Integer32 MAX-ACCESS accessible-for-notify STATUS current\n"
          "    DESCRIPTION \"A value.\" ::= { " + p + " 1 }\n" + p + "Trap NOTIFICATION-TYPE OBJECTS { " + variable +
          " } STATUS current\n    DESCRIPTION \"An event.\" ::= { " + p + " 2 }\nEND\n")
      .toLatin1();
}

QString value(int n) { return QStringLiteral("chain%1Value").arg(n); }
QString importOf(int n) { return value(n) + " FROM " + module(n); }

// A program folder made by KestrovaDb with the MIB files the console brings.
struct MibFolder : ProgramFolder {
  MibFolder() { ready_ = ok() && installMibFiles(path()).ok(); }
  bool ready() const { return ready_; }
  QString mib(const QString& name) const { return QDir(mibFolder(path())).filePath(name); }
  bool add(int n, const QString& imports, const QString& variable) { return writeText(mib(mibFile(n)), chainModule(n, imports, variable)); }
  bool names(const QStringList& files) const {
    return writeText(mib("names.txt"), ("STANDARD.MIB\r\n" + files.join("\r\n") + "\r\n").toLatin1());
  }
  int traps() const { return sql("SELECT count(*) FROM Event_SNMP_MibTrap").toInt(); }

 private:
  bool ready_{};
};

// A chain CHAIN-1 -> CHAIN-2 -> ... -> CHAIN-n, the base module imported first or last in each clause.
enum class Base { First, Last };
bool makeChain(MibFolder& folder, int n, Base base) {
  for (int i = 1; i <= n; ++i) {
    QStringList groups;
    if (i < n) groups << importOf(i + 1);
    if (base == Base::First) groups.prepend(kBase);
    else groups.append(kBase);
    if (!folder.add(i, groups.join("\n    "), i < n ? value(i + 1) : value(i))) return false;
  }
  return true;
}

// A ring of n modules: each one's notification carries the value of the next, the last the first's.
bool makeRing(MibFolder& folder, int n) {
  for (int i = 1; i <= n; ++i) {
    const int next = i % n + 1;
    if (!folder.add(i, QString(kBase) + "\n    " + importOf(next), value(next))) return false;
  }
  return true;
}

QStringList mibFiles(int from, int to) {
  QStringList out;
  for (int i = from; from <= to ? i <= to : i >= to; from <= to ? ++i : --i) out << mibFile(i);
  return out;
}

QString loaded(const QStringList& files) {
  QString log;
  for (const QString& f : files) log += f + " load complete.\r\n";
  return log;
}

}  // namespace

class MibImportsTest : public QObject {
  Q_OBJECT

 private slots:
  // The index lists the folder once and reads a file when a module of it is asked for.
  void indexFindsFilesCyclesAndChainsAsLibsmiWould() {
    QTemporaryDir dir;
    const fs::path folder = dir.path().toStdString();
    const auto write = [&](const char* name, const char* text) { QVERIFY(writeText(dir.filePath(name), text)); };
    write("A-MIB.mib", "A-MIB DEFINITIONS ::= BEGIN IMPORTS a FROM B-MIB x FROM BASE; END");
    write("B-MIB.my", "B-MIB DEFINITIONS ::= BEGIN IMPORTS b FROM C-MIB; END");
    write("b-mib.txt", "B-MIB DEFINITIONS ::= BEGIN IMPORTS nothing FROM ELSEWHERE; END");  // the exact name comes first
    write("c-mib", "C-MIB DEFINITIONS ::= BEGIN IMPORTS -- a FROM D-MIB in a comment\n c FROM A-MIB; END");  // lower case
    write("D-MIB.txt", "D-MIB DEFINITIONS ::= BEGIN IMPORTS a FROM A-MIB y FROM MISSING; END");
    write("E-MIB.txt", "E-MIB DEFINITIONS ::= BEGIN IMPORTS d FROM D-MIB z FROM F-MIB; END");
    write("F-MIB.txt", "OTHER-MIB DEFINITIONS ::= BEGIN IMPORTS e FROM E-MIB; END");  // holds another module
    write("BASE.txt", "BASE DEFINITIONS ::= BEGIN x ::= 1 END");
    write("G-MIB.txt", "G-MIB DEFINITIONS ::= BEGIN IMPORTS g FROM H-MIB; END");
    write("H-MIB.txt", "H-MIB DEFINITIONS ::= BEGIN IMPORTS h FROM G-MIB e FROM E-MIB; END");
    MibModuleIndex index(folder);

    QCOMPARE(index.fileOf("B-MIB"), std::optional<fs::path>(folder / "B-MIB.my"));
    QCOMPARE(index.fileOf("C-MIB"), std::optional<fs::path>(folder / "c-mib"));
    QCOMPARE(index.fileOf("MISSING"), std::optional<fs::path>());
    QCOMPARE(index.importsOf("C-MIB"), std::vector<std::string>{"A-MIB"});
    QCOMPARE(index.importsOf("F-MIB"), std::vector<std::string>{});

    using Cycles = std::vector<std::vector<std::string>>;
    struct CycleCase {
      const char* name;
      const char* from;
      Cycles cycles;
    };
    const CycleCase cycles[] = {
        {"a module of a cycle finds it, in the order met", "A-MIB", {{"A-MIB", "B-MIB", "C-MIB"}}},
        {"a module that imports from a cycle finds it", "D-MIB", {{"A-MIB", "B-MIB", "C-MIB"}}},
        {"a module that imports nothing lies on none", "BASE", {}},
        {"a file that holds another module leads nowhere", "F-MIB", {}},
        {"a cycle comes after the cycles it imports from", "G-MIB", {{"A-MIB", "B-MIB", "C-MIB"}, {"G-MIB", "H-MIB"}}},
    };
    for (const CycleCase& c : cycles) QVERIFY2(index.cyclesFrom(c.from) == c.cycles, c.name);

    const auto none = [](const std::string&) { return false; };
    const auto baseLoaded = [](const std::string& m) { return m == "BASE"; };
    QCOMPARE(index.nestingChain("E-MIB", index.importsOf("E-MIB"), none),
             (std::vector<std::string>{"E-MIB", "D-MIB", "A-MIB", "B-MIB", "C-MIB"}));
    QCOMPARE(index.nestingChain("X", {"BASE", "F-MIB"}, baseLoaded), (std::vector<std::string>{"X", "F-MIB"}));
    QCOMPARE(index.nestingChain("X", {"MISSING"}, none), std::vector<std::string>{"X"});

    // A listed file gives its module's imports from then on.
    index.provide({"F-MIB", {"G-MIB"}}, folder / "F-MIB.txt");
    QCOMPARE(index.cyclesFrom("F-MIB"), (Cycles{{"A-MIB", "B-MIB", "C-MIB"}, {"F-MIB", "G-MIB", "H-MIB", "E-MIB"}}));
  }

  // libsmi holds 30 files open one inside another: a chain that fits loads, a deeper one is refused
  // with the chain named before anything of it loads; listed from its end, any chain loads.
  void chainsOfImportsLoadAsFarAsLibsmiTakesThem() {
    struct Case {
      const char* name;
      int modules;
      Base base;
      QStringList order;
      QString refusal;  // empty: the run succeeds
    };
    const QString thirtyOne = "CHAIN-1-MIB.mib: its imports nest 31 modules deep, more than the 30 the MIB parser can take: " +
                              QStringList{module(1), module(2), module(3)}.join(" -> ") + " -> ";
    const Case cases[] = {
        {"30 modules, the base module loaded first", 30, Base::First, {mibFile(1)}, {}},
        {"29 modules with the base module at the end of the chain", 29, Base::Last, {mibFile(1)}, {}},
        {"30 modules with the base module at the end: 31 files", 30, Base::Last, {mibFile(1)}, thirtyOne},
        {"31 modules", 31, Base::First, {mibFile(1)}, thirtyOne},
        {"1,000 modules", 1000, Base::First, {mibFile(1)}, "CHAIN-1-MIB.mib: its imports nest 1000 modules deep"},
        {"1,000 modules listed from the end of the chain", 1000, Base::First, mibFiles(1000, 1), {}},
    };
    for (const Case& c : cases) {
      MibFolder folder;
      QVERIFY2(folder.ready() && makeChain(folder, c.modules, c.base) && folder.names(c.order), c.name);
      Compiler run(folder.path());
      QVERIFY(run.compile());
      if (c.refusal.isEmpty()) {
        QVERIFY2(run.info.cmdDoneEnabled(), qPrintable(QString(c.name) + ": " + run.pane.log.left(2000)));
        QVERIFY(run.pane.log.startsWith(loaded(QStringList{"STANDARD.MIB"} + c.order)));
        // Each listed module's notification with the value of the next one.
        const CompiledTrap& first = run.info.CompiledTraps()[6];
        QCOMPARE(first.TrapOid, c.order.size() == 1 ? std::string("1.3.6.1.4.1.9001.2") : std::string("1.3.6.1.4.1.10000.2"));
        continue;
      }
      QVERIFY2(run.info.cmdAbortEnabled() && !run.info.cmdDoneEnabled(), c.name);
      QVERIFY2(run.pane.log.startsWith(loaded({"STANDARD.MIB"}) + "\r\n" + c.refusal), qPrintable(run.pane.log.left(1000)));
      QVERIFY2(run.pane.log.endsWith("; list the modules at the end of the chain first.\r\n"), qPrintable(run.pane.log.right(300)));
      QVERIFY(run.pane.lookUpErrorShown);
      QCOMPARE(folder.traps(), 0);
    }
  }

  // A ring of 40 modules, each one importing from the next: in any order of the list, listed in part,
  // or reached only through the imports of another module, it loads without one module of the ring
  // being opened inside another.
  void aRingOfFortyModulesLoadsWhateverReachesIt() {
    constexpr int kRing = 40;
    QStringList shuffled = mibFiles(1, kRing);
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(64));
    struct Case {
      const char* name;
      QStringList order;
    };
    const Case cases[] = {
        {"all of it, in ring order", mibFiles(1, kRing)},
        {"all of it, in another order", shuffled},
        {"one module of it", {mibFile(17)}},
        {"a module outside that imports from two of its modules", {mibFile(100)}},
    };
    for (const Case& c : cases) {
      MibFolder folder;
      QVERIFY2(folder.ready() && makeRing(folder, kRing), c.name);
      QVERIFY(folder.add(100, QString(kBase) + "\n    " + importOf(9) + "\n    " + importOf(31), value(31)));
      QVERIFY(folder.names(c.order));
      Compiler run(folder.path());
      QVERIFY(run.compile());
      QVERIFY2(run.info.cmdDoneEnabled(), qPrintable(QString(c.name) + ": " + run.pane.log.left(2000)));
      QCOMPARE(run.pane.log, loaded(QStringList{"STANDARD.MIB"} + c.order));
      const auto& traps = run.info.CompiledTraps();
      QCOMPARE(traps.size(), static_cast<std::size_t>(6 + c.order.size()));
      for (int k = 0; k < c.order.size(); ++k) {
        const int n = c.order[k].section('-', 1, 1).toInt();
        const int carried = n == 100 ? 31 : n % kRing + 1;
        const CompiledTrap& t = traps[static_cast<std::size_t>(6 + k)];
        QCOMPARE(t.TrapName, QStringLiteral("chain%1Trap").arg(n).toStdString());
        QCOMPARE(t.TrapOid, QStringLiteral("1.3.6.1.4.1.%1.2").arg(9000 + n).toStdString());
        QCOMPARE(QString::fromStdString(t.VarText[0]), QStringLiteral("1.3.6.1.4.1.%1.1 chain%2Value INTEGER").arg(9000 + carried).arg(carried));
        QCOMPARE(t.EnterpriseName, QStringLiteral("chain%1").arg(n).toStdString());
      }
      QCOMPARE(folder.traps(), static_cast<int>(6 + c.order.size()));
      QVERIFY(!QFile::exists(folder.mib(kCycleFileName)));
    }
  }

  // 1,000 listed modules that all import from one: one run compiles them all, whether that one lies on
  // a cycle or not.
  void aThousandModulesThatImportOneCompileInOneRun() {
    constexpr int kModules = 1000;
    for (const bool cycle : {false, true}) {
      MibFolder folder;
      QVERIFY(folder.ready());
      QVERIFY(folder.add(5000, cycle ? QString(kBase) + "\n    " + importOf(5001) : QString(kBase), value(5000)));
      QVERIFY(folder.add(5001, QString(kBase) + "\n    " + importOf(5000), value(5000)));
      for (int i = 1; i <= kModules; ++i) QVERIFY(folder.add(i, QString(kBase) + "\n    " + importOf(5000), value(5000)));
      QVERIFY(folder.names(mibFiles(1, kModules)));
      Compiler run(folder.path());
      QVERIFY(run.compile());
      QVERIFY2(run.info.cmdDoneEnabled(), qPrintable(run.pane.log.right(2000)));
      QCOMPARE(run.pane.log, loaded(QStringList{"STANDARD.MIB"} + mibFiles(1, kModules)) +
                                 "806 traps beyond the first 200 of this run were not taken.\r\n");
      QCOMPARE(folder.traps(), 200);
      const CompiledTrap& last = run.info.CompiledTraps().back();
      QCOMPARE(last.TrapOid, std::string("1.3.6.1.4.1.9194.2"));
      QCOMPARE(QString::fromStdString(last.VarText[0]), QString("1.3.6.1.4.1.14000.1 chain5000Value INTEGER"));
    }
  }
};

}  // namespace kestrova

QTEST_MAIN(kestrova::MibImportsTest)
#include "mib_imports_test.moc"

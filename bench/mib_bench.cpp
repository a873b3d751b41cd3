// The MIB compiler's compilation run over 50 MIB files (the reading of Compile_ReadMibs: each file
// prepared and loaded, its traps taken with their variables and default actions, variables.txt
// written), and in the same iteration libsmi's own lint of the same files in the same folder,
// `SMIPATH=<folder> smilint -c /dev/null -l 1 <files>`; the counters give the lint's time and the
// ratio of the two. The files are made here: SMIv2 modules of about 90 KB (4.5 MB in all, as a vendor's
// MIB set) with textual conventions, a table, scalars, notifications and conformance groups, each
// importing the base modules the console ships, a module of textual conventions and a root module.
// KESTROVA_MIB_BENCH_FOLDER names a folder of real MIB files to compare on instead: its names.txt (or
// else every file of it) is the compile list; the folder is copied first, as the run rewrites line ends.
#include <QCoreApplication>
#include <QEventLoop>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "console/core/server_link.h"
#include "console/mib/mib_compile.h"
#include "console/mib/mib_prepare.h"
#include "support/temp_dir.h"

extern char** environ;

namespace kestrova {
namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 50;
constexpr const char* kBaseModules[] = {"RFC1155-SMI.txt", "RFC-1212.txt",   "RFC-1215.txt",
                                        "SNMPv2-SMI.txt",  "SNMPv2-TC.txt", "SNMPv2-CONF.txt"};

// Lines ended by CR LF, as a file is after its first compilation.
class Text {
 public:
  Text& operator()(const std::string& line) {
    text_ += line + "\r\n";
    return *this;
  }
  const std::string& str() const { return text_; }

 private:
  std::string text_;
};

void description(Text& t, const std::string& indent, const std::string& what, int lines) {
  t(indent + "DESCRIPTION");
  for (int i = 0; i < lines; ++i)
    t(indent + (i == 0 ? "    \"" : "     ") + what + " is kept by the agent and read by the network manager; see the" +
      (i + 1 == lines ? " vendor's manual.\"" : " vendor's manual for"));
}

// A module's identity: `name` MODULE-IDENTITY ... ::= { `parent` }.
void identity(Text& t, const std::string& name, const std::string& about, const std::string& parent) {
  t(name + " MODULE-IDENTITY")("    LAST-UPDATED \"202612140000Z\"")("    ORGANIZATION \"Kestrova benchmark\"")(
      "    CONTACT-INFO \"noc@example.com\"")("    DESCRIPTION \"" + about + "\"")("    ::= { " + parent + " }")("");
}

std::string tcModule() {
  Text t;
  t("KESTROVA-BENCH-TC-MIB DEFINITIONS ::= BEGIN")("")("IMPORTS")("    MODULE-IDENTITY, enterprises FROM SNMPv2-SMI")(
      "    TEXTUAL-CONVENTION FROM SNMPv2-TC;")("");
  identity(t, "kbTc", "Textual conventions of the benchmark.", "enterprises 6813 98 1");
  for (int c = 1; c <= 20; ++c) {
    t("KbState" + std::to_string(c) + " ::= TEXTUAL-CONVENTION")("    STATUS current");
    description(t, "    ", "A state", 3);
    t("    SYNTAX INTEGER {")("        up(1),")("        down(2),")("        testing(3),")("        unknown(4),")(
        "        dormant(5)")("    }")("");
  }
  t("END");
  return t.str();
}

std::string rootModule() {
  Text t;
  t("KESTROVA-BENCH-ROOT-MIB DEFINITIONS ::= BEGIN")("")("IMPORTS")("    MODULE-IDENTITY, OBJECT-IDENTITY, enterprises")(
      "        FROM SNMPv2-SMI;")("");
  identity(t, "kbRoot", "The root of the benchmark's modules.", "enterprises 6813 99");
  t("kbProducts OBJECT-IDENTITY")("    STATUS current")("    DESCRIPTION \"The products.\"")("    ::= { kbRoot 1 }")("");
  t("END");
  return t.str();
}

std::string moduleText(int n) {
  const std::string m = "KESTROVA-BENCH-" + std::to_string(n) + "-MIB";
  const std::string p = "kb" + std::to_string(n);
  const std::string entry = "Kb" + std::to_string(n) + "Entry";
  const auto state = [](int c) { return "KbState" + std::to_string(c % 20 + 1); };
  Text t;
  t(m + " DEFINITIONS ::= BEGIN")("")("IMPORTS")("    MODULE-IDENTITY, OBJECT-TYPE, NOTIFICATION-TYPE, Integer32, Counter32,")(
      "    Gauge32, TimeTicks")("        FROM SNMPv2-SMI")("    DisplayString, TruthValue, RowStatus")("        FROM SNMPv2-TC");
  std::string states = "    ";
  for (int c = 1; c <= 20; ++c) states += state(c) + (c < 20 ? ", " : "");
  t(states)("        FROM KESTROVA-BENCH-TC-MIB")("    kbProducts")("        FROM KESTROVA-BENCH-ROOT-MIB")(
      "    MODULE-COMPLIANCE, OBJECT-GROUP, NOTIFICATION-GROUP")("        FROM SNMPv2-CONF;")("");
  t(p + "Mib MODULE-IDENTITY")("    LAST-UPDATED \"202612140000Z\"")("    ORGANIZATION \"Kestrova benchmark\"")(
      "    CONTACT-INFO \"noc@example.com\"");
  description(t, "    ", "Module " + std::to_string(n) + " of the benchmark", 6);
  t("    ::= { kbProducts " + std::to_string(n) + " }")("");
  t(p + "Objects OBJECT IDENTIFIER ::= { " + p + "Mib 1 }")(p + "Notifications OBJECT IDENTIFIER ::= { " + p + "Mib 2 }")(
      p + "Conformance OBJECT IDENTIFIER ::= { " + p + "Mib 3 }")("");

  constexpr int kColumns = 60, kScalars = 60, kTraps = 6;
  const auto syntaxOf = [&](int c) {
    switch (c % 5) {
      case 0: return std::string("DisplayString (SIZE (0..255))");
      case 1: return std::string("Counter32");
      case 2: return state(c);
      case 3: return std::string("Gauge32");
      default: return std::string("Integer32 (0..65535)");
    }
  };
  const auto object = [&](const std::string& name, const std::string& syntax, const std::string& access,
                          const std::string& parent, int number) {
    t(name + " OBJECT-TYPE")("    SYNTAX      " + syntax)("    MAX-ACCESS  " + access)("    STATUS      current");
    description(t, "    ", "The value " + name, 5);
    t("    ::= { " + parent + " " + std::to_string(number) + " }")("");
  };
  t(p + "Table OBJECT-TYPE")("    SYNTAX      SEQUENCE OF " + entry)("    MAX-ACCESS  not-accessible")("    STATUS      current");
  description(t, "    ", "The table of ports", 4);
  t("    ::= { " + p + "Objects 1 }")("");
  t(p + "Entry OBJECT-TYPE")("    SYNTAX      " + entry)("    MAX-ACCESS  not-accessible")("    STATUS      current");
  description(t, "    ", "One port", 3);
  t("    INDEX { " + p + "Index }")("    ::= { " + p + "Table 1 }")("");
  t(entry + " ::= SEQUENCE {")("    " + p + "Index Integer32,");
  for (int c = 2; c <= kColumns; ++c)
    t("    " + p + "Column" + std::to_string(c) + " " + (c == kColumns ? "RowStatus" : syntaxOf(c).substr(0, syntaxOf(c).find(' '))) +
      (c < kColumns ? "," : ""));
  t("}")("");
  object(p + "Index", "Integer32 (1..65535)", "not-accessible", p + "Entry", 1);
  for (int c = 2; c <= kColumns; ++c)
    object(p + "Column" + std::to_string(c), c == kColumns ? "RowStatus" : syntaxOf(c), c == kColumns ? "read-create" : "read-only",
           p + "Entry", c);
  for (int c = 1; c <= kScalars; ++c)
    object(p + "Scalar" + std::to_string(c), c % 3 == 0 ? "TruthValue" : c % 3 == 1 ? "TimeTicks" : state(c), "read-write",
           p + "Objects", c + 1);
  for (int k = 1; k <= kTraps; ++k) {
    t(p + "Trap" + std::to_string(k) + " NOTIFICATION-TYPE")("    OBJECTS { " + p + "Column2, " + p + "Column3, " + p + "Scalar1 }")(
        "    STATUS current");
    description(t, "    ", "Event " + std::to_string(k) + " of the module", 3);
    t("    ::= { " + p + "Notifications " + std::to_string(k) + " }")("");
  }
  // The conformance statements a real module carries.
  std::string objects;
  for (int c = 2; c <= kColumns; ++c) objects += p + "Column" + std::to_string(c) + ", ";
  for (int c = 1; c <= kScalars; ++c) objects += p + "Scalar" + std::to_string(c) + (c < kScalars ? ", " : "");
  t(p + "Groups OBJECT IDENTIFIER ::= { " + p + "Conformance 1 }")(p + "Compliances OBJECT IDENTIFIER ::= { " + p + "Conformance 2 }")("");
  t(p + "ObjectGroup OBJECT-GROUP")("    OBJECTS { " + objects + " }")("    STATUS current")("    DESCRIPTION \"The objects.\"")(
      "    ::= { " + p + "Groups 1 }")("");
  std::string traps;
  for (int k = 1; k <= kTraps; ++k) traps += p + "Trap" + std::to_string(k) + (k < kTraps ? ", " : "");
  t(p + "NotificationGroup NOTIFICATION-GROUP")("    NOTIFICATIONS { " + traps + " }")("    STATUS current")(
      "    DESCRIPTION \"The notifications.\"")("    ::= { " + p + "Groups 2 }")("");
  t(p + "Compliance MODULE-COMPLIANCE")("    STATUS current")("    DESCRIPTION \"What an agent implements.\"")("    MODULE")(
      "        MANDATORY-GROUPS { " + p + "ObjectGroup, " + p + "NotificationGroup }")("    ::= { " + p + "Compliances 1 }")("");
  t("END");
  return t.str();
}

// A program folder whose mibfiles folder holds the files and the compile list names.txt.
struct MibFolder {
  TempDir dir;
  fs::path folder = dir.path() / "mibfiles";
  std::vector<std::string> names;

  MibFolder() {
    fs::create_directories(folder);
    if (const char* real = std::getenv("KESTROVA_MIB_BENCH_FOLDER"); real != nullptr && *real != 0) {
      fs::copy(real, folder, fs::copy_options::recursive);
      if (auto listed = readFileBytes(folder / kNamesFileName); listed.ok()) {
        names = splitMibLines(*listed);
      } else {
        for (const auto& e : fs::directory_iterator(folder))
          if (e.is_regular_file()) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
      }
    } else {
      std::ofstream(folder / "KESTROVA-BENCH-TC-MIB.mib", std::ios::binary) << tcModule();
      std::ofstream(folder / "KESTROVA-BENCH-ROOT-MIB.mib", std::ios::binary) << rootModule();
      for (int n = 1; n <= kFiles; ++n) {
        names.push_back("KESTROVA-BENCH-" + std::to_string(n) + "-MIB.mib");
        std::ofstream(folder / names.back(), std::ios::binary) << moduleText(n);
      }
    }
    for (const char* base : kBaseModules)
      if (!fs::exists(folder / base)) fs::copy_file(fs::path(KESTROVA_MIB_SOURCE_DIR) / base, folder / base);
    std::ofstream list(folder / kNamesFileName, std::ios::binary);
    for (const std::string& name : names) list << name << "\r\n";
  }

  std::uintmax_t bytes() const {
    std::uintmax_t sum = 0;
    for (const std::string& name : names) sum += fs::file_size(folder / name);
    return sum;
  }
};

// The console's services as a run without windows needs them: a message box is an error of the run.
class CountingDialogs final : public DialogService {
 public:
  void message(Icon, const QString&, const QString&) override { ++messages; }
  Answer ask(Icon, const QString&, const QString&, Buttons, Answer) override { return Answer::No; }
  QString saveFileName(const QString&, const QString&, const QString&) override { return {}; }
  void openExternally(const QString&) override {}
  int showModal(QObject&) override { return 0; }
  int messages{};
};

class LogOnly final : public CompileLogView {
 public:
  void clearCompileLog() override { log.clear(); }
  void appendCompileLog(const QString& text) override { log += text; }
  void showLookUpError() override {}
  QString log;
};

// Seconds of wall time and of processor time.
struct Took {
  double wall{}, cpu{};
};

double processCpu() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Runs smilint on the files with SMIPATH set to their folder and no configuration file: what it took
// (wall time negative when it cannot be started), and the lines it wrote to standard error (its
// findings) in `findings`.
Took lint(const MibFolder& mibs, int& findings) {
  std::vector<std::string> args{"smilint", "-c", "/dev/null", "-l", "1"};
  for (const auto& name : mibs.names) args.push_back((mibs.folder / name).string());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env{"SMIPATH=" + mibs.folder.string()};
  for (char** e = environ; *e != nullptr; ++e)
    if (!std::string_view(*e).starts_with("SMIPATH=")) env.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string errors = (mibs.dir.path() / "smilint.err").string();
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&files, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "smilint", &files, nullptr, argv.data(), envp.data());
  int status = 0;
  rusage used{};
  if (spawned == 0) wait4(pid, &status, 0, &used);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  posix_spawn_file_actions_destroy(&files);
  if (spawned != 0) return {-1, 0};
  const auto text = readFileBytes(errors);
  findings = text.ok() ? static_cast<int>(splitMibLines(*text).size()) : -1;
  const auto cpu = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return {seconds, cpu(used.ru_utime) + cpu(used.ru_stime)};
}

void BM_MibCompileRun_BesideSmilint(benchmark::State& state) {
  // The run takes its traps between the events of an event loop: the bench drives one.
  int argc = 1;
  char name[] = "mib_bench";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  MibFolder mibs;
  CountingDialogs dialogs;
  NoServerLink link;
  Console c(dialogs, link);
  c.shell.AppPath = QString::fromStdString(mibs.dir.path().string());
  LogOnly pane;
  MibCompileInfo info(c, pane);
  Took compiled, linted;
  int findings = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = processCpu();
    StepJob<> reading = info.Compile_ReadMibs();
    reading.start();
    while (reading.running()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const Took run{std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), processCpu() - cpuStart};
    state.SetIterationTime(run.wall);
    if (info.cmdAbortEnabled() || dialogs.messages > 0) {
      state.SkipWithError(("the run failed: " + pane.log.left(500).toStdString()).c_str());
      return;
    }
    const Took lintRun = lint(mibs, findings);
    if (lintRun.wall < 0) {
      state.SkipWithError("smilint is not installed (Debian package smitools)");
      return;
    }
    compiled.wall += run.wall;
    compiled.cpu += run.cpu;
    linted.wall += lintRun.wall;
    linted.cpu += lintRun.cpu;
  }
  using C = benchmark::Counter;
  state.counters["files"] = static_cast<double>(mibs.names.size());
  state.counters["MB"] = static_cast<double>(mibs.bytes()) / 1e6;
  state.counters["cpu_ms"] = C(compiled.cpu * 1000, C::kAvgIterations);
  state.counters["lint_ms"] = C(linted.wall * 1000, C::kAvgIterations);
  state.counters["lint_cpu_ms"] = C(linted.cpu * 1000, C::kAvgIterations);
  state.counters["lint_findings"] = findings;
  // The compilation run's time over the lint's, wall and processor time.
  state.counters["ratio"] = linted.wall > 0 ? compiled.wall / linted.wall : 0;
  state.counters["cpu_ratio"] = linted.cpu > 0 ? compiled.cpu / linted.cpu : 0;
}
BENCHMARK(BM_MibCompileRun_BesideSmilint)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2);

}  // namespace
}  // namespace kestrova

// The MIB compiler's reading of 50 MIB files (each prepared and loaded, as a compilation run does),
// side by side with a libsmi lint (`smilint`) of the same files. The files are made here: SMIv2 modules
// of about 600 lines with textual conventions, a table, scalars and notifications, importing the base
// modules the console ships; they have CR LF line ends already, as after their first compilation.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "console/sources/mib_parser.h"
#include "console/sources/mib_prepare.h"
#include "support/temp_dir.h"

extern char** environ;

namespace kestrova {
namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 50;

std::string moduleText(int n) {
  const std::string m = "KESTROVA-BENCH-" + std::to_string(n) + "-MIB";
  const std::string p = "kb" + std::to_string(n);
  const std::string tc = "Kb" + std::to_string(n) + "State";
  std::string t;
  const auto line = [&t](const std::string& l) { t += l + "\r\n"; };
  line(m + " DEFINITIONS ::= BEGIN");
  line("");
  line("IMPORTS");
  line("    MODULE-IDENTITY, OBJECT-TYPE, NOTIFICATION-TYPE, Integer32, Counter32, enterprises");
  line("        FROM SNMPv2-SMI");
  line("    TEXTUAL-CONVENTION, DisplayString, TruthValue, RowStatus");
  line("        FROM SNMPv2-TC");
  line("    OBJECT-GROUP, NOTIFICATION-GROUP");
  line("        FROM SNMPv2-CONF;");
  line("");
  line(p + "Mib MODULE-IDENTITY");
  line("    LAST-UPDATED \"202612140000Z\"");
  line("    ORGANIZATION \"Kestrova benchmark\"");
  line("    CONTACT-INFO \"noc@example.com\"");
  line("    DESCRIPTION \"Module " + std::to_string(n) + " of the MIB compiler benchmark.\"");
  line("    ::= { enterprises 6813 99 " + std::to_string(n) + " }");
  line("");
  for (int c = 1; c <= 3; ++c) {
    line(tc + std::to_string(c) + " ::= TEXTUAL-CONVENTION");
    line("    STATUS current");
    line("    DESCRIPTION \"A state of part " + std::to_string(c) + ".\"");
    line("    SYNTAX INTEGER { up(1), down(2), testing(3), unknown(4), dormant(5) }");
    line("");
  }
  line(p + "Objects OBJECT IDENTIFIER ::= { " + p + "Mib 1 }");
  line(p + "Notifications OBJECT IDENTIFIER ::= { " + p + "Mib 2 }");
  line(p + "Conformance OBJECT IDENTIFIER ::= { " + p + "Mib 3 }");
  line("");
  line(p + "Table OBJECT-TYPE");
  line("    SYNTAX SEQUENCE OF " + std::string(1, 'K') + p.substr(1) + "Entry");
  line("    MAX-ACCESS not-accessible");
  line("    STATUS current");
  line("    DESCRIPTION \"The ports.\"");
  line("    ::= { " + p + "Objects 1 }");
  line("");
  line(p + "Entry OBJECT-TYPE");
  line("    SYNTAX " + std::string(1, 'K') + p.substr(1) + "Entry");
  line("    MAX-ACCESS not-accessible");
  line("    STATUS current");
  line("    DESCRIPTION \"One port.\"");
  line("    INDEX { " + p + "Index }");
  line("    ::= { " + p + "Table 1 }");
  line("");
  constexpr int kColumns = 30;
  line(std::string(1, 'K') + p.substr(1) + "Entry ::= SEQUENCE {");
  line("    " + p + "Index Integer32,");
  for (int c = 2; c <= kColumns; ++c)
    line("    " + p + "Column" + std::to_string(c) + (c % 3 == 0 ? " DisplayString" : c % 3 == 1 ? " Counter32" : " " + tc + "1") +
         (c < kColumns ? "," : ""));
  line("}");
  line("");
  const auto object = [&](const std::string& name, const std::string& syntax, const std::string& access,
                          const std::string& parent, int number) {
    line(name + " OBJECT-TYPE");
    line("    SYNTAX " + syntax);
    line("    MAX-ACCESS " + access);
    line("    STATUS current");
    line("    DESCRIPTION");
    line("        \"The value " + name + ", kept by the agent and read by the");
    line("        network manager; see the vendor's manual for its meaning.\"");
    line("    ::= { " + parent + " " + std::to_string(number) + " }");
    line("");
  };
  object(p + "Index", "Integer32 (1..65535)", "not-accessible", p + "Entry", 1);
  for (int c = 2; c <= kColumns; ++c)
    object(p + "Column" + std::to_string(c), c % 3 == 0 ? "DisplayString" : c % 3 == 1 ? "Counter32" : tc + "1",
           "read-only", p + "Entry", c);
  for (int c = 1; c <= 20; ++c)
    object(p + "Scalar" + std::to_string(c), c % 2 == 0 ? "TruthValue" : tc + "2", "read-write", p + "Objects",
           c + 1);
  for (int k = 1; k <= 6; ++k) {
    line(p + "Trap" + std::to_string(k) + " NOTIFICATION-TYPE");
    line("    OBJECTS { " + p + "Column2, " + p + "Column3, " + p + "Scalar1 }");
    line("    STATUS current");
    line("    DESCRIPTION \"Event " + std::to_string(k) + " of the module.\"");
    line("    ::= { " + p + "Notifications " + std::to_string(k) + " }");
    line("");
  }
  line("END");
  return t;
}

struct MibFolder {
  TempDir dir;
  fs::path folder = dir.path() / "mibfiles";
  std::vector<std::string> names;

  MibFolder() {
    fs::create_directories(folder);
    for (const auto& base : {"RFC1155-SMI.txt", "RFC-1212.txt", "RFC-1215.txt", "SNMPv2-SMI.txt", "SNMPv2-TC.txt",
                             "SNMPv2-CONF.txt"})
      fs::copy_file(fs::path(KESTROVA_MIB_SOURCE_DIR) / base, folder / base);
    for (int n = 1; n <= kFiles; ++n) {
      names.push_back("KESTROVA-BENCH-" + std::to_string(n) + "-MIB.mib");
      std::ofstream(folder / names.back(), std::ios::binary) << moduleText(n);
    }
  }
};

void BM_MibCompiler_Read50Files(benchmark::State& state) {
  MibFolder mibs;
  std::size_t traps = 0;
  for (auto _ : state) {
    auto parser = MibParser::create(mibs.folder);
    if (!parser.ok()) {
      state.SkipWithError("no parser");
      return;
    }
    TextualConventions conventions;
    traps = 0;
    for (const auto& name : mibs.names) {
      auto prepared = Compile_Prepare(mibs.folder, name, conventions);
      auto loaded = prepared.ok() ? (*parser)->load(prepared->path) : Result<std::vector<MibTrap>>(prepared.error());
      if (!loaded.ok()) {
        state.SkipWithError(loaded.error().description.c_str());
        return;
      }
      traps += loaded->size();
    }
    fs::remove(mibs.folder / std::string(kWorkCopyFileName));
  }
  state.counters["traps"] = static_cast<double>(traps);
}
BENCHMARK(BM_MibCompiler_Read50Files)->Unit(benchmark::kMillisecond);

// smilint over the same 50 files, its imports found in the same folder; the time is the whole program
// run (wall time).
void BM_Smilint_50Files(benchmark::State& state) {
  MibFolder mibs;
  std::vector<std::string> args{"smilint", "-p", mibs.folder.string()};
  for (const auto& name : mibs.names) args.push_back((mibs.folder / name).string());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "smilint", &quiet, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("smilint is not installed (Debian package smitools)");
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  posix_spawn_file_actions_destroy(&quiet);
}
BENCHMARK(BM_Smilint_50Files)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
}  // namespace kestrova

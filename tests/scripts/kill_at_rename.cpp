// Kills at a chosen point, for the tests of the scripts that install and upgrade; preloaded (LD_PRELOAD)
// into every program a test starts:
//  - KestrovaUpg ends with SIGKILL just before it renames the new copy of the program named by
//    $KESTROVA_TEST_KILL_AT (<folder>/<name>.new) over the installed one, as `kill -9` would;
//  - a script is cut short where it runs the command $KESTROVA_TEST_CUT_AT names: "<program> <end>" (one
//    blank between), such as "chown /.data.new", names a program and how one of its arguments ends. That
//    program, started so, ends its parent (the script) with SIGKILL, then itself, before it does
//    anything, as a `kill -9` of the script or a power cut there would leave it.
// Every other program, rename and command goes on as without it.
#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

bool endsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

bool isTheKillPoint(const char* from, const char* to) {
  const char* name = std::getenv("KESTROVA_TEST_KILL_AT");
  if (name == nullptr || *name == '\0' || std::strcmp(program_invocation_short_name, "KestrovaUpg") != 0) return false;
  const std::string target = "/" + std::string(name);
  return endsWith(from, target + ".new") && endsWith(to, target);
}

bool isTheCutPoint(int argc, char** argv) {
  const char* cut = std::getenv("KESTROVA_TEST_CUT_AT");
  if (cut == nullptr) return false;
  const std::string_view at(cut);
  const auto blank = at.find(' ');
  if (blank == std::string_view::npos || blank == 0 || blank + 1 == at.size()) return false;
  if (at.substr(0, blank) != program_invocation_short_name) return false;
  const std::string_view end = at.substr(blank + 1);
  for (int i = 1; i < argc; ++i)
    if (argv[i] != nullptr && endsWith(argv[i], end)) return true;
  return false;
}

// glibc hands the program's arguments to the functions that run before main.
__attribute__((constructor)) void cutTheScriptShort(int argc, char** argv, char** /*envp*/) {
  if (!isTheCutPoint(argc, argv)) return;
  ::kill(::getppid(), SIGKILL);
  ::kill(::getpid(), SIGKILL);
}

}  // namespace

extern "C" int rename(const char* from, const char* to) {
  using Rename = int (*)(const char*, const char*);
  static const auto real = reinterpret_cast<Rename>(::dlsym(RTLD_NEXT, "rename"));
  if (isTheKillPoint(from, to)) ::kill(::getpid(), SIGKILL);
  if (real == nullptr) {
    errno = ENOSYS;
    return -1;
  }
  return real(from, to);
}

// A kill at a chosen point of an upgrade, for the tests of the scripts that run KestrovaUpg: preloaded
// (LD_PRELOAD) into every program a test starts, it ends KestrovaUpg with SIGKILL just before it renames
// the new copy of the program named by $KESTROVA_TEST_KILL_AT (<folder>/<name>.new) over the installed
// one, as `kill -9` would. Every other program, and every other rename, goes on as without it.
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

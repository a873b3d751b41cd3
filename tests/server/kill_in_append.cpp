// A kill in the middle of an append, for the end-to-end tests of what it leaves: preloaded (LD_PRELOAD)
// into KestrovaSrv, it ends the program with SIGKILL inside the first write to a file whose name begins
// with $KESTROVA_TEST_CUT_FILE ("Event.log.taken-": a copy of the server's own that it appends to), once
// that write has put all of its text into the file but the last $KESTROVA_TEST_CUT_SHORT bytes, as
// `kill -9` in the middle of the write would. Every other write, and every other program, goes on as
// without it.
#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

using Write = ssize_t (*)(int, const void*, size_t);

Write realWrite() {
  static const auto real = reinterpret_cast<Write>(::dlsym(RTLD_NEXT, "write"));
  return real;
}

// How many bytes short the write to `fd` is cut, when it is the one to cut.
bool isTheCut(int fd, std::size_t& shortBy) {
  const char* prefix = std::getenv("KESTROVA_TEST_CUT_FILE");
  const char* bytes = std::getenv("KESTROVA_TEST_CUT_SHORT");
  if (prefix == nullptr || *prefix == '\0' || bytes == nullptr ||
      std::strcmp(program_invocation_short_name, "KestrovaSrv") != 0)
    return false;
  char link[64];
  char path[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = ::readlink(link, path, sizeof path - 1);
  if (n <= 0) return false;
  const std::string_view name = std::string_view(path, static_cast<std::size_t>(n));
  const auto slash = name.rfind('/');
  if (!name.substr(slash == std::string_view::npos ? 0 : slash + 1).starts_with(prefix)) return false;
  shortBy = static_cast<std::size_t>(std::strtoul(bytes, nullptr, 10));
  return true;
}

}  // namespace

extern "C" ssize_t write(int fd, const void* data, size_t size) {
  const Write real = realWrite();
  if (real == nullptr) {
    errno = ENOSYS;
    return -1;
  }
  if (std::size_t shortBy = 0; isTheCut(fd, shortBy)) {
    if (size > shortBy) (void)real(fd, data, size - shortBy);
    ::kill(::getpid(), SIGKILL);
  }
  return real(fd, data, size);
}

#include "platform/own_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "platform/fd.h"
#include "platform/syserror.h"

namespace kestrova {
namespace {

// What an entry that is no regular file is, by its type bits.
std::string kindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "no regular file";
}

std::string octal(mode_t mode) {
  char text[16];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

OwnFileText refusal(std::string what) {
  OwnFileText out;
  out.exists = true;
  out.refused = std::move(what);
  return out;
}

}  // namespace

Result<OwnFileText> readOwnFile(const std::filesystem::path& file, std::size_t maxBytes, std::size_t maxLine,
                                FileOwner owner) {
  Fd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    const int err = errno;
    if (err == ENOENT) return OwnFileText{};
    struct stat st{};
    const bool found = ::lstat(file.c_str(), &st) == 0;
    if (found && !S_ISREG(st.st_mode)) return refusal(kindOf(st.st_mode));
    if (err == ELOOP) return refusal("a symbolic link");
    if (found && err == EACCES && owner == FileOwner::Server) {
      if (st.st_uid != ::geteuid()) return refusal("a file of another user (uid " + std::to_string(st.st_uid) + ")");
      return refusal("a file the server may not read (mode " + octal(st.st_mode) + ")");
    }
    return sysError("open " + file.string(), err);
  }
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return sysError("fstat " + file.string());
  if (!S_ISREG(st.st_mode)) return refusal(kindOf(st.st_mode));
  if (owner == FileOwner::Server) {
    if (st.st_uid != ::geteuid()) return refusal("a file of another user (uid " + std::to_string(st.st_uid) + ")");
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
      return refusal("a file that its group or others may write (mode " + octal(st.st_mode) + ")");
  }
  const auto tooLarge = [maxBytes](auto size) {
    return refusal("a file of more than " + std::to_string(maxBytes) + " bytes (" + std::to_string(size) + ")");
  };
  if (static_cast<std::uintmax_t>(st.st_size) > maxBytes) return tooLarge(st.st_size);
  // A regular file opened without blocking reads as any other; only its bounds are watched while it is
  // read, as it may grow meanwhile.
  OwnFileText out;
  out.exists = true;
  std::size_t lineLength = 0;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return sysError("read " + file.string());
    }
    if (n == 0) break;
    const std::size_t size = out.text.size() + static_cast<std::size_t>(n);
    if (size > maxBytes) return tooLarge(size);
    for (ssize_t i = 0; i < n; ++i) {
      lineLength = buf[i] == '\n' ? 0 : lineLength + 1;
      if (lineLength > maxLine) return refusal("a file with a line of more than " + std::to_string(maxLine) + " bytes");
    }
    out.text.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace kestrova

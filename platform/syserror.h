// Errors of operating-system calls: the errno as number, the call and its reason as description.
#pragma once

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace kestrova {

// sysError("open Event.log") -> Error{ENOENT, "open Event.log: No such file or directory"}.
inline Error sysError(std::string_view what, int err = errno) {
  std::string text(what);
  text += ": ";
  text += std::strerror(err);
  return Error{err, std::move(text)};
}

}  // namespace kestrova

// Accounts of the tests that give a program folder to the service's account: existing unprivileged
// accounts that no test makes, their names, and who owns an entry.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <string>

namespace kestrova {

// The service's account: nobody and nogroup on Debian.
inline constexpr uid_t kAccount = 65534;
// A third user (daemon), neither root nor the account.
inline constexpr uid_t kOtherUser = 1;

inline std::string userNamed(uid_t uid) {
  const passwd* pw = ::getpwuid(uid);
  return pw != nullptr ? pw->pw_name : "uid " + std::to_string(uid);
}
inline std::string groupNamed(gid_t gid) {
  const group* gr = ::getgrgid(gid);
  return gr != nullptr ? gr->gr_name : "gid " + std::to_string(gid);
}

// "uid:gid" of an entry, not following a link; "none" when nothing lies there.
inline std::string ownerOf(const std::filesystem::path& p) {
  struct stat st{};
  if (::lstat(p.c_str(), &st) != 0) return "none";
  return std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid);
}

}  // namespace kestrova

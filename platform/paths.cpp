/*
 * Settles which folder holds the server's data and turns stored paths into paths inside it. The
 * home folder is set when an AppPaths is made, and no method changes it later; appFile joins a
 * stored path to it, and ensureSubfolder and findNoCase build on the same conversion. The look-ups
 * keep nothing, so each call reads the disk anew.
 */
#include "platform/paths.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/folder_files.h"
#include "platform/text.h"

namespace kestrova {

namespace fs = std::filesystem;

// "/srv/k//" becomes "/srv/k", since appFile adds its own "/"; a lone "/" stays.
AppPaths::AppPaths(std::string home) : home_(std::move(home)) {
  while (home_.size() > 1 && home_.back() == '/') home_.pop_back();
}

Result<AppPaths> AppPaths::locate() {
  if (const char* env = std::getenv("KESTROVA_HOME"); env != nullptr && *env != '\0') return AppPaths(env);
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return Error{ec.value(), "readlink /proc/self/exe: " + ec.message()};
  return AppPaths(dataFolderOf(exe.parent_path().string()));
}

std::string dataFolderOf(const std::string& programs) {
  const bool slash = !programs.empty() && programs.back() == '/';
  const std::string data = programs + (slash ? "" : "/") + std::string(kDataFolderName);
  struct stat st{};
  if (::lstat((programs + (slash ? "" : "/") + "Kestrova.mdb").c_str(), &st) == 0) return programs;
  if (::lstat(data.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return programs;
  return slash ? data + "/" : data;
}

std::string toSlashPath(std::string_view designPath) {
  std::string p(designPath);
  for (char& c : p)
    if (c == '\\') c = '/';
  // For "\ExecProg\x" the first other character is at 1, which leaves "ExecProg/x"; separators
  // alone give an empty string, which appFile answers with home_.
  const auto first = p.find_first_not_of('/');
  return first == std::string::npos ? std::string() : p.substr(first);
}

std::string AppPaths::appFile(std::string_view designPath) const {
  const std::string rel = toSlashPath(designPath);
  return rel.empty() ? home_ : home_ + "/" + rel;
}

Result<std::string> AppPaths::ensureSubfolder(std::string_view designPath) const {
  // Name by name from the program folder, never through a link (platform/folder_files.h).
  const HeldFolder folder = TRY(openFolderIn(home_, toSlashPath(designPath)));
  return folder.path.string();
}

std::optional<std::string> AppPaths::findNoCase(std::string_view designPath) const {
  const std::string full = appFile(designPath);
  const auto slash = full.rfind('/');
  return findFileNoCase(full.substr(0, slash), std::string_view(full).substr(slash + 1));
}

bool isBareFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there, so
  // below 0x20 and refused.
  for (const char c : name)
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  return true;
}

std::optional<std::string> findFileNoCase(const std::string& folder, std::string_view name) {
  if (name.empty()) return std::nullopt;
  std::error_code ec;
  const fs::path exact = fs::path(folder) / std::string(name);
  if (fs::exists(exact, ec)) return exact.string();
  const std::string wanted = foldCase(name);
  // The order of entries is unspecified, so of several names that differ only in case any may be
  // returned. A folder that cannot be read gives nothing, like a missing file.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    if (foldCase(entry) == wanted) return it->path().string();
  }
  return std::nullopt;
}

}  // namespace kestrova

// What the service's account may put in its program folder where a folder or a file belongs (a link to
// a folder outside, to a file, to nothing, a file, a named pipe, a folder), the folder outside that such a link
// names, and a record of a tree by which a test shows that nothing outside the program folder was made
// or changed.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/accounts.h"
#include "support/temp_dir.h"

namespace kestrova {

// One entry put where something else belongs: what a refusal calls it, and how it is made at `at` (a
// link names `outside`, or what a program would make there through it).
struct PlantedEntry {
  const char* name;
  const char* kind;  // "a symbolic link", "a file", "a named pipe", "a folder"
  void (*make)(const std::filesystem::path& at, const std::filesystem::path& outside);
};

// What a link to nothing names: it exists only once a program made it through the link.
inline std::filesystem::path throughTheLink(const std::filesystem::path& outside) {
  return outside / "made-through-the-link";
}

inline void plantPipe(const std::filesystem::path& at, const std::filesystem::path&) { ::mkfifo(at.c_str(), 0600); }

// In the place of a folder (Backup, Web, Debug, ...).
inline const PlantedEntry kInPlaceOfAFolder[] = {
    {"a link to a folder outside", "a symbolic link",
     [](const std::filesystem::path& at, const std::filesystem::path& outside) {
       std::filesystem::create_directory_symlink(outside, at);
     }},
    {"a link to nothing", "a symbolic link",
     [](const std::filesystem::path& at, const std::filesystem::path& outside) {
       std::filesystem::create_symlink(throughTheLink(outside), at);
     }},
    {"a file", "a file", [](const std::filesystem::path& at, const std::filesystem::path&) { std::ofstream(at) << "planted\n"; }},
};
// A named pipe, which an open that follows nothing must not wait on either.
inline const PlantedEntry kNamedPipe{"a named pipe", "a named pipe", plantPipe};

// In the place of a file the programs open or make anew (Event.log.lock, Kestrova.lock, Kestrova.zip_bak):
// first the links to a file and to nothing.
inline const PlantedEntry kInPlaceOfAFile[] = {
    {"a link to a file outside", "a symbolic link",
     [](const std::filesystem::path& at, const std::filesystem::path& outside) {
       std::filesystem::create_symlink(outside / "secret", at);
     }},
    {"a link to nothing", "a symbolic link",
     [](const std::filesystem::path& at, const std::filesystem::path& outside) {
       std::filesystem::create_symlink(throughTheLink(outside), at);
     }},
    {"a link to a folder outside", "a symbolic link",
     [](const std::filesystem::path& at, const std::filesystem::path& outside) {
       std::filesystem::create_directory_symlink(outside, at);
     }},
    kNamedPipe,
    {"a folder", "a folder",
     [](const std::filesystem::path& at, const std::filesystem::path&) { std::filesystem::create_directory(at); }},
};

// Everything below `top` and `top` itself, not following links: each entry's type and mode, its owner
// and, for a file, its bytes.
inline std::map<std::string, std::string> treeRecord(const std::filesystem::path& top) {
  std::map<std::string, std::string> out;
  const auto note = [&](const std::filesystem::path& p) {
    struct stat st{};
    if (::lstat(p.c_str(), &st) != 0) return;
    std::string what = std::to_string(st.st_mode) + " " + ownerOf(p);
    if (S_ISREG(st.st_mode)) what += " " + TempDir::readFile(p.string());
    out[std::filesystem::relative(p, top).string()] = what;
  };
  note(top);
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(top, ec), end; !ec && it != end; it.increment(ec)) note(it->path());
  return out;
}

// The folder outside the program folder that a planted link names: root's alone (mode 0700) when the
// tests run as root, holding the file "secret" (mode 0600) and files named as those that the programs
// write, delete or move in the folders of a program folder (Timer1.txt, default.htm, ...).
class OutsideFolder {
 public:
  OutsideFolder() {
    dir_.write("secret", "root's own\n");
    ::chmod(dir_.file("secret").c_str(), 0600);
    for (const char* name : {"Timer1.txt", "FtpPut.txt", "default.htm", "event.htm", "Event_old.txt", "Kestrova_Tue.mdb",
                             "Kestrova_Mon.mdb.tmp-Ab12Cd", "Hold_Queue.log"})
      dir_.write(name, "not the program's\n");
    ::chmod(dir_.path().c_str(), 0700);
    before_ = treeRecord(dir_.path());
  }
  const std::filesystem::path& path() const { return dir_.path(); }
  // Whether nothing in it was made or changed since it was made.
  bool untouched() const { return treeRecord(dir_.path()) == before_; }

 private:
  TempDir dir_;
  std::map<std::string, std::string> before_;
};

// Gives a folder and everything in it, links as links, to `uid` (and the group of that number), as
// scripts/install.sh gives the program folder to the service's account; false when it cannot.
[[nodiscard]] inline bool giveTree(const std::filesystem::path& top, uid_t uid) {
  if (::chown(top.c_str(), uid, uid) != 0) return false;
  for (const auto& e : std::filesystem::recursive_directory_iterator(top))
    if (::lchown(e.path().c_str(), uid, uid) != 0) return false;
  return true;
}

// Whose program folder a case plants its entries in: the test's own, and, when the tests run as root, one
// given to the service's account (whose entries the planted ones then are) that root's programs use.
enum class PlantedBy { TestUser, Account };
inline std::vector<PlantedBy> plantersHere() {
  if (::geteuid() == 0) return {PlantedBy::TestUser, PlantedBy::Account};
  return {PlantedBy::TestUser};
}
inline const char* describe(PlantedBy by) {
  return by == PlantedBy::Account ? "root, in a folder of the service's account" : "in a folder of the test's user";
}
// Makes the program folder `home` the planter's (nothing to do for the test's own); false when it cannot.
[[nodiscard]] inline bool givePlanted(const std::filesystem::path& home, PlantedBy by) {
  return by == PlantedBy::TestUser || giveTree(home, kAccount);
}

}  // namespace kestrova

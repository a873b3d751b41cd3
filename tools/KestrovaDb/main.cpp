// KestrovaDb: makes or migrates the database of a program folder.
//   KestrovaDb create [--parents] DIR   a new, current database DIR/Kestrova.mdb with its key file
//                                       DIR/Kestrova.key; DIR is made when missing, the folders above it
//                                       only with --parents
//   KestrovaDb migrate DIR              brings an older DIR/Kestrova.mdb to the current schema
// Exit codes: 0 done (or already current, or --help), 1 failed, 2 usage (an unknown command or option,
// a missing or extra argument: named on standard error), 3 a stored version no step migrates.
#include <sys/statvfs.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "db/create.h"
#include "db/database.h"
#include "db/vocabulary.h"
#include "db/migrate.h"
#include "platform/file_users.h"
#include "platform/paths.h"
#include "platform/run_as.h"

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitUnknownVersion = 3;

const std::string kCurrent(kestrova::kSchemaVersion);

constexpr int kExitOk = 0;

// On standard output when asked for (--help), else on standard error with the exit code of a usage error.
int usage(FILE* to, int exitCode) {
  std::fprintf(to,
               "usage: KestrovaDb create [--parents] DIR\n"
               "       KestrovaDb migrate DIR\n"
               "  create DIR    make a new database DIR/Kestrova.mdb (schema %s) and its key file\n"
               "                DIR/Kestrova.key; an existing database is never overwritten. DIR is made\n"
               "                when missing; a missing folder above it is refused unless --parents is given\n"
               "  migrate DIR   bring an older DIR/Kestrova.mdb to schema %s, keeping every row; the file is\n"
               "                checked, the free space counted and the file copied to\n"
               "                DIR/Kestrova.mdb.pre-<version> before anything is written, and each step is\n"
               "                all or nothing; a current file only gets the log indexes it lacks. DIR\n"
               "                may be an installation's folder (/opt/kestrova): when it holds no\n"
               "                Kestrova.mdb, its folder data (DIR/data) is taken\n"
               "  -h, --help    this text\n"
               "exit codes: 0 done or already current, 1 failed, 2 usage, 3 a version no step migrates\n",
               kCurrent.c_str(), kCurrent.c_str());
  return exitCode;
}

// A command line KestrovaDb does not take: what was wrong, then the usage.
int usageError(const std::string& what) {
  std::fprintf(stderr, "KestrovaDb: %s\n", what.c_str());
  return usage(stderr, kExitUsage);
}

int failed(const kestrova::Error& e) {
  std::fprintf(stderr, "KestrovaDb: [%ld] %s\n", e.number, e.description.c_str());
  return kExitFailed;
}

// A mistyped folder (/opt/kestorva/run) would otherwise get a database of its own somewhere unexpected:
// only DIR itself is made, unless the whole path is asked for.
int create(const std::filesystem::path& folder, bool parents) {
  std::error_code ec;
  std::filesystem::path path = std::filesystem::absolute(folder, ec);
  if (!path.has_filename()) path = path.parent_path();  // "DIR/"
  const std::filesystem::path above = path.parent_path();
  if (!parents && !ec && !std::filesystem::is_directory(above, ec)) {
    if (std::filesystem::exists(above, ec))
      std::fprintf(stderr, "KestrovaDb: %s is a file, not a folder; nothing was made. Check the path.\n", above.c_str());
    else
      std::fprintf(stderr, "KestrovaDb: the folder %s does not exist; nothing was made. Check the path, or make it "
                   "with KestrovaDb create --parents %s\n", above.c_str(), folder.c_str());
    return kExitFailed;
  }
  auto done = kestrova::createDatabase(folder);
  if (!done) return failed(done.error());
  std::printf("Created %s (schema %s)\n", (folder / kestrova::kDatabaseFileName).c_str(), kCurrent.c_str());
  return 0;
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

// A damaged file is refused before its room is reckoned (which reads every log row), looked at as it is.
int refusedAsDamaged(const std::filesystem::path& folder) {
  auto db = kestrova::Db::openAsIs(folder);
  const kestrova::Result<void> sound = db ? kestrova::quickCheck(*db) : kestrova::Result<void>(db.error());
  if (sound) return kExitOk;
  failed(sound.error());
  std::fprintf(stderr, "KestrovaDb: nothing changed.\n");
  return kExitFailed;
}

// Before anything is written: the room the migration (or the log indexes of a current file) takes, and
// what is free in the folder's file system. Too little is refused with nothing changed.
int refusedForRoom(const std::filesystem::path& folder) {
  auto needed = kestrova::migrationSpaceNeeded(folder, false);
  if (!needed) {
    failed(needed.error());
    std::fprintf(stderr, "KestrovaDb: the room the migration needs cannot be told; nothing changed.\n");
    return kExitFailed;
  }
  struct statvfs fsInfo {};
  if (::statvfs(folder.c_str(), &fsInfo) != 0) return kExitOk;  // the writes themselves will tell
  const std::uintmax_t free = static_cast<std::uintmax_t>(fsInfo.f_bavail) * fsInfo.f_frsize;
  if (free >= *needed) return kExitOk;
  constexpr std::uintmax_t kMegabyte = std::uintmax_t{1} << 20;
  std::fprintf(stderr, "KestrovaDb: there is not enough free space in %s: the migration needs about %ju MB (a copy of "
               "the database, room for its migration and the log indexes it lacks), and %ju MB are free; nothing "
               "changed.\n", folder.c_str(), (*needed + kMegabyte - 1) / kMegabyte, free / kMegabyte);
  return kExitFailed;
}

// A current file: only the log indexes a failed run left out are made.
int complete(const std::filesystem::path& file) {
  if (const int refused = refusedForRoom(file.parent_path()); refused != kExitOk) return refused;
  auto made = kestrova::completeLogIndexes(file.parent_path());
  if (!made) {
    failed(made.error());
    std::fprintf(stderr, "KestrovaDb: %s is at schema %s, but lacks some of its log indexes. Run the migration again "
                 "once the cause is mended: it makes them.\n", file.c_str(), kCurrent.c_str());
    return kExitFailed;
  }
  if (made->empty())
    std::printf("%s is already at schema %s; nothing changed.\n", file.c_str(), kCurrent.c_str());
  else
    std::printf("%s is already at schema %s; the missing log indexes were made: %s\n", file.c_str(), kCurrent.c_str(),
                joined(*made).c_str());
  return 0;
}

int migrate(const std::filesystem::path& folder) {
  const auto file = folder / kestrova::kDatabaseFileName;
  auto stored = kestrova::readStoredVersion(folder);
  if (!stored) {
    failed(stored.error());
    std::fprintf(stderr, "KestrovaDb: the stored version of %s cannot be read; nothing changed.\n", file.c_str());
    return kExitFailed;
  }
  if (*stored == kCurrent) return complete(file);
  auto parsed = kestrova::parseStoredVersion(*stored);
  if (!parsed) return failed(parsed.error());
  if (!kestrova::upgradable(*stored)) {
    const char* form = kestrova::isStoredVersionForm(*stored) ? "" : " (it is not a digit, a point and two digits)";
    std::fprintf(stderr, "KestrovaDb: %s has the stored version \"%s\"%s, which no migration step brings to %s; "
                 "nothing changed. The versions migrated are %s.\n", file.c_str(), stored->c_str(), form,
                 kCurrent.c_str(), kestrova::upgradableVersions().c_str());
    return kExitUnknownVersion;
  }
  // A program that has the file open (a server, a console) would go on with it as it was.
  auto users = kestrova::processesUsing({file.string(), file.string() + "-wal", file.string() + "-shm"});
  if (!users) return failed(users.error());
  if (!users->empty()) {
    std::fprintf(stderr, "KestrovaDb: %s is open in %s; stop it first (the service: systemctl stop kestrova). "
                 "Nothing changed.\n", file.c_str(), kestrova::describeProcesses(*users).c_str());
    return kExitFailed;
  }

  if (const int refused = refusedAsDamaged(folder); refused != kExitOk) return refused;
  if (const int refused = refusedForRoom(folder); refused != kExitOk) return refused;

  kestrova::UpgradeContext upg{folder, *stored, {}};
  kestrova::UpgradeHooks hooks;
  hooks.versionWritten = [](std::string_view version) {
    std::printf("Version %.*s written\n", static_cast<int>(version.size()), version.data());
    std::fflush(stdout);
  };
  std::printf("Migrating %s from version %s\n", file.c_str(), stored->c_str());
  std::fflush(stdout);
  auto done = kestrova::UpgradeDatabase(upg, hooks);
  if (!upg.backupFile.empty()) std::printf("The file as it was is kept in %s\n", upg.backupFile.c_str());
  if (!done) {
    failed(done.error());
    if (upg.backupFile.empty())
      std::fprintf(stderr, "KestrovaDb: nothing changed.\n");
    else if (upg.DatabaseVersion == kCurrent)
      std::fprintf(stderr, "KestrovaDb: every step is done and the database is at version %s, but some of its log "
                   "indexes were not made. Run the migration again once the cause is mended: it makes them.\n",
                   kCurrent.c_str());
    else
      std::fprintf(stderr, "KestrovaDb: the failing step was undone; the database stays at version %s. "
                   "Run the migration again once the cause is mended.\n", upg.DatabaseVersion.c_str());
    return kExitFailed;
  }
  std::printf("Migrated %s from version %s to %s\n", file.c_str(), stored->c_str(), upg.DatabaseVersion.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  if (std::ranges::any_of(args, [](std::string_view a) { return a == "--help" || a == "-h"; }))
    return usage(stdout, kExitOk);
  if (args.empty()) return usageError("a command is needed");
  const std::string command(args[0]);
  if (command != "create" && command != "migrate")
    return usageError(command.starts_with('-') ? "unknown option \"" + command + "\""
                                               : "unknown command \"" + command + "\"");
  // After the command: its one option (create --parents, right after the command), then one folder.
  std::size_t next = 1;
  const bool parents = command == "create" && args.size() > next && args[next] == "--parents";
  if (parents) ++next;
  for (std::size_t i = next; i < args.size(); ++i)
    if (args[i].starts_with('-'))
      return usageError(args[i] == "--parents" ? "--parents comes right after create"
                                               : "unknown option \"" + std::string(args[i]) + "\" of " + command);
  if (args.size() == next) return usageError(command + " needs a folder");
  if (args.size() > next + 1) return usageError(command + " takes one folder; \"" + std::string(args[next + 1]) + "\" is one too many");
  // The data folder of an installation given by its programs' folder.
  const std::filesystem::path folder(command == "migrate" ? kestrova::dataFolderOf(std::string(args[next]))
                                                           : std::string(args[next]));
  // Run by root on a folder of the service's account, it works there as that account.
  if (const auto as = kestrova::actAsFolderOwner(folder.string(), kestrova::thisCommand(argc, argv)); !as.ok())
    return failed(as.error());
  return command == "create" ? create(folder, parents) : migrate(folder);
}

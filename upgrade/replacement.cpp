#include "upgrade/replacement.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <utility>

#include "db/database.h"
#include "db/errors.h"
#include "platform/fd.h"
#include "platform/own_file.h"
#include "platform/paths.h"
#include "platform/queuefile.h"
#include "platform/run_as.h"
#include "platform/syserror.h"
#include "platform/text.h"

namespace kestrova {
namespace fs = std::filesystem;

namespace {

const std::array<ProgramFile, 6> kProgramFiles{{
    {"Kestrova", 3, true, Need::WhenInstalled},
    {"KestrovaSrv", 4, true, Need::Always},
    {"KestrovaUpg", 5, true, Need::Optional},
    {"KestrovaDb", 5, true, Need::Optional},
    {"VexaLog", 5, true, Need::Optional},
    {"Readme.txt", 6, false, Need::Optional},
}};

constexpr std::string_view kOld = "old", kNew = "new", kService = "service", kDatabase = "database", kCopy = "copy";

bool exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

void removeQuietly(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

std::uintmax_t sizeOf(const std::string& path) {
  std::error_code ec;
  const std::uintmax_t n = fs::file_size(path, ec);
  return ec ? 0 : n;
}

bool sameContent(const std::string& a, const std::string& b) {
  std::error_code ec;
  if (!fs::is_regular_file(b, ec) || sizeOf(a) != sizeOf(b)) return false;
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  std::array<char, 1 << 16> bx{}, by{};
  while (x && y) {
    x.read(bx.data(), bx.size());
    y.read(by.data(), by.size());
    if (x.gcount() != y.gcount() || !std::equal(bx.begin(), bx.begin() + x.gcount(), by.begin())) return false;
  }
  return !x.bad() && !y.bad() && x.eof() && y.eof();
}

std::string journalPath(const std::string& folder) { return folder + std::string(kJournalName); }

// A journal holds a few lines of names, versions and digests: far below this.
constexpr std::size_t kJournalMaxBytes = std::size_t{64} << 20;

// The journal as it lies: its text, read without following a link or waiting on a pipe in its place
// (nothing for anything else), and run by root what is not root's alone about it, found on the
// descriptor its text is read through.
struct JournalText {
  std::string text;
  std::optional<std::string> untrusted;
};

JournalText journalText(const std::string& path) {
  JournalText out;
  auto opened = openOwnFile(path, FileOwner::Anyone);
  if (!opened.ok() || !opened->exists) return out;
  const bool root = runByRoot();
  if (!opened->refused.empty()) {
    if (root) out.untrusted = path + " is " + opened->refused + ", not a file";
    return out;
  }
  struct stat st {};
  if (::fstat(opened->fd.get(), &st) != 0) {
    if (root) out.untrusted = sysError("fstat " + path).description;
    return out;
  }
  if (root && (out.untrusted = notRootsAloneFile(path, st, Links::One))) return out;
  if (static_cast<std::uintmax_t>(st.st_size) > kJournalMaxBytes) return out;
  std::string text(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(opened->fd.get(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  out.text = std::move(text);
  return out;
}

// The fields of one line.
std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
    out.push_back(line.substr(start, tab - start));
  out.push_back(line.substr(start));
  return out;
}

// The whole lines of the journal: a line that a kill cut short has no line end and does not count.
// A journal that root alone could not have written has none.
std::vector<std::string> journalLines(const std::string& folder) {
  const AsRoot root;  // the journal lies with the programs
  const JournalText journal = journalText(journalPath(folder));
  const std::string text = journal.untrusted ? std::string() : journal.text;
  std::vector<std::string> lines;
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

Result<void> appendJournal(const std::string& folder, const std::string& line) {
  const AsRoot root;
  const std::string path = journalPath(folder);
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0640));
  if (!fd) return sysError("Cannot write " + path);
  if (runByRoot()) {
    // Root writes into no file another user could have put in its place, or linked there.
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return sysError("Cannot write " + path);
    if (auto why = notRootsAloneFile(path, st, Links::One)) return Error{EPERM, "Cannot write " + path + ": " + *why};
  }
  const std::string text = line + "\n";
  if (::write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()) || ::fsync(fd.get()) != 0)
    return sysError("Cannot write " + path);
  return {};
}

// Replaces the journal by `lines` (written beside, flushed, renamed over it); no lines remove it.
Result<void> rewriteJournal(const std::string& folder, const std::vector<std::string>& lines) {
  if (lines.empty()) return removeJournal(folder);
  const AsRoot root;
  const std::string path = journalPath(folder), fresh = path + ".tmp";
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  // Made anew, never written through whatever lies at its name.
  removeQuietly(fresh);
  Fd fd(::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640));
  if (!fd || ::write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
      ::fsync(fd.get()) != 0)
    return sysError("Cannot write " + fresh);
  if (::rename(fresh.c_str(), path.c_str()) != 0) return sysError("Cannot rename " + fresh + " to " + path);
  return {};
}

// A file of the installation folder itself: a name, never a path that leads out of it.
bool isPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// The copy of the database that a journal's line names, in `folder`, the installation's data folder
// (dataFolderOf): the journal notes its name (the release before noted its path, which counts only while
// it lies in this folder). A folder copied with its journal (cp -a, a restore of a backup of the folder)
// then finds its own copy, and never reaches into the folder it was copied from.
std::optional<std::string> copyInFolder(const std::string& folder, const std::string& noted) {
  const fs::path path(noted);
  const std::string name = path.filename().string();
  if (!isPlainName(name)) return std::nullopt;
  if (!path.has_parent_path()) return folder + name;
  std::error_code ec;
  if (!fs::equivalent(path.parent_path(), folder, ec)) return std::nullopt;
  return folder + name;
}

using CopyHandle = std::unique_ptr<sqlite3, int (*)(sqlite3*)>;

// A copy of the database opened for reading as a file that does not change: SQLite takes no lock and
// opens no -wal or -shm beside it (a plain read-only connection makes both for a file whose header names
// the write-ahead log).
Result<CopyHandle> openCopy(const std::string& file, const char* vfs = nullptr) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return makeError(kErrFileNotFound, "it is missing");
  sqlite3* raw = nullptr;
  const int opened = sqlite3_open_v2(unchangingFileUri(file).c_str(), &raw,
                                     SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, vfs);
  CopyHandle db(raw, sqlite3_close);
  if (opened != SQLITE_OK) return makeError(kErrDatabase, raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(opened));
  return db;
}

// The first column of the first row of `sql` on a copy, as text; an error carries SQLite's message.
Result<std::string> firstText(sqlite3* db, const char* sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) return makeError(kErrDatabase, sqlite3_errmsg(db));
  const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(raw, sqlite3_finalize);
  const int stepped = sqlite3_step(raw);
  if (stepped == SQLITE_DONE) return makeError(kErrDatabase, "no row");
  if (stepped != SQLITE_ROW) return makeError(kErrDatabase, sqlite3_errmsg(db));
  const unsigned char* text = sqlite3_column_text(raw, 0);
  return std::string(text != nullptr ? reinterpret_cast<const char*>(text) : "");
}

// The identity a journal's line notes: "copy", the copy's name, its size and the SHA-256 of its bytes.
std::optional<std::pair<std::string, CopyIdentity>> identityLine(const std::vector<std::string>& f) {
  if (f.size() != 4 || f[0] != kCopy || !isPlainName(f[1]) || f[3].size() != crypto_hash_sha256_BYTES * 2) return std::nullopt;
  if (!std::ranges::all_of(f[3], [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0 || (c >= 'a' && c <= 'f'); }))
    return std::nullopt;
  const auto bytes = decimalNumber(f[2]);
  if (!bytes) return std::nullopt;
  return std::pair{f[1], CopyIdentity{*bytes, f[3]}};
}

// A line that names a program file: "old" or "new", and the file's name.
std::optional<JournalFile> fileLine(const std::vector<std::string>& f) {
  if (f.size() != 2 || (f[0] != kOld && f[0] != kNew) || !isPlainName(f[1])) return std::nullopt;
  return JournalFile{f[0] == kOld, f[1]};
}

bool isFileLine(const std::string& line) {
  const auto f = fields(line);
  return f.size() == 2 && (f[0] == kOld || f[0] == kNew);
}

// Copies a new program of Temp/ to `fresh`, made anew, with the program's mode. Run by root, the program
// is opened without following a link, and read only once what was opened is found root's alone.
Result<void> copyNewProgram(const std::string& source, const std::string& fresh) {
  const bool root = runByRoot();
  const std::string what = "Cannot copy " + source + " to " + fresh;
  Fd in(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (root ? O_NOFOLLOW : 0)));
  if (!in) {
    if (root && errno == ELOOP)
      return Error{EPERM, "KestrovaUpg runs as root and does not install " + source + ": it is a symbolic link"};
    return sysError(what);
  }
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return sysError(what);
  if (root) {
    if (auto why = notRootsAloneFile(source, st, Links::Any))
      return Error{EPERM, rootRefusesProgram("install " + source, *why) + "."};
  } else if (!S_ISREG(st.st_mode)) {
    return Error{EINVAL, what + ": it is " + entryKind(st.st_mode) + ", not a file"};
  }
  Fd out(::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out) return sysError(what);
  std::vector<char> buffer(std::size_t{1} << 16);
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return sysError(what);
    if (n == 0) break;
    if (auto written = writeAll(out.get(), std::string_view(buffer.data(), static_cast<std::size_t>(n)), fresh);
        !written)
      return sysError(what, written.error().number);
  }
  if (::fchmod(out.get(), st.st_mode & 07777) != 0) return sysError(what);
  return {};
}

// What a replacement may leave beside a target besides the kept old file.
void removeLeftovers(const std::string& target) {
  removeQuietly(target + ".new");
  removeQuietly(target + ".old.tmp");
}

}  // namespace

Result<void> mayGoOn(const KilledBefore& killed, std::string_view change) {
  if (killed && killed(change)) return Error{kErrKilled, "killed before " + std::string(change)};
  return {};
}

// ---- What root trusts ----

bool runByRoot() { return ::getuid() == 0; }

std::string rootRefusesProgram(const std::string& step, const std::string& why) {
  return "KestrovaUpg runs as root and does not " + step + ": " + why +
         ", so that another user could have put a program of its choice there";
}

std::optional<std::string> notRootsAloneFile(const std::string& path, const struct stat& st, Links links) {
  if (!S_ISREG(st.st_mode)) return path + " is " + entryKind(st.st_mode) + ", not a file";
  if (st.st_uid != 0) return path + " belongs to " + accountOf(st.st_uid, st.st_gid).name;
  if ((st.st_mode & S_IWOTH) != 0) return path + " may be written by everyone";
  if ((st.st_mode & S_IWGRP) != 0) return path + " may be written by its group (" + groupNameOf(st.st_gid) + ")";
  if (links == Links::One && st.st_nlink != 1)
    return path + " has " + std::to_string(st.st_nlink) + " links";
  return notRootsAlone(fs::path(path).parent_path().string());
}

std::optional<std::string> journalNotRootsAlone(const std::string& InstallFolder) {
  if (!runByRoot()) return std::nullopt;
  const AsRoot root;
  return journalText(journalPath(InstallFolder)).untrusted;
}

std::optional<std::string> keptOldNotRootsAlone(const std::string& target) {
  if (!runByRoot()) return std::nullopt;
  const AsRoot root;
  const std::string old = target + ".old";
  struct stat st {}, current {};
  if (::lstat(old.c_str(), &st) != 0) return errno == ENOENT ? std::nullopt : std::optional(sysError("lstat " + old).description);
  // Kept as a hard link, the old file is the target itself until the new one is renamed over it.
  const bool theTargetItself = st.st_nlink == 2 && ::lstat(target.c_str(), &current) == 0 &&
                               current.st_dev == st.st_dev && current.st_ino == st.st_ino;
  return notRootsAloneFile(old, st, theTargetItself ? Links::Any : Links::One);
}

std::optional<std::string> newProgramNotRootsAlone(const std::string& source) {
  if (!runByRoot()) return std::nullopt;
  const AsRoot root;
  struct stat st {};
  if (::lstat(source.c_str(), &st) != 0) return sysError("lstat " + source).description;
  return notRootsAloneFile(source, st, Links::Any);
}

// ---- Program files ----

std::span<const ProgramFile> programFiles() { return kProgramFiles; }

Result<std::vector<Replacement>> planReplacement(const std::string& InstallFolder) {
  std::vector<Replacement> plan;
  const std::string temp = InstallFolder + "Temp/";
  for (const ProgramFile& f : kProgramFiles) {
    Replacement r{&f, temp + std::string(f.name), InstallFolder + std::string(f.name)};
    std::error_code ec;
    const bool present = fs::is_regular_file(r.source, ec) && (!f.executable || ::access(r.source.c_str(), X_OK) == 0);
    const bool needed = f.need == Need::Always || (f.need == Need::WhenInstalled && exists(r.target));
    if (present) {
      if (auto why = newProgramNotRootsAlone(r.source))
        return Error{EPERM, rootRefusesProgram("install " + r.source, *why) + "."};
      plan.push_back(std::move(r));
    } else if (needed) {
      return Error{ENOENT, "The new program file " + r.source + " is missing or cannot be run."};
    }
  }
  return plan;
}

std::vector<std::string> changedProgramFiles(const std::string& InstallFolder, bool undoneFirst) {
  const std::vector<JournalFile> journal = undoneFirst ? readJournal(InstallFolder).files : std::vector<JournalFile>{};
  std::vector<std::string> changed;
  for (const ProgramFile& f : kProgramFiles) {
    const std::string name(f.name), source = InstallFolder + "Temp/" + name;
    std::string installed = InstallFolder + name;
    const auto noted = std::ranges::find(journal, name, &JournalFile::name);
    // The old file comes back, kept as <file>.old once the run had replaced it; a new one goes.
    if (noted != journal.end()) installed = !noted->hadOld ? std::string() : exists(installed + ".old") ? installed + ".old" : installed;
    std::error_code ec;
    if (fs::is_regular_file(source, ec) && (installed.empty() || !sameContent(source, installed))) changed.push_back(name);
  }
  return changed;
}

void clearInstalledFromTemp(const std::string& InstallFolder) {
  const AsRoot root;  // the programs' folder is root's
  for (const ProgramFile& f : kProgramFiles) {
    const std::string name(f.name), source = InstallFolder + "Temp/" + name;
    if (sameContent(source, InstallFolder + name)) removeQuietly(source);
  }
}

std::uintmax_t newProgramBytes(const std::string& InstallFolder) {
  std::uintmax_t bytes = 0;
  for (const ProgramFile& f : kProgramFiles) bytes += sizeOf(InstallFolder + "Temp/" + std::string(f.name));
  return bytes;
}

// ---- The journal ----

UnfinishedRun readJournal(const std::string& InstallFolder) {
  UnfinishedRun run;
  const std::string data = dataFolderOf(InstallFolder);
  const std::vector<std::string> lines = journalLines(InstallFolder);
  if (std::ranges::any_of(lines, [](const std::string& line) { return fields(line)[0] == kCopy; }))
    run.release = JournalRelease::This;
  // The identity noted right before the line of its copy.
  std::optional<std::pair<std::string, CopyIdentity>> identity;
  for (const std::string& line : lines) {
    const auto f = fields(line);
    auto noted = std::exchange(identity, std::nullopt);
    if (f[0] == kCopy) {
      identity = identityLine(f);
    } else if (const auto file = fileLine(f)) {
      run.files.push_back(*file);
    } else if (f.size() == 2 && f[0] == kService && run.serviceState < 0) {
      std::istringstream(f[1]) >> run.serviceState;
    } else if ((f.size() == 3 || f.size() == 4) && f[0] == kDatabase) {
      // A later copy (the one noted first went missing, or was stale) replaces it. A line without a
      // mark (an earlier release's) never matches a database.
      std::int32_t mark = 0;
      if (f.size() == 4) std::istringstream(f[3]) >> mark;
      // A path outside the folder stands for the folder's own file of that name.
      const std::optional<std::string> inFolder = copyInFolder(data, f[2]);
      const std::string name = fs::path(f[2]).filename().string();
      if (!inFolder && !isPlainName(name)) continue;
      const std::string copy = inFolder ? *inFolder : data + name;
      std::optional<CopyIdentity> copyIdentity;
      if (noted && noted->first == name) copyIdentity = std::move(noted->second);
      if (storedVersionOfCopy(copy).valueOr("") != f[1]) {
        run.lostCopy = inFolder ? copy : f[2];
        run.lostVersion = f[1];
        run.lostMark = mark;
        run.lostOutside = !inFolder;
        run.lostIdentity = std::move(copyIdentity);
        continue;
      }
      run.originalVersion = f[1];
      run.databaseCopy = copy;
      run.mark = mark;
      run.copyIdentity = std::move(copyIdentity);
    }
  }
  return run;
}

std::vector<JournalFile> journalFiles(const std::string& InstallFolder) {
  std::vector<JournalFile> files;
  for (const std::string& line : journalLines(InstallFolder))
    if (const auto file = fileLine(fields(line))) files.push_back(*file);
  return files;
}

Result<void> noteServiceState(const std::string& InstallFolder, int state) {
  if (readJournal(InstallFolder).serviceState >= 0) return {};
  return appendJournal(InstallFolder, std::string(kService) + "\t" + std::to_string(state));
}

Result<void> noteDatabaseCopy(const std::string& InstallFolder, std::string_view version, const std::string& copy,
                              std::int32_t mark, const CopyIdentity& identity) {
  const std::string name = fs::path(copy).filename().string();
  const std::string data = dataFolderOf(InstallFolder);
  if (copyInFolder(data, copy) != data + name)
    return Error{EINVAL, "The copy " + copy + " is not in the installation's data folder " + data};
  return appendJournal(InstallFolder, std::string(kCopy) + "\t" + name + "\t" + std::to_string(identity.bytes) + "\t" +
                                          identity.sha256 + "\n" + std::string(kDatabase) + "\t" +
                                          std::string(version) + "\t" + name + "\t" + std::to_string(mark));
}

Result<void> forgetDatabaseCopy(const std::string& InstallFolder, const std::string& name) {
  std::vector<std::string> lines = journalLines(InstallFolder);
  const std::string data = dataFolderOf(InstallFolder);
  const auto notesIt = [&](const std::string& line) {
    const auto f = fields(line);
    if (const auto identity = identityLine(f)) return identity->first == name;
    return (f.size() == 3 || f.size() == 4) && f[0] == kDatabase && copyInFolder(data, f[2]) == data + name;
  };
  if (std::ranges::none_of(lines, notesIt)) return {};
  std::erase_if(lines, notesIt);
  return rewriteJournal(InstallFolder, lines);
}

Result<void> removeJournal(const std::string& InstallFolder) {
  const AsRoot root;
  const std::string path = journalPath(InstallFolder);
  removeQuietly(path + ".tmp");
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return sysError("Cannot remove " + path);
  return {};
}

// ---- A copy of the database ----

Result<std::string> storedVersionOfCopy(const std::string& file) {
  const CopyHandle db = TRY(openCopy(file));
  return firstText(db.get(), "SELECT \"Version\" FROM \"Settings_General\" ORDER BY rowid LIMIT 1");
}

Result<void> quickCheckOfCopy(const std::string& file, const ReadProgress& progress) {
  std::optional<ReadProgressVfs> reading;
  if (progress) reading.emplace(progress);
  const CopyHandle db = TRY(openCopy(file, reading ? reading->name() : nullptr));
  auto found = firstText(db.get(), "PRAGMA quick_check(1)");
  if (found.ok() && *found == "ok") return {};
  // SQLite reports the first problem over several lines; here it is one.
  std::string reported = found.ok() ? *found : found.error().description;
  for (std::size_t at; (at = reported.find('\n')) != std::string::npos;) reported.replace(at, 1, "; ");
  return makeError(kErrDatabase, "SQLite's quick check reports \"" + reported + "\"");
}

Result<CopyIdentity> identifyCopy(const std::string& file) {
  if (sodium_init() < 0) return Error{EINVAL, "libsodium cannot be initialised"};
  Fd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return errno == ELOOP ? Error{ELOOP, "it is a symbolic link"} : sysError("Cannot read " + file);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return sysError("Cannot read " + file);
  if (!S_ISREG(st.st_mode)) return Error{EINVAL, "it is no regular file"};
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  CopyIdentity identity;
  std::vector<unsigned char> buffer(std::size_t{1} << 20);
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return sysError("Cannot read " + file);
    if (n == 0) break;
    crypto_hash_sha256_update(&state, buffer.data(), static_cast<unsigned long long>(n));
    identity.bytes += static_cast<std::uintmax_t>(n);
  }
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256_final(&state, digest.data());
  std::array<char, crypto_hash_sha256_BYTES * 2 + 1> hex{};
  sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
  identity.sha256 = hex.data();
  return identity;
}

std::string otherBytesText() {
  return "is not the copy this upgrade made: its bytes are not those of the copy made (another SHA-256)";
}

std::optional<std::string> whyCopyCannotServe(const std::string& copy, const std::string& notedVersion,
                                              const std::optional<CopyIdentity>& identity, JournalRelease release,
                                              Digest digest, const ReadProgress& progress) {
  std::error_code ec;
  if (!fs::is_regular_file(copy, ec)) return std::string("is missing");
  auto version = storedVersionOfCopy(copy);
  if (!version.ok()) return "cannot be read: " + version.error().description;
  if (*version != notedVersion) return "holds the stored version " + *version + ", not " + notedVersion + " as noted";
  if (auto sound = quickCheckOfCopy(copy, progress); !sound.ok()) return "is damaged: " + sound.error().description;
  // A migration's copy keeps no write-ahead log: one beside it holds what was written into it since, which
  // any ordinary opening of the copy would read into it.
  const std::string notMade = "is not the copy this upgrade made: ";
  if (exists(copy + "-wal")) return notMade + copy + "-wal lies beside it, a log of changes written to it since";
  if (!identity && release == JournalRelease::Before) return std::nullopt;
  if (!identity)
    return "is not known for the copy this upgrade made: the journal " + std::string(kJournalName) +
           " notes no sound identity right before its line (a line damaged or out of place)";
  struct stat st {};
  if (::lstat(copy.c_str(), &st) != 0) return "cannot be read: " + sysError("Cannot read " + copy).description;
  if (S_ISLNK(st.st_mode)) return notMade + "it is a symbolic link";
  if (static_cast<std::uintmax_t>(st.st_size) != identity->bytes)
    return notMade + "it holds " + std::to_string(st.st_size) + " bytes, the copy made held " +
           std::to_string(identity->bytes);
  if (digest == Digest::LeftToTheRestore) return std::nullopt;
  auto found = identifyCopy(copy);
  if (!found.ok())
    return found.error().number == ELOOP ? notMade + found.error().description
                                         : "cannot be read: " + found.error().description;
  if (found->bytes != identity->bytes)
    return notMade + "it holds " + std::to_string(found->bytes) + " bytes, the copy made held " +
           std::to_string(identity->bytes);
  if (found->sha256 != identity->sha256) return otherBytesText();
  return std::nullopt;
}

// ---- Replacement and the way back ----

Result<void> replaceProgramFile(const std::string& InstallFolder, const Replacement& r, const KilledBefore& killed) {
  const AsRoot root;  // the programs' folder is root's
  const std::string name(r.file->name);
  const std::string fresh = r.target + ".new";
  const std::string old = r.target + ".old";
  const bool hadOld = exists(r.target);
  TRY(mayGoOn(killed, "note " + name));
  TRY(appendJournal(InstallFolder, std::string(hadOld ? kOld : kNew) + "\t" + name));
  TRY(mayGoOn(killed, "copy " + name));
  std::error_code ec;
  fs::remove(fresh, ec);
  TRY(copyNewProgram(r.source, fresh));
  if (hadOld) {
    TRY(mayGoOn(killed, "keep " + name));
    removeQuietly(old);
    if (::link(r.target.c_str(), old.c_str()) != 0) {
      // A file system without hard links: a whole copy, renamed into place only once it is complete.
      const int err = errno;
      if (!fs::copy_file(r.target, old + ".tmp", fs::copy_options::overwrite_existing, ec) ||
          ::rename((old + ".tmp").c_str(), old.c_str()) != 0)
        return sysError("Cannot keep " + r.target + " as " + old, ec ? ec.value() : err);
    }
  }
  TRY(mayGoOn(killed, "rename " + name));
  if (::rename(fresh.c_str(), r.target.c_str()) != 0) return sysError("Cannot rename " + fresh + " to " + r.target);
  return {};
}

Result<void> undoReplacement(const std::string& InstallFolder, const KilledBefore& killed) {
  const std::vector<JournalFile> entries = readJournal(InstallFolder).files;
  const AsRoot root;  // the programs' folder is root's
  std::optional<Error> first;
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    const std::string target = InstallFolder + it->name;
    const std::string old = target + ".old";
    TRY(mayGoOn(killed, "undo " + it->name));
    if (it->hadOld) {
      // Without a kept copy the target was never replaced. A kept copy that is the target itself
      // (killed before the rename) stays after a rename onto itself, and is removed.
      if (exists(old)) {
        if (auto why = keptOldNotRootsAlone(target)) {
          // Root puts back no program another user could have put there: it stays, and so does the journal.
          if (!first) first = Error{EPERM, rootRefusesProgram("put " + old + " back as " + target, *why)};
        } else if (::rename(old.c_str(), target.c_str()) == 0) {
          removeQuietly(old);
        } else if (!first) {
          first = sysError("Cannot put back " + target);
        }
      }
    } else {
      std::error_code ec;
      if (!fs::remove(target, ec) && ec && !first) first = sysError("Cannot remove " + target, ec.value());
    }
    removeLeftovers(target);
  }
  if (first) return *first;  // the journal stays, so that a later run can still put the old files back
  if (entries.empty()) return {};
  std::vector<std::string> rest = journalLines(InstallFolder);
  std::erase_if(rest, isFileLine);
  TRY(mayGoOn(killed, "rewrite journal"));
  return rewriteJournal(InstallFolder, rest);
}

Result<void> finishReplacement(const std::string& InstallFolder, const KilledBefore& killed) {
  const std::vector<JournalFile> entries = readJournal(InstallFolder).files;
  const AsRoot root;  // the programs' folder is root's
  for (const JournalFile& e : entries) {
    const std::string target = InstallFolder + e.name;
    TRY(mayGoOn(killed, "finish " + e.name));
    if (e.hadOld) removeQuietly(target + ".old");
    removeLeftovers(target);
  }
  TRY(mayGoOn(killed, "remove journal"));
  return removeJournal(InstallFolder);
}

}  // namespace kestrova

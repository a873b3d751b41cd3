#include "server/maintenance/standby_replace.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <map>
#include <set>
#include <system_error>
#include <tuple>
#include <vector>

#include "db/database.h"
#include "db/errors.h"
#include "db/general_settings.h"
#include "db/log_indexes.h"
#include "db/protect.h"
#include "db/recordset.h"
#include "db/schema.h"
#include "platform/background.h"
#include "platform/folder_files.h"
#include "platform/loop.h"
#include "platform/zip.h"
#include "server/maintenance/standby_link.h"
#include "server/runtime/cycle_state.h"
#include "server/runtime/errors.h"
#include "server/runtime/server_db.h"

namespace kestrova {
namespace fs = std::filesystem;
namespace {

constexpr int kBeforeExtractWaitMs = 8000;
constexpr int kExtractedWaitMs = 1000;
constexpr int kBeforeCopyWaitMs = 200;
constexpr int kStandbyCopiedWaitMs = 2000;
constexpr int kCleanedWaitMs = 1000;
// Bounds of the extraction: a database compresses well, but not a thousand to one (a real one stays
// far below this ratio), and the disk keeps room for the live database's own growth.
constexpr std::uint64_t kMaxCompressionRatio = 200;
constexpr std::uint64_t kFreeSpaceMargin = 64u << 20;
constexpr std::size_t kExtractSliceBytes = 1u << 20;

fs::path extractedPath(const Server& s) { return s.AppPath / "Backup" / std::string(kArchiveEntryName); }

Result<void> deleteFile(const fs::path& file) {
  std::error_code ec;
  if (!fs::remove(file, ec) && ec) return Error{ec.value(), "Cannot delete " + file.string() + ": " + ec.message()};
  return {};
}

// A transfer's file (the archive, the whole database) deleted beside the loop: freeing its blocks can
// wait on a loaded disk for seconds.
Result<void> removeFile(Server& s, const fs::path& file) {
  return computeBesideLoop(s.loop, [file] { return deleteFile(file); });
}

// The extracted database and its journal files, gone (beside the loop).
Result<void> removeExtracted(Server& s, const fs::path& extracted) {
  return computeBesideLoop(s.loop, [extracted]() -> Result<void> {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) TRY(deleteFile(extracted.string() + suffix));
    return {};
  });
}

// Waits the replacement's fixed time unless the service is stopping; false when it is.
bool replaceWait(Server& s, int ms) { return WaitMsUnlessStopping(s.loop, ms); }

// The tables, columns, indexes and triggers of the database are exactly those of the schema: every
// table with its columns (name, declared type, key), the key's own index, the log tables' indexes (a
// database made before them may lack them), nothing else.
bool isLogIndex(const std::string& name, const Value& table, const Value& sql) {
  const auto* t = std::get_if<std::string>(&table);
  const auto* text = std::get_if<std::string>(&sql);
  if (t == nullptr || text == nullptr) return false;
  for (const LogIndexDef& index : logIndexes()) {
    if (index.name != name || index.table != *t) continue;
    // As SQLite keeps the statement: without its "IF NOT EXISTS".
    std::string made = sqlCreateLogIndex(index);
    made.erase(made.find("IF NOT EXISTS "), 14);
    return *text == made;
  }
  return false;
}

bool matchesSchema(Db& db) {
  using Column = std::tuple<std::string, std::string, std::int64_t>;  // name, declared type, key
  std::map<std::string, std::set<Column>> expected;
  for (const TableDef& table : schemaTables()) {
    auto& columns = expected[std::string(table.name)];
    for (const ColumnDef& column : table.columns)
      columns.emplace(std::string(column.name), column.primaryKey ? "INT" : std::string(sqliteType(column.type)),
                      column.primaryKey ? 1 : 0);
  }
  std::map<std::string, std::set<Column>> found;
  auto objects = db.prepare("SELECT \"type\", \"name\", \"tbl_name\", \"sql\" FROM \"sqlite_master\"");
  if (!objects.ok()) return false;
  while (true) {
    auto row = objects->step();
    if (!row.ok()) return false;
    if (!*row) break;
    const Value type = objects->column(0), name = objects->column(1), sql = objects->column(3);
    const auto* t = std::get_if<std::string>(&type);
    const auto* n = std::get_if<std::string>(&name);
    if (t == nullptr || n == nullptr) return false;
    // SQLite's own objects: the index of a key constraint (no SQL text) and its statistics tables.
    if (*t == "index" && n->starts_with("sqlite_autoindex_") && std::holds_alternative<std::monostate>(sql)) continue;
    if (*t == "table" && (n->starts_with("sqlite_stat") || *n == "sqlite_sequence")) continue;
    if (*t == "index" && isLogIndex(*n, objects->column(2), sql)) continue;
    if (*t != "table") return false;  // an index, trigger or view of its own
    found[*n];
  }
  if (found.size() != expected.size()) return false;
  for (auto& [table, columns] : found) {
    if (!expected.contains(table)) return false;
    auto info = db.prepare("SELECT \"name\", \"type\", \"pk\" FROM pragma_table_info(?)");
    if (!info.ok() || !info->bind(1, table).ok()) return false;
    while (true) {
      auto row = info->step();
      if (!row.ok()) return false;
      if (!*row) break;
      const Value name = info->column(0), type = info->column(1), pk = info->column(2);
      const auto* n = std::get_if<std::string>(&name);
      const auto* t = std::get_if<std::string>(&type);
      const auto* k = std::get_if<std::int64_t>(&pk);
      if (n == nullptr || t == nullptr || k == nullptr) return false;
      columns.emplace(*n, *t, *k);
    }
    if (columns != expected[table]) return false;
  }
  return true;
}

// Why the extracted database may not replace the live one; nothing when it may.
Result<std::optional<std::string_view>> refusal(Db& live, const fs::path& extractedFile) {
  auto opened = Db::openFile(extractedFile);
  if (!opened.ok()) return std::optional<std::string_view>(kWarnIntegrity);
  Db& extracted = *opened;
  {
    auto check = extracted.prepare("PRAGMA integrity_check");
    if (!check.ok() || !check->step().valueOr(false)) return std::optional<std::string_view>(kWarnIntegrity);
    const Value first = check->column(0);
    const auto* verdict = std::get_if<std::string>(&first);
    if (verdict == nullptr || *verdict != "ok") return std::optional<std::string_view>(kWarnIntegrity);
  }
  const GeneralRow own = TRY(readGeneralSettings(live));
  const auto theirs = readGeneralSettings(extracted);
  if (!theirs.ok() || theirs->Version != own.Version) return std::optional<std::string_view>(kWarnVersion);
  if (!matchesSchema(extracted)) return std::optional<std::string_view>(kWarnSchema);
  // The pair's own settings: a database that names another primary or standby, or switches the link
  // off, would lock the real primary out.
  if (theirs->PrimaryAddress != own.PrimaryAddress || theirs->BackupAddress != own.BackupAddress ||
      theirs->RemoteBackup != own.RemoteBackup)
    return std::optional<std::string_view>(kWarnPair);

  const auto key = live.key();
  for (const TableDef& table : schemaTables()) {
    for (const ColumnDef& column : table.columns) {
      if (!column.isProtected) continue;
      auto values = extracted.prepare("SELECT " + quoteIdentifier(column.name) + " FROM " + quoteIdentifier(table.name));
      if (!values.ok()) return std::optional<std::string_view>(kWarnVersion);
      while (values->step().valueOr(false)) {
        const Value v = values->column(0);
        const auto* stored = std::get_if<std::string>(&v);
        if (stored == nullptr || !isProtectedValue(*stored)) continue;
        if (!key.ok() || !unprotectValue(**key, *stored).ok()) return std::optional<std::string_view>(kWarnKey);
      }
    }
  }
  return std::optional<std::string_view>{};
}

// The new content into the live database in one write transaction, through a connection of its own
// on a thread of its own (the server's connection reads the new content at its next use); a live file
// that is missing is made as a copy.
Result<void> takeOver(Server& s, const fs::path& extractedFile) {
  const fs::path live = s.AppPath / std::string(kDatabaseFileName);
  std::error_code ec;
  const bool missing = !fs::exists(live, ec);
  // The server's connection may still be open on the file that went: the next use opens the copy.
  if (missing) reopenServerDb(s);
  return computeBesideLoop(s.loop, [extractedFile, live, missing]() -> Result<void> {
    Db extracted = TRY(Db::openFile(extractedFile));
    if (missing) return copyDatabaseTo(extracted, live);
    Db target = TRY(Db::openFile(live));
    return restoreDatabaseFrom(target, extracted);
  });
}

// Whether the sender's code agrees with the bytes received; the warning when it does not.
std::optional<std::string_view> codeRefusal(StandbyLinkState& l) {
  if (l.BackupRecvMac.size() != LinkMac::kSize) return kWarnNoMac;
  if (!l.recvMac) return kWarnMac;
  l.recvMac->update(l.recvChallenge);
  const LinkMac::Code code = l.recvMac->final();
  l.recvMac.reset();
  if (!LinkMac::same(code, l.BackupRecvMac)) return kWarnMac;
  return std::nullopt;
}

Result<void> replaceDatabase(Server& s) {
  StandbyLinkState& l = s.standby;
  const fs::path received = receivedPath(s);
  std::error_code ec;
  // The transfer's own file: one created by this transfer's header.
  if (l.BackupRecvPos == 0 || !fs::is_regular_file(received, ec)) {
    warnTransfer(s, kWarnNoFile);
    return {};
  }
  const auto size = fs::file_size(received, ec);
  if (ec) return Error{ec.value(), "Cannot read the length of " + received.string() + ": " + ec.message()};
  if (size != static_cast<std::uintmax_t>(l.BackupRecvSize)) {
    warnTransfer(s, kWarnSize);
    return {};
  }
  // Only a transfer from a holder of this pair's key is looked into at all.
  if (const auto refused = codeRefusal(l)) {
    TRY(removeFile(s, received));
    warnTransfer(s, *refused);
    return {};
  }
  if (!replaceWait(s, kBeforeExtractWaitMs)) {
    warnTransfer(s, kWarnStopped);
    return {};
  }
  const std::vector<std::string> entries = TRY(zipEntryNames(received));
  if (entries != std::vector<std::string>{std::string(kArchiveEntryName)}) {
    warnTransfer(s, kWarnEntries);
    return {};
  }
  const fs::path extracted = extractedPath(s);
  // Made when missing; only a folder, never through a link (platform/folder_files.h).
  TRY(openFolderIn(s.AppPath, "Backup"));
  TRY(removeExtracted(s, extracted));
  ExtractBounds bounds;
  bounds.maxBytes = std::min(static_cast<std::uint64_t>(l.BackupRecvSize) * kMaxCompressionRatio,
                             spaceLeft(extracted.parent_path()));
  bounds.sliceBytes = kExtractSliceBytes;
  // The extraction and its sync on a thread of their own, while the loop serves the agent and the
  // inputs; a stop ends it at its next slice (the wait lasts until then: the loop outlives it).
  bounds.betweenSlices = [&loop = s.loop] { return !loop.stopRequested(); };
  if (auto unzipped = computeBesideLoop(
          s.loop, [received, extracted, bounds] { return unzipEntry(received, kArchiveEntryName, extracted, bounds); });
      !unzipped.ok()) {
    if (unzipped.error().number != kErrZipBound) return unzipped.error();
    TRY(removeFile(s, received));
    warnTransfer(s, s.loop.stopRequested() ? kWarnStopped : kWarnTooLarge);
    return {};
  }
  const bool waited = replaceWait(s, kExtractedWaitMs);
  TRY(removeFile(s, received));

  {
    // The checks (an integrity check of the whole database among them) beside the loop, through
    // connections of their own; a stop does not wait for them (they only read).
    const fs::path liveFile = s.AppPath / std::string(kDatabaseFileName);
    std::optional<std::string_view> refused = kWarnStopped;
    if (waited) {
      auto checked = computeBesideLoopUnlessStopping(
          s.loop, [liveFile, extracted]() -> Result<std::optional<std::string_view>> {
            Db live = TRY(Db::openFile(liveFile));
            return refusal(live, extracted);
          });
      if (checked) refused = TRY(std::move(*checked));
    }
    if (refused) {
      TRY(removeExtracted(s, extracted));
      warnTransfer(s, *refused);
      return {};
    }
  }
  if (!replaceWait(s, kBeforeCopyWaitMs)) {
    TRY(removeExtracted(s, extracted));
    warnTransfer(s, kWarnStopped);
    return {};
  }
  TRY(takeOver(s, extracted));
  (void)replaceWait(s, kStandbyCopiedWaitMs);
  TRY(removeExtracted(s, extracted));
  (void)replaceWait(s, kCleanedWaitMs);
  return {};
}

}  // namespace

fs::path receivedPath(const Server& s) { return s.AppPath / std::string(kReceivedFileName); }

void warnTransfer(Server& s, std::string_view text) {
  logWarning(s, text);
  countInternalError(s, text);
}

Result<void> removeTransferFiles(Server& s) {
  TRY(removeFile(s, receivedPath(s)));
  return removeExtracted(s, extractedPath(s));
}

std::uint64_t spaceLeft(const fs::path& folder) {
  struct statvfs st {};
  if (::statvfs(folder.c_str(), &st) != 0) return 0;
  const std::uint64_t free = static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
  return free > kFreeSpaceMargin ? free - kFreeSpaceMargin : 0;
}

void ReplaceDatabase(Server& s) {
  guarded(s, "ReplaceDatabase", [&] { return replaceDatabase(s); });
  // Whatever ended it, a transfer leaves no copy of a database behind (a taken one has none left).
  guarded(s, "ReplaceDatabase", [&] { return removeTransferFiles(s); });
}

void finishReplacement(Server& s) {
  StandbyLinkState& l = s.standby;
  ReplaceDatabase(s);
  if (l.timerWasOn && !s.loop.stopRequested()) enableTimer1(s);
  setActivity(s, Activity::Countdown, kTextCountdown);
  l.replacing = false;
}

void replaceAfterCheck(Server& s) {
  if (!s.standby.replacing) return;
  setActivity(s, Activity::StandbyReplace, kTextStandbyReplace);
  finishReplacement(s);
}

}  // namespace kestrova

#include "server/maintenance/standby_backup.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <tuple>
#include <limits>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "db/database.h"
#include "db/general_settings.h"
#include "db/log_indexes.h"
#include "db/protect.h"
#include "db/recordset.h"
#include "db/schema.h"
#include "platform/background.h"
#include "platform/loop.h"
#include "platform/zip.h"
#include "server/maintenance/standby_link.h"
#include "server/maintenance/standby_primary.h"
#include "server/runtime/check_cycle.h"
#include "server/runtime/errors.h"
#include "server/runtime/listeners.h"
#include "server/runtime/server_db.h"
#include "server/runtime/settings_file.h"
#include "server/runtime/trace.h"

namespace kestrova {
namespace fs = std::filesystem;
namespace {

constexpr int kCloseWaitMs = 100;
constexpr int kBeforeExtractWaitMs = 8000;
constexpr int kExtractedWaitMs = 1000;
constexpr int kBeforeCopyWaitMs = 200;
constexpr int kStandbyCopiedWaitMs = 2000;
constexpr int kCleanedWaitMs = 1000;
constexpr std::size_t kLengthColumn = 15;  // the length begins at the 16th character of the header
constexpr long kErrInvalidOperation = 40020;
constexpr long kErrFileAccess = 75;
// Bounds of the extraction: a database compresses well, but not a thousand to one (a real one stays
// far below this ratio), and the disk keeps room for the live database's own growth.
constexpr std::uint64_t kMaxCompressionRatio = 200;
constexpr std::uint64_t kFreeSpaceMargin = 64u << 20;
constexpr std::size_t kExtractSliceBytes = 1u << 20;
// A header is some 30 bytes: more than this without its CR LF is none.
constexpr std::size_t kHeaderLimit = 64;
// Reads of one readiness of the connection (each up to 64 KiB): a primary sending at full speed then
// leaves the loop to its other work between them.
constexpr int kReadsPerEvent = 16;
// A transfer that receives nothing this long is over: the primary sends its header at once and its
// archive right after the answer, so this one went (its machine, or its network, with it). Nor may it
// trickle on: see kTransferMargin.
constexpr auto kSilenceLimit = std::chrono::seconds(60);
constexpr int kSilenceCheckMs = 1000;

StandbyLinkState& link(Server& s) { return s.standby; }

fs::path receivedPath(const Server& s) { return s.AppPath / std::string(kReceivedFileName); }
fs::path extractedPath(const Server& s) { return s.AppPath / "Backup" / std::string(kArchiveEntryName); }

void traceServer(Server& s, std::vector<std::string> lines) { traceLinkBlock(s, Trace::BackupServer, lines); }

// A transfer that does not replace the database: event 107 with the text, counted as an internal error.
void warnTransfer(Server& s, std::string_view text) {
  logWarning(s, text);
  countInternalError(s, text);
}

Result<void> removeFile(const fs::path& file) {
  std::error_code ec;
  if (!fs::remove(file, ec) && ec) return Error{ec.value(), "Cannot delete " + file.string() + ": " + ec.message()};
  return {};
}

// The extracted database and its journal files, gone.
Result<void> removeExtracted(const fs::path& extracted) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) TRY(removeFile(extracted.string() + suffix));
  return {};
}

// What a transfer leaves that was not taken: the received archive and what was extracted from it,
// each the whole database, gone.
Result<void> removeTransferFiles(Server& s) {
  TRY(removeFile(receivedPath(s)));
  return removeExtracted(extractedPath(s));
}

// A connection refused while a transfer was open: the first at once (it may be the primary's own
// transfer, refused while the open one goes on), those after it counted for the end of the transfer.
void noteRefused(Server& s) {
  if (++link(s).refusedConnections > 1) return;
  LogProcError(s, kErrInvalidOperation,
               "Invalid operation at current state: a transfer was already open (1 connection refused)",
               "backupServer_ConnectionRequest");
}

// The end of a transfer, whichever way it ends: when more than one connection was refused while it was
// open, their number in one report.
void reportRefused(Server& s) {
  StandbyLinkState& l = link(s);
  l.silenceTimer.stop();
  const int n = std::exchange(l.refusedConnections, 0);
  if (n < 2) return;
  LogProcError(s, kErrInvalidOperation,
               "Invalid operation at current state: a transfer was already open (" + std::to_string(n) +
                   " connections refused)",
               "backupServer_ConnectionRequest");
}

// Ends a transfer that is not taken: the received file and the connection closed, the file deleted;
// `procedure` reports a file that cannot be deleted.
void releaseTransfer(Server& s, const char* procedure) {
  link(s).BackupRecvFile.reset();
  link(s).backupServer.close();
  reportRefused(s);
  guarded(s, procedure, [&] { return removeTransferFiles(s); });
}

Result<std::string> primaryAddress(Server& s) {
  Db& db = TRY(serverDb(s));
  const GeneralRow general = TRY(readGeneralSettings(db));
  return general.PrimaryAddress;
}

// Bytes that may still be written in the folder, less the margin; 0 when that cannot be told.
std::uint64_t spaceLeft(const fs::path& folder) {
  struct statvfs st {};
  if (::statvfs(folder.c_str(), &st) != 0) return 0;
  const std::uint64_t free = static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
  return free > kFreeSpaceMargin ? free - kFreeSpaceMargin : 0;
}

// Waits the replacement's fixed time unless the service is stopping; false when it is.
bool replaceWait(Server& s, int ms) { return WaitMsUnlessStopping(s.loop, ms); }

// The header's length field: decimal digits only, below the largest 32-bit number (the write position
// runs one past the length).
std::optional<std::int32_t> headerLength(std::string_view field) {
  if (field.empty() || field.size() > 10) return std::nullopt;
  std::int64_t n = 0;
  for (const char c : field) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (n >= std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return static_cast<std::int32_t>(n);
}

// ---- the connection's events ----

void backupServer_Error(Server& s, const Error& error) {
  setActivity(s, Activity::Countdown, kTextCountdown);
  LogProcError(s, error, "backupServer_Error");
  releaseTransfer(s, "backupServer_Error");
}

// The header, joined across arrivals up to its CR LF; once whole: the announced length, the received
// file created anew, "OK" and the challenge. A header without its CR LF within its bounds, or bytes
// after it before the answer, make no header.
Result<void> receiveHeader(Server& s, std::string_view text) {
  StandbyLinkState& l = link(s);
  l.recvHeader += text.substr(0, kHeaderLimit + kLinkCrLf.size());
  const auto end = l.recvHeader.find(kLinkCrLf);
  if (end == std::string::npos) {
    if (l.recvHeader.size() > kHeaderLimit) return typeMismatch("a header without its CR LF");
    return {};  // the rest of the header is still to come
  }
  if (end + kLinkCrLf.size() != l.recvHeader.size() || text.size() > kHeaderLimit + kLinkCrLf.size())
    return typeMismatch("bytes after the header, before its answer");
  const std::string_view line = std::string_view(l.recvHeader).substr(0, end);
  const std::string_view field = line.size() > kLengthColumn ? line.substr(kLengthColumn) : std::string_view{};
  const auto length = headerLength(field);
  if (!length) return typeMismatch("the announced length \"" + std::string(field) + "\"");
  // A length the disk cannot hold is not received at all.
  if (static_cast<std::uint64_t>(*length) > spaceLeft(s.AppPath)) {
    releaseTransfer(s, "backupServer_DataArrival");
    warnTransfer(s, kWarnSpace);
    return {};
  }
  l.BackupRecvSize = *length;
  const std::string name(line.substr(0, line.find(kBackupFileSeparator)));
  traceServer(s, {std::string(kDashLine), "backupServer_DataArrival", deltaLine(s, LinkState::Connected, DeltaGap::None),
                  "recvData: " + name + std::string(kBackupFileSeparator) + std::to_string(l.BackupRecvSize),
                  ">> sendData: OK"});
  const fs::path file = receivedPath(s);
  l.BackupRecvFile.reset(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0640));
  if (!l.BackupRecvFile) return Error{kErrFileAccess, "Path/File access error: " + file.string() + ": " + std::strerror(errno)};
  l.BackupRecvPos = 1;
  // The sender's code covers this header as it came and this connection's challenge; without a key
  // file no code can be checked and the transfer is refused at its close.
  l.BackupRecvMac.clear();
  l.recvMac.reset();
  if (auto db = serverDb(s); db.ok())
    if (auto key = db->get().key(); key.ok()) l.recvMac = std::make_shared<LinkMac>(**key);
  if (l.recvMac) l.recvMac->update(l.recvHeader);
  l.recvChallenge = linkChallenge();
  return l.backupServer.write(BackupFileReadyWith(l.recvChallenge));
}

// Archive bytes, written where the last arrival ended and added to the code; what comes after the
// announced length is the sender's code. Bytes beyond that end the transfer without a replacement.
Result<void> receiveData(Server& s, std::string_view bytes) {
  StandbyLinkState& l = link(s);
  const std::int64_t received = l.BackupRecvPos - 1;
  const auto archivePart = static_cast<std::size_t>(
      std::clamp<std::int64_t>(l.BackupRecvSize - received, 0, static_cast<std::int64_t>(bytes.size())));
  const std::string_view trailer = bytes.substr(archivePart);
  if (l.BackupRecvMac.size() + trailer.size() > LinkMac::kSize) {
    releaseTransfer(s, "backupServer_DataArrival");
    warnTransfer(s, kWarnSize);
    return {};
  }
  l.BackupRecvMac += trailer;
  bytes = bytes.substr(0, archivePart);
  if (bytes.empty()) return {};
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(l.BackupRecvFile.get(), bytes.data() + done, bytes.size() - done,
                               static_cast<off_t>(received + static_cast<std::int64_t>(done)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error{57, "Device I/O error: " + receivedPath(s).string() + ": " + std::strerror(errno)};
    done += static_cast<std::size_t>(n);
  }
  if (l.recvMac) l.recvMac->update(bytes);
  l.BackupRecvPos += static_cast<std::int32_t>(bytes.size());
  traceServer(s, {std::string(kDashLine), "backupServer_DataArrival", deltaLine(s, LinkState::Connected, DeltaGap::None),
                  "bytesTotal: " + std::to_string(l.BackupRecvPos - 1)});
  return {};
}

void backupServer_DataArrival(Server& s, std::string_view data) {
  guarded(s, "backupServer_DataArrival", [&]() -> Result<void> {
    Result<void> r = link(s).BackupRecvPos == 0 ? receiveHeader(s, data) : receiveData(s, data);
    if (!r.ok()) releaseTransfer(s, "backupServer_DataArrival");
    return r;
  });
}

// The replacement after a close, and what it leaves: timer1 on again (unless the service is stopping),
// activity 2.
void finishReplacement(Server& s) {
  StandbyLinkState& l = link(s);
  ReplaceDatabase(s);
  if (l.timerWasOn && !s.loop.stopRequested()) enableTimer1(s);
  setActivity(s, Activity::Countdown, kTextCountdown);
  l.replacing = false;
}

// Closed by the primary: the transfer ends and the replacement begins, now or when the check that is
// running has ended. A close happens once: the connection is closed before anything waits, so no
// later event of it (an end of stream seen again) can start a second close.
void backupServer_Close(Server& s) {
  StandbyLinkState& l = link(s);
  if (l.replacing) return;
  // A header cut short is no header: refused as any other that is malformed, without a replacement.
  if (l.BackupRecvPos == 0 && !l.recvHeader.empty()) {
    LogProcError(s, typeMismatch("a header without its CR LF"), "backupServer_DataArrival");
    releaseTransfer(s, "backupServer_Close");
    return;
  }
  reportRefused(s);
  l.replacing = true;
  setActivity(s, Activity::StandbyReplace, kTextStandbyReplace);
  l.timerWasOn = timer1On(s);
  disableTimer1(s);
  l.BackupRecvFile.reset();
  l.backupServer.close();
  traceServer(s, {std::string(kDashLine), "backupServer_Close", deltaLine(s, LinkState::Closing, DeltaGap::None),
                  "File Received"});
  (void)replaceWait(s, kCloseWaitMs);
  (void)replaceWait(s, kCloseWaitMs);
  if (s.cycle.CheckRunning) {
    s.cycle.ReplaceAfterCheck = true;
    return;
  }
  finishReplacement(s);
}

void onServerReadable(Server& s) {
  StandbyLinkState& l = link(s);
  for (int reads = 0; reads < kReadsPerEvent && l.backupServer.isOpen(); ++reads) {
    auto data = l.backupServer.read();
    if (!data.ok()) {
      backupServer_Error(s, data.error());
      return;
    }
    if (!data->empty()) {
      l.lastArrival = s.clock.monotonic();
      backupServer_DataArrival(s, *data);
    }
    if (l.backupServer.isOpen() && l.backupServer.peerClosed()) {
      backupServer_Close(s);
      return;
    }
    if (data->empty()) return;
  }
}

// A transfer that has received nothing for too long, or too little for the time it has lasted, ends
// without a replacement.
void endStalledTransfer(Server& s) {
  StandbyLinkState& l = link(s);
  if (!l.backupServer.isOpen()) return;
  const MonoTime now = s.clock.monotonic();
  const std::int64_t received = l.BackupRecvPos > 0 ? l.BackupRecvPos - 1 : 0;
  const auto allowed = kTransferMargin + 2 * std::chrono::seconds(backupDeadlineSeconds(received));
  std::string_view warning;
  if (now - l.lastArrival >= kSilenceLimit) warning = kWarnSilent;
  else if (now - l.acceptedAt > allowed) warning = kWarnSlow;
  else return;
  releaseTransfer(s, "backupServer_Close");
  warnTransfer(s, warning);
}

// ---- the replacement ----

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
  return computeBesideLoop(s.loop, [&]() -> Result<void> {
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
  StandbyLinkState& l = link(s);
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
    TRY(removeFile(received));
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
  fs::create_directories(extracted.parent_path(), ec);
  if (ec) return Error{ec.value(), "Cannot create " + extracted.parent_path().string() + ": " + ec.message()};
  TRY(removeExtracted(extracted));
  ExtractBounds bounds;
  bounds.maxBytes = std::min(static_cast<std::uint64_t>(l.BackupRecvSize) * kMaxCompressionRatio,
                             spaceLeft(extracted.parent_path()));
  bounds.sliceBytes = kExtractSliceBytes;
  bounds.betweenSlices = [&s] {
    letEventsRun(s.loop);  // the agent and the inputs are served between slices
    return !s.loop.stopRequested();
  };
  if (auto unzipped = unzipEntry(received, kArchiveEntryName, extracted, bounds); !unzipped.ok()) {
    if (unzipped.error().number != kErrZipBound) return unzipped.error();
    TRY(removeFile(received));
    warnTransfer(s, s.loop.stopRequested() ? kWarnStopped : kWarnTooLarge);
    return {};
  }
  const bool waited = replaceWait(s, kExtractedWaitMs);
  TRY(removeFile(received));

  {
    // The checks (an integrity check of the whole database among them) beside the loop, through
    // connections of their own.
    const fs::path liveFile = s.AppPath / std::string(kDatabaseFileName);
    std::optional<std::string_view> refused = kWarnStopped;
    if (waited) {
      auto checked = computeBesideLoop(s.loop, [&]() -> Result<std::optional<std::string_view>> {
        Db live = TRY(Db::openFile(liveFile));
        return refusal(live, extracted);
      });
      refused = TRY(checked);
    }
    if (refused) {
      TRY(removeExtracted(extracted));
      warnTransfer(s, *refused);
      return {};
    }
  }
  if (!replaceWait(s, kBeforeCopyWaitMs)) {
    TRY(removeExtracted(extracted));
    warnTransfer(s, kWarnStopped);
    return {};
  }
  TRY(takeOver(s, extracted));
  (void)replaceWait(s, kStandbyCopiedWaitMs);
  TRY(removeExtracted(extracted));
  (void)replaceWait(s, kCleanedWaitMs);
  return {};
}

}  // namespace

void onBackupAccepted(Server& s, TcpConnection&& connection) {
  TcpConnection request = std::move(connection);  // closed when it goes, unless taken
  guarded(s, "backupServer_ConnectionRequest", [&]() -> Result<void> {
    StandbyLinkState& l = link(s);
    const Endpoint peer = TRY(request.peerEndpoint());
    const std::string primary = TRY(primaryAddress(s));
    if (peer.address != primary) return {};
    if (l.replacing) return {};
    // The transfer that is open goes on; this one is closed unanswered.
    if (l.backupServer.isOpen()) {
      noteRefused(s);
      return {};
    }
    l.BackupRecvPos = 0;
    l.recvHeader.clear();
    l.refusedConnections = 0;
    l.acceptedAt = l.lastArrival = s.clock.monotonic();
    l.silenceTimer.start(s.loop, kSilenceCheckMs, [&s] { endStalledTransfer(s); });
    l.backupServer = std::move(request);
    l.backupServer.onReadable = [&s] { onServerReadable(s); };
    l.backupServer.onError = [&s](const Error& e) { backupServer_Error(s, e); };
    l.backupServer.attach(s.loop);
    startLinkTicks(s);
    traceServer(s, {"", std::string(kEqualsLine), "backupServer_ConnectionRequest",
                    "Delta: 0 ms    State: " + std::to_string(static_cast<int>(LinkState::Connected))});
    return {};
  });
}

void ReplaceDatabase(Server& s) {
  guarded(s, "ReplaceDatabase", [&] { return replaceDatabase(s); });
  // Whatever ended it, a transfer leaves no copy of a database behind (a taken one has none left).
  guarded(s, "ReplaceDatabase", [&] { return removeTransferFiles(s); });
}

void replaceAfterCheck(Server& s) {
  if (!link(s).replacing) return;
  setActivity(s, Activity::StandbyReplace, kTextStandbyReplace);
  finishReplacement(s);
}

// ---- opening ----

namespace {

// The standby's listener on BackupAddress and the agent's port.
Result<void> listenForStandbyLink(Server& s, const std::string& backupAddress) {
  Db& db = TRY(serverDb(s));
  const std::uint16_t port = TRY(standbyLinkPort(s, db));
  // A transfer that a crash ended left its archive: it is not taken.
  TRY(removeTransferFiles(s));
  StandbyLinkState& link = s.standby;
  link.backupServerListener = TRY(TcpListener::listen({backupAddress, port}));
  link.backupServerListener.onAcceptable = [&s] {
    deliverConnections(s.standby.backupServerListener, s.standby.receiveErrors,
                       [&s](TcpConnection&& c) { onBackupAccepted(s, std::move(c)); });
  };
  link.backupServerListener.attach(s.loop);
  WaitMs(s.loop, kOpenWaitMs);
  return {};
}

// The role decision; nothing is written back.
Result<std::string> decideRole(Server& s, Recordset& general) {
  const bool remoteBackup = TRY(general.boolean("RemoteBackup"));
  if (!remoteBackup) return std::string();
  const std::string backupAddress = TRY(general.text("BackupAddress"));
  if (!iniFileExists(s)) s.ini.PrimarySystem = s.standby.MachineAddress() != backupAddress;
  if (s.ini.PrimarySystem) {
    logInformation(s, "This is the Primary System.");
    return std::string();
  }
  TRY(listenForStandbyLink(s, backupAddress));
  logInformation(s, "This is the Backup System.");
  return std::string();
}

// A transfer under way ends with its listener: the primary sees the close.
void closeStandbyListener(Server& s) {
  StandbyLinkState& link = s.standby;
  if (!link.backupServerListener.isListening()) return;
  link.backupServerListener.close();
  if (link.backupServer.isOpen()) releaseTransfer(s, "backupServer_Close");
  letEventsRun(s.loop);
}

}  // namespace

const InputDescription& standbyLinkInput() {
  static constexpr InputDescription kInput{
      .name = "backupServer",
      .table = "Settings_General",
      .failure = {.notValid = "Backup Server IP Address is not valid"},
      .open = decideRole,
      .close = closeStandbyListener,
      .errors = [](Server& s) { return &s.standby.receiveErrors; },
      .procedure = "backupServer_Error",
  };
  return kInput;
}

}  // namespace kestrova

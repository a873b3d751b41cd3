#include "server/maintenance/standby_backup.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <system_error>
#include <vector>

#include "db/database.h"
#include "db/general.h"
#include "db/protect.h"
#include "db/schema.h"
#include "platform/zip.h"
#include "server/maintenance/standby_link.h"
#include "server/runtime/check_cycle.h"
#include "server/runtime/errors.h"
#include "server/runtime/trace.h"

namespace kestrova {
namespace fs = std::filesystem;
namespace {

constexpr int kCloseWaitMs = 100;
constexpr int kBeforeExtractWaitMs = 8000;
constexpr int kExtractedWaitMs = 1000;
constexpr int kBeforeCopyWaitMs = 200;
constexpr int kCopiedWaitMs = 2000;
constexpr int kCleanedWaitMs = 1000;
constexpr std::size_t kLengthColumn = 15;  // the length begins at the 16th character of the header
constexpr long kErrInvalidOperation = 40020;
constexpr long kErrTypeMismatch = 13;
constexpr long kErrFileAccess = 75;

StandbyLinkState& link(Server& s) { return s.standby; }

fs::path receivedPath(const Server& s) { return s.AppPath / std::string(kReceivedFileName); }
fs::path extractedPath(const Server& s) { return s.AppPath / "Backup" / std::string(kArchiveEntryName); }

void traceServer(Server& s, std::vector<std::string> lines) { traceLinkBlock(s, Trace::BackupServer, lines); }

// A transfer that does not replace the database: event 107 with the text, counted as an internal error.
void warnTransfer(Server& s, std::string_view text) {
  logWarning(s, text);
  countInternalError(s, text);
}

// Ends the transfer on this side: the received file and the connection are closed.
void releaseTransfer(Server& s) {
  link(s).BackupRecvFile.reset();
  link(s).backupServer.close();
}

Result<std::string> primaryAddress(Server& s) {
  Db db = TRY(Db::open(s.AppPath));
  const GeneralRow general = TRY(readGeneralSettings(db));
  return general.PrimaryAddress;
}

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
  releaseTransfer(s);
  LogProcError(s, error, "backupServer_Error");
}

// The first arrival is the header: the announced length, the received file created anew, "OK".
Result<void> receiveHeader(Server& s, std::string_view text) {
  StandbyLinkState& l = link(s);
  std::string name;
  if (const auto end = text.find(kLinkCrLf); end != std::string_view::npos) {
    const std::string_view line = text.substr(0, end);
    const std::string_view field = line.size() > kLengthColumn ? line.substr(kLengthColumn) : std::string_view{};
    const auto length = headerLength(field);
    if (!length) return Error{kErrTypeMismatch, "Type mismatch: the announced length \"" + std::string(field) + "\""};
    l.BackupRecvSize = *length;
    name = std::string(line.substr(0, line.find(kBackupFileSeparator)));
  }
  traceServer(s, {std::string(kDashLine), "backupServer_DataArrival", deltaLine(s, LinkState::Connected, DeltaGap::None),
                  "recvData: " + name + std::string(kBackupFileSeparator) + std::to_string(l.BackupRecvSize),
                  ">> sendData: OK"});
  const fs::path file = receivedPath(s);
  l.BackupRecvFile.reset(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0640));
  if (!l.BackupRecvFile) return Error{kErrFileAccess, "Path/File access error: " + file.string() + ": " + std::strerror(errno)};
  l.BackupRecvPos = 1;
  return l.backupServer.write(std::string(kBackupFileReady) + std::string(kLinkCrLf));
}

// Archive bytes, written where the last arrival ended. Bytes beyond the announced length end the
// transfer without a replacement.
Result<void> receiveData(Server& s, std::string_view bytes) {
  StandbyLinkState& l = link(s);
  const std::int64_t received = l.BackupRecvPos - 1;
  if (received + static_cast<std::int64_t>(bytes.size()) > l.BackupRecvSize) {
    releaseTransfer(s);
    warnTransfer(s, kWarnSize);
    return {};
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(l.BackupRecvFile.get(), bytes.data() + done, bytes.size() - done,
                               static_cast<off_t>(received + static_cast<std::int64_t>(done)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error{57, "Device I/O error: " + receivedPath(s).string() + ": " + std::strerror(errno)};
    done += static_cast<std::size_t>(n);
  }
  l.BackupRecvPos += static_cast<std::int32_t>(bytes.size());
  traceServer(s, {std::string(kDashLine), "backupServer_DataArrival", deltaLine(s, LinkState::Connected, DeltaGap::None),
                  "bytesTotal: " + std::to_string(l.BackupRecvPos - 1)});
  return {};
}

void backupServer_DataArrival(Server& s, std::string_view data) {
  guarded(s, "backupServer_DataArrival", [&]() -> Result<void> {
    Result<void> r = link(s).BackupRecvPos == 0 ? receiveHeader(s, data) : receiveData(s, data);
    if (!r.ok()) releaseTransfer(s);
    return r;
  });
}

// The replacement after a close, and what it leaves: timer1 on again, activity 2.
void finishReplacement(Server& s) {
  StandbyLinkState& l = link(s);
  ReplaceDatabase(s);
  if (l.timerWasOn) enableTimer1(s);
  setActivity(s, Activity::Countdown, kTextCountdown);
  l.replacing = false;
}

// Closed by the primary: the transfer ends and the replacement begins, now or when the check that is
// running has ended.
void backupServer_Close(Server& s) {
  StandbyLinkState& l = link(s);
  l.replacing = true;
  setActivity(s, Activity::StandbyReplace, kTextStandbyReplace);
  l.timerWasOn = s.cycle.timer1 != 0;
  disableTimer1(s);
  l.BackupRecvFile.reset();
  traceServer(s, {std::string(kDashLine), "backupServer_Close", deltaLine(s, LinkState::Closing, DeltaGap::None),
                  "File Received"});
  WaitMs(s.loop, kCloseWaitMs);
  l.backupServer.close();
  WaitMs(s.loop, kCloseWaitMs);
  if (s.cycle.CheckRunning) {
    s.cycle.ReplaceAfterCheck = true;
    return;
  }
  finishReplacement(s);
}

void onServerReadable(Server& s) {
  StandbyLinkState& l = link(s);
  while (l.backupServer.isOpen()) {
    auto data = l.backupServer.read();
    if (!data.ok()) {
      backupServer_Error(s, data.error());
      return;
    }
    if (!data->empty()) backupServer_DataArrival(s, *data);
    if (l.backupServer.isOpen() && l.backupServer.peerClosed()) {
      backupServer_Close(s);
      return;
    }
    if (data->empty()) return;
  }
}

// ---- the replacement ----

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

// The new content into the live database in one write transaction; a live file that is missing is
// made as a copy.
Result<void> takeOver(Server& s, const fs::path& extractedFile) {
  Db extracted = TRY(Db::openFile(extractedFile));
  const fs::path live = s.AppPath / std::string(kDatabaseFileName);
  std::error_code ec;
  if (!fs::exists(live, ec)) return copyDatabaseTo(extracted, live);
  Db db = TRY(Db::open(s.AppPath));
  return restoreDatabaseFrom(db, extracted);
}

Result<void> removeFile(const fs::path& file) {
  std::error_code ec;
  if (!fs::remove(file, ec) && ec) return Error{ec.value(), "Cannot delete " + file.string() + ": " + ec.message()};
  return {};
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
  WaitMs(s.loop, kBeforeExtractWaitMs);
  const std::vector<std::string> entries = TRY(zipEntryNames(received));
  if (entries != std::vector<std::string>{std::string(kArchiveEntryName)}) {
    warnTransfer(s, kWarnEntries);
    return {};
  }
  const fs::path extracted = extractedPath(s);
  fs::create_directories(extracted.parent_path(), ec);
  if (ec) return Error{ec.value(), "Cannot create " + extracted.parent_path().string() + ": " + ec.message()};
  TRY(unzipEntry(received, kArchiveEntryName, extracted));
  WaitMs(s.loop, kExtractedWaitMs);
  TRY(removeFile(received));

  {
    Db live = TRY(Db::open(s.AppPath));
    if (const auto refused = TRY(refusal(live, extracted))) {
      warnTransfer(s, *refused);
      return {};
    }
  }
  WaitMs(s.loop, kBeforeCopyWaitMs);
  TRY(takeOver(s, extracted));
  WaitMs(s.loop, kCopiedWaitMs);
  for (const char* suffix : {"", "-wal", "-shm"}) TRY(removeFile(extracted.string() + suffix));
  WaitMs(s.loop, kCleanedWaitMs);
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
    if (l.backupServer.isOpen()) {
      releaseTransfer(s);
      return Error{kErrInvalidOperation, "Invalid operation at current state: a transfer was already open"};
    }
    l.BackupRecvPos = 0;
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

void ReplaceDatabase(Server& s) { guarded(s, "ReplaceDatabase", [&] { return replaceDatabase(s); }); }

void replaceAfterCheck(Server& s) {
  if (!link(s).replacing) return;
  setActivity(s, Activity::StandbyReplace, kTextStandbyReplace);
  finishReplacement(s);
}

}  // namespace kestrova

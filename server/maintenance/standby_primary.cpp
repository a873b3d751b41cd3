#include "server/maintenance/standby_primary.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "db/database.h"
#include "db/general.h"
#include "db/protect.h"
#include "platform/zip.h"
#include "server/maintenance/standby_link.h"
#include "server/runtime/check_cycle.h"
#include "server/runtime/errors.h"
#include "server/runtime/server_db.h"
#include "server/runtime/trace.h"

namespace kestrova {
namespace fs = std::filesystem;
namespace {

constexpr int kSettingsWaitMs = 100;
constexpr int kCopyWaitMs = 2000;
constexpr int kZipWaitMs = 100;
constexpr int kDeleteWaitMs = 200;
constexpr int kClientWaitMs = 100;
constexpr int kSendPollMs = 500;
constexpr int kSentWaitMs = 1000;
constexpr std::size_t kReplyLimit = 256;  // a reply that long can no longer be "OK"

fs::path archivePath(const Server& s) { return s.AppPath / std::string(kBackupFileName); }
fs::path copyPath(const Server& s) { return s.AppPath / "Backup" / std::string(kArchiveEntryName); }

StandbyLinkState& link(Server& s) { return s.standby; }

void traceClient(Server& s, std::vector<std::string> lines) { traceLinkBlock(s, Trace::BackupClient, lines); }

// ---- the archive ----

Result<void> removeIfThere(const fs::path& file) {
  std::error_code ec;
  if (!fs::remove(file, ec) && ec) return Error{ec.value(), "Cannot delete " + file.string() + ": " + ec.message()};
  return {};
}

// Backup/Kestrova.mdb through the backup API, zipped into Kestrova.zip, the copy deleted again. False
// when a stop was requested meanwhile: the transfer is not begun.
Result<bool> makeArchive(Server& s, Db& db) {
  std::error_code ec;
  fs::create_directories(copyPath(s).parent_path(), ec);
  if (ec) return Error{ec.value(), "Cannot create " + copyPath(s).parent_path().string() + ": " + ec.message()};
  TRY(copyDatabaseTo(db, copyPath(s)));
  // The copy without its free pages: a database that once held many more rows (their pages zeroed)
  // would otherwise compress far beyond the ratio a standby accepts, and travel for nothing.
  {
    Db copy = TRY(Db::openFile(copyPath(s)));
    TRY(copy.exec("VACUUM"));
  }
  const bool copied = WaitMsUnlessStopping(s.loop, kCopyWaitMs);
  if (copied) TRY(zipOneFile(archivePath(s), copyPath(s), kArchiveEntryName));
  for (const char* suffix : {"", "-wal", "-shm"}) TRY(removeIfThere(copyPath(s).string() + suffix));
  if (!copied) return false;
  return WaitMsUnlessStopping(s.loop, kZipWaitMs) && WaitMsUnlessStopping(s.loop, kDeleteWaitMs);
}

Result<std::string> readArchive(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error{53, "File not found: " + path.string()};
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return Error{57, "Device I/O error: " + path.string()};
  return bytes;
}

// ---- the connection's events ----

// The archive bytes the connection has taken since the reply; a send-progress block for each advance
// and a send-complete block once the last byte (of the archive and its code) is taken. Only while the
// connection is open: a closed connection has dropped what it still held.
void noteSendProgress(Server& s) {
  StandbyLinkState& l = link(s);
  if (!l.archiveQueued || !l.backupClient.isOpen()) return;
  // Once queued, BackupSendData ends with the code.
  const auto total = static_cast<std::int64_t>(l.BackupSendData.size());
  const auto length = total - static_cast<std::int64_t>(l.BackupSendMac.size());
  const auto remaining = static_cast<std::int64_t>(l.backupClient.pendingBytes());
  const std::int64_t sent = std::min(length, total - remaining) - l.BackupBytesSent;
  if (sent > 0) {
    l.BackupBytesSent += sent;
    traceClient(s, {std::string(kDashLine), "backupClient_SendProgress", deltaLine(s, l.clientState, DeltaGap::Blank),
                    "bytesSent: " + std::to_string(sent), "bytesRemaining: " + std::to_string(remaining),
                    "totalBytesSent: " + std::to_string(l.BackupBytesSent)});
  }
  if (remaining == 0 && !l.sendCompleteNoted) {
    l.sendCompleteNoted = true;
    traceClient(s, {std::string(kDashLine), "backupClient_SendComplete", deltaLine(s, l.clientState, DeltaGap::Blank)});
  }
}

// A socket error: recorded as an internal error under the handler's name; the attempt runs on to its deadline.
void backupClient_Error(Server& s, const Error& error) {
  link(s).clientState = LinkState::Error;
  LogProcError(s, error, "backupClient_Error");
}

void backupClient_Connect(Server& s) {
  StandbyLinkState& l = link(s);
  l.clientState = LinkState::Connected;
  guarded(s, "backupClient_Connect", [&]() -> Result<void> {
    const std::string header = BackupFileHeader(static_cast<std::int64_t>(l.BackupSendData.size()));
    traceClient(s, {std::string(kDashLine), "backupClient_Connect", deltaLine(s, l.clientState, DeltaGap::Blank),
                    ">> sendData: " + header.substr(0, header.size() - kLinkCrLf.size())});
    return l.backupClient.write(header);
  });
}

// The reply, joined across arrivals up to its CR LF; "OK" (capitals) hands over the archive once.
void backupClient_DataArrival(Server& s, std::string_view data) {
  StandbyLinkState& l = link(s);
  guarded(s, "backupClient_DataArrival", [&]() -> Result<void> {
    if (!l.replyComplete && l.BackupLastReply.size() < kReplyLimit) {
      l.BackupLastReply += data.substr(0, kReplyLimit - l.BackupLastReply.size());
      if (const auto end = l.BackupLastReply.find(kLinkCrLf); end != std::string::npos) {
        l.BackupLastReply.resize(end);
        l.replyComplete = true;
      }
    }
    Result<void> sent;
    if (l.BackupLastReply == kBackupFileReady && !l.archiveQueued) {
      // One write of archive and code: the code leaves with the archive's last bytes.
      l.BackupSendData += l.BackupSendMac;
      l.archiveQueued = true;
      sent = l.backupClient.write(l.BackupSendData);
    }
    traceClient(s, {std::string(kDashLine), "backupClient_DataArrival", deltaLine(s, l.clientState, DeltaGap::None),
                    "getData: OK", ">> sendData: begin file transfer.."});
    return sent;
  });
}

// Closed by the standby: what was counted stays counted; the connection is released at once.
void backupClient_Close(Server& s) {
  StandbyLinkState& l = link(s);
  noteSendProgress(s);
  l.clientState = LinkState::Closing;
  traceClient(s, {std::string(kDashLine), "backupClient_Close", deltaLine(s, l.clientState, DeltaGap::Blank)});
  l.backupClient.close();
  l.clientState = LinkState::Closed;
}

void onClientReadable(Server& s) {
  StandbyLinkState& l = link(s);
  while (l.backupClient.isOpen()) {
    auto data = l.backupClient.read();
    if (!data.ok()) {
      backupClient_Error(s, data.error());
      backupClient_Close(s);
      return;
    }
    if (!data->empty()) backupClient_DataArrival(s, *data);
    if (l.backupClient.peerClosed()) {
      backupClient_Close(s);
      return;
    }
    if (data->empty()) return;
  }
}

// Starts connecting; the connected event sends the header. A connection that cannot even start is an
// error event too, and the attempt runs to its deadline like one the standby refused.
void connectClient(Server& s, const Endpoint& remote) {
  StandbyLinkState& l = link(s);
  auto started = TcpConnection::connect(remote);
  if (!started.ok()) {
    backupClient_Error(s, started.error());
    return;
  }
  l.backupClient = started.take();
  l.clientState = LinkState::Connecting;
  l.backupClient.onConnected = [&s](const Result<void>& outcome) {
    if (outcome.ok()) backupClient_Connect(s);
    else backupClient_Error(s, outcome.error());
  };
  l.backupClient.onReadable = [&s] { onClientReadable(s); };
  l.backupClient.onError = [&s](const Error& e) { backupClient_Error(s, e); };
  l.backupClient.attach(s.loop);
  if (!l.backupClient.connecting()) backupClient_Connect(s);
}

void releaseClient(Server& s) {
  link(s).backupClient.close();
  link(s).clientState = LinkState::Closed;
}

// ---- one attempt ----

Result<void> sendDatabase(Server& s) {
  StandbyLinkState& l = link(s);
  Db& db = TRY(serverDb(s));
  const GeneralRow general = TRY(readGeneralSettings(db));
  WaitMs(s.loop, kSettingsWaitMs);
  if (!general.RemoteBackup || !s.ini.PrimarySystem || s.loop.stopRequested()) return {};

  setActivity(s, Activity::Maintenance, kTextRemoteBackup);
  const SecretKey& key = *TRY(db.key());
  if (!TRY(makeArchive(s, db))) return {};
  l.BackupSendData = TRY(readArchive(archivePath(s)));
  const auto length = static_cast<std::int64_t>(l.BackupSendData.size());
  l.BackupSendMac = linkMac(key, BackupFileHeader(length), l.BackupSendData);
  const std::uint16_t port = TRY(standbyLinkPort(s, db));

  releaseClient(s);
  if (!WaitMsUnlessStopping(s.loop, kClientWaitMs) || !WaitMsUnlessStopping(s.loop, kClientWaitMs)) return {};
  const Endpoint remote{general.BackupAddress, port};
  l.BackupLastReply.clear();
  l.BackupBytesSent = 0;
  l.replyComplete = l.archiveQueued = l.sendCompleteNoted = false;

  startLinkTicks(s);
  traceClient(s, {"", std::string(kEqualsLine), "Connect to: " + remote.address + ":" + std::to_string(remote.port),
                  "Delta: 0 ms    State: " + std::to_string(static_cast<int>(l.clientState)), ">> do connect"});
  connectClient(s, remote);

  // A stop ends the attempt at once: the standby sees the close and keeps its database.
  const MonoTime deadline = s.clock.monotonic() + std::chrono::seconds(backupDeadlineSeconds(length));
  while (WaitMsUnlessStopping(s.loop, kSendPollMs)) {
    noteSendProgress(s);
    if (l.archiveQueued && l.BackupBytesSent == length && l.sendCompleteNoted) {
      s.cycle.DatabaseSentToBackup = true;
      traceClient(s, {std::string(kDashLine), deltaLine(s, l.clientState, DeltaGap::Blank), "Database sent OK"});
      (void)WaitMsUnlessStopping(s.loop, kSentWaitMs);
      break;
    }
    if (s.clock.monotonic() > deadline) break;
  }
  releaseClient(s);
  return {};
}

}  // namespace

std::int64_t backupDeadlineSeconds(std::int64_t length) {
  constexpr std::int64_t kMillion = 1000000;
  return length > kMillion ? 10 + 4 * (length / kMillion) : 10;
}

void SendMdbToBkSrv(Server& s) {
  guarded(s, "SendMdbToBkSrv", [&]() -> Result<void> {
    Result<void> sent = sendDatabase(s);
    releaseClient(s);
    link(s).BackupSendData.clear();
    link(s).BackupSendMac.clear();
    // The archive is the whole database: it does not stay behind, whether the transfer completed or not
    // (the next attempt makes it again).
    Result<void> removed = removeIfThere(archivePath(s));
    if (!sent.ok()) return sent;
    return removed;
  });
}

}  // namespace kestrova

#include "server/maintenance/standby_primary.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <tuple>

#include "db/database.h"
#include "db/general_settings.h"
#include "db/protect.h"
#include "platform/background.h"
#include "platform/folder_files.h"
#include "platform/resolver.h"
#include "platform/zip.h"
#include "server/maintenance/standby_link.h"
#include "server/runtime/cycle_state.h"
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

Result<std::string> readArchive(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error{53, "File not found: " + path.string()};
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return Error{57, "Device I/O error: " + path.string()};
  return bytes;
}

// Backup/Kestrova.mdb through the backup API, zipped into Kestrova.zip, the copy deleted again; the
// archive read whole and its code begun over the header and the archive. The copy, the VACUUM, the
// archive and the code run on a thread of their own (with connections of their own), while the loop
// goes on. Nothing when a stop was requested meanwhile: the transfer is not begun, and the server's
// stop does not wait for the copy or the archive (their thread finishes them, or ends with the process,
// leaving at most the copy and the archive, which the next attempt makes anew).
Result<bool> makeArchive(Server& s, Db& db, const SecretKey& key) {
  StandbyLinkState& l = link(s);
  // Made when missing; only a folder, never through a link (platform/folder_files.h).
  TRY(openFolderIn(s.AppPath, "Backup"));
  const fs::path live = db.file(), copy = copyPath(s), archive = archivePath(s);
  std::optional<Result<void>> copied = computeBesideLoopUnlessStopping(s.loop, [live, copy]() -> Result<void> {
    Db source = TRY(Db::openFile(live));
    TRY(copyDatabaseTo(source, copy));
    // The copy without its free pages: a database that once held many more rows (their pages zeroed)
    // would otherwise compress far beyond the ratio a standby accepts, and travel for nothing.
    Db made = TRY(Db::openFile(copy));
    return made.exec("VACUUM");
  });
  if (!copied) return false;
  TRY(*copied);
  const bool waited = WaitMsUnlessStopping(s.loop, kCopyWaitMs);
  // The code is made here, so that the key stays on this thread; the archive's thread feeds it.
  auto code = std::make_shared<LinkMac>(key);
  std::optional<Result<std::string>> zipped =
      computeBesideLoopUnlessStopping(s.loop, [waited, archive, copy, code]() -> Result<std::string> {
        if (waited) TRY(zipOneFile(archive, copy, kArchiveEntryName));
        for (const char* suffix : {"", "-wal", "-shm"}) TRY(removeIfThere(copy.string() + suffix));
        if (!waited) return std::string();
        std::string bytes = TRY(readArchive(archive));
        // Room for the code too, so that adding it on the loop copies nothing.
        bytes.reserve(bytes.size() + std::tuple_size_v<LinkMac::Code>);
        code->update(BackupFileHeader(static_cast<std::int64_t>(bytes.size())));
        code->update(bytes);
        return bytes;
      });
  if (!zipped) return false;
  std::string bytes = TRY(std::move(*zipped));
  if (!waited) return false;
  l.BackupSendData = std::move(bytes);
  l.sendMac = std::move(code);
  return WaitMsUnlessStopping(s.loop, kZipWaitMs) && WaitMsUnlessStopping(s.loop, kDeleteWaitMs);
}

// ---- the connection's events ----

// The archive bytes the connection has taken since the reply; a send-progress block for each advance
// and a send-complete block once the last byte (of the archive and its code) is taken. Only while the
// connection is open: a closed connection has dropped what it still held.
void noteSendProgress(Server& s) {
  StandbyLinkState& l = link(s);
  if (!l.archiveQueued || !l.backupClient.isOpen()) return;
  const std::int64_t total = l.BackupSendTotal;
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

// The reply, joined across arrivals: "OK" (capitals) and the challenge, each up to its CR LF, hand
// over the archive once, with the code that covers the challenge.
void backupClient_DataArrival(Server& s, std::string_view data) {
  StandbyLinkState& l = link(s);
  guarded(s, "backupClient_DataArrival", [&]() -> Result<void> {
    if (!l.replyComplete && l.replyBytes.size() < kReplyLimit) {
      l.replyBytes += data.substr(0, kReplyLimit - l.replyBytes.size());
      const auto end = l.replyBytes.find(kLinkCrLf);
      l.BackupLastReply = l.replyBytes.substr(0, end);
      l.replyComplete = end != std::string::npos && l.replyBytes.find(kLinkCrLf, end + kLinkCrLf.size()) != std::string::npos;
    }
    Result<void> sent;
    if (l.replyComplete && l.BackupLastReply == kBackupFileReady && !l.archiveQueued && l.sendMac) {
      const std::size_t from = l.BackupLastReply.size() + kLinkCrLf.size();
      const std::string challenge = l.replyBytes.substr(from, l.replyBytes.find(kLinkCrLf, from) - from);
      if (isLinkChallenge(challenge)) {
        l.sendMac->update(challenge);
        const LinkMac::Code code = l.sendMac->final();
        l.sendMac.reset();
        l.BackupSendMac.assign(reinterpret_cast<const char*>(code.data()), code.size());
        // One write of archive and code: the code leaves with the archive's last bytes.
        // The connection takes the archive and its code over whole: nothing of it is copied on the loop.
        l.BackupSendData += l.BackupSendMac;
        l.BackupSendTotal = static_cast<std::int64_t>(l.BackupSendData.size());
        l.archiveQueued = true;
        sent = l.backupClient.writeOwned(std::move(l.BackupSendData));
      }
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

Result<void> sendDatabase(Server& s, Db& db) {
  StandbyLinkState& l = link(s);
  const GeneralRow general = TRY(readGeneralSettings(db));
  WaitMs(s.loop, kSettingsWaitMs);
  if (!general.RemoteBackup || !s.ini.PrimarySystem || s.loop.stopRequested()) return {};

  setActivity(s, Activity::Maintenance, kTextRemoteBackup);
  const SecretKey key = *TRY(db.key());
  if (!TRY(makeArchive(s, db, key))) return {};
  const auto length = static_cast<std::int64_t>(l.BackupSendData.size());
  const std::uint16_t port = TRY(standbyLinkPort(s, db));

  releaseClient(s);
  if (!WaitMsUnlessStopping(s.loop, kClientWaitMs) || !WaitMsUnlessStopping(s.loop, kClientWaitMs)) return {};
  l.BackupLastReply.clear();
  l.replyBytes.clear();
  l.BackupBytesSent = 0;
  l.replyComplete = l.archiveQueued = l.sendCompleteNoted = false;

  startLinkTicks(s);
  traceClient(s, {"", std::string(kEqualsLine), "Connect to: " + general.BackupAddress + ":" + std::to_string(port),
                  "Delta: 0 ms    State: " + std::to_string(static_cast<int>(l.clientState)), ">> do connect"});
  // A stop ends the attempt at once: the standby sees the close and keeps its database.
  const std::chrono::seconds bound(backupDeadlineSeconds(length));
  const MonoTime deadline = s.clock.monotonic() + bound;
  // A name is looked up first, within the attempt's deadline (its entry names the deadline in whole
  // seconds); one not found is an error event, and the attempt runs to its deadline as one the standby
  // refused.
  const Result<std::string> address = ipv4BesideLoop(s.loop, s.lookups, general.BackupAddress, bound);
  if (address.ok()) connectClient(s, Endpoint{*address, port});
  else if (!s.loop.stopRequested()) backupClient_Error(s, address.error());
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
    Db& db = TRY(serverDb(s));
    // With the pair switched off the step ends at once (it runs at every check until a transfer has
    // gone through): no settings read whole, no wait. An archive that a crash left behind still goes,
    // once.
    if (remoteBackupOff(db)) {
      if (link(s).leftoverArchiveChecked) return {};
      link(s).leftoverArchiveChecked = true;
      return computeBesideLoop(s.loop, [archive = archivePath(s)] { return removeIfThere(archive); });
    }
    Result<void> sent = sendDatabase(s, db);
    releaseClient(s);
    std::string().swap(link(s).BackupSendData);  // an archive never handed over is not kept
    link(s).BackupSendMac.clear();
    link(s).sendMac.reset();
    // The archive is the whole database: it does not stay behind, whether the transfer completed or not
    // (the next attempt makes it again).
    // Deleted beside the loop: freeing the blocks of the whole database can wait on a loaded disk.
    Result<void> removed = computeBesideLoop(s.loop, [archive = archivePath(s)] { return removeIfThere(archive); });
    if (!sent.ok()) return sent;
    return removed;
  });
}

}  // namespace kestrova

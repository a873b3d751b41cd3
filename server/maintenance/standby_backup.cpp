#include "server/maintenance/standby_backup.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "db/database.h"
#include "db/errors.h"
#include "db/general_settings.h"
#include "db/recordset.h"
#include "platform/loop.h"
#include "server/maintenance/standby_link.h"
#include "server/maintenance/standby_primary.h"
#include "server/maintenance/standby_replace.h"
#include "server/runtime/cycle_state.h"
#include "server/runtime/errors.h"
#include "server/runtime/listeners.h"
#include "server/runtime/server_db.h"
#include "server/runtime/settings_file.h"
#include "server/runtime/trace.h"

namespace kestrova {
namespace fs = std::filesystem;
namespace {

constexpr int kCloseWaitMs = 100;
constexpr std::size_t kLengthColumn = 15;  // the length begins at the 16th character of the header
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

void traceServer(Server& s, std::vector<std::string> lines) { traceLinkBlock(s, Trace::BackupServer, lines); }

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
  // Never through a link, nor waiting on a named pipe, put in its place in the program folder.
  l.BackupRecvFile.reset(
      ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK, 0640));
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
  (void)WaitMsUnlessStopping(s.loop, kCloseWaitMs);
  (void)WaitMsUnlessStopping(s.loop, kCloseWaitMs);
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

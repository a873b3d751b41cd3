// State of the standby link, both sides: the primary's sending connection (backupClient) and the
// standby's listening socket and accepted connection with its received file (backupServer); and the
// texts and trace helpers both sides share.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/fd.h"
#include "platform/result.h"
#include "platform/socket.h"
#include "server/runtime/receive_errors.h"

namespace kestrova {

class Db;
class SecretKey;
struct Server;
enum class Trace;

// The authentication code that follows the archive on the link: HMAC-SHA-512/256 over the header
// line as sent (CR LF included) and then the archive's bytes, keyed with a key derived from the
// pair's shared Kestrova.key. Only a sender holding that key file can have a standby take a database.
class LinkMac {
 public:
  static constexpr std::size_t kSize = 32;
  using Code = std::array<unsigned char, kSize>;

  explicit LinkMac(const SecretKey& key);
  ~LinkMac();
  LinkMac(const LinkMac&) = delete;
  LinkMac& operator=(const LinkMac&) = delete;

  void update(std::string_view bytes);
  Code final();  // once
  // Compares in constant time.
  static bool same(const Code& a, std::string_view b);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The connection states as the trace numbers them.
enum class LinkState : int { Closed = 0, Connecting = 6, Connected = 7, Closing = 8, Error = 9 };

struct StandbyLinkState {
  // ---- The primary's side (SendMdbToBkSrv) ----
  std::string BackupSendData;       // the archive's bytes, read whole before connecting; the code appended once sent
  std::string BackupSendMac;        // the authentication code sent right after the archive
  std::int64_t BackupBytesSent{};   // archive bytes handed to the connection since the reply "OK"
  std::string BackupLastReply;      // the standby's reply, joined across arrivals, cut before its CR LF
  TcpConnection backupClient;       // one attempt's connection; closed between attempts
  LinkState clientState{};
  bool replyComplete{};             // the reply's CR LF has come: later bytes change nothing
  bool archiveQueued{};             // the archive was handed to the connection after "OK"
  bool sendCompleteNoted{};         // the connection has taken the last byte of the archive and its code

  // ---- Both sides: time of the last trace block, on the monotonic clock ----
  MonoTime BackupTickCount{};

  // ---- The standby's side (backupServer) ----
  TcpListener backupServerListener; // listening on a standby only (opened with "backupServer")
  ReceiveErrors receiveErrors;      // failed accepts, reported once a check as backupServer_Error
  std::function<std::string()> MachineAddress = machineAddress;  // this machine's address for the role decision
  std::int32_t BackupRecvPos{};     // 0 while the header is awaited; then 1 + archive bytes received
  Fd BackupRecvFile;                // Kestrova.zip_bak of the current transfer
  std::int32_t BackupRecvSize{};    // the length the last header announced; 0 at start
  TcpConnection backupServer;       // the accepted connection (at most one)
  std::shared_ptr<LinkMac> recvMac; // the code of this transfer as received so far (no key: none)
  std::string BackupRecvMac;        // the bytes after the announced length: the sender's code
  bool replacing{};                 // from the close of a transfer until its replacement has ended
  bool timerWasOn{};                // timer1 ran when the close switched it off
};

// ---- The link's messages ----
inline constexpr std::string_view kBackupFileName = "Kestrova.zip";
inline constexpr std::string_view kBackupFileSeparator = "---";
inline constexpr std::string_view kBackupFileReady = "OK";
inline constexpr std::string_view kArchiveEntryName = "Kestrova.mdb";
inline constexpr std::string_view kLinkCrLf = "\r\n";

// BackupFileHeader: "Kestrova.zip---", the archive's length in decimal digits, CR LF.
std::string BackupFileHeader(std::int64_t archiveLength);

// The code a sender appends: over `header` (as sent) and `archive`, under `key`.
std::string linkMac(const SecretKey& key, std::string_view header, std::string_view archive);

// The TCP port of the link, the number of the server's own agent: the port the agent has open, else
// the one Settings_SNMP_Agent names. A pair of servers uses one number.
Result<std::uint16_t> standbyLinkPort(Server& s, Db& db);

// ---- Trace blocks (Debug/BackupClient.txt, Debug/BackupServer.txt; "Remote Backup" or "Debug All") ----
inline constexpr std::string_view kEqualsLine = "==================================";
inline constexpr std::string_view kDashLine = "----------------------------------";

// Whether "ms" follows the delta with a blank ("Delta: 12 ms") or without ("Delta: 12ms").
enum class DeltaGap { Blank, None };

// "Delta: " n " ms    State: " s, with n the milliseconds since BackupTickCount.
std::string deltaLine(const Server& s, LinkState state, DeltaGap gap);
// Appends the block when the trace is on, and then sets BackupTickCount to now.
void traceLinkBlock(Server& s, Trace kind, const std::vector<std::string>& lines);
// Sets BackupTickCount to now (the first block of a connection counts from here).
void startLinkTicks(Server& s);

}  // namespace kestrova

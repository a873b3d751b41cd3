// State of the standby link held by the server, both sides: the primary's sending connection
// (backupClient) and the standby's listening socket and accepted connection with its received file
// (backupServer). What both sides do with it is standby_link.h.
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
#include "platform/loop.h"
#include "platform/result.h"
#include "platform/socket.h"
#include "server/state/receive_errors.h"

namespace kestrova {

class SecretKey;

// The authentication code that follows the archive on the link: HMAC-SHA-512/256 over the header
// line as sent (CR LF included), the archive's bytes and the standby's challenge for the transfer,
// keyed with a key derived from the pair's shared Kestrova.key. Only a sender holding that key file
// can have a standby take a database, and only on the connection whose challenge it answered.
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
  std::string BackupSendData;       // the archive's bytes, read whole before connecting; with the code, handed to the connection
  std::int64_t BackupSendTotal{};   // the bytes handed to the connection: the archive and its code
  std::shared_ptr<LinkMac> sendMac; // the code over the header and the archive, awaiting the standby's challenge
  std::string BackupSendMac;        // the authentication code sent right after the archive
  std::int64_t BackupBytesSent{};   // archive bytes handed to the connection since the reply "OK"
  std::string BackupLastReply;      // the standby's reply, joined across arrivals, cut before its CR LF
  std::string replyBytes;           // what the standby sent so far: the reply line and its challenge line
  TcpConnection backupClient;       // one attempt's connection; closed between attempts
  LinkState clientState{};
  bool replyComplete{};             // the reply's CR LF and the challenge's have come: later bytes change nothing
  bool archiveQueued{};             // the archive was handed to the connection after "OK"
  bool sendCompleteNoted{};         // the connection has taken the last byte of the archive and its code
  bool leftoverArchiveChecked{};    // with the pair off, an archive left by an earlier process was looked for

  // ---- Both sides: time of the last trace block, on the monotonic clock ----
  MonoTime BackupTickCount{};

  // ---- The standby's side (backupServer) ----
  TcpListener backupServerListener; // listening on a standby only (opened with "backupServer")
  ReceiveErrors receiveErrors;      // failed accepts, reported once a check as backupServer_Error
  std::function<std::string()> MachineAddress = machineAddress;  // this machine's address for the role decision
  std::int32_t BackupRecvPos{};     // 0 while the header is awaited; then 1 + archive bytes received
  std::string recvHeader;           // the header's bytes so far, joined across arrivals up to its CR LF
  Fd BackupRecvFile;                // Kestrova.zip_bak of the current transfer
  std::int32_t BackupRecvSize{};    // the length the last header announced; 0 at start
  TcpConnection backupServer;       // the accepted connection (at most one)
  std::shared_ptr<LinkMac> recvMac; // the code of this transfer as received so far (no key: none)
  std::string recvChallenge;        // the challenge this transfer was answered with
  std::string BackupRecvMac;        // the bytes after the announced length: the sender's code
  int refusedConnections{};         // connections refused while this transfer was open
  MonoTime acceptedAt{};            // when this transfer's connection was accepted
  MonoTime lastArrival{};           // when this transfer last received a byte
  OwnedTimer silenceTimer;          // ends a transfer that receives nothing, or too little, for too long
  bool replacing{};                 // from the close of a transfer until its replacement has ended
  bool timerWasOn{};                // timer1 ran when the close switched it off
};

}  // namespace kestrova

// The standby link, both sides: the texts of the link, its authentication code and port, and the
// trace helpers both sides share (its state is standby_link_state.h).
#pragma once

#include <array>
#include <cstddef>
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
#include "server/state/standby_link_state.h"

namespace kestrova {

class Db;
class SecretKey;
struct Server;
enum class Trace;

// ---- The link's messages ----
inline constexpr std::string_view kBackupFileName = "Kestrova.zip";
inline constexpr std::string_view kBackupFileSeparator = "---";
inline constexpr std::string_view kBackupFileReady = "OK";
inline constexpr std::string_view kArchiveEntryName = "Kestrova.mdb";
inline constexpr std::string_view kLinkCrLf = "\r\n";

// BackupFileHeader: "Kestrova.zip---", the archive's length in decimal digits, CR LF.
std::string BackupFileHeader(std::int64_t archiveLength);

// The standby answers a header with BackupFileReady ("OK", CR LF) and then its challenge for this
// transfer: 32 random bytes as 64 lower-case hexadecimal digits, CR LF. The sender's code covers the
// challenge, so a transfer recorded on the link cannot be taken again on another connection.
inline constexpr std::size_t kChallengeChars = 64;
std::string linkChallenge();
bool isLinkChallenge(std::string_view text);
// The standby's whole answer to a header that carries `challenge`.
std::string BackupFileReadyWith(std::string_view challenge);

// The code a sender appends: over `header` (as sent), `archive` and the standby's `challenge`, under
// `key`.
std::string linkMac(const SecretKey& key, std::string_view header, std::string_view archive,
                    std::string_view challenge);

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

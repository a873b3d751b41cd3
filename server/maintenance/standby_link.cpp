#include "server/maintenance/standby_link.h"

#include <chrono>

#include "db/database.h"
#include "db/recordset.h"
#include "server/runtime/server.h"
#include "server/runtime/trace.h"

namespace kestrova {

std::string BackupFileHeader(std::int64_t archiveLength) {
  std::string header(kBackupFileName);
  header += kBackupFileSeparator;
  header += std::to_string(archiveLength);
  header += kLinkCrLf;
  return header;
}

Result<std::uint16_t> standbyLinkPort(Server& s, Db& db) {
  if (s.agent.snmpAgent.isOpen()) {
    const Endpoint agent = TRY(s.agent.snmpAgent.localEndpoint());
    return agent.port;
  }
  Recordset agentRow = TRY(Recordset::openFirstRow(db, "Settings_SNMP_Agent"));
  const std::int64_t port = TRY(agentRow.integer("UdpPort"));
  if (port < 0 || port > 65535)
    return Error{5, "Invalid procedure call or argument: UdpPort " + std::to_string(port) + " is not a port number"};
  return static_cast<std::uint16_t>(port);
}

std::string deltaLine(const Server& s, LinkState state, DeltaGap gap) {
  const auto n = std::chrono::duration_cast<std::chrono::milliseconds>(s.clock.monotonic() - s.standby.BackupTickCount);
  std::string line = "Delta: " + std::to_string(n.count());
  line += gap == DeltaGap::Blank ? " ms" : "ms";
  line += "    State: " + std::to_string(static_cast<int>(state));
  return line;
}

void traceLinkBlock(Server& s, Trace kind, const std::vector<std::string>& lines) {
  if (traceOn(s, kind)) traceLines(s, kind, lines);
  startLinkTicks(s);
}

void startLinkTicks(Server& s) { s.standby.BackupTickCount = s.clock.monotonic(); }

}  // namespace kestrova

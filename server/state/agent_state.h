// The SNMP agent's own state: its socket, the settings kept when it opens, and the count of what it
// read, answered and refused.
#pragma once

#include <cstdint>
#include <string>

#include "platform/socket.h"
#include "server/state/receive_errors.h"

namespace kestrova {

struct AgentState {
  // ---- The socket "snmpAgent": requests in; answers and the server's traps out ----
  UdpSocket snmpAgent;
  ReceiveErrors receiveErrors;  // reported once a check as snmpAgent_Error

  // ---- Kept from Settings_SNMP_Agent when the agent opens ----
  std::string GetComm, SetComm, SysContact, SysName, SysLocation;
  bool PollMe{};                 // keep-alive poll switched on
  std::int32_t PollMeTimeOut{};  // seconds

  // ---- Counts since the process started ----
  std::uint64_t Answered{};        // responses sent
  std::uint64_t WrongCommunity{};  // requests refused for their community: no answer, no re-arm
  std::uint64_t Undecodable{};     // datagrams that are no SNMPv1/v2c message
  std::uint64_t NotARequest{};     // traps, informs, responses and reports sent to the agent: dropped
};

}  // namespace kestrova

// The SNMP agent's own state: its socket, the settings kept when it opens, and the count of what it
// read, answered and refused.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>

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

  // ---- A switch-on that came while a check ran ----
  // The taken copies of the input queues that were there (their name as spelt, their number): the check
  // may hold lines of them it has read and not yet recorded, so what of them is unread is set aside once
  // that check has ended.
  std::set<std::pair<std::string, std::uint64_t>> CopiesAfterCheck;

  // ---- Counts since the process started ----
  std::uint64_t Answered{};        // responses sent
  std::uint64_t WrongCommunity{};  // requests refused for their community: no answer, no re-arm
  std::uint64_t Undecodable{};     // datagrams that are no SNMPv1/v2c message
  std::uint64_t NotARequest{};     // traps, informs, responses and reports sent to the agent: dropped
};

}  // namespace kestrova

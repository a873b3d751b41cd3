// The server's agent polled as a network manager polls it while a test waits for something else: one
// snmpget after the other, each allowed one second for its answer and no retry.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "support/net_snmp.h"

namespace kestrova {

struct AgentWatch {
  int answered{};
  int missed{};
  std::string firstMiss;  // what snmpget said of the first request left unanswered
};

// Asks the agent at `agent` ("address:port") for its run state once; counted in `watch`.
inline void askAgent(AgentWatch& watch, const std::string& agent, const std::string& community) {
  const ToolRun get = runNetSnmpTool(
      {"snmpget", "-v", "2c", "-c", community, "-t", "1", "-r", "0", "-Oqv", agent, ".1.3.6.1.4.1.6813.1.10.1.1.1.0"},
      std::chrono::seconds(10));
  if (get.status == 0 && !get.out.empty()) {
    ++watch.answered;
  } else if (watch.missed++ == 0) {
    watch.firstMiss = get.out + get.err;
  }
}

// Asks the agent again and again until `done` holds, at most `limit`; false when `done` never held.
inline bool watchAgentUntil(AgentWatch& watch, const std::string& agent, const std::string& community,
                            const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    askAgent(watch, agent, community);
  }
  return true;
}

}  // namespace kestrova

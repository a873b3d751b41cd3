#include "support/net_snmp.h"

#include <filesystem>
#include <memory>

#include "support/udp_peer.h"

namespace kestrova {

std::vector<std::string> netSnmpEnv(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder / "cert_indexes", ec);
  const std::string f = folder.string();
  return {"MIBS=", "SNMP_PERSISTENT_DIR=" + f, "SNMPCONFPATH=" + f, "HOME=" + f};
}

namespace {
std::vector<std::string> withEnv(std::vector<std::string> own, const std::vector<std::string>& more) {
  own.insert(own.end(), more.begin(), more.end());
  return own;
}
}  // namespace

NetSnmpProcess::NetSnmpProcess(const std::vector<std::string>& args, const std::vector<std::string>& env)
    : NetSnmpFolder{}, ChildProcess(args, withEnv(netSnmpEnv(NetSnmpFolder::folder.path()), env)) {}

ToolRun runNetSnmpTool(const std::vector<std::string>& args, std::chrono::milliseconds limit) {
  NetSnmpProcess tool(args);
  if (!tool.started()) return {-1, {}, "could not start " + args.front()};
  const int status = tool.finish(limit);
  return {status, tool.output(), tool.errorOutput()};
}

TrapDaemon::TrapDaemon(const std::string& community) : port_(freeLowUdpPort()) {
  conf_.write("snmptrapd.conf", "authCommunity log,execute,net " + community + "\n");
  process_ = std::make_unique<NetSnmpProcess>(std::vector<std::string>{
      "snmptrapd", "-f", "-Lo", "-On", "-C", "-c", conf_.file("snmptrapd.conf"), "udp:127.0.0.1:" + std::to_string(port_)});
}

bool TrapDaemon::ready() {
  return port_ != 0 && process_->started() &&
         process_->readUntil([](const std::string& out) { return out.find("NET-SNMP version") != std::string::npos; },
                             kWaitLimit);
}

bool TrapDaemon::saw(const std::string& text, int times) {
  return process_->readUntil(
      [&](const std::string& out) {
        int n = 0;
        for (auto at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++n;
        return n >= times;
      },
      kWaitLimit);
}

}  // namespace kestrova

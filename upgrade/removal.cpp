#include "upgrade/removal.h"

#include <utility>

namespace kestrova {

std::string serviceErrorText(long number, std::string_view when) {
  return "Error [" + std::to_string(number) + "]  when " + std::string(when);
}

RemovalResult runRemoval(ServiceControl& service, ProcessRunner& runner, const std::function<void(int)>& waitMs,
                         std::string_view productCode, std::string_view removalCommand) {
  RemovalResult out;
  const int state = SvcQueryState(service);
  if (state == static_cast<int>(ServiceState::Running)) {
    if (const long rc = SvcStop(service); rc != 0) {
      out.messages.push_back({true, serviceErrorText(rc, "stop the service")});
      out.exitCode = 1;
      return out;
    }
    waitMs(2000);
  }
  if (state != static_cast<int>(ServiceState::Unknown)) {
    if (const long rc = SvcUninstall(service); rc != 0) {
      out.messages.push_back({true, serviceErrorText(rc, "uninstall the service")});
      out.exitCode = 1;
      return out;
    }
    waitMs(2000);
  }

  std::vector<std::string> args = splitCommandLine(removalCommand);
  if (args.empty()) return out;  // no removal command configured: the package manager removes the files
  SpawnRequest request;
  request.program = findOnPath(args.front());
  args.erase(args.begin());
  if (!productCode.empty()) args.emplace_back(productCode);
  request.args = std::move(args);
  if (!runner.start(request).ok()) {
    out.messages.push_back({false, "Error when running " + request.program +
                                       ".\n\nTry to uninstall with the package manager."});
    out.exitCode = 1;
  }
  return out;
}

}  // namespace kestrova

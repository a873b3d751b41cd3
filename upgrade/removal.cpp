/*
 * Takes a service out of service control and hands over to a configured removal command, turning
 * failures into message text. The state is queried once, and a failed stop or uninstall ends the
 * run with exit code 1 before the removal command is reached. The single-step wrappers share one
 * path for wording failures, so each returns either nothing or finished text.
 */
#include "upgrade/removal.h"

#include <utility>

namespace kestrova {

namespace {

// The service's name as systemctl takes it: "kestrova".
std::string serviceName() {
  std::string_view unit = kServiceUnitName;
  if (const std::size_t dot = unit.rfind('.'); dot != std::string_view::npos) unit = unit.substr(0, dot);
  return std::string(unit);
}

// A failure of the service manager's: its number as the service operations give it (a systemctl's exit
// status, a system error, 1060), never 0.
std::optional<std::string> failed(const Result<void>& r, std::string_view when) {
  if (r.ok()) return std::nullopt;
  // A failure numbered 0 is reported as 1, so the text never reads "Error [0]".
  return serviceErrorText(Error{r.error().number != 0 ? r.error().number : 1, r.error().description}, when);
}

}  // namespace

std::string serviceErrorText(const Error& error, std::string_view when) {
  const long number = error.number;
  std::string words = number == kErrServiceDoesNotExist ? "the service " + serviceName() + " is not installed"
                                                        : error.description;
  // Must come before the check of the last character, since back() on an empty string is
  // undefined.
  if (words.empty()) words = "no reason was given";
  if (words.back() != '.') words += '.';
  return "Error [" + std::to_string(number) + "]  when " + std::string(when) + ": " + words;
}

std::optional<std::string> stopTheService(ServiceControl& service) {
  // With --no-block systemctl returns once the job is queued, so success here does not mean that
  // the service has stopped.
  return failed(service.systemctlOk({"stop", "--no-block", std::string(kServiceUnitName)}), "stop the service");
}

std::optional<std::string> uninstallTheService(ServiceControl& service) {
  return failed(uninstallService(service), "uninstall the service");
}

std::optional<std::string> startTheService(ServiceControl& service) {
  return failed(service.systemctlOk({"start", "--no-block", std::string(kServiceUnitName)}), "start the service");
}

RemovalResult runRemoval(ServiceControl& service, ProcessRunner& runner, const std::function<void(int)>& waitMs,
                         std::string_view productCode, std::string_view removalCommand) {
  RemovalResult out;
  const int state = SvcQueryState(service);
  if (state == static_cast<int>(ServiceState::Running)) {
    if (auto e = stopTheService(service)) {
      out.messages.push_back({true, *e});
      out.exitCode = 1;
      return out;
    }
    // Gives the queued stop two seconds to take effect before the uninstall; the state is not
    // queried again.
    waitMs(2000);
  }
  // A service found in another known state, such as stopped, skips the stop but is still
  // uninstalled; Unknown skips both.
  if (state != static_cast<int>(ServiceState::Unknown)) {
    if (auto e = uninstallTheService(service)) {
      out.messages.push_back({true, *e});
      out.exitCode = 1;
      return out;
    }
    waitMs(2000);
  }

  std::vector<std::string> args = splitCommandLine(removalCommand);
  if (args.empty()) return out;  // no removal command configured: the package manager removes the files
  SpawnRequest request;
  // Resolved before the erase below, which drops the program's name from its own arguments: "tool
  // remove" with code "X" runs tool with "remove" and "X".
  request.program = findOnPath(args.front());
  args.erase(args.begin());
  if (!productCode.empty()) args.emplace_back(productCode);
  request.args = std::move(args);
  if (!runner.start(request).ok()) {
    // Only a warning, yet the exit code is still 1; an uninstall done above is not reversed.
    out.messages.push_back({false, "Error when running " + request.program +
                                       ".\n\nTry to uninstall with the package manager."});
    out.exitCode = 1;
  }
  return out;
}

}  // namespace kestrova

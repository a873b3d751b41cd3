// The removal path of KestrovaUpg ("-uninstall"): the service stopped and deleted, then the removal
// command started.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "platform/service.h"

namespace kestrova {

// The error box's text of a failed service call: "Error [<number>]  when <what>", then what failed in
// words: "Error [1060]  when uninstall the service: the service kestrova is not installed.".
std::string serviceErrorText(const Error& error, std::string_view when);

// SvcStop, SvcUninstall and SvcStart as KestrovaUpg calls them: nothing when the service manager
// accepted the request, else the failure as serviceErrorText words it ("stop the service", "uninstall
// the service", "start the service").
std::optional<std::string> stopTheService(ServiceControl& service);
std::optional<std::string> uninstallTheService(ServiceControl& service);
std::optional<std::string> startTheService(ServiceControl& service);

struct RemovalMessage {
  bool error{};          // an error (else a warning)
  std::string text;
};

struct RemovalResult {
  int exitCode{};
  std::vector<RemovalMessage> messages;
};

// Stops and deletes the service (UninstallForRemoval), then starts the removal command when one is
// configured: `removalCommand` is split into arguments (no shell) and the product code added as the
// last one; it is not waited for.
RemovalResult runRemoval(ServiceControl& service, ProcessRunner& runner, const std::function<void(int)>& waitMs,
                         std::string_view productCode, std::string_view removalCommand);

}  // namespace kestrova

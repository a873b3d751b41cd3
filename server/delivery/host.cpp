#include "server/delivery/host.h"

#include <memory>
#include <utility>

namespace kestrova {

ProcessRunner& deliveryRunner(Server& s) {
  if (s.delivery.runner != nullptr) return *s.delivery.runner;
  if (!s.delivery.ownRunner) s.delivery.ownRunner = std::make_unique<RealProcessRunner>(s.delivery.systemClock);
  return *s.delivery.ownRunner;
}

void setActivity(Server& s, Activity code, std::string text) {
  s.cycle.ActivityCode = code;
  s.cycle.ActivityText = std::move(text);
}

void waitMs(Server& s, int ms) { WaitMs(s.loop, ms); }

}  // namespace kestrova

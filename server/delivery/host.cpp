#include "server/delivery/host.h"

#include <memory>
#include <utility>

namespace kestrova {

Loop& deliveryLoop(Server& s) {
  if (s.delivery.loop != nullptr) return *s.delivery.loop;
  if (!s.delivery.ownLoop) s.delivery.ownLoop = std::make_unique<Loop>(s.clock);
  return *s.delivery.ownLoop;
}

ProcessRunner& deliveryRunner(Server& s) {
  if (s.delivery.runner != nullptr) return *s.delivery.runner;
  if (!s.delivery.ownRunner) s.delivery.ownRunner = std::make_unique<RealProcessRunner>(s.delivery.systemClock);
  return *s.delivery.ownRunner;
}

void setActivity(Server& s, std::int16_t code, std::string text) {
  s.delivery.ActivityCode = code;
  s.delivery.ActivityText = std::move(text);
}

void setActivityText(Server& s, std::string text) { s.delivery.ActivityText = std::move(text); }

void waitMs(Server& s, int ms) { WaitMs(deliveryLoop(s), ms); }

}  // namespace kestrova

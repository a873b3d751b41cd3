#include "server/delivery/delivery_runner.h"

#include <memory>

namespace kestrova {

ProcessRunner& deliveryRunner(Server& s) {
  if (s.delivery.runner != nullptr) return *s.delivery.runner;
  if (!s.delivery.ownRunner) s.delivery.ownRunner = std::make_unique<RealProcessRunner>(s.delivery.systemClock);
  return *s.delivery.ownRunner;
}

}  // namespace kestrova

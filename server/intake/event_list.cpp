#include "server/intake/event_list.h"

#include "server/runtime/errors.h"
#include "server/runtime/server.h"

namespace kestrova {

bool appendEvent(Server& s, Event e) {
  if (s.events.append(std::move(e))) return true;
  countDrop(s, kEventListDropKind);
  return false;
}

}  // namespace kestrova

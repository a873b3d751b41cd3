/*
 * Keeps one fixed list of inputs for opening and derives the closing order from it, so both follow
 * the same entries. Opening and closing by name search that list and pass the description found to
 * openInput or closeInput.
 */
#include "server/app/inputs.h"

#include <vector>

#include "server/app/agent.h"
#include "server/delivery/sms_input.h"
#include "server/intake/comm_port_input.h"
#include "server/intake/smtp_listener.h"
#include "server/intake/syslog_receiver.h"
#include "server/intake/trap_receiver.h"
#include "server/maintenance/standby_backup.h"
#include "server/runtime/listeners.h"

namespace kestrova {
namespace {

const InputDescription* findInput(std::string_view name) {
  for (const InputDescription* input : inputsOpenOrder())
    if (input->name == name) return input;
  return nullptr;
}

}  // namespace

std::span<const InputDescription* const> inputsOpenOrder() {
  static const InputDescription* const kOrder[] = {&agentInput(),       &trapReceiverInput(), &commPortInput(),
                                                   &sysLogInput(1),     &sysLogInput(2),      &smtpListenerInput(),
                                                   &smsInput(),         &standbyLinkInput()};
  return kOrder;
}

std::span<const InputDescription* const> inputsCloseOrder() {
  // Built once, on the first call; the static vector is not changed afterwards, so the returned
  // spans stay valid.
  static const std::vector<const InputDescription*> kOrder = [] {
    const std::span<const InputDescription* const> open = inputsOpenOrder();
    std::vector<const InputDescription*> order;
    for (std::size_t end = open.size(); end > 0;) {
      // Walks back over neighbours with the same table: from end = 5, the second syslog receiver,
      // begin drops to 3, both are appended as 3, 4, and the walk continues with end = 3. Only
      // adjacent entries are grouped, so they must stay together in the opening order.
      std::size_t begin = end - 1;
      while (begin > 0 && open[begin - 1]->table == open[end - 1]->table) --begin;
      order.insert(order.end(), open.begin() + static_cast<std::ptrdiff_t>(begin),
                   open.begin() + static_cast<std::ptrdiff_t>(end));
      end = begin;
    }
    return order;
  }();
  return kOrder;
}

void ServiceOpen(Server& s, std::string_view listener) {
  if (const InputDescription* input = findInput(listener)) openInput(s, *input);
}

void ServiceClose(Server& s, std::string_view listener) {
  if (const InputDescription* input = findInput(listener)) closeInput(s, *input);
}

}  // namespace kestrova

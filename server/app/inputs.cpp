#include "server/app/inputs.h"

#include "server/app/agent.h"
#include "server/intake/comm_port_input.h"
#include "server/delivery/sms_input.h"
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
  static const InputDescription* const kOrder[] = {&standbyLinkInput(), &smsInput(),     &smtpListenerInput(),
                                                   &sysLogInput(1),     &sysLogInput(2), &commPortInput(),
                                                   &trapReceiverInput()};
  return kOrder;
}

void ServiceOpen(Server& s, std::string_view listener) {
  if (const InputDescription* input = findInput(listener)) openInput(s, *input);
}

void ServiceClose(Server& s, std::string_view listener) {
  if (const InputDescription* input = findInput(listener)) closeInput(s, *input);
}

}  // namespace kestrova

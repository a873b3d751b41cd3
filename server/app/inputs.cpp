#include "server/app/inputs.h"

#include "server/app/agent.h"
#include "server/intake/comm_port_input.h"
#include "server/intake/sms_input.h"
#include "server/intake/smtp_listener.h"
#include "server/intake/syslog_receiver.h"
#include "server/intake/trap_receiver.h"
#include "server/maintenance/standby_backup.h"
#include "server/runtime/listeners.h"

namespace kestrova {
namespace {

const InputDescription* findInput(std::string_view name) {
  const InputDescription* const inputs[] = {&agentInput(),       &trapReceiverInput(), &commPortInput(),
                                            &sysLogInput(1),     &sysLogInput(2),      &smtpListenerInput(),
                                            &smsInput(),         &standbyLinkInput()};
  for (const InputDescription* input : inputs)
    if (input->name == name) return input;
  return nullptr;
}

}  // namespace

void ServiceOpen(Server& s, std::string_view listener) {
  if (const InputDescription* input = findInput(listener)) openInput(s, *input);
}

void ServiceClose(Server& s, std::string_view listener) {
  if (const InputDescription* input = findInput(listener)) closeInput(s, *input);
}

}  // namespace kestrova

// The SMTP listener pane frmEventSmtpMailSrv: the one row of Event_SMTP (bind address and port, the
// access lists of client hosts and senders, the sending system, the event filter, the hard-coded
// source and severity, the operator profile of SMS gateway mails, the switch and the server's status).
// The operator list offers the names of Settings_Oper_Phone_MO in table order; a stored name that is
// no row is shown and kept until another is picked.
#pragma once

#include "console/shell/pane_form.h"

namespace kestrova {

extern const PaneDef frmEventSmtpMailSrv;

}  // namespace kestrova

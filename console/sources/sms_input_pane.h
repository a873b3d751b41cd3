// The SMS input pane frmEventSmsSrv: the one row of Event_SMS (where the GSM terminal keeps received
// messages, the protocol, sender identification, the wait for a reply and its seconds, the five
// programs SMS commands start, the switch and the server's status).
#pragma once

#include <QString>
#include <optional>

#include "console/shell/pane_form.h"

namespace kestrova {

// The warning of a program box whose text the server would not start: a program of an SMS command
// is a file name in the folder ExecProg, never a path ("/", "." and ".." included). An empty box is
// no program and passes.
std::optional<QString> execProgWarning(const QString& text);

void registerSmsInputPane(PaneRegistry& registry);

}  // namespace kestrova

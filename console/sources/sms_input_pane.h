// The SMS input pane frmEventSmsSrv: the one row of Event_SMS (where the GSM terminal keeps received
// messages, the protocol, sender identification, the wait for a reply and its seconds, the five
// programs SMS commands start, the switch and the server's status).
#pragma once

#include <QString>
#include <optional>

#include "console/shell/record_form_pane.h"

class QGroupBox;

namespace kestrova {

class SmsInputPane final : public RecordFormPane {
 public:
  SmsInputPane(Console& c, const PaneDef& def, QWidget* parent = nullptr);

  // The frame of the five program boxes.
  QGroupBox* fraExecProg{};
};

// The warning of a program box whose text the server would not start: a program of an SMS command
// is a file name in the folder ExecProg, never a path ("/", "." and ".." included). An empty box is
// no program and passes.
std::optional<QString> execProgWarning(const QString& text);

extern const PaneDef frmEventSmsSrv;

}  // namespace kestrova

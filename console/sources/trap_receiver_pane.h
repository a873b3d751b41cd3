// The trap receiver pane frmEventSnmpTrpSrv: the one row of Event_SNMP_TrapServer (switched on, the
// address it binds to, its UDP port, the community a trap must carry, the server's status text) on the
// record form. Only the edited columns are written, so the trap tree's "Skip Trap Events Not Defined"
// on the same row and the status the server writes stay as they are.
#pragma once

#include "console/shell/record_form_pane.h"

class QCheckBox;
class QLineEdit;

namespace kestrova {

class TrapReceiverPane final : public RecordFormPane {
 public:
  TrapReceiverPane(Console& c, const PaneDef& def, QWidget* parent = nullptr);

  // Undo: the four kept values back (Enabled, address, port, community); "Hide Community Name" and the
  // status stay as they are.

  QCheckBox* chkHidePasswords{};
  QLineEdit* txtCommunityName{};

 protected:
  // Each showing masks the community again.
  void showRow() override;
  std::vector<BoundField*> snapshotFields() const override;
};

extern const PaneDef frmEventSnmpTrpSrv;

}  // namespace kestrova

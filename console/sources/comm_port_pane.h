// The serial input pane frmEventCommPortRs232 (the one row of Event_CommPort: the sending system whose
// alarm records the server reads, the port, the line settings, the handshaking, the switch and the
// server's status) and the drop-file page frmEventLogFileInternal, which explains how other programs
// hand events to the server through VexaLog and the drop file Event.log and stores nothing.
#pragma once

#include "console/shell/record_form_pane.h"

class QCheckBox;
class QComboBox;

namespace kestrova {

class CommPortPane final : public RecordFormPane {
 public:
  CommPortPane(Console& c, const PaneDef& def, QWidget* parent = nullptr);

  // Undo: the snapshot written back and the port entry chosen from it.
  void Undo() override;

  // The port list, never stored: its choice writes the port number (1 for "COM1") into txtCommPort.
  QComboBox* cboCommPort{};
  HiddenField* txtCommPort{};

 protected:
  void showRow() override;

 private:
  // The port entry of the number in txtCommPort; none for a number outside 1..16 (kept as stored).
  void selectPortEntry();
};

class DropFilePage final : public PaneForm {
 public:
  DropFilePage(Console& c, const PaneDef& def, QWidget* parent = nullptr);

  // Checked when the page is made; a click checks it again.
  QCheckBox* chkEnable{};
};

extern const PaneDef frmEventCommPortRs232, frmEventLogFileInternal;

}  // namespace kestrova

// The three tabs of "Syslog Message", each over the one row of Event_SysLog through a bound table of its
// own (adcSysLog) that writes only the columns edited on it: frmEventSysLogSrv (the two listeners),
// frmEventSysLogMessFilter (the filter, with the value-list dialog for its two text conditions) and
// frmEventSysLogMessFormat (how a message is read and made an event, and its forwarding as a trap).
#pragma once

#include "console/shell/record_form_pane.h"

class QComboBox;
class QGroupBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace kestrova {

// The severity table of the format tab: which of the system's priorities each syslog priority becomes,
// eight lines of the system's priority, a tab and the syslog priority.
QString syslogSeverityText();

// The two listeners, side by side. A port picked from a list marks the pane only when its number
// differs from the snapshot's; typing into a port box marks nothing (the commit stores it all the same).
class SyslogServerPane final : public RecordFormPane {
 public:
  SyslogServerPane(Console& c, const PaneDef& def, QWidget* parent = nullptr);
  void cboListeningPort_Click(int listener);

 protected:
  std::vector<BoundField*> snapshotFields() const override;

 private:
  void layOut();
};

// The filter. Choosing the operator of a text row converts that row's joiners; ">>" opens the value-list
// dialog in the form of the row's operator over the row's box.
class SyslogFilterPane final : public RecordFormPane {
 public:
  SyslogFilterPane(Console& c, const PaneDef& def, QWidget* parent = nullptr);

  void cmdFilterIpAddress_Click();
  void cmdFilterMessage_Click();

  // The field words the last ">>" handed the dialog ("IP Address", "Message").
  QString txtButtonClick;
  QPushButton* cmdFilterIpAddress{};
  QPushButton* cmdFilterMessage{};
  QGroupBox* fraFilter{};

 protected:
  void setEditing(bool on) override;

 private:
  void layOut();
  void openValueList(const char* fieldWord, ListBoxRef op, TextBoxRef box);
};

// The format and forwarding. The trap controls follow "Forward Message as SNMP Trap".
class SyslogFormatPane final : public RecordFormPane {
 public:
  SyslogFormatPane(Console& c, const PaneDef& def, QWidget* parent = nullptr);

  QPlainTextEdit* txtSeverity{};

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void layOut();
  void fitSeverityTable();
};

extern const PaneDef frmEventSysLogSrv, frmEventSysLogMessFilter, frmEventSysLogMessFormat;

}  // namespace kestrova

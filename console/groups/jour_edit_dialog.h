// The entry editor frmSuppGrpJourEdit of the duty list: one entry of a group with its receiver, day and
// hour; OK rewrites its row, Cancel and closing leave it.
#pragma once

#include <QDialog>

#include "console/groups/duty_journal.h"
#include "console/groups/receiver_picks.h"

class QCalendarWidget;
class QComboBox;
class QGroupBox;
class QPushButton;

namespace kestrova {

class Console;
class ReceiverPicker;

class JourEditDialog final : public QDialog {
 public:
  // The editor of `entry`, its receiver picked from `picks` (the duty list's, which outlive it).
  JourEditDialog(Console& c, const DutyEntry& entry, const RecvPickList& picks, QWidget* parent = nullptr);

  void cboRecvNo1_Select(int position);
  void cmdOK_Click();
  // The entry as the controls show it, in the texts of the duty list.
  JourEntry shownEntry() const;

  QGroupBox* fraJourEntry{};
  ReceiverPicker* cboRecvNo1{};
  QCalendarWidget* calView{};
  QComboBox* cboTime{};
  QPushButton* cmdOK{};
  QPushButton* cmdCancel{};
  QString PickedRecvName, PickedRecvType;

 private:
  Console& c_;
  const DutyEntry entry_;  // the entry under edit, as it was when the editor opened
  const RecvPickList& picks_;
};

}  // namespace kestrova

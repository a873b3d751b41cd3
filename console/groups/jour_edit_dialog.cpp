/*
 * Lets the user change one duty entry in a modal form: the constructor builds the controls from
 * the shared entry frame and sets them to the entry handed in, and OK passes the old entry and the
 * new values to editJourEntry. The receiver is held in PickedRecvName and PickedRecvType, which
 * cboRecvNo1_Select keeps in step with the picker, while day and hour are read from the controls
 * when needed. shownEntry gives the result in the duty list's texts, so that the caller can find
 * the row again.
 */
#include "console/groups/jour_edit_dialog.h"

#include <QCalendarWidget>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "console/core/console.h"
#include "console/core/layout.h"
#include "console/groups/jour_entry_frame.h"
#include "console/groups/receiver_picker.h"
#include "console/shell/fixed_dialog.h"

namespace kestrova {
namespace {

// The frame and the buttons beside it.
constexpr TwipRect kEditFramePlace{120, 120, 3000, 3975};
// The left edge serves only to work out the gap to the frame: 3500 - 120 - 3000 = 380 twips.
constexpr int kEditButtonLeft = 3500, kEditButtonWidth = 1095, kEditButtonHeight = 375;

QPushButton* button(QWidget* parent, const char* caption, const char* name) {
  auto* b = new QPushButton(QString::fromLatin1(caption), parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setMinimumSize(toPixels(kEditButtonWidth), toPixels(kEditButtonHeight));
  return b;
}

}  // namespace

JourEditDialog::JourEditDialog(Console& c, const DutyEntry& entry, const RecvPickList& picks, QWidget* parent)
    : QDialog(parent), c_(c), entry_(entry), picks_(picks) {
  setObjectName(QStringLiteral("frmSuppGrpJourEdit"));
  setWindowTitle(QStringLiteral("Edit"));
  setWindowFlags(fixedDialogFlags());
  QFont small = font();
  small.setPointSize(8);
  setFont(small);
  const JourEntryFrame frame = makeJourEntryFrame(this);
  fraJourEntry = frame.fraJourEntry;
  cboRecvNo1 = frame.cboRecvNo1;
  calView = frame.calView;
  cboTime = frame.cboTime;
  connect(cboRecvNo1, &QComboBox::activated, this, [this](int position) { cboRecvNo1_Select(position); });
  cmdOK = button(this, "&OK", "cmdOK");
  cmdCancel = button(this, "&Cancel", "cmdCancel");
  cmdOK->setDefault(true);
  connect(cmdOK, &QPushButton::clicked, this, &JourEditDialog::cmdOK_Click);
  connect(cmdCancel, &QPushButton::clicked, this, &QDialog::reject);

  // The frame, and the buttons beside it; the calendar of the style in use sets the frame's width.
  auto* buttons = new QVBoxLayout;
  buttons->addWidget(cmdOK);
  buttons->addWidget(cmdCancel);
  buttons->addStretch(1);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(toPixels(kEditFramePlace.left), toPixels(kEditFramePlace.top), toPixels(120),
                             toPixels(120));
  layout->setSpacing(toPixels(kEditButtonLeft - kEditFramePlace.left - kEditFramePlace.width));
  layout->addWidget(fraJourEntry);
  layout->addLayout(buttons);
  layout->setSizeConstraint(QLayout::SetFixedSize);

  cboRecvNo1->fill(picks_);
  // The last entry that names the entry's receiver; "None" when none does.
  int selected = 0;
  for (std::size_t i = 0; i < picks_.size(); ++i)
    if (picks_[i].name == entry_.receiverName && picks_[i].type == entry_.receiverType) selected = static_cast<int>(i);
  cboRecvNo1->showPosition(selected);
  // Qt sends activated only for a user's choice, so the picked name and type are set here by hand;
  // otherwise OK without touching the picker would pass on an empty receiver.
  cboRecvNo1_Select(selected);
  calView->setSelectedDate(entry_.date);
  // The hour serves as the index because the list holds the hours in order from 0: hour 14 selects
  // "14:00".
  cboTime->setCurrentIndex(entry_.hour);
}

void JourEditDialog::cboRecvNo1_Select(int position) {
  const RecvPick* pick = recvPickAt(picks_, position);
  if (pick == nullptr) return;
  PickedRecvName = pick->name;
  PickedRecvType = pick->type;
}

JourEntry JourEditDialog::shownEntry() const {
  return JourEntry{jourDateText(calView->selectedDate(), c_.shell.DateFormat), cboTime->currentText(), PickedRecvName,
                   PickedRecvType};
}

void JourEditDialog::cmdOK_Click() {
  // entry_ still holds the values from the opening and so tells which entry is to be changed. On
  // failure the dialog stays open with the user's input, so Accepted means that the edit was
  // saved.
  const auto saved = editJourEntry(c_.db, entry_, calView->selectedDate(), cboTime->currentText(),
                                   PickedRecvName, PickedRecvType, c_.shell.DateFormat);
  if (!saved.ok()) {
    ShowModuleError(c_, QStringLiteral("frmSuppGrpJourEdit_cmdOK_Click"));
    return;
  }
  accept();
}

}  // namespace kestrova

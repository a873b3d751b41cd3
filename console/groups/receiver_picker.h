// The receiver pickers of the support-group pane and the duty list: image combo boxes filled from the
// picker list of its pane (receiver_picks.h), each entry with the picture of its kind from imgList16.
#pragma once

#include <QComboBox>
#include <QIcon>

#include "console/groups/receiver_picks.h"

namespace kestrova {


// imgList16: pictures 0 to 4 (16 x 16): empty slot, phone, pager, mail, popup.
QIcon imgList16(int index);

// A receiver picker: offers only its list; its position is the index into the picker list.
class ReceiverPicker final : public QComboBox {
 public:
  explicit ReceiverPicker(QWidget* parent = nullptr);
  // Refills the entries from the list, each with its picture (its number as the item's Qt::UserRole
  // data); nothing selected. Raises no selection.
  void fill(const RecvPickList& picks);
  // Selects a position, -1 for none, without raising the selection.
  void showPosition(int position);
};

}  // namespace kestrova

// The receiver pickers of the support-group pane and the duty list: image combo boxes filled from the
// picker lists (receiver_picks.h), each entry with the picture of its kind from imgList16.
#pragma once

#include <QComboBox>
#include <QIcon>

namespace kestrova {

struct GroupEditState;

// imgList16: pictures 0 to 4 (16 x 16): empty slot, phone, pager, mail, popup.
QIcon imgList16(int index);

// A receiver picker: offers only its list; its position is the index into the picker lists.
class ReceiverPicker final : public QComboBox {
 public:
  explicit ReceiverPicker(QWidget* parent = nullptr);
  // Refills the entries from the lists, each with its picture (its number as the item's Qt::UserRole
  // data); nothing selected. Raises no selection.
  void fill(const GroupEditState& lists);
  // Selects a position, -1 for none, without raising the selection.
  void showPosition(int position);
};

}  // namespace kestrova

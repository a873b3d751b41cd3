// The value-list dialog frmSuppGrpPermOR ("Equal", joiner "<OR>") or frmSuppGrpPermAND ("Not Equal",
// joiner "<AND>"): the group pane's source or message filter (as txtButtonClick names it) split into ten
// boxes; OK joins them and writes the list back into the pane's filter box, an ordinary edit of the
// pane; Cancel, Escape and closing write nothing.
#pragma once

#include <QDialog>
#include <array>

#include "console/groups/value_list.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace kestrova {

class Console;
class GroupPane;

class ValueListDialog final : public QDialog {
  Q_OBJECT
 public:
  // Form_Load: the caption and the boxes from the pane's filter.
  ValueListDialog(Console& c, GroupPane& pane, ValueListJoin join);

  ValueListJoin join() const { return join_; }
  // OK: the joined list into the pane's filter box and the dialog closed; a list of more than 250
  // characters gives "The total length of 250 characters is exceeded." and the dialog stays open.
  void cmdOK_Click();

  std::array<QLineEdit*, kValueListBoxCount> txtName{};
  std::array<QLabel*, kValueListBoxCount - 1> lblOR{};
  QPushButton* cmdOK{};
  QPushButton* cmdCancel{};

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QLineEdit& target() const;

  Console& c_;
  GroupPane& pane_;
  ValueListJoin join_;
};

}  // namespace kestrova

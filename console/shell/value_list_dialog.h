// The value-list dialog of a pane's combined filter, in its OR form ("Equal", joiner "<OR>") or its AND
// form ("Not Equal", joiner "<AND>"): the filter box that the pane's ">>" names split into ten boxes;
// OK joins them and writes the list back into that box, an ordinary edit of the pane; Cancel, Escape
// and closing write nothing. The group pane, the syslog filter and the node-status pane share it.
#pragma once

#include <QDialog>
#include <array>

#include "console/core/value_list.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace kestrova {

class Console;

// What a filter's ">>" hands the dialog: the stem of the pane's two dialog forms ("frmSuppGrpPerm" names
// frmSuppGrpPermOR and frmSuppGrpPermAND), the field words of the caption ("Source", "IP Address") and
// the pane's filter box that the list is read from and written to.
struct ValueListTarget {
  QString formStem;
  QString fieldWord;
  QLineEdit* box{};
};

class ValueListDialog final : public QDialog {
 public:
  // Form_Load: the caption and the boxes from the target's filter box.
  ValueListDialog(Console& c, QWidget& pane, const ValueListTarget& target, ValueListJoin join);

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
  Console& c_;
  ValueListTarget target_;
  ValueListJoin join_;
};

// The ">>" of a filter row: the dialog in the form of the row's operator ("=" the OR form, any other
// the AND form), shown modally over the pane.
void showValueList(Console& c, QWidget& pane, const ValueListTarget& target, QStringView op);

// A filter box takes at most the characters its column holds, counted as the database counts them
// (a character outside the basic plane is one), whatever writes the text.
void limitCharacters(QLineEdit& box, int characters);

}  // namespace kestrova

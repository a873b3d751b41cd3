// The about box frmVexaAbout: the product's logo, name and version read at start-up, the contact lines
// of this build, and "&Done".
#pragma once

#include <QDialog>
#include <array>

#include "console/core/console.h"

class QLabel;
class QPushButton;

namespace kestrova {

class AboutBox : public QDialog {
 public:
  explicit AboutBox(Console& c, QWidget* parent = nullptr);

  QLabel* imgLogo{};
  QLabel* lblRow1{};
  std::array<QLabel*, 7> lblRows{};  // lblRow2 to lblRow8
  QPushButton* cmdDone{};

 protected:
  // While the box is up, Undo and Update are off.
  void showEvent(QShowEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;

 private:
  Console& c_;
};

}  // namespace kestrova

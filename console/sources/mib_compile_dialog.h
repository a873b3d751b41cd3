// The "Compile..." dialog frmEventSnmpMibCompileInfo: shown modally by the MIB compile list pane, it starts
// the compilation as soon as it is shown and, once it has run on the event loop, offers Done (success)
// or Abort (failure). A thin view over MibCompileInfo.
#pragma once

#include <QDialog>

#include "console/mib/mib_compile.h"

class QGroupBox;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace kestrova {

class MibCompileInfoDialog : public QDialog {
 public:
  MibCompileInfoDialog(Console& c, CompileLogView& pane, QWidget* parent = nullptr);

  MibCompileInfo& model() { return model_; }

  QLineEdit* txtCompileInfo{};
  QGroupBox* fraDatabase{};
  QLineEdit* txtTrapsDeleted{};
  QLineEdit* txtTrapsAdded{};
  QLineEdit* txtTrapsTotal{};
  QProgressBar* pbr{};
  QPushButton* cmdAbort{};
  QPushButton* cmdDone{};

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void reject() override;

 private:
  void Form_Activate();
  void runEnded();
  void follow();

  Console& c_;
  MibCompileInfo model_;
  bool started_{};
};

}  // namespace kestrova

// The service control dialog frmNtService: the state of the server's service in one line with a
// progress bar, and the buttons that install or remove it and start or stop it. It stays open, and
// cannot be closed, while an operation runs; the main window's poll goes on meanwhile. While it is
// shown it follows the state.
#pragma once

#include <QDialog>

#include "console/core/console.h"
#include "console/core/service_control.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace kestrova {

class ServiceDialog : public QDialog {
  Q_OBJECT
 public:
  // `serverProgram` registers the service (the KestrovaSrv beside the console unless a test says).
  explicit ServiceDialog(Console& c, QWidget* parent = nullptr, QString serverProgram = serverProgramBesideConsole());

  ServiceDialogModel& model() { return model_; }

  QPushButton* cmdInstall{};
  QPushButton* cmdStart{};
  QPushButton* cmdDone{};
  QLabel* lblInfo{};
  QProgressBar* pgbInfo{};

 public slots:
  void reject() override;

 protected:
  bool event(QEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void hideEvent(QHideEvent* e) override;

 private:
  void follow();

  ServiceDialogModel model_;
};

}  // namespace kestrova

// The windows of KestrovaUpg: the start window, and the upgrade and reinstall windows that show the
// engine's sequence in a status line and a progress bar. They hold no logic of their own.
#pragma once

#include <QDialog>
#include <functional>

#include "platform/desktop/dialogs.h"
#include "upgrade/engine.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace kestrova {

// A window centred on the screen when first shown, once its layout has sized it.
class CentredDialog : public QDialog {
 public:
  using QDialog::QDialog;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  bool centred_{};
};

// frmKestrovaUpg: what will be upgraded, "&Continue" (accepts) and "&Exit" (rejects).
class StartWindow : public CentredDialog {
  Q_OBJECT
 public:
  explicit StartWindow(const UpgStartUp& start, QWidget* parent = nullptr);

  QLabel* lblText{};
  QPushButton* cmdContinue{};
  QPushButton* cmdExit{};
};

// frmUpgrading and frmNewInst: run their sequence once when first shown; "&Done" closes them.
class SequenceWindow : public CentredDialog, private SequenceDisplay {
  Q_OBJECT
 public:
  enum class Kind { Upgrade, Reinstall };
  using Sequence = std::function<SequenceResult(SequenceDisplay&)>;
  using Wait = std::function<void(int ms)>;

  // `wait` replaces the real wait (which keeps the window's events running) in tests.
  SequenceWindow(Kind kind, Sequence sequence, DialogService& dialogs, Wait wait = {}, QWidget* parent = nullptr);

  bool running() const { return running_; }

  QLabel* lblInfo{};
  QProgressBar* pgbUpgrade{};
  QPushButton* cmdOK{};

 signals:
  void sequenceEnded(bool ok);

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  void runSequence();
  void progress(int step) override;
  void status(const std::string& text) override;
  void WaitMs(int ms) override;

  Sequence sequence_;
  DialogService& dialogs_;
  Wait wait_;
  bool started_{};
  bool running_{};
};

// The start-up message: the warning when a console of the installation runs (once; the upgrade goes on
// after OK).
void showStartUpWarning(const UpgStartUp& start, DialogService& dialogs);

}  // namespace kestrova

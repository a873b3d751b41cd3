// The windows of KestrovaUpg: the start window, and the upgrade and reinstall windows that show the
// engine's sequence in a status line and a progress bar. They hold no logic of their own.
#pragma once

#include <QDialog>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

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

// frmUpgrading and frmNewInst: run their sequence once when first shown; "&Done" closes them. The
// sequence runs on a thread of its own (its steps wait on disks and on the service manager): the window
// shows each step, status and share as the sequence reaches it, and repaints throughout.
class SequenceWindow : public CentredDialog, private SequenceDisplay {
  Q_OBJECT
 public:
  enum class Kind { Upgrade, Reinstall };
  using Sequence = std::function<SequenceResult(SequenceDisplay&)>;
  using Wait = std::function<void(int ms)>;

  // `wait` replaces the real wait in tests: it runs on the window's thread, with the window showing
  // what the sequence had shown until then.
  SequenceWindow(Kind kind, Sequence sequence, DialogService& dialogs, Wait wait = {}, QWidget* parent = nullptr);
  // Waits for a sequence that still runs.
  ~SequenceWindow() override;

  bool running() const { return running_; }

  // When the window system has gone away (its connection broke) and the window can show nothing more:
  // the sequence goes on, and from now on shows itself on `elsewhere` (the status it is at first). Waits
  // for its end and gives its result (at once when it has ended); nothing when it never began. Called
  // on a thread other than the sequence's.
  std::optional<SequenceResult> goOnWithout(SequenceDisplay& elsewhere);
  // Whether the sequence began, and its result once it has ended (any thread).
  bool begun();
  std::optional<SequenceResult> outcome();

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
  void sequenceDone(const SequenceResult& result);
  // The display, called from the sequence's thread: each call is shown on the window's thread, in order.
  void progress(int step) override;
  void status(const std::string& text) override;
  void share(int percent) override;
  void WaitMs(int ms) override;
  void showStatus(const std::string& text);

  Sequence sequence_;
  DialogService& dialogs_;
  Wait wait_;
  bool started_{};
  bool running_{};
  std::string status_;   // the status line without the share of a long step
  std::thread worker_;
  // What the sequence's thread and goOnWithout share.
  std::mutex shared_;
  std::condition_variable ended_;
  bool begun_{};
  std::optional<SequenceResult> result_;
  std::string lastStatus_;              // the sequence's last status
  int lastShare_{-1};                   // the share of it shown last
  SequenceDisplay* elsewhere_{};        // where the sequence shows itself once the window cannot
};

// frmKestrovaUpg's fore-runner: says what KestrovaUpg looks at while the start-up runs on a thread of its
// own ("Looking at the installation ..." at first, then each step that reads a whole file: "Checking the
// copy of the database (1.4 GB) ... 37%"), and closes when it has ended.
class StartUpWindow : public CentredDialog {
  Q_OBJECT
 public:
  // The work gets a probe whose `say` and `share` the window shows.
  using Work = std::function<Result<UpgStartUp>(StartUpProbe& probe)>;

  explicit StartUpWindow(Work work, QWidget* parent = nullptr);
  ~StartUpWindow() override;
  // Shows the window until the work has ended; its result.
  Result<UpgStartUp> run();

  QLabel* lblInfo{};

 protected:
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  void showStatus(const std::string& text);

  Work work_;
  std::string status_;   // the status without the share of a long step
  std::optional<Result<UpgStartUp>> result_;
  std::thread worker_;
};

// The start-up message: the warning when a console of the installation runs (once; the upgrade goes on
// after OK).
void showStartUpWarning(const UpgStartUp& start, DialogService& dialogs);

}  // namespace kestrova

/*
 * Shows the upgrade in dialogs: a plan to accept or leave, the look at the installation, and the
 * sequence that changes it. The two long jobs run on a worker thread, and what they report is
 * posted to the window's own thread, which alone touches the widgets. A window whose job has begun
 * refuses to close until the result has come back there and the worker is joined. The sequence's
 * display can also be handed over to another one midway; the state both threads need for that is
 * kept under shared_.
 */
#include "upgrade/windows.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <cerrno>
#include <chrono>
#include <utility>

namespace kestrova {
namespace {

// The length is passed along because a string_view need not end in a null character.
QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

// Centres on the first show only, so a window shown again stays where the operator moved it. The
// size is settled before the frame is measured, or the centre would be that of the unadjusted
// window.
void CentredDialog::showEvent(QShowEvent* event) {
  if (!centred_) {
    centred_ = true;
    adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
      QRect frame = frameGeometry();
      frame.moveCenter(screen->availableGeometry().center());
      move(frame.topLeft());
    }
  }
  QDialog::showEvent(event);
}

StartWindow::StartWindow(const UpgStartUp& start, QWidget* parent) : CentredDialog(parent) {
  setObjectName("frmKestrovaUpg");
  setWindowTitle(q(startWindowCaption()));
  const std::string what = upgradePlanText(start) + "\n\n" + upgradeStepsText(start);
  lblText = new QLabel(q(what), this);
  lblText->setWordWrap(true);
  cmdContinue = new QPushButton("&Continue", this);
  cmdContinue->setObjectName("cmdContinue");
  cmdContinue->setDefault(true);
  cmdExit = new QPushButton("&Exit", this);
  cmdExit->setObjectName("cmdExit");
  connect(cmdContinue, &QPushButton::clicked, this, &QDialog::accept);
  connect(cmdExit, &QPushButton::clicked, this, &QDialog::reject);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(cmdContinue);
  buttons->addWidget(cmdExit);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(lblText);
  layout->addLayout(buttons);
}

SequenceWindow::SequenceWindow(Kind kind, Sequence sequence, DialogService& dialogs, Wait wait, QWidget* parent)
    : CentredDialog(parent), sequence_(std::move(sequence)), dialogs_(dialogs), wait_(std::move(wait)) {
  const bool upgrade = kind == Kind::Upgrade;
  setObjectName(upgrade ? "frmUpgrading" : "frmNewInst");
  setWindowTitle(q(upgrade ? kUpgradeCaption : kReinstallCaption));
  lblInfo = new QLabel("Info", this);
  lblInfo->setObjectName("lblInfo");
  lblInfo->setWordWrap(true);
  lblInfo->setMinimumWidth(360);
  pgbUpgrade = new QProgressBar(this);
  pgbUpgrade->setObjectName("pgbUpgrade");
  // The bar ignores a value outside this range, so the steps given to progress() must stay within
  // the constant for this kind.
  pgbUpgrade->setRange(0, upgrade ? kUpgradeSteps : kReinstallSteps);
  pgbUpgrade->setValue(0);
  cmdOK = new QPushButton("&Done", this);
  cmdOK->setObjectName("cmdOK");
  cmdOK->setEnabled(false);
  connect(cmdOK, &QPushButton::clicked, this, &QDialog::accept);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(lblInfo);
  layout->addWidget(pgbUpgrade);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(cmdOK);
  layout->addLayout(buttons);
}

void SequenceWindow::showEvent(QShowEvent* event) {
  CentredDialog::showEvent(event);
  if (started_) return;
  started_ = true;
  // The sequence starts from the event loop, once this show event has returned. started_ keeps a
  // second show from starting another worker.
  QTimer::singleShot(0, this, &SequenceWindow::runSequence);
}

// The window stays open while its sequence runs.
void SequenceWindow::closeEvent(QCloseEvent* event) {
  if (running_) event->ignore();
  else QDialog::closeEvent(event);
}

// Escape arrives here without a close event, so it needs a guard of its own.
void SequenceWindow::reject() {
  if (!running_) QDialog::reject();
}

SequenceWindow::~SequenceWindow() {
  if (worker_.joinable()) worker_.join();
}

void SequenceWindow::runSequence() {
  running_ = true;
  {
    std::lock_guard lock(shared_);
    // Set before the worker exists: from here on goOnWithout() may count on a result to wait for.
    begun_ = true;
  }
  worker_ = std::thread([this] {
    const SequenceResult result = sequence_(*this);
    {
      std::lock_guard lock(shared_);
      // The result is stored before the wake-up, so a waiter in goOnWithout() gets it without the
      // window's event loop. The same result is then posted to sequenceDone(), which must run on
      // the window's thread because a thread cannot join itself.
      result_ = result;
    }
    ended_.notify_all();
    QMetaObject::invokeMethod(this, [this, result] { sequenceDone(result); }, Qt::QueuedConnection);
  });
}

bool SequenceWindow::begun() {
  std::lock_guard lock(shared_);
  return begun_;
}

std::optional<SequenceResult> SequenceWindow::outcome() {
  std::lock_guard lock(shared_);
  return result_;
}

// Hands the rest of a running sequence to another display and blocks until it ends. Nothing is
// returned when it never began. The last status is repeated there, so that the new display opens
// with the current step; a later call keeps the display set first.
std::optional<SequenceResult> SequenceWindow::goOnWithout(SequenceDisplay& elsewhere) {
  std::unique_lock lock(shared_);
  if (!begun_) return std::nullopt;
  if (elsewhere_ == nullptr) {
    elsewhere_ = &elsewhere;
    if (!lastStatus_.empty()) elsewhere.status(lastStatus_);
  }
  // Waiting releases shared_, which the worker needs to report and to store its result.
  ended_.wait(lock, [this] { return result_.has_value(); });
  return result_;
}

void SequenceWindow::sequenceDone(const SequenceResult& result) {
  worker_.join();
  if (!result.ok) {
    dialogs_.message(DialogService::Icon::Critical, q(kMessageTitle), q(result.failure));
    cmdOK->setText("Exit");
  } else if (!result.warning.empty()) {
    dialogs_.message(DialogService::Icon::Warning, q(kMessageTitle), q(result.warning));
  }
  // Cleared only after the message has returned, so the window cannot be closed beneath it.
  running_ = false;
  cmdOK->setEnabled(true);
  emit sequenceEnded(result.ok);
}

void SequenceWindow::progress(int step) {
  std::lock_guard lock(shared_);
  if (elsewhere_ != nullptr) return elsewhere_->progress(step);
  QMetaObject::invokeMethod(this, [this, step] { pgbUpgrade->setValue(step); }, Qt::QueuedConnection);
}

void SequenceWindow::status(const std::string& text) {
  std::lock_guard lock(shared_);
  lastStatus_ = text;
  // A new step starts without a shown percent: if the last one stopped at 40 and this one begins
  // at 40, that 40 is still shown.
  lastShare_ = -1;
  if (elsewhere_ != nullptr) return elsewhere_->status(text);
  QMetaObject::invokeMethod(this, [this, text] {
    status_ = text;
    showStatus(text);
  }, Qt::QueuedConnection);
}

void SequenceWindow::share(int percent) {
  std::lock_guard lock(shared_);
  // The other display gets repeated percents too; only the window drops them. Of 41, 41, 42 it
  // shows 41 once, then 42.
  if (elsewhere_ != nullptr) return elsewhere_->share(percent);
  if (percent == std::exchange(lastShare_, percent)) return;
  QMetaObject::invokeMethod(this, [this, percent] { showStatus(status_ + " " + std::to_string(percent) + "%"); },
                            Qt::QueuedConnection);
}

// A status longer than the line (the warning at the end of an upgrade, the way back after a failure)
// wraps, and the window grows to show every line of it.
void SequenceWindow::showStatus(const std::string& text) {
  lblInfo->setText(q(text));
  QLayout* box = layout();
  // The layout must take in the new text before its height is measured. The window only grows, so
  // short statuses do not make it jump.
  box->activate();
  const int needed = box->totalHeightForWidth(width());
  if (needed > height()) resize(width(), needed);
}

// The sequence's thread waits; its button stays disabled, so nothing else can start.
void SequenceWindow::WaitMs(int ms) {
  SequenceDisplay* elsewhere = nullptr;
  {
    std::lock_guard lock(shared_);
    elsewhere = elsewhere_;
  }
  // Called with shared_ released, as a wait under the lock would hold up goOnWithout() and
  // begun().
  if (elsewhere != nullptr) return elsewhere->WaitMs(ms);
  if (wait_) {
    // Blocks this thread until the window's thread has run wait_, so it must not be called from
    // the window's own thread.
    QMetaObject::invokeMethod(this, [this, ms] { wait_(ms); }, Qt::BlockingQueuedConnection);
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

StartUpWindow::StartUpWindow(Work work, QWidget* parent) : CentredDialog(parent), work_(std::move(work)) {
  setObjectName("frmStartUp");
  setWindowTitle(q(startWindowCaption()));
  lblInfo = new QLabel("Looking at the installation ...", this);
  lblInfo->setObjectName("lblInfo");
  lblInfo->setWordWrap(true);
  lblInfo->setMinimumWidth(360);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(lblInfo);
}

StartUpWindow::~StartUpWindow() {
  if (worker_.joinable()) worker_.join();
}

// Runs the work on a worker while exec() keeps the window alive, and returns what it found. The
// posted closure joins the worker and stores the result before done(), because closing is refused
// while result_ is empty.
Result<UpgStartUp> StartUpWindow::run() {
  worker_ = std::thread([this] {
    StartUpProbe probe;
    // Lives on the worker's stack and is held by reference in both callbacks, so the probe must
    // not be used after work_ returns.
    int shown = -1;   // the percent shown of the step said last
    probe.say = [this, &shown](const std::string& text) {
      shown = -1;
      QMetaObject::invokeMethod(this, [this, text] {
        status_ = text;
        showStatus(text);
      }, Qt::QueuedConnection);
    };
    probe.share = [this, &shown](int percent) {
      if (percent == std::exchange(shown, percent)) return;
      QMetaObject::invokeMethod(this, [this, percent] { showStatus(status_ + " " + std::to_string(percent) + "%"); },
                                Qt::QueuedConnection);
    };
    Result<UpgStartUp> found = work_(probe);
    QMetaObject::invokeMethod(this, [this, found = std::move(found)]() mutable {
      worker_.join();
      result_.emplace(std::move(found));
      done(QDialog::Accepted);
    }, Qt::QueuedConnection);
  });
  exec();
  // If exec() ends before the result was taken, the worker, which uses this window, is still
  // waited for, and the caller gets ECANCELED.
  if (worker_.joinable()) worker_.join();
  return result_ ? std::move(*result_) : Result<UpgStartUp>(Error{ECANCELED, std::string(kNothingChanged)});
}

void StartUpWindow::showStatus(const std::string& text) { lblInfo->setText(q(text)); }

// The window stays open while the start-up runs.
void StartUpWindow::closeEvent(QCloseEvent* event) {
  if (!result_) event->ignore();
  else QDialog::closeEvent(event);
}

void StartUpWindow::reject() {
  if (result_) QDialog::reject();
}

void showStartUpWarning(const UpgStartUp& start, DialogService& dialogs) {
  if (!start.consoles.empty())
    dialogs.message(DialogService::Icon::Critical, q(kMessageTitle), q(consoleRunningText(start.consoles)));
}

}  // namespace kestrova

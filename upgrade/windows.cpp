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

namespace kestrova {
namespace {

QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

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
  QTimer::singleShot(0, this, &SequenceWindow::runSequence);
}

// The window stays open while its sequence runs.
void SequenceWindow::closeEvent(QCloseEvent* event) {
  if (running_) event->ignore();
  else QDialog::closeEvent(event);
}

void SequenceWindow::reject() {
  if (!running_) QDialog::reject();
}

void SequenceWindow::runSequence() {
  running_ = true;
  const SequenceResult result = sequence_(*this);
  if (!result.ok) {
    dialogs_.message(DialogService::Icon::Critical, q(kMessageTitle), q(result.failure));
    cmdOK->setText("Exit");
  } else if (!result.warning.empty()) {
    dialogs_.message(DialogService::Icon::Warning, q(kMessageTitle), q(result.warning));
  }
  running_ = false;
  cmdOK->setEnabled(true);
  emit sequenceEnded(result.ok);
}

void SequenceWindow::progress(int step) { pgbUpgrade->setValue(step); }

// A status longer than the line (the warning at the end of an upgrade, the way back after a failure)
// wraps, and the window grows to show every line of it.
void SequenceWindow::status(const std::string& text) {
  lblInfo->setText(q(text));
  QLayout* box = layout();
  box->activate();
  const int needed = box->totalHeightForWidth(width());
  if (needed > height()) resize(width(), needed);
}

// Waits while the window repaints; its button stays disabled, so nothing else can start.
void SequenceWindow::WaitMs(int ms) {
  if (wait_) {
    wait_(ms);
    return;
  }
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

void showStartUpWarning(const UpgStartUp& start, DialogService& dialogs) {
  if (!start.consoles.empty())
    dialogs.message(DialogService::Icon::Critical, q(kMessageTitle), q(consoleRunningText(start.consoles)));
}

}  // namespace kestrova

#include "console/shell/fixed_dialog.h"
#include "console/sources/mib_compile_dialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace kestrova {
namespace {

QLineEdit* lockedBox(QWidget* parent, const QString& name) {
  auto* box = new QLineEdit(parent);
  box->setObjectName(name);
  box->setReadOnly(true);
  box->setFocusPolicy(Qt::NoFocus);
  return box;
}

}  // namespace

MibCompileInfoDialog::MibCompileInfoDialog(Console& c, CompileLogView& pane, QWidget* parent)
    : QDialog(parent, fixedDialogFlags()),
      c_(c),
      model_(c, pane) {
  setObjectName(QStringLiteral("frmEventSnmpMibCompileInfo"));
  setWindowTitle(QStringLiteral("Compile..."));
  auto* layout = new QVBoxLayout(this);

  txtCompileInfo = lockedBox(this, QStringLiteral("txtCompileInfo"));
  layout->addWidget(txtCompileInfo);

  fraDatabase = new QGroupBox(QStringLiteral("Database"), this);
  fraDatabase->setObjectName(QStringLiteral("fraDatabase"));
  auto* counters = new QFormLayout(fraDatabase);
  txtTrapsDeleted = lockedBox(fraDatabase, QStringLiteral("txtTrapsDeleted"));
  txtTrapsAdded = lockedBox(fraDatabase, QStringLiteral("txtTrapsAdded"));
  txtTrapsTotal = lockedBox(fraDatabase, QStringLiteral("txtTrapsTotal"));
  counters->addRow(QStringLiteral("Traps Deleted:"), txtTrapsDeleted);
  counters->addRow(QStringLiteral("Traps Added:"), txtTrapsAdded);
  counters->addRow(QStringLiteral("Traps Total:"), txtTrapsTotal);
  layout->addWidget(fraDatabase);

  pbr = new QProgressBar(this);
  pbr->setObjectName(QStringLiteral("pbr"));
  pbr->setTextVisible(false);
  layout->addWidget(pbr);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  cmdAbort = new QPushButton(QStringLiteral("&Abort"), this);
  cmdAbort->setObjectName(QStringLiteral("cmdAbort"));
  cmdDone = new QPushButton(QStringLiteral("&Done"), this);
  cmdDone->setObjectName(QStringLiteral("cmdDone"));
  buttons->addWidget(cmdAbort);
  buttons->addWidget(cmdDone);
  layout->addLayout(buttons);
  layout->setSizeConstraint(QLayout::SetFixedSize);

  connect(cmdAbort, &QPushButton::clicked, this, &QDialog::close);
  connect(cmdDone, &QPushButton::clicked, this, &QDialog::close);
  connect(&model_, &MibCompileInfo::changed, this, &MibCompileInfoDialog::follow);
  connect(&model_, &MibCompileInfo::loadFailed, this, [] { QApplication::beep(); });
  connect(&model_, &MibCompileInfo::finished, this, &MibCompileInfoDialog::runEnded);
  follow();
}

void MibCompileInfoDialog::follow() {
  const auto& bar = model_.pbr();
  pbr->setRange(bar.min, bar.max);
  pbr->setValue(bar.value);
  txtTrapsDeleted->setText(model_.txtTrapsDeleted());
  txtTrapsAdded->setText(model_.txtTrapsAdded());
  txtTrapsTotal->setText(model_.txtTrapsTotal());
  cmdAbort->setEnabled(model_.cmdAbortEnabled());
  cmdDone->setEnabled(model_.cmdDoneEnabled());
  if (txtCompileInfo->text() != model_.txtCompileInfo()) {
    txtCompileInfo->setText(model_.txtCompileInfo());
    txtCompileInfo->repaint();
  }
}

void MibCompileInfoDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (started_) return;
  started_ = true;
  // The run starts once the dialog is on the screen.
  QTimer::singleShot(0, this, &MibCompileInfoDialog::Form_Activate);
}

void MibCompileInfoDialog::Form_Activate() { model_.Form_Activate(); }

void MibCompileInfoDialog::runEnded() {
  // The button the outcome enabled is the default one and has the focus (a message box shown during
  // the run gives it back to this button when it closes).
  QPushButton* outcome = model_.cmdDoneEnabled() ? cmdDone : model_.cmdAbortEnabled() ? cmdAbort : nullptr;
  if (outcome == nullptr) return;
  outcome->setDefault(true);
  outcome->setFocus(Qt::OtherFocusReason);
}

// The close box and Escape wait while the run goes on: the database is changed only after a whole
// reading, and nothing may interrupt it.
void MibCompileInfoDialog::closeEvent(QCloseEvent* event) {
  if (model_.running()) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

void MibCompileInfoDialog::reject() {
  if (!model_.running()) QDialog::reject();
}

void MibCompileInfoDialog::focusInEvent(QFocusEvent* event) {
  QDialog::focusInEvent(event);
  SetUndoUpdateEnabled(c_, false);
}

}  // namespace kestrova

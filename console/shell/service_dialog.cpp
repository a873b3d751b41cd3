#include "console/shell/fixed_dialog.h"
#include "console/shell/service_dialog.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrova {

ServiceDialog::ServiceDialog(Console& c, QWidget* parent, QString serverProgram)
    : QDialog(parent), model_(c, std::move(serverProgram)) {
  setObjectName("frmNtService");
  setWindowTitle(kServiceDialogCaption);
  setWindowFlags(fixedDialogFlags());

  auto button = [this](const char* name) {
    auto* b = new QPushButton(this);
    b->setObjectName(name);
    b->setAutoDefault(false);
    return b;
  };
  cmdInstall = button("cmdInstall");
  cmdStart = button("cmdStart");
  cmdDone = button("cmdDone");
  cmdDone->setText(QStringLiteral("&Done"));
  cmdDone->setDefault(true);
  lblInfo = new QLabel(this);
  lblInfo->setObjectName("lblInfo");
  lblInfo->setMinimumWidth(320);
  lblInfo->setWordWrap(true);  // a line of the server's error output may follow the status
  pgbInfo = new QProgressBar(this);
  pgbInfo->setObjectName("pgbInfo");
  pgbInfo->setRange(0, kServiceProgressMax);
  pgbInfo->setTextVisible(false);

  connect(cmdInstall, &QPushButton::clicked, this, [this] { model_.cmdInstall_Click(); });
  connect(cmdStart, &QPushButton::clicked, this, [this] { model_.cmdStart_Click(); });
  connect(cmdDone, &QPushButton::clicked, this, &QDialog::accept);
  connect(&model_, &ServiceDialogModel::changed, this, &ServiceDialog::follow);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(cmdInstall);
  buttons->addWidget(cmdStart);
  buttons->addStretch();
  buttons->addWidget(cmdDone);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(lblInfo);
  layout->addWidget(pgbInfo);
  layout->addLayout(buttons);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  follow();
}

// The widgets show the model's state.
void ServiceDialog::follow() {
  cmdInstall->setText(model_.cmdInstall().caption);
  cmdInstall->setEnabled(model_.cmdInstall().enabled);
  cmdStart->setText(model_.cmdStart().caption);
  cmdStart->setEnabled(model_.cmdStart().enabled);
  cmdDone->setEnabled(model_.cmdDoneEnabled());
  lblInfo->setText(model_.lblInfo());
  pgbInfo->setValue(model_.pgbInfo());
}

// Every activation re-reads the service's state, once the activation itself has been handled.
bool ServiceDialog::event(QEvent* e) {
  if (e->type() == QEvent::WindowActivate)
    QMetaObject::invokeMethod(this, [this] { model_.Form_Activate(); }, Qt::QueuedConnection);
  return QDialog::event(e);
}

void ServiceDialog::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  model_.followState(true);
}

void ServiceDialog::hideEvent(QHideEvent* e) {
  model_.followState(false);
  QDialog::hideEvent(e);
}

void ServiceDialog::reject() {
  if (!model_.busy()) QDialog::reject();
}

void ServiceDialog::closeEvent(QCloseEvent* e) {
  if (model_.busy()) e->ignore();
  else QDialog::closeEvent(e);
}

}  // namespace kestrova

#include "console/shell/fixed_dialog.h"
#include "console/shell/name_prompt.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "console/core/dialog_forms.h"
#include "console/core/text_rules.h"
#include "console/shell/pane_form.h"

namespace kestrova {
namespace {

constexpr const char* kReceiverWindow = "Add Receiver";
constexpr const char* kReceiverFrame = "Receiver";

}  // namespace

NamePrompt::NamePrompt(Console& c, QWidget* parent, const QString& form) : QDialog(parent), c_(c) {
  setObjectName(form.isEmpty() ? toQString(kRecvAddDialog.name) : form);
  setWindowTitle(QString::fromLatin1(kReceiverWindow));
  setWindowFlags(fixedDialogFlags());

  fraRec = new QGroupBox(QString::fromLatin1(kReceiverFrame), this);
  fraRec->setObjectName("fraRec");
  lblName = new QLabel(QStringLiteral("Name:"), fraRec);
  lblName->setObjectName("lblName");
  txtName = new QLineEdit(fraRec);
  txtName->setObjectName("txtName");
  txtName->setMaxLength(kNameMaxLength);
  txtName->setMinimumWidth(220);
  lblName->setBuddy(txtName);
  bindToolTip(c_, (objectName() == toQString(kOperAddDialog.name) ? kOperAddDialog : kRecvAddDialog).tips,
              txtName->objectName(), txtName);
  auto* row = new QHBoxLayout(fraRec);
  row->addWidget(lblName);
  row->addWidget(txtName, 1);

  cmdOK = new QPushButton(QStringLiteral("&OK"), this);
  cmdOK->setObjectName("cmdOK");
  cmdOK->setDefault(true);
  connect(cmdOK, &QPushButton::clicked, this, &NamePrompt::cmdOK_Click);
  cmdCancel = new QPushButton(QStringLiteral("&Cancel"), this);
  cmdCancel->setObjectName("cmdCancel");
  connect(cmdCancel, &QPushButton::clicked, this, &NamePrompt::reject);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(cmdOK);
  buttons->addWidget(cmdCancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(fraRec);
  layout->addLayout(buttons);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  txtName->setFocus();
}

void NamePrompt::Form_Activate() {
  // The pane on display names its Add's captions; any other pane keeps the receiver captions.
  QString window = QString::fromLatin1(kReceiverWindow), frame = QString::fromLatin1(kReceiverFrame);
  if (const PaneDef* pane = c_.shell.CurrentForm; pane && !pane->addWindow.empty()) {
    window = toQString(pane->addWindow);
    frame = toQString(pane->addFrame);
  }
  setWindowTitle(window);
  fraRec->setTitle(frame);
  answer_.clear();
}

void NamePrompt::cmdOK_Click() {
  const QString name = txtName->text();
  if (!name.isEmpty() && !hasVisibleCharacter(name)) {
    c_.dialogs.message(DialogService::Icon::Information, kConsoleTitle, QString::fromLatin1(kNameBlankText));
    txtName->selectAll();
    txtName->setFocus();
    return;
  }
  answer_ = name;
  accept();
}

void NamePrompt::reject() {
  answer_.clear();
  QDialog::reject();
}

// Each showing is a fresh dialog, so its one activation comes before the operator can act.
void NamePrompt::showEvent(QShowEvent* event) {
  Form_Activate();
  SetUndoUpdateEnabled(c_, false);
  QDialog::showEvent(event);
}

void NamePrompt::focusInEvent(QFocusEvent* event) {
  SetUndoUpdateEnabled(c_, false);
  QDialog::focusInEvent(event);
}

QString askNewName(Console& c, QWidget* parent, const QString& form) {
  NamePrompt prompt(c, parent, form);
  c.dialogs.showModal(prompt);
  return prompt.answer();
}

}  // namespace kestrova

#include "console/shell/fixed_dialog.h"
#include "console/shell/about_box.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "console/core/product.h"
#include "console/core/qtext.h"
#include "console/shell/pictures.h"

namespace kestrova {

AboutBox::AboutBox(Console& c, QWidget* parent) : QDialog(parent), c_(c) {
  setObjectName("frmVexaAbout");
  setWindowTitle(QStringLiteral("About Kestrova"));
  setWindowFlags(fixedDialogFlags());

  imgLogo = new QLabel(this);
  imgLogo->setObjectName("imgLogo");
  imgLogo->setPixmap(logoPicture());
  lblRow1 = new QLabel(toQString(kProductName) + QStringLiteral(", ver. ") + c.shell.ProgramVersion, this);
  lblRow1->setObjectName("lblRow1");
  QFont bold = lblRow1->font();
  bold.setBold(true);
  lblRow1->setFont(bold);

  auto* text = new QVBoxLayout;
  text->addWidget(lblRow1);
  for (std::size_t i = 0; i < lblRows.size(); ++i) {
    lblRows[i] = new QLabel(toQString(kContactLines[i]), this);
    lblRows[i]->setObjectName(QStringLiteral("lblRow%1").arg(i + 2));
    text->addWidget(lblRows[i]);
  }

  cmdDone = new QPushButton(QStringLiteral("&Done"), this);
  cmdDone->setObjectName("cmdDone");
  cmdDone->setDefault(true);
  connect(cmdDone, &QPushButton::clicked, this, &QDialog::accept);

  auto* top = new QHBoxLayout;
  top->addWidget(imgLogo, 0, Qt::AlignTop);
  top->addSpacing(12);
  top->addLayout(text, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(cmdDone);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addLayout(buttons);
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

void AboutBox::showEvent(QShowEvent* event) {
  SetUndoUpdateEnabled(c_, false);
  QDialog::showEvent(event);
}

void AboutBox::focusInEvent(QFocusEvent* event) {
  SetUndoUpdateEnabled(c_, false);
  QDialog::focusInEvent(event);
}

}  // namespace kestrova

#include "console/shell/fixed_dialog.h"
#include "console/shell/startup_message.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "console/core/startup.h"

namespace kestrova {
namespace {

QPlainTextEdit* readOnlyText(const char* text, QWidget* parent) {
  auto* edit = new QPlainTextEdit(QString::fromUtf8(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")), parent);
  edit->setReadOnly(true);
  edit->setFrameShape(QFrame::NoFrame);
  edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  edit->setLineWrapMode(QPlainTextEdit::NoWrap);
  edit->setMinimumWidth(edit->fontMetrics().horizontalAdvance(QString(72, u'x')));
  edit->setFixedHeight(edit->fontMetrics().lineSpacing() * 4);
  QPalette pal = edit->palette();
  pal.setColor(QPalette::Base, pal.color(QPalette::Window));
  edit->setPalette(pal);
  return edit;
}

}  // namespace

StartupMessage::StartupMessage(Console& c, QWidget* parent) : QDialog(parent), c_(c) {
  setObjectName("frmStartupMessage");
  setWindowTitle(QStringLiteral("Information"));
  setWindowFlags(fixedDialogFlags());

  txtInfo = readOnlyText(kStartupInfoText, this);
  txtInfo->setObjectName("txtInfo");
  fraInfo2 = new QGroupBox(this);
  fraInfo2->setObjectName("fraInfo2");
  txtInfo2 = readOnlyText(kStartupInfo2Text, fraInfo2);
  txtInfo2->setObjectName("txtInfo2");
  (new QVBoxLayout(fraInfo2))->addWidget(txtInfo2);

  cmdReadPdf = new QPushButton(QStringLiteral("&Read Getting Started PDF Now..."), this);
  cmdReadPdf->setObjectName("cmdReadPdf");
  cmdReadPdf->setDefault(true);
  chkNotShowMessage = new QCheckBox(QStringLiteral("Do not show this dialog again"), this);
  chkNotShowMessage->setObjectName("chkNotShowMessage");
  cmdContinue = new QPushButton(QStringLiteral("&Continue"), this);
  cmdContinue->setObjectName("cmdContinue");
  connect(cmdReadPdf, &QPushButton::clicked, this, &StartupMessage::cmdReadPdf_Click);
  connect(cmdContinue, &QPushButton::clicked, this, &StartupMessage::cmdContinue_Click);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(chkNotShowMessage);
  buttons->addStretch();
  buttons->addWidget(cmdContinue);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(txtInfo);
  layout->addWidget(fraInfo2);
  layout->addWidget(cmdReadPdf, 0, Qt::AlignHCenter);
  layout->addLayout(buttons);
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

void StartupMessage::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->geometry();
    move(area.left() + (area.width() - width()) / 2, area.top() + (area.height() - height()) / 2);
  }
}

void StartupMessage::cmdReadPdf_Click() { openInstalledDocument(c_, QString::fromLatin1(kGettingStartedFile)); }

// The setting is written only when the box is ticked. When it cannot be written the error is reported
// and the console goes on: the dialog shows again at the next start.
void StartupMessage::cmdContinue_Click() {
  if (chkNotShowMessage->isChecked()) {
    if (!clearStartupMessage(c_.db).ok()) ShowModuleError(c_, QStringLiteral("frmStartupMessage_cmdContinue_Click"));
  }
  accept();
}

}  // namespace kestrova

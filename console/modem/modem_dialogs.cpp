#include "console/modem/modem_dialogs.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QVBoxLayout>

#include "console/core/console.h"
#include "console/core/qtext.h"
#include "console/modem/modem_port.h"
#include "console/shell/fixed_dialog.h"
#include "platform/text.h"

namespace kestrova {
namespace {

QPushButton* namedButton(QWidget* parent, const char* caption, const char* name) {
  auto* b = new QPushButton(QString::fromLatin1(caption), parent);
  b->setObjectName(QString::fromLatin1(name));
  return b;
}

void inform(Console& c, const QString& text) { c.dialogs.message(DialogService::Icon::Information, kConsoleTitle, text); }

QString notAvailable(const ModemToolSettings& shown) { return shown.portName + QStringLiteral(" is not available."); }

const QString kNoResponse = QStringLiteral("No response from modem.");
const QString kError = QStringLiteral("Error");
// The line that ends an answer cut at a bound of the exchange.
const QString kCutLine = QStringLiteral("[... cut: the modem kept sending]");

bool isEsc(const QKeyEvent* key) { return key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier; }

}  // namespace

// ---- Terminal ----

ModemTerminalDialog::ModemTerminalDialog(Console& c, ModemPort& port, ModemToolSettings shown, QWidget* parent)
    : QDialog(parent, fixedDialogFlags()), c_(c), port_(port), shown_(std::move(shown)) {
  setObjectName(QStringLiteral("frmSettingsModemTerm"));
  setWindowTitle(QStringLiteral("Modem Test"));
  fraTerminal = new QGroupBox(QStringLiteral("Terminal Window"), this);
  fraTerminal->setObjectName(QStringLiteral("fraTerminal"));
  txtModemConf = new QPlainTextEdit(fraTerminal);
  txtModemConf->setObjectName(QStringLiteral("txtModemConf"));
  txtModemConf->setLineWrapMode(QPlainTextEdit::NoWrap);
  txtModemConf->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  txtModemConf->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  txtModemConf->setTabChangesFocus(true);
  txtModemConf->installEventFilter(this);
  auto* frame = new QVBoxLayout(fraTerminal);
  frame->addWidget(txtModemConf);
  cmdClear = namedButton(this, "&Clear", "cmdClear");
  cmdCancel = namedButton(this, "C&ancel", "cmdCancel");
  cmdClear->setAutoDefault(false);
  cmdCancel->setAutoDefault(false);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(cmdClear);
  buttons->addWidget(cmdCancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(fraTerminal, 1);
  layout->addLayout(buttons);
  resize(480, 360);
  connect(cmdClear, &QPushButton::clicked, this, &ModemTerminalDialog::cmdClear_Click);
  connect(cmdCancel, &QPushButton::clicked, this, &ModemTerminalDialog::reject);
}

ModemTerminalDialog::~ModemTerminalDialog() {
  if (job_.running() || port_.commPortOut().PortOpen()) port_.abandon();
  job_.reset();
}

void ModemTerminalDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (opened_) return;
  opened_ = true;
  job_ = openPort();
  job_.start();
}

void ModemTerminalDialog::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) SetUndoUpdateEnabled(c_, false);
}

StepJob<> ModemTerminalDialog::openPort() {
  setBusy(true);
  const bool opened = co_await port_.openForTool(shown_.speed, shown_.settings, shown_.portName);
  if (opened) co_await port_.ModemSetRTS(true);
  else inform(c_, notAvailable(shown_));
  setBusy(false);
  txtModemConf->setFocus(Qt::OtherFocusReason);
}

// Cancel (and Esc) stay on: they end whatever runs. Meanwhile the dialog keeps the focus, so that
// keys typed ahead reach neither the box nor a button.
void ModemTerminalDialog::setBusy(bool on) {
  if (on && focusWidget() == txtModemConf) setFocus(Qt::OtherFocusReason);
  for (QWidget* w : std::initializer_list<QWidget*>{txtModemConf, cmdClear}) w->setEnabled(!on);
}

// Every key but Enter joins the pending line and reaches the box; Enter sends the line instead, and the
// new line it makes follows the answer.
bool ModemTerminalDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched != txtModemConf || event->type() != QEvent::KeyPress) return QDialog::eventFilter(watched, event);
  const auto* key = static_cast<QKeyEvent*>(event);
  if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
    if (!job_.running()) {
      job_ = exchange();
      job_.start();
    }
    return true;
  }
  if (!key->text().isEmpty() && !job_.running()) pending_ += key->text();
  return QDialog::eventFilter(watched, event);
}

StepJob<> ModemTerminalDialog::exchange() {
  const qsizetype typed = pending_.size();
  bool first = true;
  setBusy(true);
  const ExchangeReply reply = co_await port_.exchange(toStdString(pending_), [&](const std::string& bytes) {
    if (first) {
      QTextCursor cursor(txtModemConf->document());
      cursor.movePosition(QTextCursor::End);
      cursor.movePosition(QTextCursor::Left, QTextCursor::KeepAnchor, static_cast<int>(typed));
      cursor.removeSelectedText();
    }
    showArrived(bytes, first);
    first = false;
  });
  setBusy(false);
  if (reply.end == ExchangeEnd::WriteFailed) inform(c_, kError);
  if (reply.end == ExchangeEnd::NoResponse) inform(c_, kNoResponse);
  if (reply.end == ExchangeEnd::Cut) showCut();
  endCommand();
}

void ModemTerminalDialog::showArrived(const std::string& bytes, bool first) {
  if (first) lastWasCr_ = false;
  QString shown;
  for (const QChar ch : toQString(decodeOutside(bytes))) {
    const bool lfAfterCr = ch == u'\n' && lastWasCr_;
    lastWasCr_ = ch == u'\r';
    if (lfAfterCr) continue;
    shown += ch == u'\r' ? QChar(u'\n') : ch;
  }
  QTextCursor cursor(txtModemConf->document());
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(shown);
}

void ModemTerminalDialog::showCut() {
  QTextCursor cursor(txtModemConf->document());
  cursor.movePosition(QTextCursor::End);
  cursor.insertText((txtModemConf->toPlainText().endsWith(u'\n') ? QString() : QStringLiteral("\n")) + kCutLine);
}

// The end of every Enter: the caret at the end on a new line, the box ready for the next command.
void ModemTerminalDialog::endCommand() {
  QTextCursor cursor(txtModemConf->document());
  cursor.movePosition(QTextCursor::End);
  if (!txtModemConf->toPlainText().endsWith(u'\n')) cursor.insertText(QStringLiteral("\n"));
  txtModemConf->setTextCursor(cursor);
  txtModemConf->setFocus(Qt::OtherFocusReason);
  pending_.clear();
}

void ModemTerminalDialog::cmdClear_Click() {
  txtModemConf->clear();
  txtModemConf->setFocus(Qt::OtherFocusReason);
}


void ModemTerminalDialog::reject() {
  port_.abandon();
  job_.reset();
  QDialog::reject();
}

// ---- GSM test ----

GsmTestDialog::GsmTestDialog(Console& c, ModemPort& port, ModemToolSettings shown, QWidget* parent)
    : QDialog(parent, fixedDialogFlags()), c_(c), port_(port), shown_(std::move(shown)) {
  setObjectName(QStringLiteral("frmSettingsModemGsm"));
  setWindowTitle(QStringLiteral("GSM Test"));
  cmdStart = namedButton(this, "&Start", "cmdStart");
  cmdCancel = namedButton(this, "C&ancel", "cmdCancel");
  cmdStart->setAutoDefault(false);
  cmdCancel->setAutoDefault(false);
  fraSignal = new QGroupBox(QStringLiteral("Signal Quality"), this);
  fraSignal->setObjectName(QStringLiteral("fraSignal"));
  auto* lblStrength = new QLabel(QStringLiteral("Strength:"), fraSignal);
  lblStrength->setObjectName(QStringLiteral("lblStrength"));
  txtStrength = new QLineEdit(fraSignal);
  txtStrength->setObjectName(QStringLiteral("txtStrength"));
  txtStrength->setReadOnly(true);
  QFont bold = txtStrength->font();
  bold.setBold(true);
  txtStrength->setFont(bold);
  txtStrength->setFixedWidth(60);
  lblStrength->setBuddy(txtStrength);
  auto* lblNote = new QLabel(QStringLiteral("(should be > 10)"), fraSignal);
  lblNote->setObjectName(QStringLiteral("lblShouldBe"));
  txtInfoStrength = new QPlainTextEdit(fraSignal);
  txtInfoStrength->setObjectName(QStringLiteral("txtInfoStrength"));
  txtInfoStrength->setReadOnly(true);
  txtInfoStrength->setPlainText(strengthValuesText());
  auto* strengthRow = new QHBoxLayout;
  strengthRow->addWidget(lblStrength);
  strengthRow->addWidget(txtStrength);
  strengthRow->addWidget(lblNote);
  strengthRow->addStretch(1);
  auto* frame = new QVBoxLayout(fraSignal);
  frame->addLayout(strengthRow);
  frame->addWidget(txtInfoStrength, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(cmdStart);
  buttons->addStretch(1);
  buttons->addWidget(cmdCancel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(buttons);
  layout->addWidget(fraSignal, 1);
  resize(420, 300);
  connect(cmdStart, &QPushButton::clicked, this, &GsmTestDialog::cmdStart_Click);
  connect(cmdCancel, &QPushButton::clicked, this, &GsmTestDialog::reject);
}

GsmTestDialog::~GsmTestDialog() {
  if (job_.running()) port_.abandon();
  job_.reset();
}

void GsmTestDialog::cmdStart_Click() {
  if (job_.running()) return;
  job_ = run();
  job_.start();
}

StepJob<> GsmTestDialog::run() {
  txtStrength->clear();
  cmdStart->setEnabled(false);
  cmdCancel->setEnabled(false);
  co_await port_.pause(0);
  setCursor(Qt::WaitCursor);

  bool ready = co_await port_.openForTool(shown_.speed, shown_.settings, shown_.portName);
  if (ready) {
    co_await port_.ModemSetRTS(true);
    ready = co_await port_.ModemSendCommand(shown_.initString) && co_await port_.ModemWaitFor("OK\r");
  }
  if (!ready) {
    inform(c_, notAvailable(shown_));
  } else {
    const ExchangeReply reply = co_await port_.exchange("AT+CSQ", [](const std::string&) {});
    switch (reply.end) {
      case ExchangeEnd::Ok:
        txtStrength->setText(signalStrength(toQString(decodeOutside(reply.received))));
        break;
      case ExchangeEnd::NoResponse:
        inform(c_, kNoResponse);
        break;
      case ExchangeEnd::NoOk:
      case ExchangeEnd::Cut:
      case ExchangeEnd::WriteFailed:
        inform(c_, kError);
        break;
    }
  }
  cmdStart->setEnabled(true);
  cmdCancel->setEnabled(true);
  co_await port_.ModemClosePort();
  unsetCursor();
}

void GsmTestDialog::keyPressEvent(QKeyEvent* event) {
  if (isEsc(event) && !cmdCancel->isEnabled()) return;  // Cancel is off while a test runs
  QDialog::keyPressEvent(event);
}

void GsmTestDialog::reject() {
  if (job_.running()) {
    port_.abandon();
    job_.reset();
    unsetCursor();
  }
  QDialog::reject();
}

}  // namespace kestrova

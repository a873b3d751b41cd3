#include "console/modem/modem_pane.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "console/core/layout.h"
#include "console/core/server_link.h"
#include "console/modem/modem_dialogs.h"
#include "console/modem/modem_port.h"
#include "console/shell/pictures.h"
#include "platform/clock.h"

namespace kestrova {
namespace {

using K = FieldKind;

constexpr std::string_view kPorts[] = {"COM1", "COM2",  "COM3",  "COM4",  "COM5",  "COM6",  "COM7",  "COM8",
                                       "COM9", "COM10", "COM11", "COM12", "COM13", "COM14", "COM15", "COM16"};
constexpr int kPortNumbers[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
constexpr std::string_view kTimeOuts[] = {"30 sec", "45 sec", "60 sec", "75 sec", "90 sec"};
constexpr int kTimeOutSeconds[] = {30, 45, 60, 75, 90};
constexpr std::string_view kDialPrefixes[] = {"ATDT", "ATDT0W"};
constexpr std::string_view kDelays[] = {"Long", "Normal", "Short"};
constexpr std::string_view kRetries[] = {"1", "2", "3", "4", "5"};
constexpr std::string_view kInitStrings[] = {"AT&F", "AT&F&C0"};
constexpr std::string_view kSpeeds[] = {"2400", "9600", "19200", "28800", "38400", "56000", "57600", "115200"};
constexpr std::string_view kLineSettings[] = {"E,7,1", "N,8,1"};
constexpr int kListWidth = 1815;

// The settings in the main column; the modem's own in the frame "Modem Test" (the side column).
constexpr FieldDef kModemFields[] = {
    {.control = "cboCommPort", .kind = K::List, .caption = "Comm Port:", .width = kListWidth, .items = kPorts,
     .numberIn = "txtCommPort", .itemNumbers = kPortNumbers},
    {.control = "txtCommPort", .kind = K::Hidden, .column = "CommPort"},
    {.control = "cboDialPrefix", .kind = K::EditList, .column = "DialPrefix", .caption = "DialPrefix:",
     .width = kListWidth, .items = kDialPrefixes, .track = Track::AgainstSnapshot},
    {.control = "cboModemCommDelays", .kind = K::List, .column = "ModemCommDelays",
     .caption = "Modem Communication Delays:", .width = kListWidth, .items = kDelays},
    {.control = "cboCancelTimeOut", .kind = K::List, .caption = "Cancel If Not Connected Within:",
     .width = kListWidth, .items = kTimeOuts, .numberIn = "txtCancelTimeOut", .itemNumbers = kTimeOutSeconds},
    {.control = "txtCancelTimeOut", .kind = K::Hidden, .column = "TimeOut"},
    {.control = "cboRetries", .kind = K::List, .column = "Retries", .caption = "Call Retries:", .width = kListWidth,
     .items = kRetries},
    {.control = "txtOriginator", .kind = K::Hidden, .column = "Originator", .maxLength = 50,
     .track = Track::EveryChange},
    {.control = "cboModemInitString", .kind = K::EditList, .column = "ModemInitString",
     .caption = "Modem Init String:", .width = kListWidth, .items = kInitStrings, .place = FieldColumn::Side,
     .track = Track::ChoiceAgainstSnapshot},
    {.control = "cboModemSpeed", .kind = K::List, .column = "ModemSpeed", .caption = "Modem Speed:",
     .width = kListWidth, .items = kSpeeds, .place = FieldColumn::Side},
    {.control = "cboModemSettings", .kind = K::List, .column = "ModemSettings", .caption = "Modem Settings:",
     .width = kListWidth, .items = kLineSettings, .place = FieldColumn::Side},
};

constexpr RecordPaneDef kModemPane{.table = "Settings_Modem", .dataControl = "adcModem", .fields = kModemFields};

constexpr const char* kRowCaptions[] = {"Opening the Comm Port:", "Sending Modem Init String:",
                                        "Closing the Comm Port:"};

QPushButton* namedButton(QWidget* parent, const char* caption, const char* name) {
  auto* b = new QPushButton(QString::fromLatin1(caption), parent);
  b->setObjectName(QString::fromLatin1(name));
  return b;
}

}  // namespace

ModemSettingsPane::ModemSettingsPane(Console& c, const PaneDef& def, const Clock& clock, QWidget* parent)
    : RecordFormPane(c, def, kModemPane, parent, OwnLayout{}), port_(std::make_unique<ModemPort>(c, clock)) {
  QList<QWidget*> order;
  auto* main = new QVBoxLayout;
  main->setSpacing(kColumnSpacing);
  form->addRows(*main, FieldColumn::Main, order);
  main->addStretch(1);

  fraModemTest = new QGroupBox(QStringLiteral("Modem Test"), this);
  fraModemTest->setObjectName(QStringLiteral("fraModemTest"));
  auto* frame = new QVBoxLayout(fraModemTest);
  frame->setSpacing(kColumnSpacing);
  form->addRows(*frame, FieldColumn::Side, order);
  auto* results = new QGridLayout;
  results->setHorizontalSpacing(kRowSpacing);
  for (int row = 0; row < 3; ++row) {
    auto* caption = new QLabel(QString::fromLatin1(kRowCaptions[row]), fraModemTest);
    caption->setObjectName(QStringLiteral("lblTest%1").arg(row + 1));
    lblPassed[static_cast<std::size_t>(row)] = new QLabel(fraModemTest);
    lblPassed[static_cast<std::size_t>(row)]->setObjectName(QStringLiteral("lblPassed%1").arg(row + 1));
    lblPassed[static_cast<std::size_t>(row)]->hide();
    results->addWidget(caption, row, 0);
    results->addWidget(lblPassed[static_cast<std::size_t>(row)], row, 1);
  }
  results->setColumnStretch(2, 1);
  frame->addLayout(results);
  cmdStart = namedButton(fraModemTest, "&Start", "cmdStart");
  fitButton(cmdStart, 1215);
  auto* startRow = new QHBoxLayout;
  startRow->addWidget(cmdStart);
  startRow->addStretch(1);
  frame->addLayout(startRow);
  order << cmdStart;

  cmdTerminal = namedButton(this, "&Terminal Window...", "cmdTerminal");
  cmdGsmTest = namedButton(this, "&GSM Test...", "cmdGsmTest");
  order << cmdTerminal << cmdGsmTest;
  auto* tools = new QHBoxLayout;
  tools->setSpacing(kRowSpacing);
  tools->addWidget(cmdTerminal);
  tools->addWidget(cmdGsmTest);
  tools->addStretch(1);

  imgPause = new QLabel(this);
  imgPause->setObjectName(QStringLiteral("imgPause"));
  imgPause->setPixmap(toolPicture(ToolPicture::Pause).pixmap(16, 16));
  auto* note = new QLabel(QStringLiteral("NB! To perform the Test you must first Pause\nthe Service on the Toolbar."), this);
  note->setObjectName(QStringLiteral("lblPauseNote"));
  auto* noteRow = new QHBoxLayout;
  noteRow->setSpacing(kRowSpacing);
  noteRow->addWidget(imgPause, 0, Qt::AlignTop);
  noteRow->addWidget(note);
  noteRow->addStretch(1);

  auto* side = new QVBoxLayout;
  side->setSpacing(kColumnSpacing);
  side->addWidget(fraModemTest);
  side->addLayout(tools);
  side->addLayout(noteRow);
  side->addStretch(1);

  setColumns(main, side, order);

  connect(cmdStart, &QPushButton::clicked, this, &ModemSettingsPane::cmdStart_Click);
  connect(cmdTerminal, &QPushButton::clicked, this, &ModemSettingsPane::cmdTerminal_Click);
  connect(cmdGsmTest, &QPushButton::clicked, this, &ModemSettingsPane::cmdGsmTest_Click);
  // The poll's rule, applied at once, at every poll, and as soon as an answer of the poll changes
  // whether the server is paused (the answer comes after the poll that asked).
  connect(&c_, &Console::serverPaused, this, [this](bool paused) { setToolButtons(paused && !test_.running()); });
  setToolButtons(!test_.running() && c_.serverLink.state().serverPaused());
}

ModemSettingsPane::~ModemSettingsPane() {
  port_->abandon();
  test_.reset();
}

void ModemSettingsPane::setToolButtons(bool enabled) {
  for (QPushButton* b : {cmdStart, cmdTerminal, cmdGsmTest}) b->setEnabled(enabled);
}

ModemToolSettings ModemSettingsPane::toolSettings() const {
  const auto shown = [this](ListBoxRef box) { return widget(box).currentText(); };
  return {shown(listBoxIn(kModemFields, "cboCommPort")), shown(listBoxIn(kModemFields, "cboModemSpeed")),
          shown(listBoxIn(kModemFields, "cboModemSettings")), shown(listBoxIn(kModemFields, "cboModemInitString"))};
}

void ModemSettingsPane::showResult(int row, bool passed) {
  QLabel* label = lblPassed[static_cast<std::size_t>(row - 1)];
  label->setText(passed ? QStringLiteral("Passed") : QStringLiteral("Failed"));
  label->show();
}

void ModemSettingsPane::cmdStart_Click() {
  if (test_.running()) return;
  test_ = runModemTest();
  test_.start();
}

StepJob<> ModemSettingsPane::runModemTest() {
  for (QLabel* label : lblPassed) label->hide();
  setToolButtons(false);
  co_await port_->pause(0);

  const ModemToolSettings shown = toolSettings();
  const bool opened = co_await port_->openForTool(shown.speed, shown.settings, shown.portName);
  showResult(1, opened);
  if (opened) {
    // A line or a command the port refuses fails the row as a missing answer does, the port closed.
    const bool rts = co_await port_->ModemSetRTS(true);
    const bool sent = rts && co_await port_->ModemSendCommand(shown.initString);
    const bool answered = sent && co_await port_->ModemWaitFor("OK\r");
    if (!answered && port_->commPortOut().PortOpen()) port_->commPortOut().close();
    showResult(2, answered);
    if (answered) {
      co_await port_->ModemClosePort();
      co_await port_->pause(500);
      showResult(3, true);
      co_await port_->pause(500);
    }
  }
  setToolButtons(true);
}

void ModemSettingsPane::cmdTerminal_Click() {
  ModemTerminalDialog dialog(c_, *port_, toolSettings(), window());
  c_.dialogs.showModal(dialog);
}

void ModemSettingsPane::cmdGsmTest_Click() {
  GsmTestDialog dialog(c_, *port_, toolSettings(), window());
  c_.dialogs.showModal(dialog);
}

namespace {

PaneForm* makeModemPane(Console& c, const PaneDef& def, QWidget* parent) {
  static const SystemClock kSystemClock;
  return new ModemSettingsPane(c, def, c.clock != nullptr ? *c.clock : kSystemClock, parent);
}

}  // namespace

constexpr PaneDef frmSettingsModem{.name = "frmSettingsModem", .title = "  Modem - Settings", .make = makeModemPane,
                                   .folder = &Settings_Modem, .tab = "Settings", .helpId = 4300, .traits = Undoable};

}  // namespace kestrova

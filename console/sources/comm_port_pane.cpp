#include "console/sources/comm_port_pane.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <array>

#include "console/core/field_table.h"
#include "console/core/qtext.h"

namespace kestrova {
namespace {

constexpr int kPorts = 16;
constexpr std::array<std::string_view, kPorts> kPortEntries = {"COM1",  "COM2",  "COM3",  "COM4", "COM5",  "COM6",
                                                               "COM7",  "COM8",  "COM9",  "COM10", "COM11", "COM12",
                                                               "COM13", "COM14", "COM15", "COM16"};
constexpr std::string_view kSystems[] = {"Cerberus CS1140", "Nokia NMS/10", "Tecoma"};
constexpr std::string_view kSettings[] = {"300,N,8,1", "1200,N,8,1", "2400,N,8,1", "9600,N,8,1", "19200,N,8,1"};
constexpr std::string_view kHandshaking[] = {"No Handshaking", "XON/XOFF", "RTS/CTS", "XON/XOFF and RTS/CTS"};

// The port is tracked on its number: a choice that differs from the snapshot's enables Undo and Update.
constexpr FieldDef kCommPortFields[] = {
    {.control = "cboSystem", .kind = FieldKind::List, .column = "System", .caption = "System:", .items = kSystems},
    {.control = "cboCommPort", .kind = FieldKind::List, .caption = "Comm Port:", .items = kPortEntries},
    {.control = "txtCommPort", .kind = FieldKind::Hidden, .column = "CommPort", .track = Track::AgainstSnapshot},
    {.control = "cboSettings", .kind = FieldKind::List, .column = "Settings", .caption = "Settings:", .items = kSettings},
    {.control = "cboHandshaking",
     .kind = FieldKind::List,
     .column = "Handshaking",
     .caption = "Handshaking:",
     .items = kHandshaking},
    {.control = "chkEnable", .kind = FieldKind::Check, .column = "Enabled", .caption = "Enabled"},
    {.control = "txtStatus", .kind = FieldKind::Notes, .column = "Status", .caption = "Status:", .place = FieldColumn::Side},
};

constexpr RecordPaneDef kCommPortRecord{.table = "Event_CommPort", .dataControl = "adcCommPort", .fields = kCommPortFields};

constexpr ListBoxRef kCommPortList = listBoxIn(kCommPortFields, "cboCommPort");
constexpr HiddenRef kCommPortNumber = hiddenIn(kCommPortFields, "txtCommPort");

}  // namespace

CommPortPane::CommPortPane(Console& c, const PaneDef& def, QWidget* parent) : RecordFormPane(c, def, kCommPortRecord, parent) {
  cboCommPort = &widget(kCommPortList);
  txtCommPort = &widget(kCommPortNumber);
  // The port rule: the list position plus one into the hidden box, the only way the port reaches the row.
  connect(cboCommPort, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (index >= 0) txtCommPort->setText(QString::number(index + 1));
  });
}

void CommPortPane::selectPortEntry() {
  bool isNumber = false;
  const int port = txtCommPort->text().toInt(&isNumber);
  const QSignalBlocker quiet(cboCommPort);
  cboCommPort->setCurrentIndex(isNumber && port >= 1 && port <= kPorts ? port - 1 : -1);
}

void CommPortPane::showRow() {
  selectPortEntry();
  RecordFormPane::showRow();
}

void CommPortPane::Undo() {
  RecordFormPane::Undo();
  selectPortEntry();
}

DropFilePage::DropFilePage(Console& c, const PaneDef& def, QWidget* parent) : PaneForm(c, def, parent) {
  chkEnable = new QCheckBox(QStringLiteral("Enabled"), this);
  chkEnable->setObjectName("chkEnable");
  chkEnable->setChecked(true);
  // The drop file is always read: the box cannot be cleared, and nothing here is an edit.
  connect(chkEnable, &QCheckBox::toggled, this, [this](bool on) {
    if (!on) chkEnable->setChecked(true);
  });
  auto* column = new QVBoxLayout;
  column->setSpacing(kColumnSpacing);
  column->addWidget(chkEnable);
  column->addSpacing(12);
  const char* const lines[] = {"This is the most common way to send events to Kestrova.",
                               "Run VexaLog from your NMS, and the event will be",
                               "spooled to the internal log file (Event.log)", "Press F1 for more information."};
  int n = 0;
  for (const char* line : lines) {
    auto* label = new QLabel(QString::fromLatin1(line), this);
    label->setObjectName(QStringLiteral("lblInfo%1").arg(n++));
    column->addWidget(label);
  }
  column->addStretch(1);
  setPaneLayout(column, {360, 720});
}

constexpr PaneDef frmEventCommPortRs232{.name = "frmEventCommPortRs232", .title = "  Comm Port - RS 232",
                                        .make = makePane<CommPortPane>, .folder = &Event_CommPort, .tab = "RS-232",
                                        .picture = 2, .helpId = 3200, .traits = Undoable};
constexpr PaneDef frmEventLogFileInternal{.name = "frmEventLogFileInternal", .title = "  Log File - Internal",
                                          .make = makePane<DropFilePage>, .folder = &Event_LogFile,
                                          .tab = "Internal", .helpId = 3500};

}  // namespace kestrova

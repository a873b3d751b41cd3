#include "console/sources/syslog_panes.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "console/core/layout.h"
#include "console/core/qtext.h"
#include "console/core/text_rules.h"
#include "console/core/value_list.h"
#include "console/shell/network_fields.h"
#include "console/shell/value_list_dialog.h"
#include "db/vocabulary.h"

namespace kestrova {
namespace {

using K = FieldKind;

constexpr std::string_view kProtocols[] = {"UDP", "TCP"};
constexpr std::string_view kPorts[] = {"514", "1468"};
constexpr std::string_view kPriorities[] = {"0 - Emergency", "1 - Alert", "2 - Critical",      "3 - Error",
                                            "4 - Warning",   "5 - Notice", "6 - Informational", "7 - Debug"};
constexpr std::string_view kFacilities[] = {
    "0 - Kernel",    "1 - User",      "2 - Mail",      "3 - Daemon",    "4 - Auth",      "5 - Syslog",
    "6 - Lpr",       "7 - News",      "8 - UUCP",      "9 - Cron",      "10 - System0",  "11 - System1",
    "12 - System2",  "13 - System3",  "14 - System4",  "15 - System5",  "16 - Local0",   "17 - Local1",
    "18 - Local2",   "19 - Local3",   "20 - Local4",   "21 - Local5",   "22 - Local6",   "23 - Local7"};
constexpr std::string_view kSourceAs[] = {"IP Address", "Name (RFC 3164)"};
constexpr std::string_view kMessageAs[] = {"Fac.Pri: Message", "Facility: Message", "Priority: Message", "Message"};
constexpr std::string_view kTrapProtocols[] = {"SNMPv1 Trap", "SNMPv2 Trap", "SNMPv2 Inform"};

constexpr int kListWidth = 1815;

// ---- The listeners ----

constexpr FieldDef listenerField(std::string_view control, FieldKind kind, std::string_view column,
                                 std::string_view caption, FieldColumn place) {
  return {.control = control, .kind = kind, .column = column, .caption = caption, .place = place};
}

constexpr FieldDef protocol(std::string_view control, std::string_view column, FieldColumn place) {
  FieldDef f = listenerField(control, K::List, column, "Protocol:", place);
  f.width = 1095;
  f.items = kProtocols;
  return f;
}
constexpr FieldDef bindAddress(std::string_view control, std::string_view column, FieldColumn place) {
  FieldDef f = listenerField(control, K::Text, column, "Bind To Address:", place);
  f.width = kListWidth;
  f.maxLength = 15;
  return addressField<"1.1.1.1">(f);
}
constexpr FieldDef port(std::string_view control, std::string_view column, FieldColumn place) {
  FieldDef f = listenerField(control, K::EditList, column, "Listening Port:", place);
  f.width = 1095;
  f.keys = FilterNumericKey;
  f.fix = numberInRange<1, 32000, "514">;  // for either listener
  f.items = kPorts;
  f.track = Track::None;  // a pick from the list marks the pane by the number (cboListeningPort_Click)
  return f;
}
constexpr FieldDef status(std::string_view control, std::string_view column, FieldColumn place) {
  FieldDef f = listenerField(control, K::Notes, column, "Status:", place);
  f.width = 2895;
  return f;
}

constexpr FieldDef kServerFields[] = {
    protocol("cboProtocol1", "Protocol1", FieldColumn::Main),
    bindAddress("txtIpAddress1", "IpAddress1", FieldColumn::Main),
    port("cboListeningPort1", "ListeningPort1", FieldColumn::Main),
    listenerField("chkEnabled1", K::Check, "Enabled1", "Enabled", FieldColumn::Main),
    status("txtStatus1", "Status1", FieldColumn::Main),
    protocol("cboProtocol2", "Protocol2", FieldColumn::Side),
    bindAddress("txtIpAddress2", "IpAddress2", FieldColumn::Side),
    port("cboListeningPort2", "ListeningPort2", FieldColumn::Side),
    listenerField("chkEnabled2", K::Check, "Enabled2", "Enabled", FieldColumn::Side),
    status("txtStatus2", "Status2", FieldColumn::Side),
};

// ---- The filter ----

constexpr FieldDef kFilterFields[] = {
    {.control = "cboFilterIpAddrSearch",
     .kind = K::List,
     .column = "FilterIpAddrSearch",
     .caption = "IP Address:",
     .width = 735,
     .items = kPatternOperators},
    {.control = "txtFilterIpAddress", .kind = K::Text, .column = "FilterIpAddress", .width = 3255},
    {.control = "cboFilterPriSearch",
     .kind = K::List,
     .column = "FilterPriSearch",
     .caption = "Priority:",
     .width = 735,
     .items = kOrderOperators},
    {.control = "cboFilterPriority", .kind = K::List, .column = "FilterPriority", .width = 3255, .items = kPriorities},
    {.control = "cboFilterFacSearch",
     .kind = K::List,
     .column = "FilterFacSearch",
     .caption = "Facility:",
     .width = 735,
     .items = kOrderOperators},
    {.control = "cboFilterFacility", .kind = K::List, .column = "FilterFacility", .width = 3255, .items = kFacilities},
    {.control = "cboFilterMessSearch",
     .kind = K::List,
     .column = "FilterMessSearch",
     .caption = "Message:",
     .width = 735,
     .items = kPatternOperators},
    {.control = "txtFilterMessage", .kind = K::Text, .column = "FilterMessage", .width = 3255},
    {.control = "chkFilterCaseSensitive", .kind = K::Check, .column = "FilterCaseSensitive", .caption = "Case Sensitive"},
};

// ---- The format ----

constexpr FieldDef trapField(std::string_view control, FieldKind kind, std::string_view column, std::string_view caption) {
  return {.control = control, .kind = kind, .column = column, .caption = caption, .width = kListWidth,
          .enabledBy = "chkForwardSysLog"};
}

constexpr FieldDef withItems(FieldDef f, std::span<const std::string_view> items) {
  f.items = items;
  return f;
}

constexpr FieldDef kFormatFields[] = {
    {.control = "chkModParse3164", .kind = K::Check, .column = "ModParse3164", .caption = "Parse RFC 3164 Syslog Header"},
    {.control = "chkModRemoveDAT", .kind = K::Check, .column = "ModRemoveDAT", .caption = "Remove Imbedded Date and Time"},
    {.control = "txtModMaxLen",
     .kind = K::Text,
     .column = "ModMaxLen",
     .caption = "Maximum Message Length:",
     .width = 615,
     .maxLength = 4,
     .fix = numberInRange<1, 1024, "1024">},
    {.control = "cboModDefFacility",
     .kind = K::List,
     .column = "ModDefFacility",
     .caption = "Facility:",
     .width = kListWidth,
     .items = kFacilities},
    {.control = "cboModDefPriority",
     .kind = K::List,
     .column = "ModDefPriority",
     .caption = "Priority Level:",
     .width = kListWidth,
     .items = kPriorities},
    {.control = "txtSeverity", .kind = K::Notes, .caption = "Severity:", .width = 3375},
    {.control = "cboLogSourceAs",
     .kind = K::List,
     .column = "LogSourceAs",
     .caption = "Source:",
     .width = 2175,
     .items = kSourceAs},
    {.control = "cboLogMessageAs",
     .kind = K::List,
     .column = "LogMessageAs",
     .caption = "Message:",
     .width = 2175,
     .items = kMessageAs},
    {.control = "chkForwardSysLog",
     .kind = K::Check,
     .column = "ForwardSysLogAsTrap",
     .caption = "Forward Message as SNMP Trap"},
    addressField<"192.168.10.10">(trapField("txtTrapIpAddress", K::Text, "TrapIpAddress", "Host IP Address:")),
    portField<"162">(trapField("txtTrapUdpPort", K::Text, "TrapUdpPort", "Trap Port:")),
    communityField<"public">(trapField("txtTrapCommunity", K::Text, "TrapCommunity", "Trap Community:"),
                             CommunityEcho::Plain),
    withItems(trapField("cboTrapProtocol", K::List, "TrapProtocol", "Protocol Version:"), kTrapProtocols),
};

constexpr RecordPaneDef kServerRecord{.table = "Event_SysLog", .dataControl = "adcSysLog", .fields = kServerFields};
constexpr RecordPaneDef kFilterRecord{.table = "Event_SysLog", .dataControl = "adcSysLog", .fields = kFilterFields};
constexpr RecordPaneDef kFormatRecord{.table = "Event_SysLog", .dataControl = "adcSysLog", .fields = kFormatFields};

// The two listeners' boxes, first and second.
constexpr ListBoxRef kProtocol[] = {listBoxIn(kServerFields, "cboProtocol1"), listBoxIn(kServerFields, "cboProtocol2")};
constexpr TextBoxRef kIpAddress[] = {textBoxIn(kServerFields, "txtIpAddress1"),
                                     textBoxIn(kServerFields, "txtIpAddress2")};
constexpr ListBoxRef kListeningPort[] = {listBoxIn(kServerFields, "cboListeningPort1"),
                                         listBoxIn(kServerFields, "cboListeningPort2")};
constexpr CheckBoxRef kEnabled[] = {checkBoxIn(kServerFields, "chkEnabled1"), checkBoxIn(kServerFields, "chkEnabled2")};

constexpr ListBoxRef kFilterIpAddrSearch = listBoxIn(kFilterFields, "cboFilterIpAddrSearch");
constexpr TextBoxRef kFilterIpAddress = textBoxIn(kFilterFields, "txtFilterIpAddress");
constexpr ListBoxRef kFilterMessSearch = listBoxIn(kFilterFields, "cboFilterMessSearch");
constexpr TextBoxRef kFilterMessage = textBoxIn(kFilterFields, "txtFilterMessage");

constexpr NotesBoxRef kSeverity = notesBoxIn(kFormatFields, "txtSeverity");

}  // namespace

QString syslogSeverityText() {
  struct Line {
    std::string_view system;
    std::string_view syslog;
  };
  constexpr Line lines[] = {{kSeverityCritical, kPriorities[0]}, {kSeverityCritical, kPriorities[1]},
                            {kSeverityMajor, kPriorities[2]},    {kSeverityMinor, kPriorities[3]},
                            {kSeverityWarning, kPriorities[4]},  {kSeverityNormal, kPriorities[5]},
                            {kSeverityNormal, kPriorities[6]},   {kSeverityNormal, kPriorities[7]}};
  QStringList out;
  for (const Line& l : lines) out << toQString(l.system) + QLatin1Char('\t') + toQString(l.syslog);
  return out.join(QLatin1Char('\n'));
}

// ---- The listeners ----

SyslogServerPane::SyslogServerPane(Console& c, const PaneDef& def, QWidget* parent)
    : RecordFormPane(c, def, kServerRecord, parent, OwnLayout{}) {
  for (int listener : {1, 2})
    connect(&widget(kListeningPort[listener - 1]), &QComboBox::activated, this,
            [this, listener] { cboListeningPort_Click(listener); });
  layOut();
}

void SyslogServerPane::layOut() {
  QList<QWidget*> order;
  auto* left = new QVBoxLayout;
  left->setSpacing(kColumnSpacing);
  form->addRows(*left, FieldColumn::Main, order);
  auto* right = new QVBoxLayout;
  right->setSpacing(kColumnSpacing);
  form->addRows(*right, FieldColumn::Side, order);
  auto* all = new QVBoxLayout;
  all->addLayout(sideBySide(left, right, 480));
  all->addStretch(1);
  setPaneLayout(all, {360, 720});
  setReadingOrder(order);
}

void SyslogServerPane::cboListeningPort_Click(int listener) {
  const BoundField& port = field(kListeningPort[listener - 1]);
  if (leadingNumber(valueText(port.value())) != leadingNumber(valueText(form->snapshot.saved(port))))
    SetUndoUpdateEnabled(c_, true);
}

std::vector<BoundField*> SyslogServerPane::snapshotFields() const {
  std::vector<BoundField*> fields;
  for (std::size_t i = 0; i < 2; ++i)
    fields.insert(fields.end(),
                  {&field(kProtocol[i]), &field(kIpAddress[i]), &field(kListeningPort[i]), &field(kEnabled[i])});
  return fields;
}

// ---- The filter ----

SyslogFilterPane::SyslogFilterPane(Console& c, const PaneDef& def, QWidget* parent)
    : RecordFormPane(c, def, kFilterRecord, parent, OwnLayout{}) {
  for (TextBoxRef box : {kFilterIpAddress, kFilterMessage}) limitCharacters(widget(box), kValueListMaxChars);
  // Choosing an operator of a text row converts the joiners of its value (also when Undo writes it).
  const std::pair<ListBoxRef, TextBoxRef> rows[] = {{kFilterIpAddrSearch, kFilterIpAddress},
                                                    {kFilterMessSearch, kFilterMessage}};
  for (const auto& [op, value] : rows) {
    QLineEdit* valueBox = &widget(value);
    connect(&widget(op), &QComboBox::currentTextChanged, this, [valueBox](const QString& chosen) {
      const QString converted = convertJoiners(valueBox->text(), chosen);
      if (converted != valueBox->text()) valueBox->setText(converted);
    });
  }
  cmdFilterIpAddress = new QPushButton(QStringLiteral(">>"), this);
  cmdFilterIpAddress->setObjectName(QStringLiteral("cmdFilterIpAddress"));
  cmdFilterMessage = new QPushButton(QStringLiteral(">>"), this);
  cmdFilterMessage->setObjectName(QStringLiteral("cmdFilterMessage"));
  for (QPushButton* b : {cmdFilterIpAddress, cmdFilterMessage}) fitButton(b, 375);
  connect(cmdFilterIpAddress, &QPushButton::clicked, this, &SyslogFilterPane::cmdFilterIpAddress_Click);
  connect(cmdFilterMessage, &QPushButton::clicked, this, &SyslogFilterPane::cmdFilterMessage_Click);
  layOut();
}

void SyslogFilterPane::layOut() {
  QList<QWidget*> order;
  QGridLayout* rows = form->grid({{"cboFilterIpAddrSearch", "txtFilterIpAddress"},
                                  {"cboFilterPriSearch", "cboFilterPriority"},
                                  {"cboFilterFacSearch", "cboFilterFacility"},
                                  {"cboFilterMessSearch", "txtFilterMessage"},
                                  {"chkFilterCaseSensitive"}},
                                 order);
  rows->addWidget(cmdFilterIpAddress, 0, 3);
  rows->addWidget(cmdFilterMessage, 3, 3);
  rows->setColumnStretch(3, 0);
  rows->setColumnStretch(4, 1);
  order.insert(order.indexOf(&widget(kFilterIpAddress)) + 1, cmdFilterIpAddress);
  order.insert(order.indexOf(&widget(kFilterMessage)) + 1, cmdFilterMessage);
  fraFilter = titledFrame(this, "fraFilter", QStringLiteral("Message Filter"), rows);
  auto* all = new QVBoxLayout;
  all->addWidget(fraFilter, 0, Qt::AlignLeft);
  all->addStretch(1);
  setPaneLayout(all, {360, 720});
  setReadingOrder(order);
}

void SyslogFilterPane::setEditing(bool on) {
  RecordFormPane::setEditing(on);
  cmdFilterIpAddress->setEnabled(on);
  cmdFilterMessage->setEnabled(on);
}

void SyslogFilterPane::cmdFilterIpAddress_Click() { openValueList("IP Address", kFilterIpAddrSearch, kFilterIpAddress); }
void SyslogFilterPane::cmdFilterMessage_Click() { openValueList("Message", kFilterMessSearch, kFilterMessage); }

void SyslogFilterPane::openValueList(const char* fieldWord, ListBoxRef op, TextBoxRef box) {
  txtButtonClick = QString::fromLatin1(fieldWord);
  showValueList(c_, *this, {QStringLiteral("frmEventSysLogFilter"), txtButtonClick, &widget(box)},
                widget(op).currentText());
}

// ---- The format ----

SyslogFormatPane::SyslogFormatPane(Console& c, const PaneDef& def, QWidget* parent)
    : RecordFormPane(c, def, kFormatRecord, parent, OwnLayout{}) {
  txtSeverity = &widget(kSeverity);
  txtSeverity->setPlainText(syslogSeverityText());
  QPalette grey = txtSeverity->palette();  // a palette, not a style sheet: the box keeps the pane's font
  grey.setColor(QPalette::Base, grey.color(QPalette::Window));
  txtSeverity->setPalette(grey);
  txtSeverity->setLineWrapMode(QPlainTextEdit::NoWrap);
  fitSeverityTable();
  layOut();
}

// The table's one tab stop lies past the widest system priority, so the syslog priorities line up in
// any font; the box is as large as its eight lines, without scroll bars. Again whenever the font changes.
void SyslogFormatPane::fitSeverityTable() {
  const QFontMetrics metrics = txtSeverity->fontMetrics();
  int first = 0, second = 0, lines = 0;
  for (const QString& line : txtSeverity->toPlainText().split(QLatin1Char('\n'))) {
    first = std::max(first, metrics.horizontalAdvance(line.section(QLatin1Char('\t'), 0, 0)));
    second = std::max(second, metrics.horizontalAdvance(line.section(QLatin1Char('\t'), 1)));
    ++lines;
  }
  const int gap = metrics.horizontalAdvance(QStringLiteral("   "));
  txtSeverity->setTabStopDistance(first + gap);
  const int frame = 2 * (static_cast<int>(txtSeverity->document()->documentMargin()) + txtSeverity->frameWidth());
  txtSeverity->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  txtSeverity->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  txtSeverity->setFixedSize(first + gap + second + frame + txtSeverity->cursorWidth() + 2,
                            lines * metrics.lineSpacing() + frame + 2);
}

void SyslogFormatPane::changeEvent(QEvent* event) {
  RecordFormPane::changeEvent(event);
  if (event->type() == QEvent::FontChange) fitSeverityTable();
}

void SyslogFormatPane::layOut() {
  QList<QWidget*> order;
  QGridLayout* modification = form->grid({{"chkModParse3164"}, {"chkModRemoveDAT"}, {"txtModMaxLen"}}, order);
  auto* heading = new QLabel(QStringLiteral("Default For No or Unkown Priority:"), this);
  heading->setObjectName(QStringLiteral("lblModDefault"));
  modification->addWidget(heading, modification->rowCount(), 0, 1, 2);
  QList<QWidget*> defaults;
  QGridLayout* defaultRows = form->grid({{"cboModDefFacility"}, {"cboModDefPriority"}}, defaults);
  modification->addLayout(defaultRows, modification->rowCount(), 0, 1, 2);
  order << defaults;
  QGroupBox* fraModification = titledFrame(this, "fraModification", QStringLiteral("Modification"), modification);

  auto* logAs = new QVBoxLayout;
  logAs->setSpacing(kColumnSpacing);
  logAs->addWidget(form->label(kSeverity));
  logAs->addWidget(txtSeverity);
  order << txtSeverity;
  logAs->addLayout(form->grid({{"cboLogSourceAs"}, {"cboLogMessageAs"}}, order));
  QGroupBox* fraLogAs = titledFrame(this, "fraLogMessageAs", QStringLiteral("Log Message As"), logAs);

  QGridLayout* forward = form->grid(
      {{"chkForwardSysLog"}, {"txtTrapIpAddress"}, {"txtTrapUdpPort"}, {"txtTrapCommunity"}, {"cboTrapProtocol"}}, order);
  QGroupBox* fraForward = titledFrame(this, "fraForward", QString(), forward);

  auto* left = new QVBoxLayout;
  left->setSpacing(toPixels(120));
  left->addWidget(fraModification);
  left->addWidget(fraForward);
  left->addStretch(1);
  auto* right = new QVBoxLayout;
  right->addWidget(fraLogAs);
  right->addStretch(1);
  setColumns(left, right, order, {.gap = 240, .firstControlAt = {360, 600}});
}

constexpr PaneDef frmEventSysLogSrv{.name = "frmEventSysLogSrv", .title = "  Syslog - Server",
                                    .make = makePane<SyslogServerPane>, .folder = &Event_SysLog, .tab = "Syslog Server",
                                    .picture = 2, .helpId = 3300, .traits = Undoable};
constexpr PaneDef frmEventSysLogMessFilter{.name = "frmEventSysLogMessFilter", .title = "  Syslog - Message Filter",
                                           .make = makePane<SyslogFilterPane>, .folder = &Event_SysLog,
                                           .tab = "Message Filter", .picture = 6, .helpId = 3320, .traits = Undoable};
constexpr PaneDef frmEventSysLogMessFormat{.name = "frmEventSysLogMessFormat", .title = "  Syslog - Message Format",
                                           .make = makePane<SyslogFormatPane>, .folder = &Event_SysLog,
                                           .tab = "Message Format", .picture = 6, .helpId = 3340, .traits = Undoable};

}  // namespace kestrova

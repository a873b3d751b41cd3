#include "console/sources/check_interval_pane.h"

#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include "console/core/layout.h"
#include "console/core/text_rules.h"
#include "console/shell/network_fields.h"

namespace kestrova {
namespace {

using K = FieldKind;

constexpr int kMaxCharWidth = 495, kAddressWidth = 1815;
constexpr std::string_view kTrapProtocols[] = {"SNMPv1 Trap", "SNMPv2 Trap", "SNMPv2 Inform"};

// In the order the snapshot keeps them and Undo writes them back.
constexpr FieldDef kFields[] = {
    {.control = "txtChkInt",
     .kind = K::Text,
     .column = "CheckInterval",
     .caption = "Check Event Source(s) for new events every:",
     .width = 615,
     .unit = "secs",
     .track = Track::None},  // only the slider changes it, and the slider's own rules mark the pane
    {.control = "chkSendDate", .kind = K::Check, .column = "SendDate", .caption = "Date (11 char)"},
    {.control = "chkSendTime", .kind = K::Check, .column = "SendTime", .caption = "Time (9 char)"},
    {.control = "chkSendNodeName", .kind = K::Check, .column = "SendNodeName", .caption = "Source, max char:"},
    {.control = "txtSendNodeNameMaxChar",
     .kind = K::Text,
     .column = "SendNodeNameMaxChar",
     .width = kMaxCharWidth,
     .maxLength = 3,
     .keys = FilterNumericKey,
     .fix = thenRule<emptyBecomes<"30">, atMost<100>>,
     .enabledBy = "chkSendNodeName"},
    {.control = "chkSendPriority", .kind = K::Check, .column = "SendPriority", .caption = "Severity (13 char)"},
    {.control = "chkSendMessage", .kind = K::Check, .column = "SendMessage", .caption = "Message, max char:"},
    {.control = "txtSendMessageMaxChar",
     .kind = K::Text,
     .column = "SendMessageMaxChar",
     .width = kMaxCharWidth,
     .maxLength = 3,
     .keys = FilterNumericKey,
     .fix = thenRule<emptyBecomes<"60">, atMost<800>>,
     .enabledBy = "chkSendMessage"},
    {.control = "chkForwardSendStatus",
     .kind = K::Check,
     .column = "ForwardSendStatusAsTrap",
     .caption = "Forward Send Status as SNMP Trap"},
    addressField<"192.168.10.10">({.control = "txtTrapIpAddress",
                                   .column = "TrapIpAddress",
                                   .caption = "Host IP Address:",
                                   .width = kAddressWidth,
                                   .enabledBy = "chkForwardSendStatus"}),
    portField<"162">({.control = "txtTrapUdpPort",
                      .column = "TrapUdpPort",
                      .caption = "Trap Port:",
                      .width = 735,
                      .enabledBy = "chkForwardSendStatus"}),
    communityField<"public">({.control = "txtTrapCommunity",
                              .column = "TrapCommunity",
                              .caption = "Community Name:",
                              .width = kAddressWidth,
                              .enabledBy = "chkForwardSendStatus"},
                             CommunityEcho::Plain),
    {.control = "cboTrapProtocol",
     .kind = K::List,
     .column = "TrapProtocol",
     .caption = "Protocol Version:",
     .width = kAddressWidth,
     .enabledBy = "chkForwardSendStatus",
     .items = kTrapProtocols},
    {.control = "chkOneMessOneEvent", .kind = K::HiddenCheck, .column = "OneMessOneEvent", .track = Track::None},
    {.control = "txtMaxMessages",
     .kind = K::Text,
     .column = "MaxMessages",
     .width = kMaxCharWidth,
     .maxLength = 3,
     .keys = FilterNumericKey,
     .fix = numberInRange<1, kNoLimit, "10">,
     .enabledBy = "chkOneMessOneEvent",
     .unit = "messages"},
};

constexpr RecordPaneDef kRecord{.table = "Event_CheckInterval", .dataControl = "adcCheckInterval", .fields = kFields};

constexpr TextBoxRef kChkInt = textBoxIn(kFields, "txtChkInt");
constexpr CheckBoxRef kSendDate = checkBoxIn(kFields, "chkSendDate");
constexpr CheckBoxRef kSendTime = checkBoxIn(kFields, "chkSendTime");
constexpr CheckBoxRef kSendNodeName = checkBoxIn(kFields, "chkSendNodeName");
constexpr TextBoxRef kSendNodeNameMaxChar = textBoxIn(kFields, "txtSendNodeNameMaxChar");
constexpr CheckBoxRef kSendPriority = checkBoxIn(kFields, "chkSendPriority");
constexpr CheckBoxRef kSendMessage = checkBoxIn(kFields, "chkSendMessage");
constexpr TextBoxRef kSendMessageMaxChar = textBoxIn(kFields, "txtSendMessageMaxChar");
constexpr CheckBoxRef kOneMessOneEvent = checkBoxIn(kFields, "chkOneMessOneEvent");

// A max-char text that is a number as a whole ("30", "5.5"); the empty text and "#" are not.
bool readsAsNumber(const QString& text) {
  static const QRegularExpression number(QStringLiteral(R"(^\s*[+-]?(\d+\.?\d*|\.\d+)\s*$)"));
  return number.match(text).hasMatch();
}

long long partCharacters(const QString& text) {
  if (!readsAsNumber(text)) return 0;
  return leadingWholeNumber(text).value_or(0);
}

}  // namespace

int checkIntervalPosition(const QString& text) {
  for (std::size_t i = 0; i < kCheckIntervalSteps.size(); ++i)
    if (text == QString::number(kCheckIntervalSteps[i])) return static_cast<int>(i) + 1;
  return 0;
}

int alarmTextCharacters(const AlarmTextParts& p) {
  long long sum = 0;
  if (p.date) sum += 11;
  if (p.time) sum += 9;
  if (p.source) sum += partCharacters(p.sourceMaxChar);
  if (p.severity) sum += 13;
  if (p.message) sum += partCharacters(p.messageMaxChar);
  return static_cast<int>(sum);
}

CheckIntervalPane::CheckIntervalPane(Console& c, const PaneDef& def, QWidget* parent)
    : RecordFormPane(c, def, kRecord, parent, OwnLayout{}) {
  txtChkInt = &widget(kChkInt);
  txtChkInt->setReadOnly(true);
  txtChkInt->setFocusPolicy(Qt::NoFocus);
  txtChkInt->setStyleSheet(QStringLiteral("QLineEdit { background: palette(window); }"));
  lblCheckInterval = form->label(kChkInt);
  sldChkInt = new QSlider(Qt::Horizontal, this);
  sldChkInt->setObjectName(QStringLiteral("sldChkInt"));
  sldChkInt->setRange(1, static_cast<int>(kCheckIntervalSteps.size()));
  sldChkInt->setPageStep(1);
  sldChkInt->setTickPosition(QSlider::TicksBelow);
  sldChkInt->setTickInterval(1);
  sldChkInt->setFixedWidth(toPixels(4335));
  bindToolTip(c_, def.tips, QStringLiteral("sldChkInt"), sldChkInt);
  connect(sldChkInt, &QSlider::valueChanged, this, &CheckIntervalPane::sldChkInt_Change);
  connect(sldChkInt, &QSlider::sliderReleased, this, &CheckIntervalPane::sldChkInt_Click);

  lblSumChar = new QLabel(QStringLiteral("Sum Character / Log Entry:"), this);
  lblSumChar->setObjectName(QStringLiteral("lblSumChar"));
  lblSumChar2 = new QLabel(QStringLiteral("0"), this);
  lblSumChar2->setObjectName(QStringLiteral("lblSumChar2"));
  for (CheckBoxRef box : {kSendDate, kSendTime, kSendNodeName, kSendPriority, kSendMessage})
    connect(&widget(box), &QCheckBox::stateChanged, this, &CheckIntervalPane::showSum);
  connect(&widget(kSendNodeNameMaxChar), &QLineEdit::textChanged, this,
          [this] { maxChar_Change(kSendNodeNameMaxChar, kSendNodeName); });
  connect(&widget(kSendMessageMaxChar), &QLineEdit::textChanged, this,
          [this] { maxChar_Change(kSendMessageMaxChar, kSendMessage); });

  optEventConcat = new QRadioButton(QStringLiteral("Concat all Events into one Message and truncate"), this);
  optEventConcat->setObjectName(QStringLiteral("optEventConcat"));
  optEventSingle = new QRadioButton(QStringLiteral("Send one Message for each Event but limit to"), this);
  optEventSingle->setObjectName(QStringLiteral("optEventSingle"));
  connect(optEventConcat, &QRadioButton::clicked, this, [this] { optEvent_Click(false); });
  connect(optEventSingle, &QRadioButton::clicked, this, [this] { optEvent_Click(true); });
  layOut();
}

// The check-interval line with the slider under it; the included parts on the left, the send status on
// the right; the handling of several events at the bottom left.
void CheckIntervalPane::layOut() {
  QList<QWidget*> order;
  auto* top = new QVBoxLayout;
  top->setSpacing(kColumnSpacing);
  top->addLayout(form->grid({{"txtChkInt"}}, order));
  top->addWidget(sldChkInt, 0, Qt::AlignLeft);
  order << sldChkInt;

  QGridLayout* include = form->grid({{"chkSendDate"},
                                     {"chkSendTime"},
                                     {"chkSendNodeName", "txtSendNodeNameMaxChar"},
                                     {"chkSendPriority"},
                                     {"chkSendMessage", "txtSendMessageMaxChar"}},
                                    order);
  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  include->addWidget(line, include->rowCount(), 0, 1, 2);
  const int sumRow = include->rowCount();
  include->addWidget(lblSumChar, sumRow, 0);
  include->addWidget(lblSumChar2, sumRow, 1);
  fraInclude = titledFrame(this, "fraInclude", QStringLiteral("Include when sending the message"), include);

  QGridLayout* send = form->grid({{"chkForwardSendStatus"},
                                  {"txtTrapIpAddress"},
                                  {"txtTrapUdpPort"},
                                  {"txtTrapCommunity"},
                                  {"cboTrapProtocol"}},
                                 order);
  fraSendStatus = titledFrame(this, "fraSendStatus", QStringLiteral("Send Status"), send);

  auto* handling = new QGridLayout;
  handling->setVerticalSpacing(kColumnSpacing);
  handling->addWidget(optEventConcat, 0, 0, 1, 3);
  handling->addWidget(optEventSingle, 1, 0);
  QList<QWidget*> handlingOrder;
  QGridLayout* maxMessages = form->grid({{"txtMaxMessages"}}, handlingOrder);
  handling->addLayout(maxMessages, 1, 1);
  handling->setColumnStretch(2, 1);
  fraEventHandling =
      titledFrame(this, "fraEventHandling", QStringLiteral("Handling of more than one Event during one Check Interval"), handling);
  order << optEventConcat << optEventSingle << handlingOrder;

  auto* columns = new QHBoxLayout;
  columns->setSpacing(toPixels(240));
  columns->addWidget(fraInclude, 0, Qt::AlignTop);
  columns->addWidget(fraSendStatus, 0, Qt::AlignTop);
  columns->addStretch(1);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(fraEventHandling);
  bottom->addStretch(1);

  auto* all = new QVBoxLayout;
  all->setSpacing(toPixels(180));
  all->addLayout(top);
  all->addLayout(columns);
  all->addLayout(bottom);
  all->addStretch(1);
  setPaneLayout(all, {360, 600});
  setReadingOrder(order);
}

// ---- Loading, Undo ----

void CheckIntervalPane::showRow() {
  positionSlider();
  showSum();
  selectOption();
  RecordFormPane::showRow();  // greying, the snapshot, Undo and Update off
}

void CheckIntervalPane::Undo() {
  if (form->snapshot.empty()) return;
  form->snapshot.restore();
  positionSlider();
  selectOption();
  SetUndoUpdateEnabled(c_, false);
}

// The slider moves to the step the text names; on no match it stays where it is, and the text keeps its
// value. The move is no edit.
void CheckIntervalPane::positionSlider() {
  const int position = checkIntervalPosition(txtChkInt->text());
  if (position == 0) return;
  const QSignalBlocker quiet(sldChkInt);
  sldChkInt->setValue(position);
}

void CheckIntervalPane::selectOption() {
  const bool single = widget(kOneMessOneEvent).isChecked();
  (single ? optEventSingle : optEventConcat)->setChecked(true);
}

// ---- The rules ----

void CheckIntervalPane::sldChkInt_Change(int position) {
  txtChkInt->setText(QString::number(kCheckIntervalSteps[static_cast<std::size_t>(position - 1)]));
  SetUndoUpdateEnabled(c_, true);
}

void CheckIntervalPane::sldChkInt_Click() {
  txtChkInt->setText(QString::number(kCheckIntervalSteps[static_cast<std::size_t>(sldChkInt->value() - 1)]));
}

void CheckIntervalPane::optEvent_Click(bool single) {
  widget(kOneMessOneEvent).setChecked(single);  // greys or enables txtMaxMessages
  SetUndoUpdateEnabled(c_, form->snapshot.differs(field(kOneMessOneEvent)));
}

// A ticked part whose max-char text stops reading as a number is emptied; the sum follows the text.
void CheckIntervalPane::maxChar_Change(TextBoxRef box, CheckBoxRef check) {
  QLineEdit& text = widget(box);
  if (widget(check).isChecked() && !text.text().isEmpty() && !readsAsNumber(text.text())) text.clear();
  showSum();
}

void CheckIntervalPane::showSum() {
  AlarmTextParts parts;
  parts.date = widget(kSendDate).isChecked();
  parts.time = widget(kSendTime).isChecked();
  parts.source = widget(kSendNodeName).isChecked();
  parts.severity = widget(kSendPriority).isChecked();
  parts.message = widget(kSendMessage).isChecked();
  parts.sourceMaxChar = widget(kSendNodeNameMaxChar).text();
  parts.messageMaxChar = widget(kSendMessageMaxChar).text();
  lblSumChar2->setText(QString::number(alarmTextCharacters(parts)));
}

namespace {

constexpr FieldTip kCheckIntervalTips[] = {{"sldChkInt", "Normally 60 - 120 secs", ""},
                                           {"txtSendNodeNameMaxChar", "0 - 100 char", ""},
                                           {"txtSendMessageMaxChar", "0 - 800 char", ""},
                                           {"txtTrapIpAddress", "IPv4 address (a.b.c.d)", ""},
                                           {"txtTrapUdpPort", "Normally 162", ""},
                                           {"txtTrapCommunity", "Normally public", ""}};

}  // namespace

constexpr PaneDef frmEventCheckInterval{.name = "frmEventCheckInterval", .title = "  Check Interval",
                                        .make = makePane<CheckIntervalPane>, .folder = &Event_CheckInterval,
                                        .helpId = 3400, .traits = Undoable | ReloadNotice, .tips = kCheckIntervalTips};

}  // namespace kestrova

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "console/core/layout.h"
#include "console/core/qtext.h"
#include "console/settings/settings_panes.h"
#include "console/settings/settings_rows.h"

namespace kestrova {
namespace {

using K = FieldKind;

constexpr int kBoxWidth = 3015, kListWidth = 2175;

// The lists of the three panes (the table of differences).
constexpr std::string_view kDialProtocols[] = {"TAP", "UCP-01", "UCP-30"};
constexpr std::string_view kMobileProtocols[] = {"ETSI 07.05-PDU SCA", "ETSI 07.05-PDU", "ETSI 07.05-TEXT",
                                                 "TETRA SDS4-TEXT"};
constexpr std::string_view kPagerProtocols[] = {"ESPA 4.4.4", "TAP", "UCP-01", "UCP-01 via PAD"};
constexpr std::string_view kDialInits[] = {"AT&F", "ATZ"};
constexpr std::string_view kMobileInits[] = {"AT&F&C0"};
constexpr std::string_view kSpeeds[] = {"2400", "9600", "19200", "28800", "38400", "56000", "57600", "115200"};
constexpr std::string_view kSerialSettings[] = {"E,7,1", "N,8,1"};
constexpr std::string_view kPhoneMaxChars[] = {"160"};
constexpr std::string_view kPagerMaxChars[] = {"80", "120", "160", "200", "240", "280", "320", "360", "400"};
constexpr std::string_view kIa5CharSets[] = {"IA5 International", "IA5 Swedish", "ANSI to ASCII", "Transparent"};
constexpr std::string_view kMobileCharSets[] = {"GSM 3.38 Default", "GSM 3.38 Extended", "GSM 3.38 UniCode",
                                                "TETRA 8859-1", "TETRA PCCP437"};
constexpr std::string_view kWaits[] = {"0", "2", "4", "6", "8", "10", "12"};

// A list of the right column, as wide as the operator panes' lists.
constexpr FieldDef operList(std::string_view control, std::string_view column, std::string_view label,
                            std::span<const std::string_view> items, K kind = K::List, Track track = Track::ByKind) {
  return sideList(control, column, label, items, kListWidth, kind, track);
}
constexpr FieldDef terminal(KeyRule keys) {
  return {.control = "txtTerminalNumber",
          .kind = K::Text,
          .column = "TerminalNumber",
          .caption = "Service Center Address:",
          .width = kBoxWidth,
          .maxLength = 50,
          .keys = keys};
}
constexpr FieldDef kLogonID{
    .control = "txtLogonID", .kind = K::Text, .column = "LogonID", .caption = "Logon ID:", .width = kBoxWidth, .maxLength = 50};
constexpr FieldDef kPassword{.control = "txtPassword",
                             .kind = K::Password,
                             .column = "LogonPassword",
                             .caption = "Password:",
                             .width = kBoxWidth,
                             .maxLength = 50};
constexpr FieldDef kHidePassword{.control = "chkHidePassword", .kind = K::Check, .caption = "Hide Password"};
constexpr FieldDef kSpeed = operList("cboModemSpeed", "ModemSpeed", "Modem Speed:", kSpeeds);
constexpr FieldDef kSerial = operList("cboModemSettings", "ModemSettings", "Modem Settings:", kSerialSettings);
constexpr FieldDef kWait = operList("cboWaitAfterConnect", "WaitAfterConnect", "Wait After Connect:", kWaits);
constexpr FieldDef kInformation{.control = "txtInformation",
                                .kind = K::Notes,
                                .column = "Information",
                                .caption = "Information:",
                                .place = FieldColumn::Side};
// Typing an init string counts as a change on the dial-up and pager panes (when the text then differs
// from the snapshot); on the mobile pane only a picked item does.
constexpr FieldDef dialInit(std::span<const std::string_view> items) {
  return operList("cboModemInitString", "ModemInitString", "Modem Init String:", items, K::EditList,
                  Track::AgainstSnapshot);
}

constexpr FieldDef kDialFields[] = {
    terminal(FilterNumericKey),
    kLogonID,
    kPassword,
    kHidePassword,
    operList("cboProtocol", "Protocol", "Paging Protocol:", kDialProtocols),
    dialInit(kDialInits),
    kSpeed,
    kSerial,
    operList("cboMaxChar", "MaxChar", "Max Characters:", kPhoneMaxChars),
    operList("cboCharSet", "CharSet", "Character Set:", kIa5CharSets),
    kWait,
    {.control = "chkConfirmedDelivery",
     .kind = K::Check,
     .column = "ConfirmedDelivery",
     .caption = "Confirmed Delivery",
     .place = FieldColumn::Side},
    kInformation,
};
constexpr FieldDef kMobileFields[] = {
    terminal(FilterMobileNumberKey),
    operList("cboProtocol", "Protocol", "Paging Protocol:", kMobileProtocols),
    operList("cboModemInitString", "ModemInitString", "Modem Init String:", kMobileInits, K::EditList,
             Track::ChoiceAgainstSnapshot),
    kSpeed,
    kSerial,
    operList("cboMaxChar", "MaxChar", "Max Characters:", kPhoneMaxChars),
    operList("cboCharSet", "CharSet", "Character Set:", kMobileCharSets),
    {.control = "chkMessagePrefix",
     .kind = K::Check,
     .column = "MessagePrefix",
     .caption = "Message Prefix",
     .place = FieldColumn::Side},
    {.control = "txtPrefixText",
     .kind = K::Text,
     .column = "PrefixText",
     .width = 1575,
     .maxLength = 100,
     .enabledBy = "chkMessagePrefix",
     .place = FieldColumn::Side},
    kInformation,
};
constexpr FieldDef kPagerFields[] = {
    terminal(FilterNumericKey),
    kLogonID,
    kPassword,
    kHidePassword,
    operList("cboProtocol", "Protocol", "Paging Protocol:", kPagerProtocols),
    dialInit(kDialInits),
    kSpeed,
    kSerial,
    operList("cboMaxChar", "MaxChar", "Max Characters:", kPagerMaxChars),
    operList("cboCharSet", "CharSet", "Character Set:", kIa5CharSets),
    kWait,
    kInformation,
};

// What the pane's own code reaches: the logon's password on the dial-up and pager panes, the message
// prefix on the mobile pane, the information on all three.
constexpr CheckBoxRef kHidePasswordBox =
    fieldInEach<FieldWidget::CheckBox>({kDialFields, kPagerFields}, "chkHidePassword");
constexpr TextBoxRef kPasswordBox = fieldInEach<FieldWidget::TextBox>({kDialFields, kPagerFields}, "txtPassword");
constexpr CheckBoxRef kMessagePrefixBox = checkBoxIn(kMobileFields, "chkMessagePrefix");
constexpr TextBoxRef kPrefixTextBox = textBoxIn(kMobileFields, "txtPrefixText");
constexpr NotesBoxRef kInformationBox =
    fieldInEach<FieldWidget::NotesBox>({kDialFields, kMobileFields, kPagerFields}, "txtInformation");

using NewRow = std::vector<std::pair<std::string_view, Value>>;
Value text(std::string_view t) { return Value{std::string(t)}; }

// The values of a new operator, in the order of the table's columns.
NewRow newDialOperator(const QString& name) {
  return {{"Name", Value{toStdString(name)}}, {"Protocol", text("TAP")}, {"TerminalNumber", text("")},
          {"ModemInitString", text("AT&F")}, {"ModemSpeed", text("19200")}, {"ModemSettings", text("N,8,1")},
          {"LogonID", text("")}, {"LogonPassword", text("")}, {"MaxChar", text("160")},
          {"CharSet", text("IA5 International")}, {"WaitAfterConnect", text("0")},
          {"ConfirmedDelivery", Value{std::int64_t{-1}}}, {"Information", text("")}};
}
NewRow newMobileOperator(const QString& name) {
  return {{"Name", Value{toStdString(name)}}, {"Protocol", text("ETSI 07.05-PDU SCA")}, {"TerminalNumber", text("")},
          {"ModemInitString", text("AT&F&C0")}, {"ModemSpeed", text("19200")}, {"ModemSettings", text("N,8,1")},
          {"MaxChar", text("160")}, {"CharSet", text("GSM 3.38 Default")}, {"MessagePrefix", Value{std::int64_t{0}}},
          {"PrefixText", text("")}, {"Information", text("")}};
}
NewRow newPagerOperator(const QString& name) {
  NewRow row = newDialOperator(name);
  std::erase_if(row, [](const auto& column) { return column.first == "ConfirmedDelivery"; });
  return row;
}

RecordPaneDef operatorRecord(std::string_view table, std::span<const FieldDef> fields, NewRow (*newRow)(const QString&)) {
  return {.table = table,
          .dataControl = "adcOperator",
          .fields = fields,
          .list = "lbxOperator",
          .listCaption = "Operator:",
          .limit = kNoLimit,
          .limitText = "",
          .newRow = newRow,
          .addForm = "frmOperAdd"};
}

}  // namespace

const OperatorPaneDef kDialOperator{operatorRecord("Settings_Oper_Phone_Dialup", kDialFields, newDialOperator)};
const OperatorPaneDef kMobileOperator{operatorRecord("Settings_Oper_Phone_MO", kMobileFields, newMobileOperator)};
const OperatorPaneDef kPagerOperator{operatorRecord("Settings_Oper_Pager_Alfa", kPagerFields, newPagerOperator)};

int FilterMobileNumberKey(int keyAscii) { return keyAscii == '+' ? keyAscii : FilterNumericKey(keyAscii); }

OperatorPane::OperatorPane(Console& c, const PaneDef& pane, const OperatorPaneDef& oper, QWidget* parent)
    : RecordFormPane(c, pane, oper.record, parent, OwnLayout{}), oper_(oper) {
  chkHidePassword = form->widgetIfAny(kHidePasswordBox);
  if (chkHidePassword != nullptr) {
    QLineEdit* password = &widget(kPasswordBox);
    chkHidePassword->setChecked(true);
    connect(chkHidePassword, &QCheckBox::toggled, password, [password](bool hide) {
      password->setEchoMode(hide ? QLineEdit::Password : QLineEdit::Normal);
    });
  }
  layOutPane();
}

// The list, its buttons and the logon under it; the operator's line settings to the right, the
// message prefix with its text on one row.
void OperatorPane::layOutPane() {
  QList<QWidget*> order;
  QBoxLayout* left = listColumn(order);
  form->addRows(*left, FieldColumn::Main, order);
  auto* right = new QVBoxLayout;
  right->setSpacing(kColumnSpacing);
  form->addRows(*right, FieldColumn::Side, order, {"chkMessagePrefix", "txtPrefixText", "txtInformation"});
  if (QCheckBox* prefix = form->widgetIfAny(kMessagePrefixBox)) {
    auto* row = new QHBoxLayout;
    row->setSpacing(kRowSpacing);
    row->addWidget(prefix);
    row->addWidget(&widget(kPrefixTextBox));
    row->addStretch(1);
    right->addLayout(row);
    order << prefix << &widget(kPrefixTextBox);
  }
  right->addWidget(form->label(kInformationBox));
  right->addWidget(&widget(kInformationBox), 1);
  order << &widget(kInformationBox);
  setColumns(left, right, order, {.sideStretch = 1});
}

void OperatorPane::showRow() {
  if (chkHidePassword != nullptr) chkHidePassword->setChecked(true);
  RecordFormPane::showRow();
}

void OperatorPane::setEditing(bool on) {
  RecordFormPane::setEditing(on);
  // Hide Password and the read-only information stay usable with no operator.
  if (chkHidePassword != nullptr) chkHidePassword->setEnabled(true);
  widget(kInformationBox).setEnabled(true);
}

std::vector<BoundField*> OperatorPane::snapshotFields() const { return editedFields(*form); }

}  // namespace kestrova

#include "console/receivers/receiver_fields.h"

#include <array>

#include "console/receivers/receiver_edit.h"
#include "console/receivers/receiver_rules.h"
#include "db/vocabulary.h"

namespace kestrova {
namespace {

using K = FieldKind;

constexpr int kBoxWidth = 3015;

constexpr FieldDef kEnable{.control = "chkEnable", .kind = K::Check, .column = "Enabled", .caption = "Enabled"};
constexpr FieldDef kBuffer{.control = "chkBufferMessages",
                           .kind = K::Check,
                           .column = "BufferMessages",
                           .caption = "Buffer Messages Off Duty",
                           .place = FieldColumn::Side};

// An address box under its label, at most 50 characters.
constexpr FieldDef address(std::string_view control, std::string_view column, std::string_view label, KeyRule keys,
                           TextRule fix = nullptr, TextRule warn = nullptr) {
  return {.control = control,
          .kind = K::Text,
          .column = column,
          .caption = label,
          .width = kBoxWidth,
          .maxLength = 50,
          .keys = keys,
          .fix = fix,
          .warn = warn};
}
// A list of the names of `table`.
constexpr FieldDef nameList(std::string_view control, std::string_view column, std::string_view label,
                            std::string_view table) {
  return {.control = control, .kind = K::List, .column = column, .caption = label, .width = kBoxWidth, .itemsFrom = table};
}

constexpr FieldDef kPhoneDA[] = {
    kEnable, kBuffer, address("txtPhoneNumber", "PhoneNumber", "Cellular Phone Number:", FilterNumericKey),
    nameList("cboOperator", "Operator", "Tele Operator:", "Settings_Oper_Phone_Dialup")};
constexpr FieldDef kPhoneMO[] = {
    kEnable, kBuffer, address("txtPhoneNumber", "PhoneNumber", "Cellular Phone Number:", FilterNumericKey),
    nameList("cboOperator", "Operator", "Tele Operator (NB! Mobile Originator):", "Settings_Oper_Phone_MO")};
constexpr FieldDef kPagerAlfa[] = {kEnable, kBuffer,
                                   address("txtPagerNumber", "PagerNumber", "Pager ID:", FilterNumericKey),
                                   nameList("cboOperator", "Operator", "Tele Operator:", "Settings_Oper_Pager_Alfa")};
constexpr FieldDef kPagerNum[] = {
    kEnable,
    kBuffer,
    address("txtPagerNumber", "PagerNumber", "Pager ID:", FilterNumericKey),
    {.control = "chkMoCalling", .kind = K::Check, .column = "MoCalling", .caption = "Mobile Originated Calling"},
    {.control = "txtSendCode",
     .kind = K::Text,
     .column = "SendCode",
     .caption = "Send Code:",
     .labelBeside = true,
     .width = 1935,
     .maxLength = 50},
    {.control = "txtDelayTime",
     .kind = K::Text,
     .column = "DelayTime",
     .caption = "Disconnect Time:",
     .labelBeside = true,
     .width = 735,
     .maxLength = 2,
     .fix = checkedDelayTime,
     .unit = "Secs."},
};
constexpr FieldDef kMailSMTP[] = {
    kEnable,
    address("txtMailAddress", "MailAddress", "Mail Address:", nullptr, nullptr, mailAddressWarning),
    nameList("cboMailServer1", "MailServer1", "Mail Server:", "Settings_Mail_SMTP"),
    {.control = "chkUseMailServer2",
     .kind = K::Check,
     .column = "UseMailServer2",
     .caption = "Use Alternative Mail Server"},
    {.control = "cboMailServer2",
     .kind = K::List,
     .column = "MailServer2",
     .width = kBoxWidth,
     .enabledBy = "chkUseMailServer2",
     .itemsFrom = "Settings_Mail_SMTP"},
};
constexpr FieldDef kPopupNetSend[] = {
    kEnable,
    address("txtWinAddress", "WinAddress", "Computer or User ID:", nullptr, checkedWinAddress),
};

constexpr std::string_view kReceiverList = "lbxReceiver";
constexpr std::string_view kReceiverCaption = "Receiver:";

// The pane of a receiver type: its table and type word from the type's row (db/vocabulary.h), its fields
// and its address box.
consteval ReceiverFieldsDef receiverFields(std::string_view typeWord, std::span<const FieldDef> fields,
                                       std::string_view address) {
  return {RecordPaneDef{.table = receiverType(typeWord)->table,
                        .dataControl = "adcReceiver",
                        .fields = fields,
                        .list = kReceiverList,
                        .listCaption = kReceiverCaption,
                        .limit = kMaxReceivers,
                        .limitText = kReceiverLimitText},
          receiverType(typeWord)->word, textBoxIn(fields, address)};
}

}  // namespace

constexpr ReceiverFieldsDef kPhoneDAReceiver = receiverFields(kRecvTypePhoneDA, kPhoneDA, "txtPhoneNumber");
constexpr ReceiverFieldsDef kPhoneMOReceiver = receiverFields(kRecvTypePhoneMO, kPhoneMO, "txtPhoneNumber");
constexpr ReceiverFieldsDef kPagerAlfaReceiver = receiverFields(kRecvTypePagerAlfa, kPagerAlfa, "txtPagerNumber");
constexpr ReceiverFieldsDef kPagerNumReceiver = receiverFields(kRecvTypePagerNum, kPagerNum, "txtPagerNumber");
constexpr ReceiverFieldsDef kMailSMTPReceiver = receiverFields(kRecvTypeMailSMTP, kMailSMTP, "txtMailAddress");
constexpr ReceiverFieldsDef kPopupNetSendReceiver = receiverFields(kRecvTypePopupNetSend, kPopupNetSend, "txtWinAddress");
constexpr CheckBoxRef kReceiverEnableBox = fieldInEach<FieldWidget::CheckBox>(
    {kPhoneDA, kPhoneMO, kPagerAlfa, kPagerNum, kMailSMTP, kPopupNetSend}, kEnable.control);

namespace {

// Every receiver type has its fields, in the order of kReceiverTypes: a type added there fails the build
// until its fields are here.
constexpr std::array<const ReceiverFieldsDef*, kReceiverTypes.size()> kReceiverFieldsByType{
    &kPhoneDAReceiver, &kPhoneMOReceiver, &kPagerAlfaReceiver, &kPagerNumReceiver, &kMailSMTPReceiver, &kPopupNetSendReceiver};

constexpr bool everyTypeHasItsFields() {
  for (std::size_t i = 0; i < kReceiverTypes.size(); ++i)
    if (kReceiverFieldsByType[i] == nullptr || kReceiverFieldsByType[i]->typeWord != kReceiverTypes[i].word)
      return false;
  return true;
}
static_assert(everyTypeHasItsFields(), "every receiver type has its fields, in the order of kReceiverTypes");

}  // namespace

}  // namespace kestrova

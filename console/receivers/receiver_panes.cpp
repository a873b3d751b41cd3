#include "console/receivers/receiver_panes.h"

namespace kestrova {
namespace {

using C = ReceiverControl;

constexpr int kBoxWidth = 3015, kTextHeight = 285, kComboHeight = 315, kCheckHeight = 255;

constexpr ReceiverFieldDef kEnable{.control = "chkEnable",
                                   .kind = C::Check,
                                   .column = "Enabled",
                                   .caption = "Enabled",
                                   .place = {360, 2520, 1095, kCheckHeight}};
constexpr ReceiverFieldDef kBuffer{.control = "chkBufferMessages",
                                   .kind = C::Check,
                                   .column = "BufferMessages",
                                   .caption = "Buffer Messages Off Duty",
                                   .place = {3720, 3960, 2895, kCheckHeight}};

// An address box: label at 360,3240, box at 360,3480, at most 50 characters.
constexpr ReceiverFieldDef address(std::string_view control, std::string_view column, std::string_view label,
                                   KeyRule keys, LeaveCheck leave = LeaveCheck::None) {
  return {.control = control,
          .kind = C::Text,
          .column = column,
          .caption = label,
          .place = {360, 3480, kBoxWidth, kTextHeight},
          .labelAt = {360, 3240},
          .maxLength = 50,
          .keys = keys,
          .leave = leave};
}
constexpr ReceiverFieldDef operatorBox(std::string_view label) {
  return {.control = "cboOperator",
          .kind = C::Combo,
          .column = "Operator",
          .caption = label,
          .place = {360, 4200, kBoxWidth, kComboHeight},
          .labelAt = {360, 3960}};
}

constexpr ReceiverFieldDef kPhoneDA[] = {
    kEnable, kBuffer, address("txtPhoneNumber", "PhoneNumber", "Cellular Phone Number:", KeyRule::Numeric),
    operatorBox("Tele Operator:")};
constexpr ReceiverFieldDef kPhoneMO[] = {
    kEnable, kBuffer, address("txtPhoneNumber", "PhoneNumber", "Cellular Phone Number:", KeyRule::Numeric),
    operatorBox("Tele Operator (NB! Mobile Originator):")};
constexpr ReceiverFieldDef kPagerAlfa[] = {kEnable, kBuffer,
                                           address("txtPagerNumber", "PagerNumber", "Pager ID:", KeyRule::Numeric),
                                           operatorBox("Tele Operator:")};
constexpr ReceiverFieldDef kPagerNum[] = {
    kEnable,
    kBuffer,
    address("txtPagerNumber", "PagerNumber", "Pager ID:", KeyRule::Numeric),
    {.control = "chkMoCalling",
     .kind = C::Check,
     .column = "MoCalling",
     .caption = "Mobile Originated Calling",
     .place = {360, 3960, 3015, kCheckHeight}},
    {.control = "txtSendCode",
     .kind = C::Text,
     .column = "SendCode",
     .caption = "Send Code:",
     .place = {1440, 4440, 1935, kTextHeight},
     .labelAt = {360, 4500},
     .maxLength = 50},
    {.control = "txtDelayTime",
     .kind = C::Text,
     .column = "DelayTime",
     .caption = "Disconnect Time:",
     .place = {1800, 4920, 735, kTextHeight},
     .labelAt = {360, 4980},
     .maxLength = 2,
     .leave = LeaveCheck::DelayTime,
     .unit = "Secs.",
     .unitAt = {2640, 4980}},
};
constexpr ReceiverFieldDef kMailSMTP[] = {
    kEnable,
    address("txtMailAddress", "MailAddress", "Mail Address:", KeyRule::Any, LeaveCheck::MailAddress),
    {.control = "cboMailServer1",
     .kind = C::Combo,
     .column = "MailServer1",
     .caption = "Mail Server:",
     .place = {360, 4200, kBoxWidth, kComboHeight},
     .labelAt = {360, 3960}},
    {.control = "chkUseMailServer2",
     .kind = C::Check,
     .column = "UseMailServer2",
     .caption = "Use Alternative Mail Server",
     .place = {360, 4760, kBoxWidth, kCheckHeight}},
    {.control = "cboMailServer2",
     .kind = C::Combo,
     .column = "MailServer2",
     .place = {360, 5040, kBoxWidth, kComboHeight},
     .enabledBy = "chkUseMailServer2"},
};
constexpr ReceiverFieldDef kPopupNetSend[] = {
    kEnable,
    address("txtWinAddress", "WinAddress", "Computer or User ID:", KeyRule::Any, LeaveCheck::WinAddress),
};

constexpr ReceiverPaneDef kPanes[] = {
    {"frmRecvPhoneDA",
     "Recv_Phone_Dialup",
     "PhoneDA",
     "txtPhoneNumber",
     "Settings_Oper_Phone_Dialup",
     "adcOperator",
     kPhoneDA,
     {360, 4800},
     6045},
    {"frmRecvPhoneMO",
     "Recv_Phone_MO",
     "PhoneMO",
     "txtPhoneNumber",
     "Settings_Oper_Phone_MO",
     "adcOperator",
     kPhoneMO,
     {360, 4800},
     6045},
    {"frmRecvPagerAlfa",
     "Recv_Pager_Alfa",
     "PagerAlfa",
     "txtPagerNumber",
     "Settings_Oper_Pager_Alfa",
     "adcOperator",
     kPagerAlfa,
     {360, 4800},
     6045},
    {"frmRecvPagerNum", "Recv_Pager_Num", "PagerNum", "txtPagerNumber", "", "", kPagerNum, {360, 5520}, 6120},
    {"frmRecvMailSMTP",
     "Recv_Mail_SMTP",
     "MailSMTP",
     "txtMailAddress",
     "Settings_Mail_SMTP",
     "adcMailServer",
     kMailSMTP,
     {360, 5640},
     6045},
    {"frmRecvPopupNetSend",
     "Recv_Popup_NETSEND",
     "PopupNetSend",
     "txtWinAddress",
     "",
     "",
     kPopupNetSend,
     {360, 4080},
     6045},
};

}  // namespace

std::span<const ReceiverPaneDef> receiverPanes() { return kPanes; }

const ReceiverPaneDef* findReceiverPane(std::string_view form) {
  for (const ReceiverPaneDef& p : kPanes)
    if (p.form == form) return &p;
  return nullptr;
}

}  // namespace kestrova

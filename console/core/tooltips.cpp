#include "console/core/tooltips.h"

#include <algorithm>

#include "console/core/product.h"
#include "console/core/qtext.h"

namespace kestrova {
namespace {

QString example(std::string_view value) { return QStringLiteral("ex. ") + toQString(value); }

const std::vector<ToolTipRow>& rows() {
  static const std::vector<ToolTipRow> kRows = {
      {"frmRecvMailSMTP", "txtMailAddress", "Receiver's Mail Address"},
      {"frmRecvMailSMTP", "cboMailServer1", "Primary SMTP Server"},
      {"frmRecvPhoneDA", "txtPhoneNumber", "Type only digits (ex. 0701234567)"},
      {"frmRecvPhoneMO", "txtPhoneNumber", "Begin with Country Code (ex. 46701234567)"},
      {"frmRecvPagerAlfa", "txtPagerNumber", "Type only digits (ex. 0746123456)"},
      {"frmRecvPagerNum", "txtPagerNumber", "Type only digits (ex. 074012345)"},
      {"frmRecvPagerNum", "txtSendCode", "ex. ,,,,111#"},
      {"frmRecvPopupNetSend", "txtWinAddress", example(kExampleUserName)},
      {"frmSettingsMailSMTP", "txtHostAddress", "IPv4 address (a.b.c.d) or Domain Name"},
      {"frmSettingsMailSMTP", "txtSenderAddress", example(kExampleMailAddress)},
      {"frmSettingsSnmpAgent", "txtHostAddress", "IPv4 address (a.b.c.d)"},
      {"frmSettingsSnmpAgent", "txtListeningPort", "Normally 161, but default here is 1616"},
      {"frmSettingsSnmpAgent", "chkEnable", "Requires a restart of the Service"},
      {"frmEventSnmpTrpSrv", "txtHostAddress", "IPv4 address (a.b.c.d)"},
      {"frmEventSnmpTrpSrv", "txtListeningPort", "Normally 162"},
      {"frmEventSnmpTrpSrv", "txtCommunityName", "Normally public"},
      {"frmEventSnmpTrpSrv", "chkEnable", "Requires a restart of the Service"},
      {"frmEventCheckInterval", "sldChkInt", "Normally 60 - 120 secs"},
      {"frmEventCheckInterval", "txtSendNodeNameMaxChar", "0 - 100 char"},
      {"frmEventCheckInterval", "txtSendMessageMaxChar", "0 - 800 char"},
      {"frmEventCheckInterval", "txtTrapIpAddress", "IPv4 address (a.b.c.d)"},
      {"frmEventCheckInterval", "txtTrapUdpPort", "Normally 162"},
      {"frmEventCheckInterval", "txtTrapCommunity", "Normally public"},
      {"frmOperAdd", "txtName", "ex. Sweden - Telia"},
      {"frmRecvAdd", "txtName", example(kExamplePersonName)},
  };
  return kRows;
}

}  // namespace

std::span<const ToolTipRow> toolTipRows() { return rows(); }

bool ToolTips::bindField(QStringView form, QStringView field, QObject* owner, Setter set) {
  const auto& table = rows();
  const auto row = std::find_if(table.begin(), table.end(), [&](const ToolTipRow& r) {
    return form == toQString(r.form) && field == toQString(r.field);
  });
  if (row == table.end() || owner == nullptr || !set) return false;
  set(on_ ? row->text : QString());
  bindings_.push_back(Binding{&*row, owner, std::move(set)});
  connect(owner, &QObject::destroyed, this, [this, owner] {
    std::erase_if(bindings_, [owner](const Binding& b) { return b.owner == owner; });
  });
  return true;
}

void ToolTips::SetToolTipTexts(bool on) {
  on_ = on;
  for (const Binding& b : bindings_) b.set(on ? b.row->text : QString());
}

}  // namespace kestrova

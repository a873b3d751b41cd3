#include "server/delivery/operator_settings.h"

#include <algorithm>

#include "db/database.h"
#include "db/vocabulary.h"
#include "db/recordset.h"
#include "server/runtime/errors.h"

namespace kestrova {
namespace {

Result<void> readModem(Server& s, ModemParameters& m) {
  Db& db = TRY(serverDb(s));
  Recordset rs = TRY(Recordset::openFirstRow(db, "Settings_Modem"));
  m.CommPort = TRY(requiredInt16(rs, "CommPort"));
  m.DialPrefix = TRY(requiredText(rs, "DialPrefix"));
  m.ModemCommDelays = TRY(requiredText(rs, "ModemCommDelays"));
  m.TimeOut = TRY(requiredInt16(rs, "TimeOut"));
  m.Retries = TRY(requiredInt16(rs, "Retries"));
  m.Originator = TRY(requiredText(rs, "Originator"));
  m.ModemInitString = TRY(requiredText(rs, "ModemInitString"));
  m.ModemSpeed = TRY(requiredText(rs, "ModemSpeed"));
  m.ModemSettings = TRY(requiredText(rs, "ModemSettings"));
  for (const DelayClass& c : kDelayClasses) {
    if (c.word != m.ModemCommDelays) continue;
    s.modem.CommDelayShort = c.CommDelayShort;
    s.modem.CommDelayLong = c.CommDelayLong;
  }
  return {};
}

// Walks the profile table to the first row named OperName; true when found (that row current).
Result<bool> findProfile(Recordset& rs, std::string_view OperName) {
  for (; !rs.eof(); rs.moveNext()) {
    if (TRY(rs.isNull("Name"))) continue;
    if (TRY(rs.text("Name")) == OperName) return true;
  }
  return false;
}

// The columns every profile begins with, in their order.
struct ProfileStart {
  std::string &Protocol, &TerminalNumber, &ModemInitString, &ModemSpeed, &ModemSettings;
};
Result<void> readProfileStart(Recordset& rs, ProfileStart p) {
  p.Protocol = TRY(requiredText(rs, "Protocol"));
  p.TerminalNumber = TRY(requiredText(rs, "TerminalNumber"));
  p.ModemInitString = TRY(requiredText(rs, "ModemInitString"));
  p.ModemSpeed = TRY(requiredText(rs, "ModemSpeed"));
  p.ModemSettings = TRY(requiredText(rs, "ModemSettings"));
  return {};
}

Result<void> readTerminalProfile(Server& s, std::string_view OperName, OperSettingsMO& o) {
  Db& db = TRY(serverDb(s));
  Recordset rs = TRY(Recordset::open(db, "Settings_Oper_Phone_MO", LockMode::ReadOnly));
  o.found = false;
  if (!TRY(findProfile(rs, OperName))) return {};
  TRY(readProfileStart(rs, {o.Protocol, o.TerminalNumber, o.ModemInitString, o.ModemSpeed, o.ModemSettings}));
  o.MaxChar = TRY(requiredInt16Text(rs, "MaxChar"));
  o.CharSet = TRY(requiredText(rs, "CharSet"));
  o.MessagePrefix = TRY(requiredBoolean(rs, "MessagePrefix"));
  o.PrefixText = TRY(requiredText(rs, "PrefixText"));
  o.found = true;
  return {};
}

Result<void> readDialupProfile(Server& s, std::string_view RecvType, std::string_view OperName, OperSettings& o) {
  const bool phone = RecvType == kRecvTypePhoneDA;
  Db& db = TRY(serverDb(s));
  Recordset rs = TRY(
      Recordset::open(db, phone ? "Settings_Oper_Phone_Dialup" : "Settings_Oper_Pager_Alfa", LockMode::ReadOnly));
  o.found = false;
  if (!TRY(findProfile(rs, OperName))) return {};
  TRY(readProfileStart(rs, {o.Protocol, o.TerminalNumber, o.ModemInitString, o.ModemSpeed, o.ModemSettings}));
  o.LogonID = TRY(requiredText(rs, "LogonID"));
  o.LogonPassword = TRY(requiredText(rs, "LogonPassword"));
  o.MaxChar = TRY(requiredInt16Text(rs, "MaxChar"));
  o.CharSet = TRY(requiredText(rs, "CharSet"));
  o.WaitAfterConnect = TRY(requiredInt16Text(rs, "WaitAfterConnect"));
  o.ConfirmedDelivery = phone ? TRY(requiredBoolean(rs, "ConfirmedDelivery")) : false;
  o.found = true;
  return {};
}

}  // namespace

void GetModemParameters(Server& s, ModemParameters& m) {
  guarded(s, "GetModemParameters", [&] { return readModem(s, m); });
}

void GetOperSettingsMO(Server& s, std::string_view OperName, OperSettingsMO& o) {
  guarded(s, "GetOperSettingsMO", [&] { return readTerminalProfile(s, OperName, o); });
}

void GetOperSettings(Server& s, std::string_view RecvType, std::string_view OperName, OperSettings& o) {
  guarded(s, "GetOperSettings", [&] { return readDialupProfile(s, RecvType, OperName, o); });
}

std::string traceSetting(std::string_view label, std::string_view value) {
  constexpr std::size_t kLabelWidth = 23;
  std::string out(label);
  out.resize(std::max(out.size(), kLabelWidth), ' ');
  return out + std::string(value);
}

std::vector<std::string> modemParametersTrace(const ModemParameters& m) {
  return {
      "************ Modem Parameters ************",
      traceSetting("Comm Port:", std::to_string(m.CommPort)),
      traceSetting("Dial Prefix:", m.DialPrefix),
      traceSetting("Comm. Delays:", m.ModemCommDelays),
      traceSetting("Dial Time Out:", std::to_string(m.TimeOut)),
      traceSetting("Dial Retries:", std::to_string(m.Retries)),
      "",
      std::string(42, '-'),
  };
}

}  // namespace kestrova

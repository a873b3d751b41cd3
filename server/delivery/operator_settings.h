// The settings a delivery over the serial port reads at every call: the modem row (Settings_Modem,
// which also sets the delay classes of the modem layer) and the operator profile a receiver names
// (dial-up service, or GSM/TETRA terminal). Each reader reports its own failure and leaves the values
// it had not reached as the caller gave them; `found` turns true only once the whole row was read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/runtime/server.h"

namespace kestrova {

// The first row of Settings_Modem.
struct ModemParameters {
  std::int16_t CommPort{};
  std::string DialPrefix;       // "ATDT" or "ATDT0W"
  std::string ModemCommDelays;  // "Short", "Normal" or "Long"
  std::int16_t TimeOut{};       // dial time-out, seconds
  std::int16_t Retries{};       // repeats after the first attempt
  std::string Originator;
  std::string ModemInitString;
  std::string ModemSpeed;       // "19200"
  std::string ModemSettings;    // "N,8,1"
};

// A GSM or TETRA terminal profile: a row of Settings_Oper_Phone_MO.
struct OperSettingsMO {
  std::string Protocol, TerminalNumber, ModemInitString, ModemSpeed, ModemSettings;
  std::int16_t MaxChar{};
  std::string CharSet;
  bool MessagePrefix{};
  std::string PrefixText;
  bool found{};
};

// A dial-up service profile: a row of Settings_Oper_Phone_Dialup ("PhoneDA") or Settings_Oper_Pager_Alfa.
// LogonPassword comes from its protected column in clear; it goes only into the logon, never into a
// trace, a log or an event entry.
struct OperSettings {
  std::string Protocol, TerminalNumber, ModemInitString, ModemSpeed, ModemSettings, LogonID, LogonPassword;
  std::int16_t MaxChar{};
  std::string CharSet;
  std::int16_t WaitAfterConnect{};  // seconds
  bool ConfirmedDelivery{};         // always false for "PagerAlfa"
  bool found{};
};

// Delay classes of ModemCommDelays (exact words), in milliseconds.
struct DelayClass {
  std::string_view word;
  std::int16_t CommDelayShort, CommDelayLong;
};
inline constexpr DelayClass kDelayClasses[] = {{"Short", 20, 20}, {"Normal", 100, 500}, {"Long", 200, 1000}};

// Reads the modem row into m (in column order), then sets CommDelayShort and CommDelayLong by its
// delay class; another word leaves them as they were.
void GetModemParameters(Server& s, ModemParameters& m);
// Reads the terminal profile whose Name equals OperName exactly (first match).
void GetOperSettingsMO(Server& s, std::string_view OperName, OperSettingsMO& o);
// Reads the dial-up profile whose Name equals OperName exactly, from Settings_Oper_Phone_Dialup when
// RecvType is exactly "PhoneDA", else from Settings_Oper_Pager_Alfa.
void GetOperSettings(Server& s, std::string_view RecvType, std::string_view OperName, OperSettings& o);

// ---- Trace headers ----

// A labelled value of a trace header: the label padded to 23 characters, then the value.
std::string traceSetting(std::string_view label, std::string_view value);
// The modem row as the header of a session on the port shows it: "************ Modem Parameters
// ************", the port, dial prefix, delay class, dial time-out and retries, an empty line and a
// line of 42 "-".
std::vector<std::string> modemParametersTrace(const ModemParameters& m);

}  // namespace kestrova

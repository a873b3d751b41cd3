#include "server/delivery/phone_mo.h"

#include <vector>

#include "db/encodings.h"
#include "server/delivery/format_mo.h"
#include "server/delivery/modem.h"
#include "server/delivery/modem_replies.h"
#include "server/delivery/operator_settings.h"
#include "server/delivery/pager_num.h"
#include "server/delivery/sms_submit.h"
#include "server/runtime/check_cycle.h"

namespace kestrova {
namespace {

constexpr std::string_view kProcedure = "SendToPhoneMO";
constexpr int kInitWaitSeconds = 4;
constexpr std::size_t kLabelWidth = 23;

constexpr auto kFailed = static_cast<std::int16_t>(SendStatus::Failed);

std::string label(std::string_view text, std::string_view value) {
  std::string out(text);
  out.resize(kLabelWidth, ' ');
  return out + std::string(value);
}

void traceHeader(Server& s, const std::string& oper, const std::string& address, const std::string& name,
                 const OperSettingsMO& o, const ModemParameters& m) {
  if (!modemTraceOn(s)) return;
  const std::vector<std::string> lines = {
      "***** Phone Mobile Originated Access *****",
      label("Receiver:", name),
      label("Phone Number:", address),
      label("Operator:", oper),
      "",
      "************ Operator Settings ***********",
      label("Protocol:", o.Protocol),
      label("Service Center Number:", o.TerminalNumber),
      label("Modem Init String:", o.ModemInitString),
      label("Modem Speed:", o.ModemSpeed),
      label("Modem Settings:", o.ModemSettings),
      label("Max Char:", std::to_string(o.MaxChar)),
      label("Char Set:", o.CharSet),
      label("Message Prefix:", o.MessagePrefix ? "True" : "False"),
      label("Prefix Text:", o.PrefixText),
      "",
      "************ Modem Parameters ************",
      label("Comm Port:", std::to_string(m.CommPort)),
      label("Dial Prefix:", m.DialPrefix),
      label("Comm. Delays:", m.ModemCommDelays),
      label("Dial Time Out:", std::to_string(m.TimeOut)),
      label("Dial Retries:", std::to_string(m.Retries)),
      "",
      "------------------------------------------",
  };
  modemTraceHeader(s, lines);
}

// From the opened port to the submission's result; the caller closes the port and drops DTR.
void submitOnOpenPort(Server& s, const std::string& oper, const std::string& address, const std::string& message,
                      const OperSettingsMO& o, const ModemParameters& m, std::int16_t& status,
                      std::string& statusText) {
  SetRTS(s, true);
  if (!initialiseModem(s, o.ModemInitString, m.Retries, kInitWaitSeconds)) {
    status = kFailed;
    statusText = "MO-SMS: Error when sending " + o.ModemInitString + "<CR> to MS.";
    return;
  }
  waitLong(s);
  std::string coded;
  FormatMessageMO(s, o.Protocol, o.MaxChar, o.CharSet, o.MessagePrefix, o.PrefixText, address, message, coded);
  setActivity(s, Activity::DeviceWork, "Sending message...");
  if (o.Protocol == kProtocolPduSca)
    SendMessage_ETSI_PDU_SCA(s, o.CharSet, coded, o.TerminalNumber, oper, status, statusText);
  else if (o.Protocol == kProtocolPdu)
    SendMessage_ETSI_PDU(s, o.CharSet, coded, o.TerminalNumber, oper, status, statusText);
  else if (o.Protocol == kProtocolText)
    SendMessage_ETSI_TEXT(s, o.CharSet, coded, o.TerminalNumber, address, oper, status, statusText);
  else if (o.Protocol == kProtocolTetra)
    SendMessage_TETRA_SDS4_TEXT(s, o.CharSet, coded, o.TerminalNumber, address, oper, status, statusText);
  setActivity(s, Activity::DeviceWork, "Disconnecting...");
}

void sendToPhone(Server& s, const std::string& oper, const std::string& address, const std::string& name,
                 const std::string& message, std::int16_t& status, std::string& statusText) {
  ModemParameters m;
  GetModemParameters(s, m);
  OperSettingsMO o;
  GetOperSettingsMO(s, oper, o);
  if (!o.found) {
    status = kFailed;
    statusText = "OPERATOR: " + oper + " not found in database.";
    return;
  }
  traceHeader(s, oper, address, name, o, m);
  if (!isProtocolMO(o.Protocol)) {
    status = kFailed;
    statusText = "MO-SMS: Unknown protocol " + o.Protocol + ".";
    return;
  }
  // The number goes into AT command lines and the PDU; send requests bring it from outside.
  if (!isDialNumber(address)) {
    status = kFailed;
    statusText = "MO-SMS: Invalid number.";
    return;
  }
  setActivity(s, Activity::DeviceWork, "Sending " + o.ModemInitString + " to MS");
  onOpenPort(s, o.ModemSpeed, o.ModemSettings, m.CommPort, status, statusText,
             [&] { submitOnOpenPort(s, oper, address, message, o, m, status, statusText); });
}

}  // namespace

void SendToPhoneMO(Server& s, const std::string& oper, const std::string& address, const std::string& name,
                   const std::string& message, std::int16_t& status, std::string& statusText) {
  guardedOnPort(s, kProcedure, status, statusText, AfterError::ClosePort,
                [&] { sendToPhone(s, oper, address, name, message, status, statusText); });
}

}  // namespace kestrova

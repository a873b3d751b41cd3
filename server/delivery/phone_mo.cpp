#include "server/delivery/phone_mo.h"

#include <vector>

#include "db/vocabulary.h"
#include "server/delivery/delivery.h"
#include "server/delivery/format_mo.h"
#include "server/delivery/modem.h"
#include "server/delivery/modem_replies.h"
#include "server/delivery/operator_settings.h"
#include "server/delivery/pager_num.h"
#include "server/delivery/sms_submit.h"
#include "server/runtime/cycle_state.h"

namespace kestrova {
namespace {

constexpr std::string_view kPhoneMoProcedure = "SendToPhoneMO";
constexpr int kInitWaitSeconds = 4;


void traceHeader(Server& s, const std::string& oper, const std::string& address, const std::string& name,
                 const OperSettingsMO& o, const ModemParameters& m) {
  if (!modemTraceOn(s)) return;
  std::vector<std::string> lines = {
      "***** Phone Mobile Originated Access *****",
      traceSetting("Receiver:", name),
      traceSetting("Phone Number:", address),
      traceSetting("Operator:", oper),
      "",
      "************ Operator Settings ***********",
      traceSetting("Protocol:", o.Protocol),
      traceSetting("Service Center Number:", o.TerminalNumber),
      traceSetting("Modem Init String:", o.ModemInitString),
      traceSetting("Modem Speed:", o.ModemSpeed),
      traceSetting("Modem Settings:", o.ModemSettings),
      traceSetting("Max Char:", std::to_string(o.MaxChar)),
      traceSetting("Char Set:", o.CharSet),
      traceSetting("Message Prefix:", o.MessagePrefix ? "True" : "False"),
      traceSetting("Prefix Text:", o.PrefixText),
      "",
  };
  const std::vector<std::string> modem = modemParametersTrace(m);
  lines.insert(lines.end(), modem.begin(), modem.end());
  modemTraceHeader(s, lines);
}

// From the opened port to the submission's result; the caller closes the port and drops DTR.
void submitOnOpenPort(Server& s, const std::string& oper, const std::string& address, const std::string& message,
                      const OperSettingsMO& o, const ModemParameters& m, SendStatus& status,
                      std::string& statusText) {
  SetRTS(s, true);
  if (!initialiseModem(s, o.ModemInitString, m.Retries, kInitWaitSeconds)) {
    status = SendStatus::Failed;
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
                 const std::string& message, SendStatus& status, std::string& statusText) {
  ModemParameters m;
  GetModemParameters(s, m);
  OperSettingsMO o;
  GetOperSettingsMO(s, oper, o);
  if (!o.found) {
    status = SendStatus::Failed;
    statusText = "OPERATOR: " + oper + " not found in database.";
    return;
  }
  traceHeader(s, oper, address, name, o, m);
  if (!isProtocolMO(o.Protocol)) {
    status = SendStatus::Failed;
    statusText = "MO-SMS: Unknown protocol " + o.Protocol + ".";
    return;
  }
  // The number goes into AT command lines and the PDU; send requests bring it from outside.
  if (!isDialNumber(address)) {
    status = SendStatus::Failed;
    statusText = "MO-SMS: Invalid number.";
    return;
  }
  setActivity(s, Activity::DeviceWork, "Sending " + o.ModemInitString + " to MS");
  onOpenPort(s, o.ModemSpeed, o.ModemSettings, m.CommPort, status, statusText,
             [&] { submitOnOpenPort(s, oper, address, message, o, m, status, statusText); });
}

}  // namespace

void SendToPhoneMO(Server& s, Recipient& r) {
  guardedOnPort(s, kPhoneMoProcedure, r.SendStatusInt, r.SendStatus, AfterError::ClosePort,
                [&] { sendToPhone(s, r.Oper, r.Addr, r.Name, r.Mess, r.SendStatusInt, r.SendStatus); });
}

}  // namespace kestrova

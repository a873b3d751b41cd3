#include "server/delivery/dialup.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

#include "db/vocabulary.h"
#include "db/errors.h"
#include "platform/text.h"
#include "server/delivery/delivery.h"
#include "server/delivery/espa.h"
#include "server/delivery/modem.h"
#include "server/delivery/modem_replies.h"
#include "server/delivery/pager_num.h"
#include "server/delivery/paging_format.h"
#include "server/delivery/tap.h"
#include "server/delivery/ucp.h"
#include "server/runtime/cycle_state.h"
#include "server/runtime/errors.h"

namespace kestrova {
namespace {

constexpr std::string_view kProcedure = "SendToPhoneDA_PagerAlfa";
constexpr std::string_view kModuleError = "ERROR: Module SendToPhoneDA_PagerAlfa.";
constexpr std::string_view kAck = "\x06";
constexpr int kEspaAckSeconds = 2;


void sendTap(Server& s, const std::string& coded, const OperSettings& o, const std::string& OperName,
             SendStatus& status, std::string& statusText) {
  SendMessage_TAP(s, coded, o.LogonID, o.LogonPassword, OperName, status, statusText);
}

void sendUcp01(Server& s, const std::string& coded, const OperSettings&, const std::string& OperName,
               SendStatus& status, std::string& statusText) {
  SendMessage_UCP_01(s, coded, OperName, status, statusText);
}

void sendUcp01Pad(Server& s, const std::string& coded, const OperSettings&, const std::string& OperName,
                  SendStatus& status, std::string& statusText) {
  SendMessage_UCP_01_PAD(s, coded, OperName, status, statusText);
}

void sendUcp30(Server& s, const std::string& coded, const OperSettings& o, const std::string& OperName,
               SendStatus& status, std::string& statusText) {
  if (o.ConfirmedDelivery) SendMessage_UCP_30_Conf(s, coded, OperName, status, statusText);
  else SendMessage_UCP_30_NoConf(s, coded, OperName, status, statusText);
}

// One line per dial-up protocol.
constexpr std::array<DialupProtocol, 4> kDialupProtocols{{
    {kProtocolTap, sendTap},
    {kProtocolUcp01, sendUcp01},
    {kProtocolUcp01Pad, sendUcp01Pad},
    {kProtocolUcp30, sendUcp30},
}};

// Waits whole seconds, beyond the longest single wait of the loop when asked (nothing for 0 or less);
// a stop request ends the wait.
void waitSeconds(Server& s, int seconds) {
  constexpr int kPieceMs = 10000;
  for (long left = seconds * 1000L; left > 0; left -= kPieceMs)
    if (!WaitMsUnlessStopping(s.loop, static_cast<int>(std::min<long>(left, kPieceMs)))) return;
}

// One delivery: its arguments, settings, the state of the line (for the error path) and its result.
struct Call {
  Server& s;
  const std::string &type, &oper, &address, &name, &message;
  SendStatus& status;
  std::string& statusText;
  ModemParameters m{};
  OperSettings o{};
  std::string operCaps{};
  bool portUsed{}, connected{};
  MonoTime connectedAt{};  // when the dial reply said connected

  void fail(std::string text) {
    status = SendStatus::Failed;
    statusText = std::move(text);
  }
  void failAsOperator(std::string_view outcome) { fail(operCaps + ": " + std::string(outcome)); }
};

std::string labelled(std::string_view label, std::size_t width, std::string_view value) {
  std::string line(label);
  line.resize(std::max(width, line.size()), ' ');
  return line + std::string(value);
}

void traceHeader(Call& c) {
  if (!modemTraceOn(c.s)) return;
  const bool phone = c.type == kRecvTypePhoneDA;
  const auto recv = [](std::string_view l, std::string_view v) { return labelled(l, 19, v); };
  const auto setting = [](std::string_view l, std::string_view v) { return labelled(l, 23, v); };
  std::vector<std::string> lines = {
      phone ? "*********** Phone Dialup Access **********" : "*************** Pager Alfa ***************",
      recv("Receiver:", c.name),
      recv(phone ? "Phone Number:" : "Pager Number:", c.address),
      recv("Operator:", c.oper),
      "",
      "************ Operator Settings ***********",
      setting("Protocol:", c.o.Protocol),
      setting("Service Center Number:", c.o.TerminalNumber),
      setting("Modem Init String:", c.o.ModemInitString),
      setting("Modem Speed:", c.o.ModemSpeed),
      setting("Modem Settings:", c.o.ModemSettings),
      setting("Logon ID:", c.o.LogonID),
      setting("Logon Password:", ""),  // the label alone: a password is never traced
      setting("Max Char:", std::to_string(c.o.MaxChar)),
      setting("Char Set:", c.o.CharSet),
      setting("Wait After Connect:", std::to_string(c.o.WaitAfterConnect)),
  };
  if (phone) lines.push_back(setting("Confirmed Delivery:", c.o.ConfirmedDelivery ? "True" : "False"));
  const std::vector<std::string> modem = {
      "",
      "************ Modem Parameters ************",
      setting("Comm Port:", std::to_string(c.m.CommPort)),
      setting("Dial Prefix:", c.m.DialPrefix),
      setting("Comm. Delays:", c.m.ModemCommDelays),
      setting("Dial Time Out:", std::to_string(c.m.TimeOut)),
      setting("Dial Retries:", std::to_string(c.m.Retries)),
      "",
      "------------------------------------------",
  };
  lines.insert(lines.end(), modem.begin(), modem.end());
  modemTraceHeader(c.s, lines);
}

// A text that reads as a number: blanks around, a sign, digits with at most one decimal point.
bool readsAsNumber(std::string_view text) {
  const std::string t = trim(text);
  std::size_t i = t.empty() || (t[0] != '+' && t[0] != '-') ? 0 : 1;
  bool digit = false, point = false;
  for (; i < t.size(); ++i) {
    if (std::isdigit(static_cast<unsigned char>(t[i]))) digit = true;
    else if (t[i] == '.' && !point) point = true;
    else return false;
  }
  return digit;
}

// The serial port of an ESPA paging system: its number in ModemInitString, 1 when that is no number.
Result<int> espaPort(std::string_view initString) {
  if (const auto n = numberToInt16(initString)) return *n;
  if (readsAsNumber(initString)) return overflow("port number " + std::string(initString));
  return 1;
}

// From the opened port to the end of the paging system's transaction.
void espaOnPort(Call& c) {
  Server& s = c.s;
  SetRTS(s, true);
  const bool polled = attempts(s, c.m.Retries, [&] {
    SendMessage_ESPA_444(s, kEspaInitPoll, c.o.TerminalNumber, c.address, c.message);
    return WaitForResponse(s, kAck, kEspaAckSeconds);
  });
  if (!polled) {
    c.failAsOperator("Error when sending Poll Sequence.");
    return;
  }
  waitLong(s);
  setActivity(s, Activity::DeviceWork, "Sending message...");
  std::string coded;
  if (!FormatMessage(s, c.o.Protocol, c.o.MaxChar, c.o.CharSet, c.o.ConfirmedDelivery, c.o.LogonID,
                     c.o.LogonPassword, c.address, c.message, coded)) {
    c.fail(std::string(kModuleError));  // reported by FormatMessage
    return;
  }
  const bool taken = attempts(s, c.m.Retries, [&] {
    SendMessage_ESPA_444(s, kEspaPagingBlock, c.o.TerminalNumber, c.address, coded);
    return WaitForResponse(s, kAck, kEspaAckSeconds);
  });
  if (taken) {
    c.status = SendStatus::Sent;
    c.statusText = c.operCaps + ": Message sent to receiver.";
  } else {
    c.failAsOperator("Error when sending Paging Block.");
  }
  if (taken || !s.delivery.cutShort) deliveryAnswered(s);  // before the closing sequence
  waitShort(s);
  SendMessage_ESPA_444(s, kEspaQuit, c.o.TerminalNumber, c.address, c.message);
  waitLong(s);
  setActivity(s, Activity::DeviceWork, "Disconnecting...");
}

Result<void> espaPath(Call& c) {
  const int port = TRY(espaPort(c.o.ModemInitString));
  setActivity(c.s, Activity::DeviceWork, "Open COM" + c.o.ModemInitString);
  c.portUsed = true;
  onOpenPort(c.s, c.o.ModemSpeed, c.o.ModemSettings, port, c.status, c.statusText, [&] { espaOnPort(c); });
  return {};
}

// From the opened port to the end of the call, hung up where the port cannot drop the line itself.
void dialOnPort(Call& c, DialupSender sender) {
  Server& s = c.s;
  SetRTS(s, true);
  if (!initialiseModem(s, c.o.ModemInitString, c.m.Retries)) {
    c.fail("MODEM: Error when sending " + c.o.ModemInitString + "<CR> to modem.");
    return;
  }
  waitLong(s);
  const std::string dial = c.m.DialPrefix + c.o.TerminalNumber;
  setActivity(s, Activity::DeviceWork, "Dialing Operator: " + dial);
  std::string reply;
  c.connected = attempts(s, c.m.Retries, [&] {
    SendATtoModem(s, dial);
    reply = WaitForDialResponse(s, c.m.TimeOut);
    return reply == kDialConnected;
  });
  if (!c.connected) {
    c.failAsOperator(reply);
    return;
  }
  c.connectedAt = s.clock.monotonic();
  waitSeconds(s, c.o.WaitAfterConnect);
  if (stopCutsDelivery(s)) return;  // no dialogue begins: the call is ended at once
  std::string coded;
  if (!FormatMessage(s, c.o.Protocol, c.o.MaxChar, c.o.CharSet, c.o.ConfirmedDelivery, c.o.LogonID,
                     c.o.LogonPassword, c.address, c.message, coded)) {
    c.fail(std::string(kModuleError));  // reported by FormatMessage
    return;
  }
  setActivity(s, Activity::DeviceWork, "Sending message...");
  sender(s, coded, c.o, c.oper, c.status, c.statusText);
  setActivity(s, Activity::DeviceWork, "Disconnecting...");
}

// A connected call on a port without modem lines is hung up by command: no DTR drop reaches the modem
// there.
void hangUp(Call& c) {
  if (c.connected && !commPortOutHasLines(c.s)) hangUpByEscape(c.s, c.connectedAt);
  c.connected = false;
}

void dialPath(Call& c, DialupSender sender) {
  setActivity(c.s, Activity::DeviceWork, "Sending " + c.o.ModemInitString + " to Modem");
  c.portUsed = true;
  onOpenPort(c.s, c.o.ModemSpeed, c.o.ModemSettings, c.m.CommPort, c.status, c.statusText, [&] {
    dialOnPort(c, sender);
    hangUp(c);
  });
}

// After a failure: what the call began is ended, the port closed and DTR dropped.
void endCall(Call& c) {
  if (!c.portUsed) return;
  hangUp(c);
  closeDeliveryPort(c.s);
}

Result<void> deliver(Call& c) {
  Server& s = c.s;
  GetModemParameters(s, c.m);
  GetOperSettings(s, c.type, c.oper, c.o);
  if (!c.o.found) {
    c.fail("OPERATOR: " + c.oper + " not found in database.");
    return {};
  }
  traceHeader(c);
  c.operCaps = toUpper(c.oper);
  const bool espa = c.o.Protocol == kProtocolEspa;
  const DialupProtocol* protocol = espa ? nullptr : dialupProtocol(c.o.Protocol);
  if (!espa && (protocol == nullptr || protocol->sender == nullptr)) {
    c.failAsOperator("Protocol " + c.o.Protocol + " is not available.");
    return {};
  }
  // The number goes into a protocol field; send requests bring it from outside.
  if (!isDialNumber(c.address)) {
    c.failAsOperator("Invalid number.");
    return {};
  }
  s.cycle.ActivityCode = Activity::DeviceWork;
  if (espa) return espaPath(c);
  dialPath(c, protocol->sender);
  return {};
}

}  // namespace

const DialupProtocol* dialupProtocol(std::string_view word) {
  for (const DialupProtocol& p : kDialupProtocols)
    if (p.word == word) return &p;
  return nullptr;
}

void SendToPhoneDA_PagerAlfa(Server& s, Recipient& r) {
  Call c{s, r.Type, r.Oper, r.Addr, r.Name, r.Mess, r.SendStatusInt, r.SendStatus};
  const bool done =
      guardedOnPort(s, kProcedure, r.SendStatusInt, r.SendStatus, AfterError::KeepPort, [&] { return deliver(c); });
  if (!done) endCall(c);
}

}  // namespace kestrova

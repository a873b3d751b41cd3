#include "server/delivery/pager_num.h"

#include <algorithm>
#include <vector>

#include "db/vocabulary.h"
#include "server/delivery/delivery.h"
#include "server/delivery/delivery_runner.h"
#include "server/delivery/modem.h"
#include "server/delivery/modem_replies.h"
#include "server/delivery/operator_settings.h"
#include "server/runtime/cycle_state.h"

namespace kestrova {
namespace {

constexpr std::string_view kPagerNumProcedure = "SendToPagerNum";
constexpr std::string_view kPagerOkReply = "OK\r";
constexpr int kSecondsPerComma = 2;  // a mobile terminal's wait for "OK" to the voice call, per pause

void traceHeader(Server& s, const Recipient& r, const ModemParameters& m) {
  if (!modemTraceOn(s)) return;
  const std::vector<std::string> lines = {
      "************** Pager Numeric *************",
      "Receiver:         " + r.Name,
      "Number:           " + r.Addr,
      std::string("MO Calling:       ") + (r.PagerNumMoCall ? "True" : "False"),
      "Code:             " + r.PagerNumCode,
      "Delay:            " + std::to_string(r.PagerNumDelay),
      "",
      "************ Modem Parameters ************",
      "Comm Port:        " + std::to_string(m.CommPort),
      "Dial Prefix:      " + m.DialPrefix,
      "Comm. Delays:     " + m.ModemCommDelays,
      "Dial Retries:     " + std::to_string(m.Retries),
      "Init String:      " + m.ModemInitString,
      "",
      "------------------------------------------",
  };
  modemTraceHeader(s, lines);
}

// The code from its first character that is not a pause; empty when it has none.
std::string tonesOf(const std::string& code) {
  const std::size_t first = code.find_first_not_of(',');
  return first == std::string::npos ? std::string() : code.substr(first);
}

// From the opened port to the end of the call; the caller closes the port and drops DTR.
void callOnOpenPort(Server& s, const ModemParameters& m, Recipient& r) {
  const std::string& address = r.Addr;
  const std::string& code = r.PagerNumCode;
  SetRTS(s, true);
  if (!initialiseModem(s, m.ModemInitString, m.Retries)) {
    r.SendStatusInt = SendStatus::Failed;
    r.SendStatus = "MODEM: Error when sending " + m.ModemInitString + "<CR> to modem.";
    return;
  }
  waitLong(s);
  setActivity(s, Activity::DeviceWork, "Calling Numeric Pager: " + address);

  const std::string tones = tonesOf(code);
  const auto setSent = [&] {
    r.SendStatusInt = SendStatus::Sent;
    if (!tones.empty()) r.SendStatus = "PAGER NUM: " + tones + " sent to pager.";
  };
  // The call held its time: the page is out, told before the hang-up and the delays after it.
  const auto held = [&] {
    setSent();
    deliveryAnswered(s);
  };
  bool sent = false;
  if (r.PagerNumMoCall) {
    const int okWait = kSecondsPerComma * static_cast<int>(std::count(code.begin(), code.end(), ','));
    const bool answered = attempts(s, m.Retries, [&] {
      SendATtoModem(s, m.DialPrefix + address + ";");
      return WaitForResponse(s, kPagerOkReply, okWait);
    });
    if (stopCutsDelivery(s)) {
      SendATtoModem(s, "AT+CHUP");  // the call that the stop cut short is ended without its tones
    } else if (answered) {
      SendATtoModem(s, "AT+VTS=" + tones);
      sent = WaitForPagerNumResponse(s, r.PagerNumDelay, true, held);
    }
  } else {
    sent = attempts(s, m.Retries, [&] {
      SendATtoModem(s, m.DialPrefix + address + code);
      return WaitForPagerNumResponse(s, r.PagerNumDelay, false, held);
    });
  }
  if (sent) {
    setSent();
  } else {
    r.SendStatusInt = SendStatus::Failed;
    r.SendStatus = "PAGER NUM: Error calling pager.";
  }
  if (sent || !s.delivery.cutShort) deliveryAnswered(s);  // before the port's close ends the call
}

Result<void> callPager(Server& s, Recipient& r) {
  ModemParameters m;
  GetModemParameters(s, m);
  traceHeader(s, r, m);
  // The number and the code go into AT command lines; send requests bring them from outside.
  if (!isDialNumber(r.Addr) || !isPagerCode(r.PagerNumCode)) {
    r.SendStatusInt = SendStatus::Failed;
    r.SendStatus = "PAGER NUM: Invalid number.";
    return {};
  }
  setActivity(s, Activity::DeviceWork, "Sending Init String to Modem");
  onOpenPort(s, m.ModemSpeed, m.ModemSettings, m.CommPort, r.SendStatusInt, r.SendStatus, [&] { callOnOpenPort(s, m, r); });
  return {};
}

}  // namespace

bool isDialNumber(std::string_view number) {
  if (!number.empty() && number.front() == '+') number.remove_prefix(1);
  return !number.empty() && std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool isPagerCode(std::string_view code) {
  return std::all_of(code.begin(), code.end(),
                     [](char c) { return (c >= '0' && c <= '9') || c == '*' || c == '#' || c == ','; });
}

void SendToPagerNum(Server& s, Recipient& r) {
  guardedOnPort(s, kPagerNumProcedure, r.SendStatusInt, r.SendStatus, AfterError::ClosePort, [&] { return callPager(s, r); });
}

}  // namespace kestrova

#include "server/delivery/pager_num.h"

#include <algorithm>
#include <vector>

#include "db/encodings.h"
#include "server/delivery/host.h"
#include "server/delivery/modem.h"
#include "server/delivery/modem_replies.h"
#include "server/delivery/operator_settings.h"

namespace kestrova {
namespace {

constexpr std::string_view kProcedure = "SendToPagerNum";
constexpr std::string_view kOkReply = "OK\r";
constexpr int kSecondsPerComma = 2;  // a mobile terminal's wait for "OK" to the voice call, per pause

constexpr auto kSent = static_cast<std::int16_t>(SendStatus::Sent);
constexpr auto kFailed = static_cast<std::int16_t>(SendStatus::Failed);

void traceHeader(Server& s, const std::string& address, const std::string& name, bool mobileCall,
                 const std::string& code, std::int16_t delaySeconds, const ModemParameters& m) {
  if (!modemTraceOn(s)) return;
  const std::vector<std::string> lines = {
      "************** Pager Numeric *************",
      "Receiver:         " + name,
      "Number:           " + address,
      std::string("MO Calling:       ") + (mobileCall ? "True" : "False"),
      "Code:             " + code,
      "Delay:            " + std::to_string(delaySeconds),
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
void callOnOpenPort(Server& s, const ModemParameters& m, const std::string& address, bool mobileCall,
                    const std::string& code, std::int16_t delaySeconds, std::int16_t& status,
                    std::string& statusText) {
  SetRTS(s, true);
  if (!initialiseModem(s, m.ModemInitString, m.Retries)) {
    status = kFailed;
    statusText = "MODEM: Error when sending " + m.ModemInitString + "<CR> to modem.";
    return;
  }
  waitLong(s);
  setActivity(s, Activity::DeviceWork, "Calling Numeric Pager: " + address);

  const std::string tones = tonesOf(code);
  bool sent = false;
  if (mobileCall) {
    const int okWait = kSecondsPerComma * static_cast<int>(std::count(code.begin(), code.end(), ','));
    const bool answered = attempts(m.Retries, [&] {
      SendATtoModem(s, m.DialPrefix + address + ";");
      return WaitForResponse(s, kOkReply, okWait);
    });
    if (answered) {
      SendATtoModem(s, "AT+VTS=" + tones);
      sent = WaitForPagerNumResponse(s, delaySeconds, true);
    }
  } else {
    sent = attempts(m.Retries, [&] {
      SendATtoModem(s, m.DialPrefix + address + code);
      return WaitForPagerNumResponse(s, delaySeconds, false);
    });
  }
  if (sent) {
    status = kSent;
    if (!tones.empty()) statusText = "PAGER NUM: " + tones + " sent to pager.";
  } else {
    status = kFailed;
    statusText = "PAGER NUM: Error calling pager.";
  }
}

void callPager(Server& s, const std::string& address, const std::string& name, bool mobileCall,
               const std::string& code, std::int16_t delaySeconds, std::int16_t& status, std::string& statusText) {
  ModemParameters m;
  GetModemParameters(s, m);
  traceHeader(s, address, name, mobileCall, code, delaySeconds, m);
  // The number and the code go into AT command lines; send requests bring them from outside.
  if (!isDialNumber(address) || !isPagerCode(code)) {
    status = kFailed;
    statusText = "PAGER NUM: Invalid number.";
    return;
  }
  setActivity(s, Activity::DeviceWork, "Sending Init String to Modem");
  onOpenPort(s, m.ModemSpeed, m.ModemSettings, m.CommPort, status, statusText,
             [&] { callOnOpenPort(s, m, address, mobileCall, code, delaySeconds, status, statusText); });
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

void SendToPagerNum(Server& s, const std::string& address, const std::string& name, bool mobileCall,
                    const std::string& code, std::int16_t delaySeconds, std::int16_t& status, std::string& statusText) {
  guardedOnPort(s, kProcedure, status, statusText, AfterError::ClosePort,
                [&] { callPager(s, address, name, mobileCall, code, delaySeconds, status, statusText); });
}

}  // namespace kestrova

#include "server/delivery/tap.h"

#include <algorithm>
#include <chrono>

#include "db/vocabulary.h"
#include "platform/loop.h"
#include "platform/text.h"
#include "server/delivery/char_tables.h"
#include "server/delivery/delivery.h"
#include "server/delivery/delivery_runner.h"
#include "server/delivery/modem.h"
#include "server/delivery/modem_replies.h"
#include "server/runtime/cycle_state.h"
#include "server/runtime/errors.h"

namespace kestrova {
namespace {

constexpr std::string_view kTapProcedure = "SendMessage_TAP";
constexpr std::string_view kDefaultLogonId = "PG1";
constexpr std::string_view kIdPrompt = "ID=";
constexpr std::string_view kGoAhead = "\x1B[p\r";
constexpr char kAck = '\x06';
constexpr char kNak = '\x15';
constexpr int kWakeUpAttempts = 3;
constexpr int kBlockSends = 2;
constexpr int kWakeUpSeconds = 3;
constexpr int kLogonSeconds = 10;
constexpr int kGoAheadSeconds = 10;
constexpr int kBlockSeconds = 30;


// What the centre has sent since the reply was last emptied.
class CentreReply : public LineReply {
 public:
  using LineReply::LineReply;

  // Empties the reply and what waits in the port.
  Result<void> clear() {
    text.clear();
    return commPortOut(s_).setInBufferCount(0);
  }
  bool holds(char c) const { return text.find(c) != std::string::npos; }
  std::string line() const { return "    Response: " + TranslateControlCodes(text); }
};

auto holding(std::string_view what) {
  return [what](const std::string& text) { return text.find(what) != std::string::npos; };
}
bool ackOrNak(const std::string& text) { return text.find(kAck) != std::string::npos || text.find(kNak) != std::string::npos; }

// The four steps and the end of the transaction; the result is left in status and statusText.
Result<void> dialogue(Server& s, std::string_view block, std::string_view logonId, std::string_view password,
                      std::string_view operName, SendStatus& status, std::string& statusText) {
  const std::string oper = toUpper(operName);
  SerialPort& port = commPortOut(s);
  CentreReply reply(s);
  const auto fail = [&](std::string_view why) {
    status = SendStatus::Failed;
    statusText = oper + ": " + std::string(why);
  };
  // A wait that ended without its answer: a time-out, or the stop request (the result is then the
  // caller's, deliver() gives it).
  const auto timedOut = [&](int step) {
    if (stopCutsDelivery(s)) return;
    modemTrace(s, {"    Response" + std::to_string(step) + " Time Out.", reply.line()});
    fail("Response Time Out.");
  };
  setActivity(s, Activity::DeviceWork, "Logon in progress...");

  // Wake-up: CR until the centre asks for the identity; the reply is kept from one CR to the next.
  bool asked = false;
  for (int attempt = 1; attempt <= kWakeUpAttempts && !asked && !stopCutsDelivery(s); ++attempt) {
    modemTrace(s, {"", "    Sending:  <CR>"});
    TRY(port.Output("\r"));
    asked = TRY(reply.waitFor(kWakeUpSeconds, holding(kIdPrompt)));
  }
  if (!asked) {
    timedOut(1);
    return {};
  }
  modemTrace(s, {reply.line()});

  // Logon: ESC, identity, password, CR; ACK counts even beside a NAK.
  TRY(reply.clear());
  waitShort(s);
  const std::string_view id = logonId.empty() ? kDefaultLogonId : logonId;
  modemTrace(s, {"", "    Sending:  <ESC>" + std::string(id) + std::string(charLength(password), '*') + "<CR>"});
  TRY(port.Output("\x1B" + std::string(id) + std::string(password) + "\r"));
  if (!TRY(reply.waitFor(kLogonSeconds, ackOrNak))) {
    timedOut(2);
    return {};
  }
  if (!reply.holds(kAck)) {
    fail("Login rejected.");
    return {};
  }

  // Go-ahead, which may have come with the ACK.
  if (!TRY(reply.waitFor(kGoAheadSeconds, holding(kGoAhead)))) {
    timedOut(3);
    return {};
  }
  modemTrace(s, {reply.line()});

  // The block, sent once more when the centre stays silent; a NAK is an answer.
  setActivity(s, Activity::DeviceWork, "Sending message...");
  TRY(reply.clear());
  waitLong(s);
  bool answered = false;
  for (int send = 1; send <= kBlockSends && !answered && !stopCutsDelivery(s); ++send) {
    modemTrace(s, {"", "    Sending:  " + TranslateControlCodes(block)});
    TRY(port.Output(block));
    answered = TRY(reply.waitFor(kBlockSeconds, ackOrNak));
  }
  if (!answered) {
    timedOut(4);
    return {};
  }
  modemTrace(s, {reply.line()});
  status = reply.holds(kAck) ? SendStatus::Sent : SendStatus::Failed;
  statusText = oper + ": " + IA5IntTAP_Rev(reply.text);
  deliveryAnswered(s);  // before the end of the transaction and the hang-up

  // End of the transaction; the centre's answer is not awaited.
  modemTrace(s, {"", "    Sending:  <EOT><CR>"});
  TRY(port.Output("\x04\r"));
  waitShort(s, 2);
  return {};
}

}  // namespace

void SendMessage_TAP(Server& s, std::string_view block, std::string_view LogonID, std::string_view LogonPassword,
                     std::string_view OperName, SendStatus& status, std::string& statusText) {
  guardedOnPort(s, kTapProcedure, status, statusText, AfterError::KeepPort,
                [&] { return dialogue(s, block, LogonID, LogonPassword, OperName, status, statusText); });
}

}  // namespace kestrova

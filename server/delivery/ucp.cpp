#include "server/delivery/ucp.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>

#include "db/errors.h"
#include "platform/loop.h"
#include "platform/text.h"
#include "server/delivery/char_tables.h"
#include "server/delivery/modem.h"
#include "server/delivery/modem_replies.h"
#include "server/delivery/paging_format.h"
#include "server/runtime/cycle_state.h"
#include "server/runtime/errors.h"

namespace kestrova {
namespace {

constexpr char kStx = '\x02';
constexpr char kEtx = '\x03';
constexpr char kPadPrompt = '*';
constexpr std::string_view kPadWakeUp = "...";
constexpr std::string_view kPadAccess = "ACCESS MINICALLUCP";
constexpr int kOperation01Seconds = 15;
constexpr int kOperation30Seconds = 30;
constexpr int kNotificationSeconds = 30;
constexpr int kPadWakeUpSeconds = 10;
constexpr int kPadPromptSeconds = 5;
constexpr int kDrainSeconds = 3;
constexpr int kShortestPollMs = 20;  // with the delays still 0 a poll still lets the loop run

// The error codes of a negative response that have a text of their own.
struct ErrorCode {
  std::string_view code, text;
};
constexpr std::array<ErrorCode, 7> kErrorCodes{{
    {"01", "Checksum error."},
    {"02", "Syntax error."},
    {"03", "Operation not supported by system."},
    {"04", "Operation not allowed."},
    {"05", "Call barring active."},
    {"06", "Receiver number invalid."},
    {"07", "Authentication failure."},
}};

bool holdsEtx(const std::string& text) { return text.find(kEtx) != std::string::npos; }
bool holdsPrompt(const std::string& text) { return text.find(kPadPrompt) != std::string::npos; }

// A frame cut from the received text: from the first STX at or after a position through the next ETX
// (to the end of the text when none follows), and where it ends in the text.
struct Cut {
  std::string frame;
  std::size_t end{};
};
Result<Cut> cutFrame(const std::string& text, std::size_t from = 0) {
  const std::size_t stx = text.find(kStx, from);
  if (stx == std::string::npos)
    return invalidCall("an ETX without STX in the response");
  const std::size_t etx = text.find(kEtx, stx);
  const std::size_t end = etx == std::string::npos ? text.size() : etx + 1;
  return Cut{text.substr(stx, end - stx), end};
}

// `length` characters from position `position` (1 at the STX), fewer at the end of the frame.
std::string_view at(std::string_view frame, std::size_t position, std::size_t length = 1) {
  if (position > frame.size()) return {};
  return frame.substr(position - 1, length);
}
bool accepted(std::string_view frame) { return at(frame, 16) == "A"; }

std::string_view textOfCode(std::string_view code) {
  for (const ErrorCode& e : kErrorCodes)
    if (e.code == code) return e.text;
  return {};
}

// One call of a sender: the operator in capitals, the result and what arrived.
struct Call {
  Call(Server& server, std::string_view operName, SendStatus& st, std::string& text)
      : s(server), oper(toUpper(operName)), status(st), statusText(text), received(server) {}

  // The sender's result, each path sets it once: told before the call is ended.
  void result(SendStatus st, std::string_view text) {
    status = st;
    statusText = oper + ": " + std::string(text);
    deliveryAnswered(s);
  }
  // A response whose position 16 is not "A": status 3 and the text of its error code.
  void negative(std::string_view frame, std::string_view shown) {
    const std::string_view code = at(frame, 18, 2);
    const std::string_view text = textOfCode(code);
    if (!text.empty()) result(SendStatus::Failed, "Error[" + std::string(code) + "] " + std::string(text));
    else result(SendStatus::Failed, "Error[" + std::string(code) + "] " + std::string(shown));
  }
  // The delivery text an accepted operation 30 response holds; false when it holds none.
  bool delivery(std::string_view frame) {
    for (const UcpDeliveryText& d : ucpDeliveryTexts) {
      if (frame.find(d.found) == std::string_view::npos) continue;
      result(d.status, d.text);
      return true;
    }
    return false;
  }

  Server& s;
  std::string oper;
  SendStatus& status;
  std::string& statusText;
  LineReply received;
};

std::string sendingLine(std::string_view frame) { return "    Sending:  " + TranslateControlCodes(ucpTracedFrame(frame)); }

Result<void> clearPort(Server& s) {
  SerialPort& port = commPortOut(s);
  TRY(port.setOutBufferCount(0));
  return port.setInBufferCount(0);
}

// The response to an operation 01 frame, from the wait on (the deadline counted from now).
Result<void> answerTo01(Call& c) {
  if (!TRY(c.received.waitFor(kOperation01Seconds, holdsEtx))) {
    if (stopCutsDelivery(c.s)) return {};
    modemTrace(c.s, {"    Response Time Out."});
    c.result(SendStatus::Failed, "Response Time Out.");
    return {};
  }
  const Cut response = TRY(cutFrame(c.received.text));
  const std::string shown = TranslateControlCodes(response.frame);
  modemTrace(c.s, {"    Response: " + shown});
  if (accepted(response.frame)) c.result(SendStatus::Sent, "Message sent to receiver.");
  else c.negative(response.frame, shown);
  return {};
}

Result<void> operation01(Call& c, std::string_view frame) {
  TRY(commPortOut(c.s).Output(frame));
  modemTrace(c.s, {sendingLine(frame)});
  return answerTo01(c);
}

Result<void> operation01Pad(Call& c, std::string_view frame) {
  Server& s = c.s;
  SerialPort& port = commPortOut(s);
  const auto response = [&] { modemTrace(s, {"    Response: " + TranslateControlCodes(c.received.text)}); };
  // A fresh start for each line written to the PAD: what waits in either direction is dropped.
  const auto write = [&](std::string_view bytes) -> Result<void> {
    TRY(clearPort(s));
    c.received.text.clear();
    return port.Output(bytes);
  };

  setActivity(s, Activity::DeviceWork, "Logon PAD in progress...");
  TRY(clearPort(s));
  c.received.text.clear();
  (void)TRY(c.received.waitFor(kPadWakeUpSeconds, holdsPrompt));  // a silent PAD is woken all the same
  response();
  waitLong(s, 2);
  // Once a stop is requested nothing more is written to the PAD: the caller ends the call.
  if (stopCutsDelivery(s)) return {};

  TRY(write(std::string(kPadWakeUp) + "\r"));
  modemTrace(s, {"", "    Sending:  " + std::string(kPadWakeUp) + "<CR>"});
  (void)TRY(c.received.waitFor(kPadPromptSeconds, holdsPrompt));
  response();
  waitLong(s);
  if (stopCutsDelivery(s)) return {};

  TRY(write(std::string(kPadAccess) + "\r"));
  modemTrace(s, {"", "    Sending:  " + std::string(kPadAccess) + "<CR>"});
  waitLong(s, 3);  // the PAD's answer to the command is not read
  if (stopCutsDelivery(s)) return {};

  setActivity(s, Activity::DeviceWork, "Sending message...");
  TRY(write(frame));
  modemTrace(s, {sendingLine(frame)});
  waitLong(s);

  // The frame leaves the port for at most 3 s; a slow line does not hold the call.
  const MonoTime deadline = s.clock.monotonic() + std::chrono::seconds(kDrainSeconds);
  for (;;) {
    if (!WaitMsUnlessStopping(s.loop, std::max<int>(s.modem.CommDelayShort, kShortestPollMs))) break;
    if (TRY(port.OutBufferCount()) == 0 || s.clock.monotonic() > deadline) break;
  }
  return answerTo01(c);
}

// The frame written, and the first response cut; nothing when it did not come within the time.
Result<std::optional<Cut>> firstResponse30(Call& c, std::string_view frame) {
  c.received.text.clear();
  TRY(commPortOut(c.s).Output(frame));
  modemTrace(c.s, {"", sendingLine(frame)});
  if (!TRY(c.received.waitFor(kOperation30Seconds, holdsEtx))) return std::optional<Cut>();
  return std::optional<Cut>(TRY(cutFrame(c.received.text)));
}

Result<void> operation30NoConf(Call& c, std::string_view frame) {
  const std::optional<Cut> response = TRY(firstResponse30(c, frame));
  if (!response) {
    if (stopCutsDelivery(c.s)) return {};
    modemTrace(c.s, {"    Response Time Out."});
    c.result(SendStatus::Failed, "Response Time Out.");
    return {};
  }
  const std::string shown = TranslateControlCodes(response->frame);
  modemTrace(c.s, {"    Response: " + shown});
  if (!accepted(response->frame)) c.negative(response->frame, shown);
  else if (!c.delivery(response->frame)) c.result(SendStatus::Unconfirmed, shown);
  return {};
}

// The text of a delivery notification: the hex pairs after its first "//3/" (after its TRN when it has
// none) up to the "/" before the checksum, in the UCP alphabet, as UTF-8. A pair that is no hex number
// is kept as it stands: what the notification says never fails a delivery the centre has taken.
std::string notificationText(std::string_view frame) {
  const std::size_t mark = frame.find("//3/");
  const std::size_t start = mark == std::string_view::npos ? std::min<std::size_t>(3, frame.size()) : mark + 4;
  const std::size_t slash = frame.rfind('/');
  const std::string pairs =
      IA5IntUCP_Rev(slash == std::string_view::npos || slash < start ? std::string_view() : frame.substr(start, slash - start));
  const auto hexValue = [](char h) {
    if (h >= '0' && h <= '9') return h - '0';
    if (h >= 'A' && h <= 'F') return h - 'A' + 10;
    if (h >= 'a' && h <= 'f') return h - 'a' + 10;
    return -1;
  };
  std::string bytes;
  std::size_t i = 0;
  for (; i + 1 < pairs.size(); i += 2) {
    const int hi = hexValue(pairs[i]), lo = hexValue(pairs[i + 1]);
    if (hi >= 0 && lo >= 0) bytes += static_cast<char>(hi * 16 + lo);
    else bytes.append(pairs, i, 2);
  }
  bytes.append(pairs, i);
  std::string text;
  for (const char b : bytes) appendChar(text, windows1252Char(static_cast<unsigned char>(b)));
  return text;
}

Result<void> operation30Conf(Call& c, std::string_view frame) {
  Server& s = c.s;
  const std::optional<Cut> response = TRY(firstResponse30(c, frame));
  if (!response) {
    if (stopCutsDelivery(s)) return {};
    // Nothing came back: the centre has not taken the message.
    modemTrace(s, {"    Response1 Time Out."});
    c.result(SendStatus::Failed, "Response1 Time Out.");
    return {};
  }
  const std::string shown = TranslateControlCodes(response->frame);
  modemTrace(s, {"    Response1: " + shown});
  if (!accepted(response->frame)) {
    c.negative(response->frame, shown);
    return {};
  }
  if (c.delivery(response->frame)) return {};

  // The notification: an ETX after the response's own, possibly already received with it.
  const std::size_t after = response->end;
  const bool notified = TRY(c.received.waitFor(
      kNotificationSeconds, [after](const std::string& text) { return text.find(kEtx, after) != std::string::npos; }));
  if (!notified) {
    modemTrace(s, {"    Response2 Time Out."});
    c.result(SendStatus::Unconfirmed, "Delivery status unknown.");
    return {};
  }
  const Cut notification = TRY(cutFrame(c.received.text, after));
  modemTrace(s, {"    Response2: " + TranslateControlCodes(notification.frame)});
  c.result(SendStatus::Sent, notificationText(notification.frame));

  // Acknowledged with the notification's own transaction reference, whatever came between the frames.
  const std::string ack = ucpNotificationAck(std::string_view(notification.frame).substr(1, 2));
  TRY(commPortOut(s).Output(ack));
  modemTrace(s, {"", "    Sending:  " + TranslateControlCodes(ack)});
  return {};
}

template <class Body>
void runSender(Server& s, std::string_view name, std::string_view OperName, SendStatus& status,
               std::string& statusText, Body body) {
  guardedOnPort(s, name, status, statusText, AfterError::KeepPort, [&] {
    Call c(s, OperName, status, statusText);
    return body(c);
  });
}

}  // namespace

void SendMessage_UCP_01(Server& s, std::string_view frame, std::string_view OperName, SendStatus& status,
                        std::string& statusText) {
  runSender(s, "SendMessage_UCP_01", OperName, status, statusText, [&](Call& c) { return operation01(c, frame); });
}

void SendMessage_UCP_01_PAD(Server& s, std::string_view frame, std::string_view OperName, SendStatus& status,
                            std::string& statusText) {
  runSender(s, "SendMessage_UCP_01_PAD", OperName, status, statusText,
            [&](Call& c) { return operation01Pad(c, frame); });
}

void SendMessage_UCP_30_NoConf(Server& s, std::string_view frame, std::string_view OperName, SendStatus& status,
                               std::string& statusText) {
  runSender(s, "SendMessage_UCP_30_NoConf", OperName, status, statusText,
            [&](Call& c) { return operation30NoConf(c, frame); });
}

void SendMessage_UCP_30_Conf(Server& s, std::string_view frame, std::string_view OperName, SendStatus& status,
                             std::string& statusText) {
  runSender(s, "SendMessage_UCP_30_Conf", OperName, status, statusText,
            [&](Call& c) { return operation30Conf(c, frame); });
}

std::string ucpTracedFrame(std::string_view frame) {
  std::size_t from = 0;
  for (int slash = 0; slash < 6; ++slash) {
    const std::size_t at = frame.find('/', from);
    if (at == std::string_view::npos) return std::string(frame);
    from = at + 1;
  }
  std::size_t to = frame.size();
  bool found = false;
  for (const std::string_view end : {"/3/", "/0//////", "/1//////"}) {
    const std::size_t at = frame.rfind(end);
    if (at == std::string_view::npos || at < from) continue;
    to = found ? std::max(to, at) : at;
    found = true;
  }
  std::string traced(frame.substr(0, from));
  traced.append(charLength(frame.substr(from, to - from)), '*');
  traced.append(frame.substr(to));
  return traced;
}

std::string ucpNotificationAck(std::string_view trn) {
  const std::string body = std::string(trn) + "/00019/R/01/A//";
  return kStx + body + ucpChecksum(body) + kEtx;
}

}  // namespace kestrova

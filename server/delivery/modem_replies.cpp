#include "server/delivery/modem_replies.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>

#include "platform/loop.h"
#include "platform/text.h"
#include "server/delivery/modem.h"
#include "server/runtime/errors.h"

namespace kestrova {
namespace {

// The shortest poll: one slice of the loop's wait, so a poll with the delays still 0 lets the loop run
// and time pass instead of spinning for the whole time-out.
constexpr int kShortestPollMs = 20;

constexpr std::string_view kOkReply = "OK\r";
constexpr std::string_view kStopTrace = "    Stop requested...";
// A modem takes "+++" as the escape to command mode only with a second of silence before and after it
// (the margin covers what a UART's own buffer may still send after the driver's queue is empty).
constexpr int kEscapeGuardMs = 1200;
constexpr int kHangUpWaitSeconds = 2;
// What still waits to be sent before the escape may take this long to leave a slow line (a block at
// 1200 bit/s); then it is dropped.
constexpr int kEscapeDrainMs = 3000;

// The failure words of a dial reply, in the order they are tested, with their results.
struct FailureWord {
  std::string_view word, result;
};
constexpr std::array<FailureWord, 4> kFailureWords{{
    {"NO DIALTONE", kDialNoDialtone},
    {"NO CARRIER", kDialNoCarrier},
    {"NO ANSWER", kDialNoAnswer},
    {"BUSY", kDialBusy},
}};

// One wait's reply text and deadline, and its poll.
class ReplyPoll {
 public:
  ReplyPoll(Server& s, int timeoutSeconds)
      : s_(s), deadline_(s.clock.monotonic() + std::chrono::seconds(std::max(timeoutSeconds, 0))) {}

  // One short delay (none once a stop was requested).
  void delay() { (void)WaitMsUnlessStopping(s_.loop, std::max<int>(s_.modem.CommDelayShort, kShortestPollMs)); }
  // Appends what waits in the port; true when anything was there.
  Result<bool> read() {
    SerialPort& port = commPortOut(s_);
    if (TRY(port.InBufferCount()) == 0) return false;
    reply += TRY(port.Input());
    return true;
  }
  bool holds(std::string_view text) const { return reply.find(text) != std::string::npos; }
  bool expired() const { return s_.clock.monotonic() >= deadline_; }
  // The stop request ends the wait (the delivery under way is cut short); traced with the reply so far.
  bool stopped() const {
    if (!stopCutsDelivery(s_)) return false;
    modemTrace(s_, {std::string(kStopTrace), "    Response: " + TranslateControlCodes(reply)});
    return true;
  }

  std::string reply;

 private:
  Server& s_;
  MonoTime deadline_;
};

std::string responseLine(const std::string& reply) { return "    Response: " + TranslateControlCodes(reply); }

Result<void> write(Server& s, std::string_view bytes) { return commPortOut(s).Output(bytes); }

// The common text wait: the whole reply when `expected` came, nothing on time-out.
Result<std::optional<std::string>> waitForText(Server& s, std::string_view expected, int timeoutSeconds) {
  ReplyPoll poll(s, timeoutSeconds);
  for (;;) {
    poll.delay();
    if (TRY(poll.read()) && poll.holds(expected)) {
      modemTrace(s, {responseLine(poll.reply)});
      waitShort(s);
      return std::optional<std::string>(std::move(poll.reply));
    }
    if (poll.stopped()) return std::optional<std::string>();
    if (poll.expired()) {
      modemTrace(s, {"    Time Out...", responseLine(poll.reply)});
      TRY(write(s, "\r"));
      waitShort(s, 2);
      waitShort(s);
      return std::optional<std::string>();
    }
  }
}

// Runs a wait under the error convention: nothing when the port failed.
template <class T, class F>
std::optional<T> reported(Server& s, std::string_view procedure, F&& wait) {
  std::optional<T> out;
  guarded(s, procedure, [&]() -> Result<void> {
    out = TRY(wait());
    return {};
  });
  return out;
}

// "17" of a reply "+CSQ: 17,99": after the first ":" (past the first character), blanks trimmed, up to
// the first "," (past the first character); else "--".
std::string signalStrengthOf(const std::string& reply) {
  const std::size_t colon = reply.find(':');
  if (colon == std::string::npos || colon == 0) return "--";
  const std::string rest = trim(std::string_view(reply).substr(colon + 1));
  const std::size_t comma = rest.find(',');
  if (comma == std::string::npos || comma == 0) return "--";
  return rest.substr(0, comma);
}

Result<bool> carrierOn(Server& s, const ReplyPoll& poll) {
  if (!commPortOutHasLines(s)) return poll.holds("CONNECT");
  return commPortOut(s).CDHolding();
}

Result<std::string> superviseDial(Server& s, int timeoutSeconds) {
  ReplyPoll poll(s, timeoutSeconds);
  for (;;) {
    poll.delay();
    if (TRY(carrierOn(s, poll))) {
      waitShort(s, 2);
      poll.reply += TRY(commPortOut(s).Input());
      modemTrace(s, {responseLine(poll.reply)});
      return std::string(kDialConnected);
    }
    if (TRY(poll.read())) {
      const auto failed = std::find_if(kFailureWords.begin(), kFailureWords.end(),
                                       [&](const FailureWord& f) { return poll.holds(f.word); });
      if (failed != kFailureWords.end()) {
        TRY(write(s, "ATH\r"));
        modemTrace(s, {responseLine(poll.reply), "    Sending:  ATH<CR>"});
        waitLong(s, 2);
        return std::string(failed->result);
      }
    }
    if (poll.stopped()) {
      // The dial under way ends as at its time-out; dropping DTR ends it too where the port has lines.
      TRY(write(s, "ATH\r"));
      modemTrace(s, {"    Sending:  ATH<CR>"});
      return std::string(kDialStopped);
    }
    if (poll.expired()) {
      TRY(write(s, "ATH\r"));
      modemTrace(s, {"    Time Out...", responseLine(poll.reply)});
      waitLong(s);
      return std::string(kDialTimeOut);
    }
  }
}

Result<bool> holdPagerCall(Server& s, int delaySeconds, bool mobileCall, const std::function<void()>& held) {
  ReplyPoll poll(s, delaySeconds);
  const auto hangUp = [&]() -> Result<void> {
    const std::string_view command = mobileCall ? "AT+CHUP" : "ATH";
    TRY(write(s, std::string(command) + "\r"));
    modemTrace(s, {"    Sending:  " + std::string(command) + "<CR>"});
    return {};
  };
  for (;;) {
    poll.delay();
    if (TRY(poll.read()) && (poll.holds("BUSY") || poll.holds("NO DIALTONE"))) {
      modemTrace(s, {responseLine(poll.reply)});
      waitShort(s);
      return false;
    }
    // A call that the stop cuts short is hung up before its time: the code may not have got through.
    if (poll.stopped()) {
      TRY(hangUp());
      return false;
    }
    if (poll.expired()) {
      if (held) held();
      TRY(hangUp());
      waitLong(s, 2);
      waitShort(s);
      return true;
    }
  }
}

}  // namespace

Result<bool> LineReply::waitFor(int seconds, const std::function<bool(const std::string&)>& done) {
  const MonoTime deadline = s_.clock.monotonic() + std::chrono::seconds(seconds);
  for (;;) {
    (void)WaitMsUnlessStopping(s_.loop, std::max<int>(s_.modem.CommDelayShort, kShortestPollMs));
    SerialPort& port = commPortOut(s_);
    if (TRY(port.InBufferCount()) != 0) text += TRY(port.Input());
    if (done(text)) return true;
    if (stopCutsDelivery(s_)) {
      modemTrace(s_, {std::string(kStopTrace)});
      return false;
    }
    if (s_.clock.monotonic() > deadline) return false;
  }
}

bool initialiseModem(Server& s, std::string_view initString, int retries, int replySeconds) {
  return attempts(s, retries, [&] {
    SendATtoModem(s, initString);
    return WaitForResponse(s, kOkReply, replySeconds);
  });
}

bool WaitForResponse(Server& s, std::string_view expected, int timeoutSeconds) {
  const auto got = reported<std::optional<std::string>>(s, "WaitForResponse",
                                                        [&] { return waitForText(s, expected, timeoutSeconds); });
  return got && got->has_value();
}

bool WaitForResponseSS(Server& s, std::string_view expected, int timeoutSeconds, std::string& signalStrength) {
  const auto got = reported<std::optional<std::string>>(s, "WaitForResponseSS",
                                                        [&] { return waitForText(s, expected, timeoutSeconds); });
  if (!got) return false;
  signalStrength = got->has_value() ? signalStrengthOf(**got) : "--";
  return got->has_value();
}

bool WaitForResponseMGL(Server& s, std::string_view expected, int timeoutSeconds, std::string& received) {
  const auto got = reported<std::optional<std::string>>(s, "WaitForResponseMGL",
                                                        [&] { return waitForText(s, expected, timeoutSeconds); });
  if (!got) return false;
  received = got->value_or(std::string());
  return got->has_value();
}

std::string WaitForDialResponse(Server& s, int timeoutSeconds) {
  return reported<std::string>(s, "WaitForDialResponse", [&] { return superviseDial(s, timeoutSeconds); })
      .value_or(std::string());
}

namespace {

// When the line to the modem went quiet, its output sent: what still waits leaves first (for at most
// kEscapeDrainMs), unless a stop was requested, which drops it: the call is being ended, and it would
// only hold the escape back. Now, when the port cannot say.
MonoTime quietLine(Server& s) {
  SerialPort& port = commPortOut(s);
  for (int waited = 0; waited < kEscapeDrainMs && !stopCutsDelivery(s); waited += kShortestPollMs) {
    const Result<std::optional<MonoTime>> quiet = port.quietSince();
    if (!quiet.ok()) return s.clock.monotonic();
    if (quiet->has_value()) return **quiet;
    WaitMs(s.loop, kShortestPollMs);
  }
  if (const Result<std::optional<MonoTime>> quiet = port.quietSince(); quiet.ok() && quiet->has_value()) return **quiet;
  (void)port.setOutBufferCount(0);
  return s.clock.monotonic();
}

// Waits until the line has been quiet for the guard time since `quiet` (whole slices, never less).
void keepGuard(Server& s, MonoTime quiet) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(quiet + std::chrono::milliseconds(kEscapeGuardMs) -
                                                                 s.clock.monotonic());
  if (left.count() <= 0) return;
  const auto slices = (left.count() + kShortestPollMs - 1) / kShortestPollMs;
  WaitMs(s.loop, static_cast<int>(slices * kShortestPollMs));
}

}  // namespace

void hangUpByEscape(Server& s, MonoTime online) {
  // The silence before "+++" counts from the later of the call's connection and the last byte sent: a
  // call cut short while it waited for the centre has usually been quiet long enough already.
  keepGuard(s, std::max(online, quietLine(s)));
  const Result<void> r = write(s, "+++");
  modemTrace(s, {"", std::string("    Sending:  +++") + (r.ok() ? " --> OK." : " --> Error.")});
  if (!r.ok()) {
    LogProcError(s, r.error(), "hangUpByEscape");
    return;
  }
  WaitMs(s.loop, kEscapeGuardMs);
  // The guard times are kept also once a stop was requested: without them the modem would not take the
  // escape and the call would stay up; the OK to ATH is then not waited for. The silence after "+++"
  // is waited in full: the modem takes the escape only once it has passed.
  SendATtoModem(s, "ATH");
  (void)WaitForResponse(s, kOkReply, kHangUpWaitSeconds);
}

bool WaitForPagerNumResponse(Server& s, int delaySeconds, bool mobileCall, const std::function<void()>& held) {
  return reported<bool>(s, "WaitForPagerNumResponse", [&] { return holdPagerCall(s, delaySeconds, mobileCall, held); })
      .value_or(false);
}

}  // namespace kestrova

// Waiting for the modem's replies on commPortOut: the three text waits, dial supervision and the
// numeric-pager call. Each wait polls the port once per short delay (at least one 20 ms slice, so the
// loop keeps running), collects what arrives into its own reply text and looks for its texts in the
// whole of it; its deadline is on the monotonic clock. Each traces the reply ("    Response: ") and
// reports its own failure, which reads as a reply that never came. A stop request ends each wait at
// once, as a reply that never came, without the time-out's CR (the delivery under way is cut short,
// stopCutsDelivery).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "server/runtime/server.h"

namespace kestrova {

// ---- Text waits (callers pass the expected text with its line end, usually "OK" and CR) ----

// True when the reply holds `expected` (exact, case-sensitive) within timeoutSeconds (0 or less: one
// poll). On time-out it writes CR to the port.
bool WaitForResponse(Server& s, std::string_view expected, int timeoutSeconds);
// WaitForResponse, and the signal strength of a "+CSQ: 17,99" reply ("17"): the text between the first
// ":" and the next ",", blanks trimmed; "--" when not found or without those marks. Not written after
// a failure of the port.
bool WaitForResponseSS(Server& s, std::string_view expected, int timeoutSeconds, std::string& signalStrength);
// WaitForResponse, and the whole reply when found, else the empty text. Not written after a failure
// of the port.
bool WaitForResponseMGL(Server& s, std::string_view expected, int timeoutSeconds, std::string& received);

// ---- A connected line ----

// What a service centre or PAD has sent on the connected line, collected by the protocol dialogues.
class LineReply {
 public:
  explicit LineReply(Server& s) : s_(s) {}

  // Polls (one short delay, at least one slice of the loop, then whatever the port holds) until `done`
  // holds for the whole text, or until the first poll past `seconds` from now, or a stop request; true
  // when it held.
  Result<bool> waitFor(int seconds, const std::function<bool(const std::string&)>& done);

  std::string text;

 protected:
  Server& s_;
};

// ---- Modem initialisation ----

// The init string and a wait of `replySeconds` for "OK" CR, up to 1 + retries times; true at the first
// OK. A modem answers within 3 seconds; a mobile terminal is given 4.
bool initialiseModem(Server& s, std::string_view initString, int retries, int replySeconds = 3);

// ---- Call supervision ----

// Results of WaitForDialResponse.
inline constexpr std::string_view kDialConnected = "OK";
inline constexpr std::string_view kDialNoDialtone = "No Dialtone.";
inline constexpr std::string_view kDialNoCarrier = "No Carrier.";
inline constexpr std::string_view kDialNoAnswer = "No Answer.";
inline constexpr std::string_view kDialBusy = "Line Busy.";
inline constexpr std::string_view kDialTimeOut = "Dial Time Out.";
inline constexpr std::string_view kDialStopped = "Dial ended by the stop request.";

// Supervises dialling: "OK" once carrier detect is on (on a port with COMnLINES=none: once the reply
// holds "CONNECT"); the call then stays up for the caller. A failure word (NO DIALTONE, NO CARRIER,
// NO ANSWER, BUSY, tested in that order), the time-out or a stop request hang up with ATH and give
// their text. Empty after a failure of the port.
std::string WaitForDialResponse(Server& s, int timeoutSeconds);

// Ends a connected call on a port without modem lines (COMnLINES=none), where dropping DTR ends
// nothing: the guard time of silence (1.2 s since the later of `online`, when the call was seen
// connected, and the last byte that left the port; output still waiting is dropped once a stop was
// requested), "+++", the guard time again, then ATH and a short wait for its OK (none once a stop was
// requested). A stop during a wait for the centre therefore hangs up in about 1.2 s, at most about 2.4 s.
void hangUpByEscape(Server& s, MonoTime online);

// Holds a numeric-pager call for delaySeconds: false at once on "BUSY" or "NO DIALTONE" (no hang-up);
// otherwise true at the end, after hanging up with AT+CHUP (mobile call) or ATH. A stop request hangs up
// at once and gives false. False after a failure of the port. `held`, when given, is called once the
// call has been held its time, before the hang-up and the delays after it.
bool WaitForPagerNumResponse(Server& s, int delaySeconds, bool mobileCall, const std::function<void()>& held = {});

}  // namespace kestrova

// The delivery's serial port commPortOut and the modem commands on it: port settings, open and close,
// DTR and RTS, AT commands, the two delay classes that pace every step, and the modem trace
// (Debug/Modem_Communication.txt) in which each step is recorded.
//
// Every operation reports its own failure (trace line " --> Error." and the error convention) and
// returns normally; a failed step shows itself to the caller when the next reply wait runs out. A
// delivery brackets its work: SetDTR(true), PortClose, PortSettings, PortOpen; then SetRTS(true),
// commands and reply waits (modem_replies.h); then PortClose and SetDTR(false) on every path. Once a
// stop is requested the delays and reply waits end at once and no further attempt begins, so a delivery
// goes straight to its end (a hang-up where a call is up, the port closed, DTR dropped).
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/serial.h"
#include "server/delivery/delivery.h"
#include "server/runtime/errors.h"
#include "server/runtime/server.h"

namespace kestrova {

// ---- The port ----

// The delivery port, made at first use on the device of its COMn key (settings file). A port whose
// COMnLINES is "none" has no modem lines: DTR and RTS switch nothing, and carrier detect follows the
// dial reply (see WaitForDialResponse). The protocol dialogues write to it (Output) and read from it
// (InBufferCount, Input) directly between the operations below.
SerialPort& commPortOut(Server& s);
// False when the port's current number has COMnLINES=none.
bool commPortOutHasLines(Server& s);

// ---- Operations ----

// Sets the line settings to speed, "," and settings ("19200" and "N,8,1" give "19200,N,8,1"), one
// short delay, the port number, one short delay. A value the port refuses is reported, and the next
// PortOpen fails instead of opening the port with its previous settings. Call it on a closed port.
void PortSettings(Server& s, std::string_view speed, std::string_view settings, int commPort);
// Opens the port when it is closed, then one short delay. False when it could not be opened (or its
// settings were refused).
[[nodiscard]] bool PortOpen(Server& s);
// Handshaking off, one short delay, closes the port when it is open, one short delay.
void PortClose(Server& s);
// The RTS or DTR line, switched when it differs, then one short delay.
void SetRTS(Server& s, bool on);
void SetDTR(Server& s, bool on);
// Discards what waits in both directions, writes the command and CR, two short delays.
void SendATtoModem(Server& s, std::string_view command);
// The same with CR LF after the command (the TETRA terminal).
void SendATtoModem_Rakel(Server& s, std::string_view command);
// A message body after the terminal's prompt, ended by Ctrl-Z (SUB); its trace line has no empty line
// before it.
void SendATtoModem_SUB(Server& s, std::string_view body);
// ESC after the terminal's prompt: the message is given up, none is sent.
void SendATtoModem_ESC(Server& s);

// ---- A delivery on the port ----

// The bracket of a delivery: DTR on, the port closed, set up and opened; then `onOpen` on the open
// port, or status 3 and "COM: Failed to open COM<n>" when it does not open; then closeDeliveryPort.
void onOpenPort(Server& s, std::string_view speed, std::string_view settings, int commPort, SendStatus& status,
                std::string& statusText, const std::function<void()>& onOpen);
// The port closed and DTR dropped.
void closeDeliveryPort(Server& s);

// Runs a routine that uses the port (`body` returns nothing or Result<void>) under the delivery guard
// (guardedDelivery): an error it returns or throws is reported under the routine's name and gives
// status 3 and "ERROR: Module <routine>."; with AfterError::ClosePort the port is then closed and DTR
// dropped. False when the body failed.
enum class AfterError { KeepPort, ClosePort };
template <class Body>
bool guardedOnPort(Server& s, std::string_view routine, SendStatus& status, std::string& statusText,
                   AfterError after, Body&& body) {
  if (guardedDelivery(s, routine, ModuleErrorText::FullStop, status, statusText, std::forward<Body>(body)))
    return true;
  if (after == AfterError::ClosePort) closeDeliveryPort(s);
  return false;
}

// One attempt, and up to `retries` more until one succeeds (each repeated step of a delivery: at most
// 1 + Retries attempts). None begins once a stop was requested (stopCutsDelivery).
template <class Attempt>
bool attempts(Server& s, int retries, Attempt attempt) {
  for (int i = 0; (i <= retries || i == 0) && !stopCutsDelivery(s); ++i)
    if (attempt()) return true;
  return false;
}

// ---- Delays ----

// One call of WaitMs with `times` short or long delays (`times` 2 is one wait of twice the delay).
// With the delays still 0 (no class read), they return at once; once a stop was requested, too.
void waitShort(Server& s, int times = 1);
void waitLong(Server& s, int times = 1);

// ---- Modem trace ----

// Control characters 0..31 as "<NUL>" .. "<US>", for trace lines.
std::string TranslateControlCodes(std::string_view text);
// True while DebugMode switches the modem trace on ("Modem Communication" or "Debug All").
bool modemTraceOn(const Server& s);
// Appends lines in one open of the file, each the current date and time directly followed by the
// text (which begins with four blanks); an empty text is an empty line of its own, without the date.
void modemTrace(Server& s, std::initializer_list<std::string_view> texts);
void modemTrace(Server& s, std::span<const std::string> texts);
// The header of a delivery call: two blank lines, the "Start of Session" frame, the time stamp, then
// `lines` as they stand (no date in front).
void modemTraceHeader(Server& s, std::span<const std::string> lines);

}  // namespace kestrova

/*
 * Drives the outgoing serial port kept in the Server and records its steps in the modem trace. An
 * operation gathers its port calls into one Result, which finish or sendCommand turns into a trace
 * line and, on failure, an error log entry; of the operations only PortOpen hands success back.
 * onOpenPort runs the order a delivery needs: DTR on, close, settings, open, the caller's work,
 * then close and DTR off. PortSettings and PortOpen are tied together by s.modem.settingsRefused.
 */
#include "server/delivery/modem.h"

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "db/vocabulary.h"
#include "platform/clock.h"
#include "platform/loop.h"
#include "server/runtime/errors.h"
#include "server/runtime/settings_file.h"
#include "server/runtime/trace.h"

namespace kestrova {
namespace {

constexpr std::string_view kOk = " --> OK.";
constexpr std::string_view kFailed = " --> Error.";

std::string_view outcome(const Result<void>& r) { return r.ok() ? kOk : kFailed; }
std::string_view trueFalse(bool on) { return on ? "True" : "False"; }

// The trace line of an operation, then the error convention when it failed.
void finish(Server& s, std::string_view procedure, const Result<void>& r, std::string line) {
  line += outcome(r);
  modemTrace(s, {line});
  if (!r.ok()) LogProcError(s, r.error(), procedure);
}

Result<void> switchLine(Server& s, bool on, bool dtr) {
  SerialPort& port = commPortOut(s);
  // A line already in the wanted state is left alone, but the delay below still runs; a refused
  // switch returns before it.
  if (dtr && port.DTREnable() != on) TRY(port.setDTREnable(on));
  if (!dtr && port.RTSEnable() != on) TRY(port.setRTSEnable(on));
  waitShort(s);
  return {};
}

// Writes the command and its end after discarding what waits in both directions, two short delays;
// the trace line (after an empty line when `blankLineFirst`) shows the end as `tracedEnd`.
void sendCommand(Server& s, std::string_view procedure, std::string_view command, std::string_view lineEnd,
                 std::string_view tracedEnd, bool blankLineFirst = true) {
  // The lambda gives TRY a place to return to: the first failing step ends the sequence, while the
  // tracing and logging below still run.
  const Result<void> r = [&]() -> Result<void> {
    SerialPort& port = commPortOut(s);
    TRY(port.setOutBufferCount(0));
    // A late "OK" to the previous command, left in the buffer, would be taken for the answer to
    // this one.
    TRY(port.setInBufferCount(0));
    std::string bytes(command);
    bytes += lineEnd;
    TRY(port.Output(bytes));
    waitShort(s, 2);
    return {};
  }();
  // For SendATtoModem with "ATH" the text ends in "ATH<CR> --> OK." when all steps succeed.
  std::string line = "    Sending:  " + std::string(command) + std::string(tracedEnd) + std::string(outcome(r));
  if (blankLineFirst) modemTrace(s, {"", line});
  else modemTrace(s, {line});
  if (!r.ok()) LogProcError(s, r.error(), procedure);
}

std::string dated(const Server& s, std::string_view text) {
  if (text.empty()) return {};
  return formatDateTime(localNow(s.clock)) + std::string(text);
}

}  // namespace

// ---- The port ----

SerialPort& commPortOut(Server& s) {
  if (!s.modem.commPortOut) {
    // The port is given callbacks that hold s by reference, so it must not be used beyond the life
    // of that Server.
    s.modem.commPortOut = std::make_unique<SerialPort>(
        [&s](int n) { return commDevicePath(s, n); },
        // Carrier detect of a port without lines is judged from the dial reply by the wait.
        [&s](int fd) { return modemLinesFor(commPortOutHasLines(s), fd, s.modem.ttyLines); });
    s.modem.commPortOut->setClock(s.clock);  // the line's quiet time counts on the server's clock
  }
  return *s.modem.commPortOut;
}

bool commPortOutHasLines(Server& s) { return commPortHasLines(s, commPortOut(s).CommPort()); }

// ---- Operations ----

void PortSettings(Server& s, std::string_view speed, std::string_view settings, int commPort) {
  const std::string text = std::string(speed) + "," + std::string(settings);
  const Result<void> r = [&]() -> Result<void> {
    SerialPort& port = commPortOut(s);
    TRY(port.setSettings(text));
    waitShort(s);
    TRY(port.setCommPort(commPort));
    waitShort(s);
    return {};
  }();
  // Set on each call, so good settings clear an earlier refusal. A refused port number counts as
  // well, since both share one Result.
  s.modem.settingsRefused = !r.ok();
  finish(s, "PortSettings", r, "    PortSettings: " + text);
}

bool PortOpen(Server& s) {
  SerialPort& port = commPortOut(s);
  if (s.modem.settingsRefused) {
    // Already reported by PortSettings: nothing is sent through a port with settings of before.
    modemTrace(s, {std::string("    Open Port") + std::string(kFailed)});
    return false;
  }
  const Result<void> r = [&]() -> Result<void> {
    if (!port.PortOpen()) {
      // The buffer size is brought up to date only while the port is closed; a port already open
      // just gets the delay.
      if (port.InBufferSize() != s.modem.inBufferSize) TRY(port.setInBufferSize(s.modem.inBufferSize));
      TRY(port.open());
    }
    waitShort(s);
    return {};
  }();
  finish(s, "PortOpen", r, "    Open Port");
  return r.ok();
}

void PortClose(Server& s) {
  SerialPort& port = commPortOut(s);
  // The result is kept rather than returned at once, so that the close below still happens; it
  // alone decides the traced outcome.
  const Result<void> handshaking = port.setHandshaking(HandshakeMode::None);
  // The port is closed even when handshaking could not be switched off: it is never left open.
  if (handshaking.ok()) waitShort(s);
  if (port.PortOpen()) port.close();
  if (handshaking.ok()) waitShort(s);
  finish(s, "PortClose", handshaking, "    Close Port");
}

void SetRTS(Server& s, bool on) {
  finish(s, "SetRTS", switchLine(s, on, false), "    Set RTS to " + std::string(trueFalse(on)));
}

void SetDTR(Server& s, bool on) {
  finish(s, "SetDTR", switchLine(s, on, true), "    Set DTR to " + std::string(trueFalse(on)));
}

void SendATtoModem(Server& s, std::string_view command) { sendCommand(s, "SendATtoModem", command, "\r", "<CR>"); }

void SendATtoModem_Rakel(Server& s, std::string_view command) {
  sendCommand(s, "SendATtoModem_Rakel", command, "\r\n", "<CR><LF>");
}

void SendATtoModem_SUB(Server& s, std::string_view body) {
  sendCommand(s, "SendATtoModem_SUB", body, "\x1A", "<SUB>", false);
}

// The command is empty, so ESC is the only byte sent.
void SendATtoModem_ESC(Server& s) { sendCommand(s, "SendATtoModem_ESC", "", "\x1B", "<ESC>", false); }

// ---- A delivery on the port ----

void onOpenPort(Server& s, std::string_view speed, std::string_view settings, int commPort, SendStatus& status,
                std::string& statusText, const std::function<void()>& onOpen) {
  SetDTR(s, true);
  // Closes a port still open from earlier work, since PortSettings has to meet a closed one.
  PortClose(s);
  PortSettings(s, speed, settings, commPort);
  // The steps before this report their failures but return nothing; PortOpen's result decides
  // whether onOpen runs.
  if (PortOpen(s)) {
    onOpen();
  } else {
    status = SendStatus::Failed;
    statusText = "COM: Failed to open COM" + std::to_string(commPort);
  }
  closeDeliveryPort(s);
}

void closeDeliveryPort(Server& s) {
  PortClose(s);
  SetDTR(s, false);
}

// ---- Delays ----

void waitShort(Server& s, int times) { (void)WaitMsUnlessStopping(s.loop, times * s.modem.CommDelayShort); }
// The wait's result is dropped because loops such as attempts() ask for a stop themselves.
void waitLong(Server& s, int times) { (void)WaitMsUnlessStopping(s.loop, times * s.modem.CommDelayLong); }

// ---- Modem trace ----

std::string TranslateControlCodes(std::string_view text) { return renderControlChars(text); }

bool modemTraceOn(const Server& s) { return traceOn(s, Trace::ModemCommunication); }

void modemTrace(Server& s, std::initializer_list<std::string_view> texts) {
  if (!modemTraceOn(s)) return;
  std::vector<std::string> lines;
  lines.reserve(texts.size());
  for (const std::string_view t : texts) lines.push_back(dated(s, t));
  traceLines(s, Trace::ModemCommunication, lines);
}

void modemTrace(Server& s, std::span<const std::string> texts) {
  if (!modemTraceOn(s)) return;
  std::vector<std::string> lines;
  lines.reserve(texts.size());
  for (const std::string& t : texts) lines.push_back(dated(s, t));
  traceLines(s, Trace::ModemCommunication, lines);
}

void modemTraceHeader(Server& s, std::span<const std::string> body) {
  if (!modemTraceOn(s)) return;
  // 42 matches the width of the title line: 12 hashes, a blank, 16 characters of title, a blank
  // and 12 hashes.
  const std::string hashes(42, '#');
  std::vector<std::string> lines = {"", "", hashes, "############ Start of Session ############", hashes, "",
                                    "TimeStamp:     " + formatDateTime(localNow(s.clock)), ""};
  lines.insert(lines.end(), body.begin(), body.end());
  traceLines(s, Trace::ModemCommunication, lines);
}

}  // namespace kestrova

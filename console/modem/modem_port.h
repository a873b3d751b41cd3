// The console's own serial port (the main window's commPortOut) and the operations the modem tools run
// on it: port number and line settings, open and close, DTR and RTS, one AT command, the wait for a
// reply text, and the exchange of the terminal and the GSM test. Each is a StepJob
// (console/core/step_job.h) that the tool awaits; every wait is a pause in the console's wait lengths,
// and every deadline is taken on the monotonic clock, so a wait that starts just before midnight ends on time. Port n is the device of
// key COMn of Kestrova.ini (platform/settings_file.h), read again at every open, and a port that the
// file marks COMnLINES=none has no modem lines. A port that another program holds (the server during a
// delivery, a terminal program, a process with its lock file) does not open (platform/serial.h), and
// while a tool has it open, it holds the lock file and the tty's exclusive mode itself.
#pragma once

#include <QString>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include "console/core/step_job.h"
#include "platform/clock.h"
#include "platform/serial.h"
#include "platform/settings_file.h"

namespace kestrova {

class Console;

// How an exchange of the terminal or the GSM test ended.
enum class ExchangeEnd {
  Ok,           // "OK" CR arrived in this exchange
  NoResponse,   // nothing arrived within 3 s of the first second
  NoOk,         // characters arrived, then nothing for 2 s, and no "OK" CR among them
  Cut,          // the modem kept sending until a bound of the exchange: what came after it was left out
  WriteFailed,  // the line could not be written (the port is not open, or the device refused it)
};
// The bounds of one exchange, whatever a modem keeps sending: the bytes taken, and the time from the
// write to the end.
inline constexpr std::size_t kExchangeMaxBytes = 65536;
inline constexpr std::chrono::seconds kExchangeMaxTime{30};
struct ExchangeReply {
  ExchangeEnd end{};
  std::string received;  // what this exchange received, as bytes
};

class ModemPort {
 public:
  ModemPort(Console& c, const Clock& clock);

  SerialPort& commPortOut() { return port_; }
  const Clock& clock() const { return clock_; }

  // co_await: a wait of the console's length (whole 10 ms slices); 0 lets pending events run once.
  StepPause pause(int ms);

  // ---- The operations (modModem) ----
  // Flow control off, 200 ms, the port closed when open, 200 ms; a failure ends it at once.
  StepJob<> ModemClosePort();
  // Opens the port when closed and waits 200 ms: true. A port that does not open: false at once.
  StepJob<bool> ModemOpenPort();
  // Settings speed + "," + settings, 100 ms, port n for the name "COMn" (n 1 to 16; any other name keeps
  // the port), 100 ms. Settings the port refuses show the error box and end it at once.
  StepJob<> modModem_PortSettings(QString speed, QString settings, QString portName);
  // Discards waiting output and input, sends the command and CR, waits 500 ms; false when the port
  // refused it.
  StepJob<bool> ModemSendCommand(QString command);
  // Sets the line when it differs and waits 200 ms in every case; false when the line refused it.
  StepJob<bool> ModemSetDTR(bool on);
  StepJob<bool> ModemSetRTS(bool on);
  // Collects the input in 200 ms steps until it holds `expected` (exact bytes; split over reads or
  // already waiting counts), then 200 ms more: true. After 5 s without it, or when the port fails: the
  // port closed, 200 ms, false.
  StepJob<bool> ModemWaitFor(std::string expected);

  // The start every tool makes: DTR on, the port closed, set up and opened; true when it opened.
  StepJob<bool> openForTool(QString speed, QString settings, QString portName);

  // The exchange of the terminal and the GSM test: the input emptied and `line` CR written; 1 s; then
  // 200 ms steps, each handing what arrived to `arrived`, until "OK" CR is among what this exchange
  // received, or nothing came 3 s after the first second, or 2 s after the last characters, or a bound
  // of the exchange was reached (the bytes beyond kExchangeMaxBytes are not taken).
  StepJob<ExchangeReply> exchange(std::string line, std::function<void(const std::string&)> arrived);

  // Closes the port at once, flow control off: the end of a tool whose owner drops its job.
  void abandon();

 private:
  StepJob<bool> setLine(bool on, bool dtr);
  std::string devicePath(int n);
  std::unique_ptr<ModemLines> linesFor(int fd);

  Console& c_;
  const Clock& clock_;
  IniSettings ini_;  // Kestrova.ini as read at the latest open
  SerialPort port_;
};

// The strength of a signal-quality answer: the text after the first ":", up to the first CR, up to the
// first "," (each at the second position or later, blanks trimmed); empty when one is missing.
QString signalStrength(const QString& reply);

// The text of the table of strength values in the GSM test.
QString strengthValuesText();

// The port number of a port name of the modem pane's list: n for "COM1" to "COM16" exactly, else 0.
int commPortNumber(const QString& portName);

}  // namespace kestrova

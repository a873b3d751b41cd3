// Serial port over termios (raw, non-blocking) with the properties of the system's serial-port
// control: port number, settings text, handshaking, DTR/RTS, buffer counts, Input and Output as bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/fd.h"
#include "platform/loop.h"
#include "platform/result.h"
#include "platform/serial_claim.h"

namespace kestrova {

// Flow control, with the control's numbers.
enum class HandshakeMode { None = 0, XonXoff = 1, RtsCts = 2, XonXoffRtsCts = 3 };

// A settings text such as "9600,N,8,1": speed, parity N/E/O, data bits 7 or 8, stop bits 1 or 2.
enum class Parity { None, Even, Odd };
struct LineSettings {
  int speed{};
  Parity parity{Parity::None};
  int dataBits{};
  int stopBits{};
  bool operator==(const LineSettings&) const = default;
};
Result<LineSettings> parseSettings(std::string_view text);

// The modem lines of an open port: DTR and RTS out, carrier detect (CD) in.
class ModemLines {
 public:
  virtual ~ModemLines() = default;
  virtual Result<void> setDtr(bool on) = 0;
  virtual Result<void> setRts(bool on) = 0;
  virtual Result<bool> carrier() = 0;
};
// The lines of a port that has none (COMnLINES=none in the settings file): DTR and RTS are taken and
// change nothing; carrier detect is never up.
class NoModemLines final : public ModemLines {
 public:
  Result<void> setDtr(bool) override { return {}; }
  Result<void> setRts(bool) override { return {}; }
  Result<bool> carrier() override { return false; }
};
// Makes the modem lines for a port just opened on fd.
using ModemLinesOpener = std::function<std::unique_ptr<ModemLines>(int fd)>;
// The real lines: ioctls on the tty (they fail on a pseudo-terminal, which has no modem lines).
std::unique_ptr<ModemLines> openTtyModemLines(int fd);
// The lines of a port just opened on fd: NoModemLines when the settings file gives the port none
// (`hasLines` false), else those `withLines` makes. Every user of a port (the console's tools, the
// deliveries, the serial input) makes its lines here.
std::unique_ptr<ModemLines> modemLinesFor(bool hasLines, int fd, const ModemLinesOpener& withLines);

// Port number n ("COMn") to device path; the settings file's look-up plugs in here.
using CommDevicePathResolver = std::function<std::string(int commPort)>;
std::string defaultCommDevicePath(int commPort);  // "/dev/ttyS<n-1>"

class SerialPort final : public WatchedFd {
 public:
  static constexpr int kDefaultInBufferSize = 1024;
  // The control's own limit is 32767; a port that must hold a whole long reply between two reads
  // (a terminal's listing of its message store) takes up to this.
  static constexpr int kMaxInBufferSize = 1 << 20;
  static constexpr int kMaxCommPort = 255;

  explicit SerialPort(CommDevicePathResolver resolver = defaultCommDevicePath,
                      ModemLinesOpener lines = openTtyModemLines);
  ~SerialPort() override;
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // Port and line settings. CommPort is refused while the port is open; Settings and Handshaking
  // take effect at once on an open port. A refused value leaves the property as it was.
  int CommPort() const { return commPort_; }
  Result<void> setCommPort(int commPort);
  const std::string& Settings() const { return settingsText_; }
  Result<void> setSettings(std::string_view text);
  HandshakeMode Handshaking() const { return handshaking_; }
  Result<void> setHandshaking(HandshakeMode mode);

  // Opening and closing. Opening an open port or closing a closed one changes nothing. A port that
  // another user holds does not open (EBUSY): another port object (flock on the device), a live
  // process's lock file, or another process that has the device open; while open, the port keeps its
  // lock file and the tty's exclusive mode (serial_claim.h).
  bool PortOpen() const { return fd_.valid(); }
  Result<void> open();
  void close();
  const std::string& devicePath() const { return devicePath_; }

  // Modem lines. DTR and RTS set on a closed port are kept and switched on at the next open.
  bool DTREnable() const { return dtr_; }
  Result<void> setDTREnable(bool on);
  bool RTSEnable() const { return rts_; }
  Result<void> setRTSEnable(bool on);
  Result<bool> CDHolding();

  // Our input buffer: its size, 1 to kMaxInBufferSize (refused while open), and the read length of
  // Input (0 = all waiting).
  int InBufferSize() const { return inBufferSize_; }
  Result<void> setInBufferSize(int size);
  int InputLen() const { return inputLen_; }
  Result<void> setInputLen(int length);

  // Buffer counts; writing 0 discards (input received and not read / output not yet sent).
  Result<int> InBufferCount();
  Result<void> setInBufferCount(int count);
  Result<int> OutBufferCount();
  Result<void> setOutBufferCount(int count);

  // Input returns and removes up to InputLen received bytes; Output sends bytes (one char one byte).
  Result<std::string> Input();
  Result<void> Output(std::string_view bytes);

  // Since when the line has carried nothing from this side: the moment the last byte handed to the
  // device leaves it at the port's speed (the opening, or the discard of what waited, when nothing was
  // sent after it); nothing while bytes still wait to be sent. On the clock of setClock (by default the
  // machine's monotonic clock).
  Result<std::optional<MonoTime>> quietSince();
  void setClock(const Clock& clock) { clock_ = &clock; }

  // Moves what the device has received into the input buffer. With the buffer full and no
  // handshaking further bytes are lost and counted; with handshaking they wait in the device.
  Result<void> receive();
  uint64_t droppedBytes() const { return dropped_; }

  // Called from the loop after bytes were received, and when the device fails (it is then not watched).
  std::function<void()> onReceived;
  std::function<void(const Error&)> onError;
  // attach(loop) (the loop must outlive this object): while open, the loop watches for input, and for
  // output while bytes wait to be sent.

 private:
  Result<void> applyTermios();
  Result<void> sendPending();
  unsigned wantedEvents() const override;
  void onLoopEvent(unsigned events) override;
  Error notOpen(const char* what) const;

  CommDevicePathResolver resolver_;
  ModemLinesOpener linesOpener_;
  int commPort_{1};
  std::string settingsText_{"9600,N,8,1"};
  LineSettings settings_{9600, Parity::None, 8, 1};
  HandshakeMode handshaking_{HandshakeMode::None};
  bool dtr_{};
  bool rts_{};
  int inBufferSize_{kDefaultInBufferSize};
  int inputLen_{};

  std::string devicePath_;
  SerialClaim claim_;
  std::unique_ptr<ModemLines> lines_;
  std::string in_;
  std::string out_;
  bool inputHeld_{};  // buffer full under handshaking: the device keeps the rest
  uint64_t dropped_{};
  const Clock* clock_;
  MonoTime lastSentAt_{};   // when bytes were last handed to the device (or the line was made quiet)
  int queuedAtLastSend_{};  // what the device still held to send right after that
};

}  // namespace kestrova

#include "platform/serial.h"

#include <cerrno>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <optional>
#include <vector>

#include "platform/text.h"

namespace kestrova {
namespace {

Error sysError(std::string call, int err) { return Error{err, call + ": " + std::strerror(err)}; }
Error sysError(std::string call) { return sysError(std::move(call), errno); }
Error invalid(std::string text) { return Error{EINVAL, std::move(text)}; }

struct Speed {
  int value;
  speed_t code;
};
constexpr Speed kSpeeds[] = {
    {110, B110},     {300, B300},     {600, B600},       {1200, B1200},     {2400, B2400},
    {4800, B4800},   {9600, B9600},   {19200, B19200},   {38400, B38400},   {57600, B57600},
    {115200, B115200}, {230400, B230400},
};

std::optional<speed_t> speedCode(int speed) {
  for (const auto& s : kSpeeds) {
    if (s.value == speed) return s.code;
  }
  return std::nullopt;
}

std::optional<int> toInt(std::string_view s) {
  int v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

class TtyModemLines : public ModemLines {
 public:
  explicit TtyModemLines(int fd) : fd_(fd) {}
  Result<void> setDtr(bool on) override { return set(TIOCM_DTR, on, "DTR"); }
  Result<void> setRts(bool on) override { return set(TIOCM_RTS, on, "RTS"); }
  Result<bool> carrier() override {
    int bits = 0;
    if (::ioctl(fd_, TIOCMGET, &bits) != 0) return sysError("ioctl(TIOCMGET)");
    return (bits & TIOCM_CAR) != 0;
  }

 private:
  Result<void> set(int bit, bool on, const char* name) {
    if (::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit) != 0) {
      return sysError(std::string("ioctl(") + (on ? "TIOCMBIS, " : "TIOCMBIC, ") + name + ")");
    }
    return {};
  }
  int fd_;
};

bool hungUp(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & POLLHUP) != 0;
}

// Pseudo-terminal slaves: the Unix98 majors 136-143.
bool isPseudoTerminal(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  return major(st.st_rdev) >= 136 && major(st.st_rdev) <= 143;
}

}  // namespace

Result<LineSettings> parseSettings(std::string_view text) {
  std::vector<std::string_view> parts;
  for (std::string_view rest = text;;) {
    const size_t comma = rest.find(',');
    parts.push_back(trimView(rest.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  const std::string quoted = "Settings \"" + std::string(text) + "\": ";
  if (parts.size() != 4) return invalid(quoted + "expected speed,parity,data bits,stop bits");
  LineSettings s;
  const auto speed = toInt(parts[0]);
  if (!speed || !speedCode(*speed)) return invalid(quoted + "unsupported speed");
  s.speed = *speed;
  if (parts[1] == "N" || parts[1] == "n") {
    s.parity = Parity::None;
  } else if (parts[1] == "E" || parts[1] == "e") {
    s.parity = Parity::Even;
  } else if (parts[1] == "O" || parts[1] == "o") {
    s.parity = Parity::Odd;
  } else {
    return invalid(quoted + "parity must be N, E or O");
  }
  const auto data = toInt(parts[2]);
  if (!data || (*data != 7 && *data != 8)) return invalid(quoted + "data bits must be 7 or 8");
  s.dataBits = *data;
  const auto stop = toInt(parts[3]);
  if (!stop || (*stop != 1 && *stop != 2)) return invalid(quoted + "stop bits must be 1 or 2");
  s.stopBits = *stop;
  return s;
}

std::unique_ptr<ModemLines> openTtyModemLines(int fd) { return std::make_unique<TtyModemLines>(fd); }

std::unique_ptr<ModemLines> modemLinesFor(bool hasLines, int fd, const ModemLinesOpener& withLines) {
  if (!hasLines) return std::make_unique<NoModemLines>();
  return withLines ? withLines(fd) : nullptr;
}

std::string defaultCommDevicePath(int commPort) { return "/dev/ttyS" + std::to_string(commPort - 1); }

namespace {

const SystemClock kMachineClock;

}  // namespace

SerialPort::SerialPort(CommDevicePathResolver resolver, ModemLinesOpener lines)
    : resolver_(std::move(resolver)), linesOpener_(std::move(lines)), clock_(&kMachineClock) {}

SerialPort::~SerialPort() { close(); }

Error SerialPort::notOpen(const char* what) const {
  return Error{EBADF, std::string(what) + ": COM" + std::to_string(commPort_) + " is not open"};
}

// ---- settings

Result<void> SerialPort::setCommPort(int commPort) {
  if (PortOpen()) return Error{EBUSY, "CommPort: the port is open"};
  if (commPort < 1 || commPort > kMaxCommPort) return invalid("CommPort: " + std::to_string(commPort) + " is not a port number");
  commPort_ = commPort;
  return {};
}

Result<void> SerialPort::setSettings(std::string_view text) {
  const LineSettings parsed = TRY(parseSettings(text));
  const LineSettings previous = settings_;
  settings_ = parsed;
  if (PortOpen()) {
    auto applied = applyTermios();
    if (!applied.ok()) {
      settings_ = previous;
      (void)applyTermios();
      return applied.error();
    }
  }
  settingsText_ = std::string(text);
  return {};
}

Result<void> SerialPort::setHandshaking(HandshakeMode mode) {
  const HandshakeMode previous = handshaking_;
  handshaking_ = mode;
  if (PortOpen()) {
    auto applied = applyTermios();
    if (!applied.ok()) {
      handshaking_ = previous;
      (void)applyTermios();
      return applied.error();
    }
  }
  return {};
}

Result<void> SerialPort::applyTermios() {
  termios t{};
  if (::tcgetattr(fd_.get(), &t) != 0) return sysError("tcgetattr " + devicePath_);
  ::cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD | HUPCL;
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  t.c_cflag |= settings_.dataBits == 7 ? CS7 : CS8;
  if (settings_.parity != Parity::None) t.c_cflag |= PARENB;
  if (settings_.parity == Parity::Odd) t.c_cflag |= PARODD;
  if (settings_.stopBits == 2) t.c_cflag |= CSTOPB;
  if (isPseudoTerminal(fd_.get())) {
    // No wire behind it: the driver keeps 8 bits without parity (and glibc fails any other request).
    t.c_cflag &= ~(CSIZE | PARENB | PARODD);
    t.c_cflag |= CS8;
  }
  t.c_iflag &= ~(IXON | IXOFF | IXANY);
  if (handshaking_ == HandshakeMode::XonXoff || handshaking_ == HandshakeMode::XonXoffRtsCts) t.c_iflag |= IXON | IXOFF;
  if (handshaking_ == HandshakeMode::RtsCts || handshaking_ == HandshakeMode::XonXoffRtsCts) t.c_cflag |= CRTSCTS;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  const speed_t speed = *speedCode(settings_.speed);
  ::cfsetispeed(&t, speed);
  ::cfsetospeed(&t, speed);
  if (::tcsetattr(fd_.get(), TCSANOW, &t) != 0) return sysError("tcsetattr " + devicePath_);
  // tcsetattr succeeds when any part was taken: check that the device took the line settings.
  termios got{};
  if (::tcgetattr(fd_.get(), &got) != 0) return sysError("tcgetattr " + devicePath_);
  const tcflag_t line = CSIZE | PARENB | PARODD | CSTOPB;
  if ((got.c_cflag & line) != (t.c_cflag & line) || ::cfgetospeed(&got) != speed) {
    return invalid("tcsetattr " + devicePath_ + ": the device refused " + std::to_string(settings_.speed) + " baud, " +
                   std::to_string(settings_.dataBits) + " data bits, parity or stop bits");
  }
  return {};
}

// ---- open and close

Result<void> SerialPort::open() {
  if (PortOpen()) return {};
  const std::string path = resolver_ ? resolver_(commPort_) : std::string();
  if (path.empty()) return Error{ENOENT, "open: no device for COM" + std::to_string(commPort_)};
  // One user per port. A program that locks the device the UUCP way is not disturbed by an open.
  SerialClaim claim = TRY(SerialClaim::lockFile(path));
  Fd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return sysError("open " + path);
  if (!::isatty(fd.get())) return sysError("open " + path, ENOTTY);
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    return errno == EWOULDBLOCK ? Error{EBUSY, "open " + path + ": the port is in use"} : sysError("flock " + path);
  }
  TRY(claim.exclusive(fd.get(), path));
  fd_ = std::move(fd);
  claim_ = std::move(claim);
  devicePath_ = path;
  auto ready = [&]() -> Result<void> {
    TRY(applyTermios());
    if (::tcflush(fd_.get(), TCIOFLUSH) != 0) return sysError("tcflush " + path);
    lines_ = linesOpener_ ? linesOpener_(fd_.get()) : nullptr;
    if (lines_ == nullptr) return Error{ENOTTY, "open " + path + ": no modem lines"};
    // The kernel raises DTR and RTS when a tty opens; set them as the properties say. Lowering a
    // line the device does not have cannot fail anything, so only raising reports an error.
    if (dtr_) TRY(lines_->setDtr(true)); else (void)lines_->setDtr(false);
    if (rts_) TRY(lines_->setRts(true)); else (void)lines_->setRts(false);
    return {};
  }();
  if (!ready.ok()) {
    close();
    return ready.error();
  }
  in_.clear();
  out_.clear();
  inputHeld_ = false;
  lastSentAt_ = clock_->monotonic();
  queuedAtLastSend_ = 0;
  rewatch();
  return {};
}

void SerialPort::close() {
  if (!fd_) return;
  lines_.reset();
  claim_.release();
  WatchedFd::close();
  in_.clear();
  out_.clear();
  inputHeld_ = false;
}

// ---- modem lines

Result<void> SerialPort::setDTREnable(bool on) {
  if (PortOpen()) TRY(lines_->setDtr(on));
  dtr_ = on;
  return {};
}

Result<void> SerialPort::setRTSEnable(bool on) {
  if (PortOpen()) TRY(lines_->setRts(on));
  rts_ = on;
  return {};
}

Result<bool> SerialPort::CDHolding() {
  if (!PortOpen()) return notOpen("CDHolding");
  return lines_->carrier();
}

// ---- buffers

Result<void> SerialPort::setInBufferSize(int size) {
  if (PortOpen()) return Error{EBUSY, "InBufferSize: the port is open"};
  if (size < 1 || size > kMaxInBufferSize) return invalid("InBufferSize: " + std::to_string(size) + " is out of range");
  inBufferSize_ = size;
  return {};
}

Result<void> SerialPort::setInputLen(int length) {
  if (length < 0 || length > 32767) return invalid("InputLen: " + std::to_string(length) + " is out of range");
  inputLen_ = length;
  return {};
}

Result<void> SerialPort::receive() {
  if (!PortOpen()) return notOpen("receive");
  char buf[4096];
  const size_t capacity = static_cast<size_t>(inBufferSize_);
  bool got = false;
  for (;;) {
    const size_t space = capacity > in_.size() ? capacity - in_.size() : 0;
    if (space == 0 && handshaking_ != HandshakeMode::None) {
      inputHeld_ = true;  // the device holds the rest and its flow control stops the sender
      break;
    }
    const size_t want = space == 0 ? sizeof buf : std::min(space, sizeof buf);
    const ssize_t n = ::read(fd_.get(), buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      return sysError("read " + devicePath_);
    }
    if (n == 0) {
      // Raw mode without VMIN reads 0 both when nothing waits and when the device hung up.
      if (hungUp(fd_.get())) return Error{EIO, "read " + devicePath_ + ": the device hung up"};
      break;
    }
    if (space == 0) {
      dropped_ += static_cast<uint64_t>(n);  // overrun: the buffer is full and nothing holds the sender
    } else {
      in_.append(buf, static_cast<size_t>(n));
      got = true;
    }
  }
  rewatch();
  if (got && onReceived) onReceived();
  return {};
}

Result<int> SerialPort::InBufferCount() {
  if (!PortOpen()) return notOpen("InBufferCount");
  TRY(receive());
  return static_cast<int>(in_.size());
}

Result<void> SerialPort::setInBufferCount(int count) {
  if (!PortOpen()) return notOpen("InBufferCount");
  if (count != 0) return invalid("InBufferCount: only 0 can be written");
  if (::tcflush(fd_.get(), TCIFLUSH) != 0) return sysError("tcflush " + devicePath_);
  in_.clear();
  inputHeld_ = false;
  rewatch();
  return {};
}

Result<int> SerialPort::OutBufferCount() {
  if (!PortOpen()) return notOpen("OutBufferCount");
  TRY(sendPending());
  int queued = 0;
  if (::ioctl(fd_.get(), TIOCOUTQ, &queued) != 0) return sysError("ioctl(TIOCOUTQ) " + devicePath_);
  return static_cast<int>(out_.size()) + queued;
}

Result<void> SerialPort::setOutBufferCount(int count) {
  if (!PortOpen()) return notOpen("OutBufferCount");
  if (count != 0) return invalid("OutBufferCount: only 0 can be written");
  if (::tcflush(fd_.get(), TCOFLUSH) != 0) return sysError("tcflush " + devicePath_);
  out_.clear();
  lastSentAt_ = clock_->monotonic();
  queuedAtLastSend_ = 0;
  rewatch();
  return {};
}

Result<std::string> SerialPort::Input() {
  if (!PortOpen()) return notOpen("Input");
  TRY(receive());
  const size_t take = inputLen_ == 0 ? in_.size() : std::min(in_.size(), static_cast<size_t>(inputLen_));
  std::string out = in_.substr(0, take);
  in_.erase(0, take);
  if (inputHeld_ && take > 0) {
    inputHeld_ = false;
    TRY(receive());  // room again: take over what the device held back
  }
  return out;
}

Result<void> SerialPort::Output(std::string_view bytes) {
  if (!PortOpen()) return notOpen("Output");
  out_.append(bytes);
  return sendPending();
}

Result<void> SerialPort::sendPending() {
  const bool hadPending = !out_.empty();
  bool sent = false;
  while (!out_.empty()) {
    const ssize_t n = ::write(fd_.get(), out_.data(), out_.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      return sysError("write " + devicePath_);
    }
    out_.erase(0, static_cast<size_t>(n));
    sent = sent || n > 0;
  }
  if (sent) {
    lastSentAt_ = clock_->monotonic();
    int queued = 0;
    queuedAtLastSend_ = ::ioctl(fd_.get(), TIOCOUTQ, &queued) == 0 ? queued : 0;
  }
  if (hadPending) rewatch();
  return {};
}

Result<std::optional<MonoTime>> SerialPort::quietSince() {
  if (TRY(OutBufferCount()) > 0) return std::optional<MonoTime>();
  // A character is its start bit, its data bits, a parity bit when there is one, and its stop bits.
  const int bits = 1 + settings_.dataBits + (settings_.parity == Parity::None ? 0 : 1) + settings_.stopBits;
  const auto perChar = std::chrono::microseconds(1000000LL * bits / std::max(settings_.speed, 1));
  // A byte that was still in the device then has left it by now; at the latest at the port's speed.
  return std::optional<MonoTime>(lastSentAt_ + perChar * queuedAtLastSend_);
}

// ---- loop adapter

unsigned SerialPort::wantedEvents() const {
  return (inputHeld_ ? 0u : kLoopReadable) | (out_.empty() ? 0u : kLoopWritable);
}

void SerialPort::onLoopEvent(unsigned events) {
  Result<void> r;
  if (events & kLoopWritable) r = sendPending();
  if (r.ok() && (events & kLoopReadable)) r = receive();
  if (!r.ok()) {
    unwatch();  // a failed device would wake the loop forever
    if (onError) onError(r.error());
  }
}

}  // namespace kestrova

#include "console/modem/modem_port.h"

#include <chrono>

#include "console/core/console.h"
#include "console/core/step_time.h"
#include "console/core/qtext.h"
#include "platform/text.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;

constexpr int kMaxListedPort = 16;
constexpr auto kReplyWait = 5s;         // ModemWaitFor
constexpr auto kFirstAnswerWait = 3s;   // an exchange: the first characters
constexpr auto kNextAnswerWait = 2s;    // an exchange: after the last characters

// Leading and trailing blanks off (blanks only, as the answer's parts are cut).
QString trimBlanks(const QString& text) {
  qsizetype from = 0, to = text.size();
  while (from < to && text[from] == u' ') ++from;
  while (to > from && text[to - 1] == u' ') --to;
  return text.mid(from, to - from);
}

}  // namespace

QString strengthValuesText() {
  static const char* const kRows[][2] = {{"0", "-113 dBm or less"},
                                         {"1", "-111 dBm"},
                                         {"2-30", "-109 to -53 dBm"},
                                         {"31", "-51 dBm or greater"},
                                         {"99", "Not known or not detectable"}};
  QString text = QStringLiteral("Value\tMeaning\r\n") + QString(62, u'-');
  for (const auto& row : kRows) text += QStringLiteral("\r\n%1\t%2").arg(QString::fromLatin1(row[0]), QString::fromLatin1(row[1]));
  return text;
}

QString signalStrength(const QString& reply) {
  const qsizetype colon = reply.indexOf(u':');
  if (colon < 1) return {};
  const QString afterColon = trimBlanks(reply.mid(colon + 1));
  const qsizetype cr = afterColon.indexOf(u'\r');
  if (cr < 1) return {};
  const QString line = trimBlanks(afterColon.left(cr));
  const qsizetype comma = line.indexOf(u',');
  if (comma < 1) return {};
  return line.left(comma);
}

int commPortNumber(const QString& portName) {
  for (int n = 1; n <= kMaxListedPort; ++n)
    if (portName == QStringLiteral("COM%1").arg(n)) return n;
  return 0;
}

ModemPort::ModemPort(Console& c, const Clock& clock)
    : c_(c),
      clock_(clock),
      port_([this](int n) { return devicePath(n); }, [this](int fd) { return linesFor(fd); }) {}

std::string ModemPort::devicePath(int n) {
  // The settings file as it stands now (a problem in it leaves what was read before it).
  (void)readSettingsFile(toStdString(c_.shell.AppPath), ini_);
  return commDevicePath(ini_, n);
}

std::unique_ptr<ModemLines> ModemPort::linesFor(int fd) {
  return modemLinesFor(commPortHasLines(ini_, port_.CommPort()), fd, openTtyModemLines);
}

StepPause ModemPort::pause(int ms) { return pauseFor(realDelay(c_, waitLength(ms))); }

StepJob<> ModemPort::ModemClosePort() {
  if (!port_.setHandshaking(HandshakeMode::None).ok()) co_return;
  co_await pause(200);
  port_.close();
  co_await pause(200);
}

StepJob<bool> ModemPort::ModemOpenPort() {
  if (!port_.PortOpen() && !port_.open().ok()) co_return false;
  co_await pause(200);
  co_return true;
}

StepJob<> ModemPort::modModem_PortSettings(QString speed, QString settings, QString portName) {
  const std::string text = toStdString(speed) + "," + toStdString(settings);
  if (!port_.setSettings(text).ok()) {
    ShowModuleError(c_, QStringLiteral("modModem_PortSettings"));
    co_return;
  }
  co_await pause(100);
  if (const int n = commPortNumber(portName); n != 0 && !port_.setCommPort(n).ok()) {
    ShowModuleError(c_, QStringLiteral("modModem_PortSettings"));
    co_return;
  }
  co_await pause(100);
}

StepJob<bool> ModemPort::ModemSendCommand(QString command) {
  const bool sent = port_.setOutBufferCount(0).ok() && port_.setInBufferCount(0).ok() &&
                    port_.Output(toStdString(command) + "\r").ok();
  co_await pause(500);
  co_return sent;
}

StepJob<bool> ModemPort::setLine(bool on, bool dtr) {
  bool set = true;
  if ((dtr ? port_.DTREnable() : port_.RTSEnable()) != on)
    set = (dtr ? port_.setDTREnable(on) : port_.setRTSEnable(on)).ok();
  co_await pause(200);
  co_return set;
}

StepJob<bool> ModemPort::ModemSetDTR(bool on) { return setLine(on, true); }
StepJob<bool> ModemPort::ModemSetRTS(bool on) { return setLine(on, false); }

StepJob<bool> ModemPort::ModemWaitFor(std::string expected) {
  const MonoTime deadline = clock_.monotonic() + kReplyWait;
  std::string reply;
  for (;;) {
    co_await pause(200);
    const Result<int> waiting = port_.InBufferCount();
    if (!waiting.ok()) break;
    if (*waiting > 0) {
      const Result<std::string> got = port_.Input();
      if (!got.ok()) break;
      reply += *got;
      if (reply.find(expected) != std::string::npos) {
        co_await pause(200);
        co_return true;
      }
    }
    if (clock_.monotonic() >= deadline) break;
  }
  port_.close();
  co_await pause(200);
  co_return false;
}

StepJob<bool> ModemPort::openForTool(QString speed, QString settings, QString portName) {
  co_await ModemSetDTR(true);
  co_await ModemClosePort();
  co_await modModem_PortSettings(speed, settings, portName);
  co_return co_await ModemOpenPort();
}

StepJob<ExchangeReply> ModemPort::exchange(std::string line, std::function<void(const std::string&)> arrived) {
  static const std::string kOk = "OK\r";
  ExchangeReply reply;
  const MonoTime started = clock_.monotonic();
  if (!port_.setInBufferCount(0).ok() || !port_.Output(line + "\r").ok()) {
    reply.end = ExchangeEnd::WriteFailed;
    co_return reply;
  }
  co_await pause(1000);
  MonoTime deadline = clock_.monotonic() + kFirstAnswerWait;
  bool received = false;
  for (;;) {
    co_await pause(200);
    const Result<int> waiting = port_.InBufferCount();
    if (waiting.ok() && *waiting > 0) {
      Result<std::string> got = port_.Input();
      if (got.ok() && !got->empty()) {
        received = true;
        const std::size_t room = kExchangeMaxBytes - reply.received.size();
        const bool cut = got->size() > room;
        if (cut) got->resize(room);
        // Only the new bytes and the two before them can complete an "OK" CR.
        const std::size_t from = reply.received.size() < kOk.size() ? 0 : reply.received.size() - (kOk.size() - 1);
        reply.received += *got;
        if (!got->empty()) arrived(*got);
        if (reply.received.find(kOk, from) != std::string::npos) {
          reply.end = ExchangeEnd::Ok;
          co_return reply;
        }
        if (cut) {
          reply.end = ExchangeEnd::Cut;
          co_return reply;
        }
        deadline = clock_.monotonic() + kNextAnswerWait;
      }
    }
    if (clock_.monotonic() > deadline) break;
    if (clock_.monotonic() - started >= kExchangeMaxTime) {
      reply.end = ExchangeEnd::Cut;  // characters kept coming (without them the first deadline ended it)
      co_return reply;
    }
  }
  reply.end = received ? ExchangeEnd::NoOk : ExchangeEnd::NoResponse;
  co_return reply;
}

void ModemPort::abandon() {
  port_.close();
  (void)port_.setHandshaking(HandshakeMode::None);
}

}  // namespace kestrova

#include "console/core/snmp_link.h"

#include <arpa/inet.h>

#include <QSocketNotifier>
#include <chrono>
#include <limits>

#include "console/core/console.h"
#include "console/core/edit_state.h"
#include "console/core/step_time.h"
#include "console/core/qtext.h"
#include "platform/text.h"

namespace kestrova {
namespace {

using snmp::Oid;
using snmp::PduType;

using snmp::VarBind;

// Requests that may still be answered; older ones are forgotten (a lost answer never comes).
constexpr std::size_t kPendingRequests = 32;
// Datagrams read at one wake-up before the window's other events get their turn.
constexpr int kDatagramsPerWakeUp = 64;
constexpr std::chrono::milliseconds kSetWaitSlice{kConsoleWaitSliceMs};

Oid oidOf(const char* text) { return Oid::parse(text).take(); }

// A value's text as a whole number of the given range: blanks around it are allowed, nothing else.
std::optional<std::int32_t> numberOf(const snmp::Value& value, std::int32_t lowest, std::int32_t highest) {
  const QString text = toQString(value.toText()).trimmed();
  bool ok = false;
  const qlonglong n = text.toLongLong(&ok);
  if (!ok || n < lowest || n > highest) return std::nullopt;
  return static_cast<std::int32_t>(n);
}

std::optional<std::int32_t> int16Of(const snmp::Value& value) {
  return numberOf(value, std::numeric_limits<std::int16_t>::min(), std::numeric_limits<std::int16_t>::max());
}

}  // namespace

QString countdownText(int seconds) {
  const int inHour = ((seconds % 3600) + 3600) % 3600;
  return QStringLiteral("%1:%2").arg(inHour / 60).arg(inHour % 60, 2, 10, QLatin1Char('0'));
}

std::string answerAddressOf(const std::string& address) {
  in_addr a{};
  if (::inet_pton(AF_INET, address.c_str(), &a) != 1) return address;
  if (a.s_addr == htonl(INADDR_ANY)) return "127.0.0.1";
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

// ---- Timer ----

QtLinkTimer::QtLinkTimer(int intervalMs) { timer_.setInterval(intervalMs); }

void QtLinkTimer::start(std::function<void()> tick) {
  QObject::connect(&timer_, &QTimer::timeout, &timer_, std::move(tick));
  timer_.start();
}

// ---- Link ----

SnmpServerLink::SnmpServerLink(LinkTimer& timer, const Clock& clock) : timer_(timer), clock_(clock) {}

SnmpServerLink::~SnmpServerLink() = default;

// The manager's socket: no local address or port of its own; requests go to the agent as stored.
Result<void> SnmpServerLink::open(Console& c) {
  c_ = &c;
  socket_ = TRY(UdpSocket::bind({"0.0.0.0", 0}));
  agent_ = {toStdString(c.link.AgentAddress), static_cast<std::uint16_t>(c.link.AgentPort)};
  answerAddress_ = answerAddressOf(agent_.address);
  notifier_ = std::make_unique<QSocketNotifier>(socket_.fd(), QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { readAnswers(); });
  return {};
}

void SnmpServerLink::startTimer(Console& c) {
  c_ = &c;
  timer_.start([this] { timer1_Timer(*c_); });
}

Result<void> SnmpServerLink::send(Console& c, Request kind, const QString& community,
                                  std::vector<VarBind> varBinds) {
  if (!socket_.isOpen()) return Error{EBADF, "The SNMP link is not open."};
  c.link.RequestId = static_cast<std::int32_t>(static_cast<std::uint32_t>(c.link.RequestId) + 1u);
  snmp::Message request;
  request.version = snmp::Version::V1;
  request.community = toStdString(community);
  request.pdu.type = kind == Request::Poll ? PduType::GetRequest : PduType::SetRequest;
  request.pdu.requestId = c.link.RequestId;
  request.pdu.varBinds = std::move(varBinds);
  const snmp::Bytes wire = TRY(snmp::encodeMessage(request));
  TRY(socket_.sendTo(std::string_view(reinterpret_cast<const char*>(wire.data()), wire.size()), agent_));
  pending_.push_back({c.link.RequestId, kind});
  if (pending_.size() > kPendingRequests) pending_.pop_front();
  return {};
}

// ---- Poll ----

void SnmpServerLink::GetServerInfo(Console& c) {
  std::vector<VarBind> objects;
  for (const char* name : {kOidRunState, kOidCountdown, kOidActivityCode, kOidActivityText, kOidDbUpdated})
    objects.push_back({oidOf(name), snmp::Value::null()});
  ++c.link.PollsWithoutAnswer;
  if (auto sent = send(c, Request::Poll, c.link.GetCommunity, std::move(objects)); !sent.ok()) {
    if (reportingPollError_) return;
    reportingPollError_ = true;
    ShowModuleError(c, QStringLiteral("frmMain_GetServerInfo"));
    reportingPollError_ = false;
    return;
  }
  const bool resend = c.link.PollsWithoutAnswer >= 2;
  c.setLinkImageVisible(Console::LinkImage::ReSend, resend);
  c.setLinkImageVisible(Console::LinkImage::Send, !resend);
  c.setLinkImageVisible(Console::LinkImage::Recv, false);

  if (c.link.PollsWithoutAnswer == 3) {
    c.setCommandEnabled(Console::Command::Start, false);
    c.setCommandEnabled(Console::Command::Pause, false);
    c.setStatusText(1, kServerLinkFailedText);
  }
  emit c.serverPaused(c.statusText(1) == QLatin1String(kServerPausedText));
}

void SnmpServerLink::timer1_Timer(Console& c) {
  GetServerInfo(c);
  c.shell.IdleSeconds = static_cast<std::int16_t>(std::min(c.shell.IdleSeconds + 5, 32767));
  if (c.shell.IdleSeconds > kIdleLimitSeconds && !ending_) endConsole(c, Ending::Idle);
}

// ---- Answers ----

void SnmpServerLink::readAnswers() {
  for (int i = 0; i < kDatagramsPerWakeUp && c_ != nullptr && !ending_; ++i) {
    auto datagram = socket_.receiveFrom();
    if (!datagram.ok() || !datagram->has_value()) return;
    snmpManager_Response(*c_, **datagram);
  }
}

std::optional<SnmpServerLink::Request> SnmpServerLink::takePending(std::int32_t id) {
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    if (it->id != id) continue;
    const Request kind = it->kind;
    pending_.erase(it);
    return kind;
  }
  return std::nullopt;
}

// A datagram counts only as the agent's Response to a request of ours that is still open.
void SnmpServerLink::snmpManager_Response(Console& c, const Datagram& datagram) {
  if (datagram.from.address != answerAddress_ || datagram.from.port != agent_.port) return;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(datagram.bytes.data());
  const auto answer = snmp::decodeMessage(std::span<const std::uint8_t>(bytes, datagram.bytes.size()));
  if (!answer.ok() || answer->pdu.type != PduType::Response) return;
  const std::optional<Request> kind = takePending(answer->pdu.requestId);
  if (!kind) return;
  if (answer->pdu.errorStatus != 0) return;
  decodeAnswer(c, *answer, *kind);
}

// The variables in their order; the first that cannot be read ends the decoding.
void SnmpServerLink::decodeAnswer(Console& c, const snmp::Message& answer, Request kind) {
  c.setLinkImageVisible(Console::LinkImage::Recv, true);
  c.setLinkImageVisible(Console::LinkImage::Send, false);
  c.setLinkImageVisible(Console::LinkImage::ReSend, false);
  const bool awaited = (kind == Request::Start || kind == Request::Pause) && answer.pdu.requestId == awaitedSet_;
  for (const VarBind& vb : answer.pdu.varBinds) {
    const std::string name = vb.name.toString();
    if (name == kOidRunState) {
      const auto state = numberOf(vb.value, std::numeric_limits<std::int32_t>::min(),
                                  std::numeric_limits<std::int32_t>::max());
      if (!state) return;
      if (*state == kRunStatePaused || *state == kRunStateRunning) {
        c.setCommandEnabled(Console::Command::Start, *state == kRunStatePaused);
        c.setCommandEnabled(Console::Command::Pause, *state == kRunStateRunning);
      }
      if (kind == Request::Poll) c.link.PollsWithoutAnswer = 0;
      if (awaited) {
        c.link.SetAnswered = true;
        awaitedAnswered_ = true;
      }
    } else if (name == kOidCountdown) {
      const auto seconds = int16Of(vb.value);
      if (!seconds) return;
      c.setStatusText(3, countdownText(*seconds));
    } else if (name == kOidActivityCode) {
      const auto code = int16Of(vb.value);
      if (!code) return;
      c.link.ActivityCode = static_cast<std::int16_t>(*code);
      if (c.statusText(2) == QLatin1String(kPausingText) && *code == 1) c.setStatusText(2, {});
      if (c.statusText(2) == QLatin1String(kStartingText) && *code == 2) c.setStatusText(2, {});
      if (*code == kActivityReplacingDatabase) {
        endConsole(c, Ending::AtOnce);
        return;
      }
    } else if (name == kOidActivityText) {
      c.setStatusText(1, toQString(decodeOutside(vb.value.toText())));
    } else if (name == kOidDbUpdated) {
      if (kind == Request::Notice) c.link.SetAnswered = true;
    }
  }
}

void SnmpServerLink::endConsole(Console& c, Ending ending) {
  ending_ = true;
  ending_ = EndConsole(c, ending);
}

// ---- Start, Pause and the notice ----

void SnmpServerLink::Start(Console& c) { setRunState(c, kRunStateRunning); }

void SnmpServerLink::Pause(Console& c) { setRunState(c, kRunStatePaused); }

// Sets the server's run state and waits about three seconds for the answer to this very request, the
// window served meanwhile from the event loop; a second Start or Pause while one waits does nothing.
// The commands' enabled state follows the next answer that carries the run state.
void SnmpServerLink::setRunState(Console& c, int value) {
  if (runStateWait_.running()) return;
  runStateWait_ = runStateSteps(c, value);
  runStateWait_.start();
}

StepJob<> SnmpServerLink::runStateSteps(Console& c, int value) {
  const bool start = value == kRunStateRunning;
  (void)UpdateBeforeFormChange(c);  // the server's command goes on; the pane keeps what it could not store
  SetUndoUpdateEnabled(c, false);
  if (c.window) c.window->setHourglass(true);
  co_await pauseFor(realDelay(c, waitLength(1000)));

  c.link.SetAnswered = false;
  awaitedAnswered_ = false;
  const Result<void> sent = send(c, start ? Request::Start : Request::Pause, c.link.SetCommunity,
                                 {VarBind{oidOf(kOidRunState), snmp::Value::integer(value)}});
  if (sent.ok()) {
    awaitedSet_ = c.link.RequestId;
    const MonoTime deadline = clock_.monotonic() + std::chrono::milliseconds(kSetAnswerWaitMs);
    while (!awaitedAnswered_ && !ending_ && clock_.monotonic() <= deadline)
      co_await pauseFor(realDelay(c, kSetWaitSlice));
    awaitedSet_ = 0;
  }
  if (c.window && !ending_) c.window->setHourglass(false);
  if (!sent.ok() || ending_) co_return;

  if (awaitedAnswered_) {
    c.setStatusText(2, start ? kStartingText : kPausingText);
  } else if (start) {
    c.dialogs.message(DialogService::Icon::Information, kConsoleTitle,
                      QStringLiteral("Failed to Start the Event Check Process."));
  } else {
    c.dialogs.message(DialogService::Icon::Critical, kConsoleTitle,
                      QStringLiteral("Failed to Pause the Event Check Process."));
  }
}

void SnmpServerLink::InformServerAboutDbUpdate(Console& c) {
  c.link.SetAnswered = false;
  if (auto sent = send(c, Request::Notice, c.link.SetCommunity, {VarBind{oidOf(kOidDbUpdated), snmp::Value::integer(1)}});
      !sent.ok())
    ShowModuleError(c, QStringLiteral("modGeneral_InformServerAboutDbUpdate"));
}

}  // namespace kestrova

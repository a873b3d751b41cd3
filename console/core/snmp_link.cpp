#include "console/core/snmp_link.h"

#include <arpa/inet.h>

#include <QSocketNotifier>
#include <chrono>
#include <limits>

#include "console/core/qtext.h"
#include "console/core/step_time.h"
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
// The pause of Start and Pause before their set.
constexpr int kRunCommandPauseMs = 1000;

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

SnmpServerLink::SnmpServerLink(LinkTimer& timer, const Clock& clock, StepTime* time)
    : timer_(timer), clock_(clock), time_(time) {}

SnmpServerLink::~SnmpServerLink() = default;

// The manager's socket: no local address or port of its own; requests go to the agent as stored.
Result<void> SnmpServerLink::open(const LinkSettings& settings) {
  settings_ = settings;
  state_.RequestId = 0;
  socket_ = TRY(UdpSocket::bind({"0.0.0.0", 0}));
  agent_ = {toStdString(settings.AgentAddress), static_cast<std::uint16_t>(settings.AgentPort)};
  answerAddress_ = answerAddressOf(agent_.address);
  notifier_ = std::make_unique<QSocketNotifier>(socket_.fd(), QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { readAnswers(); });
  return {};
}

void SnmpServerLink::startTimer() {
  timer_.start([this] { timer1_Timer(); });
}

void SnmpServerLink::close() {
  closed_ = true;
  if (notifier_) notifier_->setEnabled(false);
}

std::chrono::milliseconds SnmpServerLink::delay(std::chrono::milliseconds wait) const {
  return time_ != nullptr ? time_->realDelay(wait) : wait;
}

Result<void> SnmpServerLink::send(Request kind, const QString& community, std::vector<VarBind> varBinds) {
  if (!socket_.isOpen()) return Error{EBADF, "The SNMP link is not open."};
  state_.RequestId = static_cast<std::int32_t>(static_cast<std::uint32_t>(state_.RequestId) + 1u);
  snmp::Message request;
  request.version = snmp::Version::V1;
  request.community = toStdString(community);
  request.pdu.type = kind == Request::Poll ? PduType::GetRequest : PduType::SetRequest;
  request.pdu.requestId = state_.RequestId;
  request.pdu.varBinds = std::move(varBinds);
  const snmp::Bytes wire = TRY(snmp::encodeMessage(request));
  TRY(socket_.sendTo(std::string_view(reinterpret_cast<const char*>(wire.data()), wire.size()), agent_));
  pending_.push_back({state_.RequestId, kind});
  if (pending_.size() > kPendingRequests) pending_.pop_front();
  return {};
}

// ---- Poll ----

void SnmpServerLink::GetServerInfo() {
  if (closed_) return;
  std::vector<VarBind> objects;
  for (const char* name : {kOidRunState, kOidCountdown, kOidActivityCode, kOidActivityText, kOidDbUpdated})
    objects.push_back({oidOf(name), snmp::Value::null()});
  ++state_.PollsWithoutAnswer;
  if (auto sent = send(Request::Poll, settings_.GetCommunity, std::move(objects)); !sent.ok()) {
    if (reportingPollError_) return;
    reportingPollError_ = true;
    emit requestFailed(QStringLiteral("frmMain_GetServerInfo"));
    reportingPollError_ = false;
    return;
  }
  changeTraffic(state_.PollsWithoutAnswer >= 2 ? LinkTraffic::Resent : LinkTraffic::Sent);
  // The third poll in a row without an answer: contact is lost, and the run state with it. Later ones
  // change nothing more.
  if (state_.PollsWithoutAnswer == 3) {
    changeRunState(ServerRunState::Unknown);
    changeContact(LinkContact::Lost);
  }
  emit polled();
}

void SnmpServerLink::timer1_Timer() {
  if (closed_) return;
  GetServerInfo();
  emit ticked();
}

// ---- Answers ----

void SnmpServerLink::readAnswers() {
  for (int i = 0; i < kDatagramsPerWakeUp && !closed_; ++i) {
    auto datagram = socket_.receiveFrom();
    if (!datagram.ok() || !datagram->has_value()) return;
    snmpManager_Response(**datagram);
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
void SnmpServerLink::snmpManager_Response(const Datagram& datagram) {
  if (datagram.from.address != answerAddress_ || datagram.from.port != agent_.port) return;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(datagram.bytes.data());
  const auto answer = snmp::decodeMessage(std::span<const std::uint8_t>(bytes, datagram.bytes.size()));
  if (!answer.ok() || answer->pdu.type != PduType::Response) return;
  const std::optional<Request> kind = takePending(answer->pdu.requestId);
  if (!kind) return;
  if (answer->pdu.errorStatus != 0) return;
  decodeAnswer(*answer, *kind);
}

// The variables in their order; the first that cannot be read ends the decoding.
void SnmpServerLink::decodeAnswer(const snmp::Message& answer, Request kind) {
  changeTraffic(LinkTraffic::Received);
  const bool awaited = (kind == Request::Start || kind == Request::Pause) && answer.pdu.requestId == awaitedSet_;
  for (const VarBind& vb : answer.pdu.varBinds) {
    const std::string name = vb.name.toString();
    if (name == kOidRunState) {
      const auto state = numberOf(vb.value, std::numeric_limits<std::int32_t>::min(),
                                  std::numeric_limits<std::int32_t>::max());
      if (!state) return;
      if (*state == kRunStatePaused || *state == kRunStateRunning) changeRunState(static_cast<ServerRunState>(*state));
      if (kind == Request::Poll) {
        state_.PollsWithoutAnswer = 0;
        changeContact(LinkContact::InContact);
      }
      if (awaited) {
        state_.SetAnswered = true;
        awaitedAnswered_ = true;
      }
    } else if (name == kOidCountdown) {
      const auto seconds = int16Of(vb.value);
      if (!seconds) return;
      changeCountdown(static_cast<std::int16_t>(*seconds));
    } else if (name == kOidActivityCode) {
      const auto code = int16Of(vb.value);
      if (!code) return;
      changeActivityCode(static_cast<std::int16_t>(*code));
      if (state_.progress == RunProgress::Pausing && *code == kActivityPaused) changeProgress(RunProgress::None);
      if (state_.progress == RunProgress::Starting && *code == kActivityCountdown) changeProgress(RunProgress::None);
      if (*code == kActivityReplacingDatabase) {
        close();
        emit replacingDatabase();
        return;
      }
    } else if (name == kOidActivityText) {
      changeActivityText(toQString(decodeOutside(vb.value.toText())));
    } else if (name == kOidDbUpdated) {
      if (kind == Request::Notice) state_.SetAnswered = true;
    }
  }
}

// ---- Start, Pause and the notice ----

void SnmpServerLink::Start() { runCommand(RunCommand::Start); }

void SnmpServerLink::Pause() { runCommand(RunCommand::Pause); }

// Sets the server's run state and waits about three seconds for the answer to this very request, the
// window served meanwhile from the event loop; a second Start or Pause while one waits does nothing.
// The next answer that carries the run state changes it in the link's state.
void SnmpServerLink::runCommand(RunCommand command) {
  if (runStateWait_.running() || closed_) return;
  runStateWait_ = runCommandSteps(command);
  runStateWait_.start();
}

StepJob<> SnmpServerLink::runCommandSteps(RunCommand command) {
  emit runCommandStarting(command);
  co_await pauseFor(delay(waitLength(kRunCommandPauseMs)));
  if (closed_) co_return;

  const int value = command == RunCommand::Start ? kRunStateRunning : kRunStatePaused;
  state_.SetAnswered = false;
  awaitedAnswered_ = false;
  const Result<void> sent =
      send(command == RunCommand::Start ? Request::Start : Request::Pause, settings_.SetCommunity,
           {VarBind{oidOf(kOidRunState), snmp::Value::integer(value)}});
  if (sent.ok()) {
    awaitedSet_ = state_.RequestId;
    const MonoTime deadline = clock_.monotonic() + std::chrono::milliseconds(kSetAnswerWaitMs);
    while (!awaitedAnswered_ && !closed_ && clock_.monotonic() <= deadline) co_await pauseFor(delay(kSetWaitSlice));
    awaitedSet_ = 0;
  }
  if (closed_) co_return;
  if (awaitedAnswered_) changeProgress(command == RunCommand::Start ? RunProgress::Starting : RunProgress::Pausing);
  emit runCommandEnded(command, !sent.ok()         ? RunOutcome::NotSent
                                : awaitedAnswered_ ? RunOutcome::Confirmed
                                                   : RunOutcome::Unanswered);
}

void SnmpServerLink::InformServerAboutDbUpdate() {
  if (closed_) return;
  state_.SetAnswered = false;
  if (auto sent = send(Request::Notice, settings_.SetCommunity, {VarBind{oidOf(kOidDbUpdated), snmp::Value::integer(1)}});
      !sent.ok())
    emit requestFailed(QStringLiteral("modGeneral_InformServerAboutDbUpdate"));
}

}  // namespace kestrova

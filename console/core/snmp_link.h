// The console's link to the server's agent over SNMPv1, on the console's one thread: the poll of the
// server's state every five seconds and the decoding of its answers into the link's state, lost
// contact, Start and Pause with their short wait on the event loop, the configuration-changed notice,
// and the close of the link while the server replaces its database. Only a Response from the agent's
// address and port that carries the id of a request sent here is taken as an answer.
#pragma once

#include <QString>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/core/server_link.h"
#include "console/core/step_job.h"
#include "platform/clock.h"
#include "platform/snmp/message.h"
#include "platform/socket.h"

class QSocketNotifier;

namespace kestrova {

class StepTime;

// The agent's objects that the console reads and sets (the ".0" instances).
inline constexpr const char* kOidRunState = "1.3.6.1.4.1.6813.1.10.1.1.1.0";
inline constexpr const char* kOidCountdown = "1.3.6.1.4.1.6813.1.10.1.1.2.0";
inline constexpr const char* kOidActivityCode = "1.3.6.1.4.1.6813.1.10.1.1.3.0";
inline constexpr const char* kOidActivityText = "1.3.6.1.4.1.6813.1.10.1.1.4.0";
inline constexpr const char* kOidDbUpdated = "1.3.6.1.4.1.6813.1.10.1.2.1.0";

inline constexpr int kRunStateRunning = static_cast<int>(ServerRunState::Running);
inline constexpr int kRunStatePaused = static_cast<int>(ServerRunState::Paused);

inline constexpr int kPollIntervalMs = 5000;
inline constexpr int kSetAnswerWaitMs = 3000;

// The address answers of an agent at `address` come from: the address itself in its usual spelling,
// and the local host for "0.0.0.0" (requests sent there reach 127.0.0.1).
std::string answerAddressOf(const std::string& address);

// The link's five-second timer; tests step it instead of waiting.
class LinkTimer {
 public:
  virtual ~LinkTimer() = default;
  // Calls `tick` at every interval from now on; never stopped.
  virtual void start(std::function<void()> tick) = 0;
};

class QtLinkTimer final : public LinkTimer {
 public:
  explicit QtLinkTimer(int intervalMs = kPollIntervalMs);
  void start(std::function<void()> tick) override;

 private:
  QTimer timer_;
};

class SnmpServerLink final : public ServerLink {
 public:
  // `clock` times the wait for the answer to Start and Pause; `time`, when given, makes the real
  // delays of the link's waits (a test's simulated time).
  SnmpServerLink(LinkTimer& timer, const Clock& clock, StepTime* time = nullptr);
  ~SnmpServerLink() override;

  Result<void> open(const LinkSettings& settings) override;
  void GetServerInfo() override;
  void startTimer() override;
  void Start() override;
  void Pause() override;
  void InformServerAboutDbUpdate() override;
  void close() override;

  // One tick of the timer: a poll, then ticked().
  void timer1_Timer();
  void setStepTime(StepTime* time) { time_ = time; }

  // A Start or Pause waits for its answer.
  bool waitingForRunState() const { return runStateWait_.running(); }

  // The local end of the link's socket (after open).
  Result<Endpoint> localEndpoint() const { return socket_.localEndpoint(); }

 private:
  enum class Request { Poll, Start, Pause, Notice };
  struct Pending {
    std::int32_t id;
    Request kind;
  };

  Result<void> send(Request kind, const QString& community, std::vector<snmp::VarBind> varBinds);
  void readAnswers();
  void snmpManager_Response(const Datagram& datagram);
  void decodeAnswer(const snmp::Message& answer, Request kind);
  std::optional<Request> takePending(std::int32_t id);
  void runCommand(RunCommand command);
  StepJob<> runCommandSteps(RunCommand command);
  std::chrono::milliseconds delay(std::chrono::milliseconds wait) const;

  LinkTimer& timer_;
  const Clock& clock_;
  StepTime* time_{};
  UdpSocket socket_;
  std::unique_ptr<QSocketNotifier> notifier_;
  Endpoint agent_;
  std::string answerAddress_;
  std::deque<Pending> pending_;     // requests sent and not yet answered, the oldest first (bounded)
  std::int32_t awaitedSet_{};       // the Start or Pause whose answer the command waits for; 0: none
  bool awaitedAnswered_{};
  bool reportingPollError_{};       // a poll's error report is open: later ticks add no second one
  bool closed_{};                   // the console has ended
  StepJob<> runStateWait_;          // Start or Pause, up to the end of the wait for its answer
};

}  // namespace kestrova

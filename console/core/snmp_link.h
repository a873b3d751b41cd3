// The console's link to the server's agent over SNMPv1, on the console's one thread: the poll of the
// server's state every five seconds and its display (status-bar panels, link images, Start and Pause,
// the modem-test buttons), lost contact, Start and Pause with their short wait on the event loop, the configuration-
// changed notice, the idle exit and the end of the console while the server replaces its database.
// Only a Response from the agent's address and port that carries the id of a request sent here is
// taken as an answer.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/core/console.h"
#include "console/core/server_link.h"
#include "console/core/step_job.h"
#include "platform/clock.h"
#include "platform/snmp/message.h"
#include "platform/socket.h"

class QSocketNotifier;

namespace kestrova {

// The agent's objects that the console reads and sets (the ".0" instances).
inline constexpr const char* kOidRunState = "1.3.6.1.4.1.6813.1.10.1.1.1.0";
inline constexpr const char* kOidCountdown = "1.3.6.1.4.1.6813.1.10.1.1.2.0";
inline constexpr const char* kOidActivityCode = "1.3.6.1.4.1.6813.1.10.1.1.3.0";
inline constexpr const char* kOidActivityText = "1.3.6.1.4.1.6813.1.10.1.1.4.0";
inline constexpr const char* kOidDbUpdated = "1.3.6.1.4.1.6813.1.10.1.2.1.0";

inline constexpr int kRunStateRunning = 1;
inline constexpr int kRunStatePaused = 2;
// The activity code of a standby server that replaces its database: the console ends at once.
inline constexpr int kActivityReplacingDatabase = 7;

inline constexpr const char* kStartingText = ">> Starting in Progress <<";
inline constexpr const char* kPausingText = ">> Pause in Progress <<";
// Panel 1 while the server is paused: the modem tests may use the modem's port then.
inline constexpr const char* kServerPausedText = "Kestrova is Paused";

inline constexpr int kPollIntervalMs = 5000;
inline constexpr int kSetAnswerWaitMs = 3000;
inline constexpr int kIdleLimitSeconds = 3600;

// The countdown as minutes without a leading zero and two-digit seconds; whole hours are dropped
// (65 gives "1:05", 3725 gives "2:05").
QString countdownText(int seconds);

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

class SnmpServerLink final : public QObject, public ServerLink {
 public:
  // `clock` times the wait for the answer to Start and Pause.
  SnmpServerLink(LinkTimer& timer, const Clock& clock);
  ~SnmpServerLink() override;

  Result<void> open(Console& c) override;
  void GetServerInfo(Console& c) override;
  void startTimer(Console& c) override;
  void Start(Console& c) override;
  void Pause(Console& c) override;
  void InformServerAboutDbUpdate(Console& c) override;

  // One tick of the timer: a poll, then the idle count (above an hour the console commits and ends).
  void timer1_Timer(Console& c);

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

  Result<void> send(Console& c, Request kind, const QString& community, std::vector<snmp::VarBind> varBinds);
  void readAnswers();
  void snmpManager_Response(Console& c, const Datagram& datagram);
  void decodeAnswer(Console& c, const snmp::Message& answer, Request kind);
  std::optional<Request> takePending(std::int32_t id);
  void setRunState(Console& c, int value);
  StepJob<> runStateSteps(Console& c, int value);
  void endConsole(Console& c, Ending ending);

  LinkTimer& timer_;
  const Clock& clock_;
  Console* c_{};
  UdpSocket socket_;
  std::unique_ptr<QSocketNotifier> notifier_;
  Endpoint agent_;
  std::string answerAddress_;
  std::deque<Pending> pending_;     // requests sent and not yet answered, the oldest first (bounded)
  std::int32_t awaitedSet_{};       // the Start or Pause whose answer the command waits for; 0: none
  bool awaitedAnswered_{};
  bool reportingPollError_{};       // a poll's error box is open: later ticks add no second one
  bool ending_{};                   // the link has ended the console
  StepJob<> runStateWait_;          // the wait of Start or Pause for its answer
};

}  // namespace kestrova

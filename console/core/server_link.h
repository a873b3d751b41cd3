// The console's link to the server's agent: what the link knows of the server (LinkState) as the last
// answers and the polls left unanswered say it, and the requests the console gives it. The link owns
// that state and tells its owner of each change by signals; the owner shows it (the status-bar panels,
// Start and Pause, the link images) and does the console's part of a command (link_display.h), so a
// link runs and is tested without a console. SnmpServerLink (snmp_link.h) is the link over SNMP;
// NoServerLink opens, polls and sends nothing, for tests of the window that need no server.
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <optional>

#include "platform/result.h"

namespace kestrova {

// Whether the server answers: from the start until the first answer to a poll, answering, or lost
// (from the third poll in a row left unanswered until the next answer to a poll).
enum class LinkContact { Establishing, InContact, Lost };
// The server's run state as the last answer that carried one said it; unknown before the first and
// from the loss of contact until the next.
enum class ServerRunState { Unknown = 0, Running = 1, Paused = 2 };
// A confirmed Start or Pause, until the server reports the activity it asked for.
enum class RunProgress { None, Starting, Pausing };
// The link's last traffic, which one of its three images shows: none yet, a poll sent with no earlier
// poll unanswered, a poll sent while earlier ones are, an answer read.
enum class LinkTraffic { None, Sent, Resent, Received };
enum class RunCommand { Start, Pause };
// How a Start or Pause ended: confirmed by the answer to its own set, left unanswered for about three
// seconds, or not sent.
enum class RunOutcome { Confirmed, Unanswered, NotSent };

// The agent's activity codes the console acts on: a paused server (its own modem tools may use the
// modem's port then), one counting down to its next check, and a standby that replaces its database
// (the console ends at once).
inline constexpr std::int16_t kActivityPaused = 1;
inline constexpr std::int16_t kActivityCountdown = 2;
inline constexpr std::int16_t kActivityReplacingDatabase = 7;

// Where the agent is and the communities of the requests: Settings_SNMP_Agent as the start-up read it.
struct LinkSettings {
  QString AgentAddress;  // IpAddress, as stored
  int AgentPort{};       // UdpPort
  QString GetCommunity, SetCommunity;
};

struct LinkState {
  LinkContact contact{LinkContact::Establishing};
  LinkTraffic traffic{LinkTraffic::None};
  ServerRunState runState{ServerRunState::Unknown};
  RunProgress progress{RunProgress::None};
  std::int16_t ActivityCode{};
  std::optional<QString> ActivityText;  // none before the first answer that carried one
  std::int16_t Countdown{};             // seconds to the server's next check
  std::int32_t RequestId{};             // the id of the last request sent (the first has 1)
  std::int32_t PollsWithoutAnswer{};
  bool SetAnswered{};

  // The server answers and says it is paused.
  bool serverPaused() const { return contact == LinkContact::InContact && ActivityCode == kActivityPaused; }
};

class ServerLink : public QObject {
  Q_OBJECT
 public:
  ~ServerLink() override = default;

  // Opens the link towards the agent of `settings` on a free local port.
  virtual Result<void> open(const LinkSettings& settings) = 0;
  // One poll of the server's state (GetServerInfo).
  virtual void GetServerInfo() = 0;
  // Starts the five-second poll timer; it is never stopped. Each tick polls, then says ticked().
  virtual void startTimer() = 0;
  // File > Start and File > Pause: runCommandStarting(), a second's pause, the set of the server's run
  // state and a wait of about three seconds for its answer, then runCommandEnded(). A second command
  // while one waits does nothing.
  virtual void Start() = 0;
  virtual void Pause() = 0;
  // The configuration-changed notice (InformServerAboutDbUpdate); returns at once.
  virtual void InformServerAboutDbUpdate() = 0;
  // The console has ended: no poll, answer or command any more.
  virtual void close() {}

  const LinkState& state() const { return state_; }
  // The settings open() took; later requests carry the communities as they are then.
  const LinkSettings& settings() const { return settings_; }
  LinkSettings& settings() { return settings_; }

 signals:
  void contactChanged(kestrova::LinkContact contact);
  void trafficChanged(kestrova::LinkTraffic traffic);
  void runStateChanged(kestrova::ServerRunState runState);
  void progressChanged(kestrova::RunProgress progress);
  void activityCodeChanged(int code);
  void activityTextChanged(const QString& text);
  void countdownChanged(int seconds);
  // After every poll sent.
  void polled();
  // After the poll of each tick of the poll timer.
  void ticked();
  // A Start or Pause begins (before its pause), and how it ended.
  void runCommandStarting(kestrova::RunCommand command);
  void runCommandEnded(kestrova::RunCommand command, kestrova::RunOutcome outcome);
  // The server replaces its database (activity code 7): the link has closed itself.
  void replacingDatabase();
  // A request could not be sent; `module` names the procedure for the error report.
  void requestFailed(const QString& module);

 protected:
  // Each changes one value of the state and says so when it differs.
  void changeContact(LinkContact contact);
  void changeTraffic(LinkTraffic traffic);
  void changeRunState(ServerRunState runState);
  void changeProgress(RunProgress progress);
  void changeActivityCode(std::int16_t code);
  void changeActivityText(const QString& text);
  void changeCountdown(std::int16_t seconds);

  LinkState state_;
  LinkSettings settings_;
};

class NoServerLink final : public ServerLink {
 public:
  Result<void> open(const LinkSettings& settings) override {
    settings_ = settings;
    return {};
  }
  void GetServerInfo() override {}
  void startTimer() override {}
  void Start() override {}
  void Pause() override {}
  void InformServerAboutDbUpdate() override {}
};

}  // namespace kestrova

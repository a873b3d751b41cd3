// The console's server link and service control dialog on the offscreen platform: against a running
// KestrovaSrv (its agent read back with net-snmp's snmpget), against an agent of the test's own on
// 127.0.0.1 that answers as each case needs, and the dialog over tools/fake-systemctl, with the
// KestrovaSrv of the build writing the unit.
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "console/console_fixture.h"
#include "console/core/link_display.h"
#include "console/core/service_control.h"
#include "console/core/snmp_link.h"
#include "console/loopback.h"
#include "console/running_server.h"
#include "console/shell/service_dialog.h"
#include "fakes/console_time.h"
#include "fakes/manual_clock.h"
#include "platform/snmp/message.h"
#include "platform/socket.h"
#include "support/net_snmp.h"
#include "support/qt_wait.h"
#include "support/test_paths.h"

namespace kestrova {
namespace {

using snmp::ErrorStatus;
using snmp::Message;
using snmp::PduType;
using snmp::VarBind;
using Command = Console::Command;
using LinkImage = Console::LinkImage;

const QString kCountdownActivity = "Countdown for next check ...";
const QString kPausedActivity = "Kestrova is Paused";
const QString kExitConsoleActivity = "Remote Backup Service. Exit Console ...";

snmp::Oid oid(const char* text) { return snmp::Oid::parse(text).take(); }
VarBind integerVar(const char* name, int value) { return {oid(name), snmp::Value::integer(value)}; }

// A console with its window and the SNMP link, the poll timer stepped by the test. Against the test's
// own agent the link's clock and the waits are simulated too; against a running server they are real.
struct LinkedConsole {
  enum class Time { Stepped, Real };
  explicit LinkedConsole(Time time = Time::Stepped)
      : link(timer, time == Time::Real ? static_cast<const Clock&>(systemClock) : manualClock) {
    if (time != Time::Stepped) return;
    c.stepTime = &steppedWaits;
    link.setStepTime(&steppedWaits);
  }
  ScriptedDialogs dialogs;
  SteppedTimer timer;
  SystemClock systemClock;
  ManualClock manualClock;
  // Each wait moves the link's clock on by its length and lets the rest of the work follow a
  // millisecond later, the events running meanwhile.
  SteppedTime steppedWaits{{.clock = &manualClock, .realDelay = std::chrono::milliseconds(1)}};
  SnmpServerLink link;
  Console c{dialogs, link};
  int ended{};
  QList<bool> modemButtons;
  std::unique_ptr<MainWindow> window;

  bool startOn(ProgramFolder& folder) {
    if (!folder.ok()) return false;
    folder.sql("UPDATE Settings_General SET StartupMessage = 0");
    window = std::make_unique<MainWindow>(c, allPanes(), [this] { ++ended; });
    QObject::connect(&c, &Console::serverPaused, &c, [this](bool paused) { modemButtons << paused; });
    return window->Form_Load(folder.path()) == MainWindow::StartUp::Run;
  }
  Endpoint endpoint() const {
    const auto local = link.localEndpoint();
    return {"127.0.0.1", local.ok() ? local->port : std::uint16_t{0}};
  }
  const QString& panel(int n) const { return c.statusText(n); }
  bool enabled(Command command) const { return c.commandEnabled(command); }
  // Start or Pause from the menu, and its wait for the answer to its end.
  bool runCommand(QAction* command) {
    command->trigger();
    return QTest::qWaitFor([&] { return !link.waitingForRunState(); }, kWaitMs);
  }
  // One poll, and its answer read: false when none came.
  bool pollAnswered() {
    timer.fire();
    return QTest::qWaitFor([&] { return link.state().PollsWithoutAnswer == 0; }, kWaitMs);
  }
};

// The agent of the test on 127.0.0.1, and a second socket of the same host for answers from elsewhere.
struct FakeAgent {
  FakeAgent() : socket(UdpSocket::bind({"127.0.0.1", 0}).take()), stranger(UdpSocket::bind({"127.0.0.1", 0}).take()) {}
  quint16 port() const { return socket.localEndpoint()->port; }

  // The next request the console sent.
  std::optional<Message> nextRequest() {
    std::optional<Message> request;
    (void)QTest::qWaitFor(
        [&] {
          auto d = socket.receiveFrom();
          if (!d.ok() || !d->has_value()) return false;
          const auto* bytes = reinterpret_cast<const std::uint8_t*>((*d)->bytes.data());
          auto decoded = snmp::decodeMessage(std::span<const std::uint8_t>(bytes, (*d)->bytes.size()));
          if (decoded.ok()) request = *decoded;
          return true;
        },
        kWaitMs);
    return request;
  }
  enum class From { Agent, Stranger };
  void send(const Message& m, From from = From::Agent) {
    const auto wire = snmp::encodeMessage(m);
    QVERIFY(wire.ok());
    sendBytes(std::string(wire->begin(), wire->end()), from);
  }
  void sendBytes(const std::string& bytes, From from = From::Agent) {
    QVERIFY((from == From::Agent ? socket : stranger).sendTo(bytes, console).ok());
  }

  // Answers every request that arrives while events run, as `answer` says (nothing: no answer).
  void serve(std::function<void(const Message&)> handle) {
    notifier = std::make_unique<QSocketNotifier>(socket.fd(), QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(), [this, handle] {
      while (true) {
        auto d = socket.receiveFrom();
        if (!d.ok() || !d->has_value()) return;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>((*d)->bytes.data());
        auto decoded = snmp::decodeMessage(std::span<const std::uint8_t>(bytes, (*d)->bytes.size()));
        if (decoded.ok()) handle(*decoded);
      }
    });
  }

  UdpSocket socket;
  UdpSocket stranger;
  Endpoint console;
  std::unique_ptr<QSocketNotifier> notifier;
};

// The agent's answer to a poll with these values.
Message pollAnswer(const Message& poll, int runState, int countdown, int activityCode, const QString& activityText) {
  return snmp::makeResponse(poll,
                            {integerVar(kOidRunState, runState), integerVar(kOidCountdown, countdown),
                             integerVar(kOidActivityCode, activityCode),
                             {oid(kOidActivityText), snmp::Value::octetString(activityText.toStdString())},
                             integerVar(kOidDbUpdated, 2)},
                            ErrorStatus::NoError, 0);
}

// A console started on a fresh folder whose agent is the test's own, the start-up poll received.
struct ConsoleWithAgent {
  ProgramFolder folder;
  FakeAgent agent;
  LinkedConsole s;
  std::optional<Message> startupPoll;

  // `address`: the agent's address as the settings store it.
  bool start(const QString& address = "127.0.0.1") {
    if (!pointAgentAt(folder, agent.port(), address) || !s.startOn(folder)) return false;
    agent.console = s.endpoint();
    startupPoll = agent.nextRequest();
    return startupPoll.has_value();
  }
};

// Runs the events until they have served a datagram sent now to a socket of the test's own; those sent
// to the console before it on this host have then been seen by its event loop too.
bool eventsServedDatagramsSentSoFar() {
  auto marker = UdpSocket::bind({"127.0.0.1", 0});
  if (!marker.ok()) return false;
  const auto at = marker->localEndpoint();
  bool served = false;
  QSocketNotifier seen(marker->fd(), QSocketNotifier::Read);
  QObject::connect(&seen, &QSocketNotifier::activated, &seen, [&] {
    served = true;
    seen.setEnabled(false);
  });
  if (!at.ok() || !marker->sendTo("marker", *at).ok()) return false;
  if (!QTest::qWaitFor([&] { return served; }, kWaitMs)) return false;
  QCoreApplication::processEvents();  // the rest of the pass that saw it
  return true;
}

// ---- The service dialog's surroundings ----

// The fake service manager for one test: its state file, call log, failing verbs and unit folder.
class FakeServiceManager {
 public:
  FakeServiceManager() {
    QDir(dir_.path()).mkpath("units");
    qputenv("KESTROVA_SYSTEMCTL", QByteArray::fromStdString(testSourceDir() + "/tools/fake-systemctl"));
    qputenv("KESTROVA_UNIT_DIR", unitDir().toUtf8());
    qputenv("FAKE_SYSTEMCTL_STATE", file("state").toUtf8());
    qputenv("FAKE_SYSTEMCTL_LOG", file("calls").toUtf8());
    qputenv("KESTROVA_EVENTLOG_FILE", file("events.txt").toUtf8());
    qunsetenv("FAKE_SYSTEMCTL_FAIL");
  }
  ~FakeServiceManager() {
    for (const char* name : {"KESTROVA_SYSTEMCTL", "KESTROVA_UNIT_DIR", "FAKE_SYSTEMCTL_STATE", "FAKE_SYSTEMCTL_LOG",
                             "FAKE_SYSTEMCTL_FAIL", "KESTROVA_EVENTLOG_FILE", "KESTROVA_HOME"})
      qunsetenv(name);
  }
  QString file(const QString& name) const { return dir_.filePath(name); }
  QString unitDir() const { return file("units"); }
  // ActiveState and SubState of an installed unit, the process it runs (MainPID) and how it last ended
  // (Result); an empty state: not installed.
  void setState(const QString& active, const QString& sub, qint64 mainPid = 0, const QString& result = "success") {
    QFile::remove(file("state"));
    if (active.isEmpty()) return;
    QFile f(file("state"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QStringLiteral("LoadState=loaded\nActiveState=%1\nSubState=%2\nMainPID=%3\nResult=%4\n")
                .arg(active, sub)
                .arg(mainPid)
                .arg(result)
                .toUtf8());
  }
  void failVerbs(const QByteArray& verbs) { qputenv("FAKE_SYSTEMCTL_FAIL", verbs); }
  QStringList calls() const {
    QFile f(file("calls"));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
  }
  void clearCalls() const { QFile::remove(file("calls")); }

 private:
  QTemporaryDir dir_;
};

// A console for the dialog: no window, quick waits, and a link that does nothing.
struct DialogConsole {
  explicit DialogConsole(const QString& programFolder) {
    c.shell.AppPath = programFolder;
    c.stepTime = &waits;
  }
  ScriptedDialogs dialogs;
  NoServerLink link;
  Console c{dialogs, link};
  SteppedTime waits;  // passing at once, the events running between the steps
};

// What the dialog shows: the line, the progress, and each button as caption and "+" (enabled) or "-".
QString sight(const ServiceDialog& d) {
  auto button = [](const QPushButton* b) { return b->text() + (b->isEnabled() ? "+" : "-"); };
  return QStringLiteral("%1 | %2 | %3 %4 %5")
      .arg(d.lblInfo->text())
      .arg(d.pgbInfo->value())
      .arg(button(d.cmdInstall), button(d.cmdStart), button(d.cmdDone));
}

// The progress values the dialog showed, in order.
// The dialog's work has ended (the manager's programs run for real).
bool settled(ServiceDialog& d) {
  return QTest::qWaitFor([&] { return !d.model().busy(); }, kWaitMs);
}

// The progress values the dialog shows while `act` and the work it starts run.
QList<int> progressOf(ServiceDialog& d, const std::function<void()>& act) {
  QList<int> values;
  const auto recording = QObject::connect(&d.model(), &ServiceDialogModel::changed, &d, [&] {
    if (values.isEmpty() || values.last() != d.model().pgbInfo()) values << d.model().pgbInfo();
  });
  act();
  if (!settled(d)) values << -1;  // a work that never ended shows in the progress
  QObject::disconnect(recording);
  return values;
}

// What a link tells its owner, one line per signal, as the link-alone test records it.
struct HeardFromLink {
  explicit HeardFromLink(ServerLink& link) {
    auto note = [this](const QString& line) { lines << line; };
    const auto contact = [](LinkContact c) {
      return c == LinkContact::Establishing ? "establishing" : c == LinkContact::InContact ? "in contact" : "lost";
    };
    const auto traffic = [](LinkTraffic t) {
      return t == LinkTraffic::Sent ? "sent" : t == LinkTraffic::Resent ? "resent" : t == LinkTraffic::Received ? "received" : "none";
    };
    const auto runState = [](ServerRunState r) {
      return r == ServerRunState::Running ? "running" : r == ServerRunState::Paused ? "paused" : "unknown";
    };
    const auto progress = [](RunProgress p) {
      return p == RunProgress::Starting ? "starting" : p == RunProgress::Pausing ? "pausing" : "none";
    };
    const auto command = [](RunCommand c) { return c == RunCommand::Start ? "Start" : "Pause"; };
    const auto outcome = [](RunOutcome o) {
      return o == RunOutcome::Confirmed ? "confirmed" : o == RunOutcome::Unanswered ? "unanswered" : "not sent";
    };
    QObject::connect(&link, &ServerLink::contactChanged, &link, [=](LinkContact c) { note(QString("contact ") + contact(c)); });
    QObject::connect(&link, &ServerLink::trafficChanged, &link, [=](LinkTraffic t) { note(QString("traffic ") + traffic(t)); });
    QObject::connect(&link, &ServerLink::runStateChanged, &link, [=](ServerRunState r) { note(QString("run state ") + runState(r)); });
    QObject::connect(&link, &ServerLink::progressChanged, &link, [=](RunProgress p) { note(QString("progress ") + progress(p)); });
    QObject::connect(&link, &ServerLink::activityCodeChanged, &link, [=](int code) { note(QString("activity %1").arg(code)); });
    QObject::connect(&link, &ServerLink::activityTextChanged, &link, [=](const QString& text) { note("text " + text); });
    QObject::connect(&link, &ServerLink::countdownChanged, &link, [=](int seconds) { note(QString("countdown %1").arg(seconds)); });
    QObject::connect(&link, &ServerLink::polled, &link, [=] { note("polled"); });
    QObject::connect(&link, &ServerLink::ticked, &link, [=] { note("ticked"); });
    QObject::connect(&link, &ServerLink::runCommandStarting, &link, [=](RunCommand c) { note(QString(command(c)) + " starts"); });
    QObject::connect(&link, &ServerLink::runCommandEnded, &link,
                     [=](RunCommand c, RunOutcome o) { note(QString(command(c)) + " " + outcome(o)); });
    QObject::connect(&link, &ServerLink::replacingDatabase, &link, [=] { note("replacing the database"); });
    QObject::connect(&link, &ServerLink::requestFailed, &link, [=](const QString& module) { note("failed " + module); });
  }
  // The lines heard since the last call.
  QStringList take() { return std::exchange(lines, {}); }
  QStringList lines;
};

}  // namespace

class ConsoleLinkTest : public QObject {
  Q_OBJECT

 private slots:
  void countdownShowsMinutesAndSeconds() {
    const QList<QPair<int, QString>> cases = {
        {5, "0:05"}, {65, "1:05"}, {75, "1:15"}, {900, "15:00"}, {0, "0:00"}, {3725, "2:05"}, {3600, "0:00"},
    };
    for (const auto& [seconds, shown] : cases) QCOMPARE(countdownText(seconds), shown);
    QCOMPARE(answerAddressOf("0.0.0.0"), std::string("127.0.0.1"));
    QCOMPARE(answerAddressOf("192.168.10.1"), std::string("192.168.10.1"));
  }

  // ---- The link alone ----

  // A link without any console, against the test's own agent: what it tells its owner, step by step,
  // and the state it keeps. Its clock stands still unless the test moves it.
  void theLinkAloneTellsItsOwner() {
    FakeAgent agent;
    SteppedTimer timer;
    ManualClock clock;
    SteppedTime waits{{.realDelay = std::chrono::milliseconds(1)}};
    SnmpServerLink link(timer, clock, &waits);
    HeardFromLink heard(link);
    QVERIFY(link.open({.AgentAddress = "127.0.0.1", .AgentPort = agent.port(), .GetCommunity = "nms-read",
                       .SetCommunity = "nms-write"})
                .ok());
    agent.console = {"127.0.0.1", link.localEndpoint()->port};
    link.startTimer();
    QVERIFY(link.state().contact == LinkContact::Establishing && link.state().runState == ServerRunState::Unknown);

    // A tick polls; the answer of a paused server brings contact, its state and its activity.
    timer.fire();
    const auto poll = agent.nextRequest();
    QVERIFY(poll && poll->community == "nms-read" && poll->pdu.requestId == 1);
    QCOMPARE(heard.take(), (QStringList{"traffic sent", "polled", "ticked"}));
    agent.send(pollAnswer(*poll, kRunStatePaused, 65, kActivityPaused, kPausedActivity));
    QVERIFY(QTest::qWaitFor([&] { return link.state().PollsWithoutAnswer == 0; }, kWaitMs));
    QCOMPARE(heard.take(), (QStringList{"traffic received", "run state paused", "contact in contact", "countdown 65",
                                        "activity 1", "text " + kPausedActivity}));
    QVERIFY(link.state().serverPaused());

    // Three ticks unanswered: contact is lost, the run state with it; the fourth changes nothing.
    timer.fire(3);
    QCOMPARE(heard.take(), (QStringList{"traffic sent", "polled", "ticked", "traffic resent", "polled", "ticked",
                                        "run state unknown", "contact lost", "polled", "ticked"}));
    QVERIFY(!link.state().serverPaused());
    timer.fire();
    QCOMPARE(heard.take(), (QStringList{"polled", "ticked"}));
    for (int i = 0; i < 4; ++i) QVERIFY(agent.nextRequest());

    // Start: its set, confirmed by the answer to it; the answer of a set leaves contact lost.
    link.Start();
    QCOMPARE(heard.take(), QStringList{"Start starts"});
    const auto start = agent.nextRequest();
    QVERIFY(start && start->community == "nms-write");
    QCOMPARE(start->pdu.varBinds, (std::vector<VarBind>{integerVar(kOidRunState, kRunStateRunning)}));
    agent.send(snmp::makeResponse(*start));
    QVERIFY(QTest::qWaitFor([&] { return !link.waitingForRunState(); }, kWaitMs));
    QCOMPARE(heard.take(), (QStringList{"traffic received", "run state running", "progress starting", "Start confirmed"}));
    QVERIFY(link.state().contact == LinkContact::Lost && link.state().SetAnswered);

    // Pause left unanswered: once the link's clock passes the three seconds, it says so.
    link.Pause();
    QVERIFY(agent.nextRequest());
    QVERIFY(link.waitingForRunState());
    clock.advance(std::chrono::milliseconds(kSetAnswerWaitMs + 10));
    QVERIFY(QTest::qWaitFor([&] { return !link.waitingForRunState(); }, kWaitMs));
    QCOMPARE(heard.take(), (QStringList{"Pause starts", "Pause unanswered"}));
    QVERIFY(link.state().progress == RunProgress::Starting);

    // A poll answered with the countdown's activity: contact again, and the Start has arrived.
    timer.fire();
    const auto again = agent.nextRequest();
    QVERIFY(again);
    heard.take();
    agent.send(pollAnswer(*again, kRunStateRunning, 30, kActivityCountdown, kCountdownActivity));
    QVERIFY(QTest::qWaitFor([&] { return link.state().contact == LinkContact::InContact; }, kWaitMs));
    QCOMPARE(heard.take(), (QStringList{"traffic received", "contact in contact", "countdown 30", "activity 2",
                                        "progress none", "text " + kCountdownActivity}));

    // The server begins to replace its database: the link closes, reads and polls no more.
    timer.fire();
    const auto last = agent.nextRequest();
    QVERIFY(last);
    heard.take();
    agent.send(pollAnswer(*last, kRunStateRunning, 30, kActivityReplacingDatabase, "Remote Backup Service. Exit Console ..."));
    QVERIFY(QTest::qWaitFor([&] { return heard.lines.contains("replacing the database"); }, kWaitMs));
    QCOMPARE(heard.take(), (QStringList{"traffic received", "activity 7", "replacing the database"}));
    timer.fire();
    link.Start();
    link.InformServerAboutDbUpdate();
    agent.send(pollAnswer(*last, kRunStatePaused, 5, kActivityPaused, "read after the close"));
    QVERIFY(eventsServedDatagramsSentSoFar());
    QCOMPARE(heard.take(), QStringList{});
    QCOMPARE(link.state().RequestId, last->pdu.requestId);
  }

  // ---- Against a running server ----

  void panelsAndCommandsFollowARunningServer() {
    ProgramFolder folder;
    QVERIFY(folder.ok());
    const quint16 port = freeUdpPort();
    QVERIFY(port != 0);
    QVERIFY(pointAgentAt(folder, port));
    SnmpGet get;
    ServerProcess server(folder, port, get);
    QVERIFY(server.start());

    LinkedConsole s(LinkedConsole::Time::Real);
    QVERIFY(s.startOn(folder));
    // The poll at start-up: the server's activity, Pause on and Start off; the receive image.
    QTRY_COMPARE(s.panel(1), kCountdownActivity);
    QVERIFY(s.enabled(Command::Pause) && !s.enabled(Command::Start));
    QVERIFY(s.c.linkImageVisible(LinkImage::Recv) && !s.c.linkImageVisible(LinkImage::Send));
    // Panel 3 shows the countdown the agent reports (a poll and a read taken together, so that a tick
    // of the server between them is tried again).
    bool countdownShown = false;
    for (int i = 0; i < 5 && !countdownShown; ++i) {
      QVERIFY(s.pollAnswered());
      countdownShown = s.panel(3) == countdownText(get.value(port, kOidCountdown).toInt());
    }
    QVERIFY2(countdownShown, qPrintable(s.panel(3)));

    // Pause: the server pauses; panel 2 says so until a poll reports activity 1.
    QVERIFY(s.runCommand(s.window->mnuFilePause));
    QVERIFY2(s.dialogs.shown.isEmpty(), qPrintable(s.dialogs.messageTexts().join('|')));
    QCOMPARE(s.panel(2), QString(kPausingText));
    QCOMPARE(get.value(port, kOidRunState), QString("2"));
    QVERIFY(s.enabled(Command::Start) && !s.enabled(Command::Pause));
    // Until the server's next tick a poll reports its old activity, and the progress text stays.
    bool textFollowsActivity = true;
    QVERIFY(QTest::qWaitFor(
        [&] {
          if (!s.pollAnswered()) return false;
          textFollowsActivity = textFollowsActivity && (s.link.state().ActivityCode == 1) == s.panel(2).isEmpty();
          return s.panel(2).isEmpty();
        },
        kWaitMs));
    QVERIFY(textFollowsActivity);
    QCOMPARE(s.panel(1), kPausedActivity);
    // While paused and no modem test runs, the poll allows the modem tests.
    QVERIFY(s.pollAnswered());
    QCOMPARE(s.modemButtons.last(), true);

    // Start: the server runs again; Pause comes back.
    QVERIFY(s.runCommand(s.window->mnuFileStart));
    QVERIFY(s.dialogs.shown.isEmpty());
    QCOMPARE(s.panel(2), QString(kStartingText));
    QCOMPARE(get.value(port, kOidRunState), QString("1"));
    QVERIFY(s.enabled(Command::Pause) && !s.enabled(Command::Start));
    QVERIFY(QTest::qWaitFor([&] { return s.pollAnswered() && s.panel(2).isEmpty(); }, kWaitMs));
    QVERIFY(s.pollAnswered());
    QCOMPARE(s.modemButtons.last(), false);

    // A set community the agent refuses: no answer, the failure box, the run state as it was.
    s.link.settings().SetCommunity = "not-the-set-community";
    QVERIFY(s.runCommand(s.window->mnuFilePause));
    QCOMPARE(s.dialogs.messageTexts(), QStringList{"Failed to Pause the Event Check Process."});
    QCOMPARE(s.dialogs.shown[0].icon, DialogService::Icon::Critical);
    QCOMPARE(s.dialogs.shown[0].title, QString("Kestrova"));
    QCOMPARE(s.panel(2), QString());
    QCOMPARE(get.value(port, kOidRunState), QString("1"));
    QVERIFY(s.enabled(Command::Pause));

    // The server stops: the third unanswered poll says so and takes Start and Pause away.
    QVERIFY(s.pollAnswered());
    server.stop();
    s.timer.fire();
    QVERIFY(s.c.linkImageVisible(LinkImage::Send) && !s.c.linkImageVisible(LinkImage::ReSend));
    s.timer.fire();
    QVERIFY(s.c.linkImageVisible(LinkImage::ReSend) && !s.c.linkImageVisible(LinkImage::Send));
    QCOMPARE(s.panel(1), kCountdownActivity);
    QVERIFY(s.enabled(Command::Pause));
    s.timer.fire();
    QCOMPARE(s.panel(1), QString(kServerLinkFailedText));
    QVERIFY(!s.enabled(Command::Pause) && !s.enabled(Command::Start));

    // Back again: the first answer brings the commands and the activity back.
    QVERIFY(server.start());
    QVERIFY(s.pollAnswered());
    QCOMPARE(s.panel(1), kCountdownActivity);
    QVERIFY(s.enabled(Command::Pause) && !s.enabled(Command::Start));
    QVERIFY(s.c.linkImageVisible(LinkImage::Recv) && !s.c.linkImageVisible(LinkImage::ReSend));
    QCOMPARE(s.ended, 0);
  }

  // ---- Against the test's own agent ----

  void theRequestsAsTheAgentReceivesThem() {
    ConsoleWithAgent run;
    QVERIFY(run.start());
    auto& [folder, agent, s, poll] = run;
    QCOMPARE(poll->version, snmp::Version::V1);
    QCOMPARE(poll->community, std::string("nms-read"));
    QCOMPARE(poll->pdu.type, PduType::GetRequest);
    QCOMPARE(poll->pdu.requestId, 1);
    QCOMPARE(poll->pdu.varBinds.size(), std::size_t{5});
    const char* names[] = {kOidRunState, kOidCountdown, kOidActivityCode, kOidActivityText, kOidDbUpdated};
    for (std::size_t i = 0; i < 5; ++i) {
      QCOMPARE(poll->pdu.varBinds[i].name, oid(names[i]));
      QCOMPARE(poll->pdu.varBinds[i].value.type(), snmp::ValueType::Null);
    }

    s.link.InformServerAboutDbUpdate();
    const auto notice = agent.nextRequest();
    QVERIFY(notice);
    QCOMPARE(notice->community, std::string("nms-write"));
    QCOMPARE(notice->pdu.type, PduType::SetRequest);
    QCOMPARE(notice->pdu.requestId, 2);
    QCOMPARE(notice->pdu.varBinds, (std::vector<VarBind>{integerVar(kOidDbUpdated, 1)}));
    QVERIFY(s.dialogs.shown.isEmpty());
  }

  // An agent stored as "0.0.0.0" (all its addresses) is reached on the local host, and its answers count.
  void anAgentOnAllAddressesIsReachedLocally() {
    ConsoleWithAgent run;
    QVERIFY(run.start("0.0.0.0"));
    QCOMPARE(run.s.link.settings().AgentAddress, QString("0.0.0.0"));
    run.agent.send(pollAnswer(*run.startupPoll, kRunStatePaused, 65, 1, kPausedActivity));
    QVERIFY(QTest::qWaitFor([&] { return run.s.panel(1) == kPausedActivity; }, kWaitMs));
    QCOMPARE(run.s.panel(3), QString("1:05"));
    QVERIFY(run.s.enabled(Command::Start) && !run.s.enabled(Command::Pause));
    QCOMPARE(run.s.link.state().PollsWithoutAnswer, 0);
  }

  // Start and Pause end their wait only on the answer to their own set.
  void startAndPauseWaitForTheAnswerToTheirOwnSet() {
    struct Case {
      const char* name;
      bool start;
      // What the agent does with the set; `earlierPoll` is a poll still unanswered.
      std::function<void(FakeAgent&, const Message& set, const Message& earlierPoll)> answer;
      QString panel2;
      QStringList boxes;
    };
    auto confirm = [](FakeAgent& a, const Message& set, const Message&) { a.send(snmp::makeResponse(set)); };
    const QList<Case> cases = {
        {"the answer to the Start confirms it", true, confirm, kStartingText, {}},
        {"the answer to the Pause confirms it", false, confirm, kPausingText, {}},
        {"a set left unanswered fails with the information box", true, [](auto&, auto&, auto&) {}, "",
         {"Failed to Start the Event Check Process."}},
        {"a poll answered during the wait is no answer to the Start", true,
         [](FakeAgent& a, const Message&, const Message& poll) {
           a.send(pollAnswer(poll, kRunStatePaused, 30, 2, kCountdownActivity));
         },
         "", {"Failed to Start the Event Check Process."}},
        {"the set's answer from another port is none", false,
         [](FakeAgent& a, const Message& set, const Message&) {
           a.send(snmp::makeResponse(set), FakeAgent::From::Stranger);
         },
         "", {"Failed to Pause the Event Check Process."}},
        {"a refused value (badValue) is no confirmation", true,
         [](FakeAgent& a, const Message& set, const Message&) {
           a.send(snmp::makeResponse(set, set.pdu.varBinds, ErrorStatus::BadValue, 1));
         },
         "", {"Failed to Start the Event Check Process."}},
    };
    for (const Case& k : cases) {
      ConsoleWithAgent run;
      QVERIFY2(run.start(), k.name);
      auto& [folder, agent, s, poll] = run;
      std::optional<Message> set;
      agent.serve([&](const Message& request) {
        if (request.pdu.type != PduType::SetRequest) return;
        set = request;
        k.answer(agent, request, *poll);
      });
      SetUndoUpdateEnabled(s.c, true);
      s.c.setCommandEnabled(k.start ? Command::Start : Command::Pause, true);
      const auto waitedBefore = s.steppedWaits.waited;
      QVERIFY2(s.runCommand(k.start ? s.window->mnuFileStart : s.window->mnuFilePause), k.name);

      QVERIFY2(set, k.name);
      QCOMPARE(set->community, std::string("nms-write"));
      QCOMPARE(set->pdu.varBinds,
               (std::vector<VarBind>{integerVar(kOidRunState, k.start ? kRunStateRunning : kRunStatePaused)}));
      QVERIFY2(s.panel(2) == k.panel2, k.name);
      QVERIFY2(s.dialogs.messageTexts() == k.boxes, k.name);
      if (!k.boxes.isEmpty()) {
        const auto icon = k.start ? DialogService::Icon::Information : DialogService::Icon::Critical;
        QVERIFY2(s.dialogs.shown[0].icon == icon, k.name);
        // A second first, then the three seconds of the answer's wait.
        QVERIFY2(s.steppedWaits.waited - waitedBefore >= std::chrono::milliseconds(1000 + 3000), k.name);
      }
      QVERIFY2(!s.enabled(Command::Undo), k.name);
      QVERIFY2(s.ended == 0, k.name);
    }
  }

  // Start waits for its answer on the event loop: the command returns at once with the hourglass on,
  // Pause while it waits sends nothing, the poll goes on and its answer is read meanwhile, and the
  // answer to its set ends the wait.
  void startWaitsOnTheEventLoop() {
    ConsoleWithAgent run;
    QVERIFY(run.start());
    auto& [folder, agent, s, poll] = run;
    SteppedTime stopped{{.realDelay = std::chrono::milliseconds(1)}};  // the answer's three seconds never run out
    s.c.stepTime = &stopped;
    s.link.setStepTime(&stopped);
    s.c.setCommandEnabled(Command::Start, true);
    s.c.setCommandEnabled(Command::Pause, true);
    s.window->mnuFileStart->trigger();
    QVERIFY(s.link.waitingForRunState());
    QCOMPARE(s.window->cursor().shape(), Qt::WaitCursor);
    s.window->mnuFilePause->trigger();
    const auto set = agent.nextRequest();
    QVERIFY(set && set->pdu.type == PduType::SetRequest);
    QCOMPARE(set->pdu.varBinds, (std::vector<VarBind>{integerVar(kOidRunState, kRunStateRunning)}));

    s.timer.fire();
    const auto tick = agent.nextRequest();
    QVERIFY(tick && tick->pdu.type == PduType::GetRequest);
    QCOMPARE(tick->pdu.requestId, set->pdu.requestId + 1);  // no set of the Pause between them
    agent.send(pollAnswer(*tick, kRunStatePaused, 75, 1, "polled while Start waits"));
    QVERIFY(QTest::qWaitFor([&] { return s.panel(1) == "polled while Start waits"; }, kWaitMs));
    QVERIFY(s.link.waitingForRunState());

    agent.send(snmp::makeResponse(*set));
    QVERIFY(QTest::qWaitFor([&] { return !s.link.waitingForRunState(); }, kWaitMs));
    QCOMPARE(s.panel(2), QString(kStartingText));
    QVERIFY(s.dialogs.shown.isEmpty());
    QCOMPARE(s.window->cursor().shape(), Qt::ArrowCursor);
    QCOMPARE(s.link.state().RequestId, tick->pdu.requestId);
  }

  // Only a Response from the agent's address and port to a request still open counts; the decoding
  // of one ends at the first value it cannot read. Each case's answer carries activity code 7, which
  // would end the console.
  void onlyTheAgentsAnswerToAnOpenRequestCounts() {
    ConsoleWithAgent run;
    QVERIFY(run.start());
    auto& [folder, agent, s, startupPoll] = run;

    auto exitAnswer = [](const Message& poll) {
      return pollAnswer(poll, kRunStatePaused, 30, kActivityReplacingDatabase, kExitConsoleActivity);
    };
    struct Case {
      const char* name;
      std::function<void(FakeAgent&, const Message& poll)> send;
    };
    const QList<Case> cases = {
        {"the agent's answer sent from another port",
         [&](FakeAgent& a, const Message& poll) { a.send(exitAnswer(poll), FakeAgent::From::Stranger); }},
        {"an answer to an id the console never sent",
         [&](FakeAgent& a, const Message& poll) {
           Message m = exitAnswer(poll);
           m.pdu.requestId += 1000;
           a.send(m);
         }},
        {"a GetRequest with the poll's id",
         [&](FakeAgent& a, const Message& poll) {
           Message m = exitAnswer(poll);
           m.pdu.type = PduType::GetRequest;
           a.send(m);
         }},
        {"an answer with error status noSuchName",
         [&](FakeAgent& a, const Message& poll) {
           Message m = exitAnswer(poll);
           m.pdu.errorStatus = static_cast<std::int32_t>(ErrorStatus::NoSuchName);
           m.pdu.errorIndex = 1;
           a.send(m);
         }},
        {"a run state without a value (a refused community) ends the decoding",
         [&](FakeAgent& a, const Message& poll) {
           Message m = exitAnswer(poll);
           m.pdu.varBinds[0].value = snmp::Value::null();
           a.send(m);
         }},
        {"a countdown beyond 16 bits ends the decoding",
         [&](FakeAgent& a, const Message& poll) {
           Message m = exitAnswer(poll);
           std::swap(m.pdu.varBinds[0], m.pdu.varBinds[1]);
           m.pdu.varBinds[0].value = snmp::Value::integer(40000);
           a.send(m);
         }},
        {"bytes that are no SNMP message", [](FakeAgent& a, const Message&) { a.sendBytes("\x30\x03\x02\x01"); }},
    };
    int marker = 40;
    for (const Case& k : cases) {
      // Two polls: the case answers the first; an answer to the second with a marker activity code
      // alone shows that the console has read everything sent before it.
      s.timer.fire();
      const auto first = agent.nextRequest();
      s.timer.fire();
      const auto second = agent.nextRequest();
      QVERIFY2(first && second, k.name);
      QSignalSpy texts(&s.c, &Console::statusTextChanged);
      QSignalSpy commands(&s.c, &Console::commandEnabledChanged);
      const std::int32_t pollsBefore = s.link.state().PollsWithoutAnswer;
      k.send(agent, *first);
      ++marker;
      agent.send(snmp::makeResponse(*second, {integerVar(kOidActivityCode, marker)}, ErrorStatus::NoError, 0));
      QVERIFY2(QTest::qWaitFor([&] { return s.link.state().ActivityCode == marker; }, kWaitMs), k.name);
      QVERIFY2(s.ended == 0, k.name);
      QVERIFY2(texts.isEmpty(), qPrintable(QString(k.name) + ": " + (texts.isEmpty() ? "" : texts[0][1].toString())));
      QVERIFY2(commands.isEmpty(), k.name);
      QVERIFY2(s.link.state().PollsWithoutAnswer == pollsBefore, k.name);
    }

    // The same answer from the agent to an open poll ends the console at once: no commit, no unloading
    // of the pane on display (built by its first display, as the window's first show does).
    s.c.bar.displayResultPane();
    QCOMPARE(s.window->loadedPaneForms().size(), 1);
    SetUndoUpdateEnabled(s.c, true);
    s.timer.fire();
    const auto poll = agent.nextRequest();
    QVERIFY(poll);
    agent.send(exitAnswer(*poll));
    QVERIFY(QTest::qWaitFor([&] { return s.ended == 1; }, kWaitMs));
    QCOMPARE(s.window->loadedPaneForms().size(), 1);
    QVERIFY2(s.c.commandEnabled(Command::Undo), "nothing was committed");
    // Nothing is read after the end.
    agent.send(pollAnswer(*poll, kRunStatePaused, 30, 2, "read after the end"));
    QVERIFY(eventsServedDatagramsSentSoFar());
    QCOMPARE(s.ended, 1);
    QVERIFY(s.panel(1) != "read after the end");
  }

  // The modem tools may run while the server answers and reports itself paused: its activity code
  // decides, whatever its activity text reads; lost contact takes them away.
  void modemToolsOnlyWhileTheServerSaysPaused() {
    ConsoleWithAgent run;
    QVERIFY(run.start());
    auto& [folder, agent, s, startupPoll] = run;
    // (A modem test that runs keeps its tools off whatever the poll says: the modem pane's rule.)
    struct Case {
      const char* name;
      int activityCode;
      QString activityText;
      bool allowed;
    };
    const QList<Case> cases = {
        {"paused", kActivityPaused, kPausedActivity, true},
        {"paused, its text worded otherwise", kActivityPaused, "kestrova is paused", true},
        {"counting down, its text reading as paused", kActivityCountdown, kPausedActivity, false},
        {"counting down", kActivityCountdown, kCountdownActivity, false},
        {"paused again", kActivityPaused, kPausedActivity, true},
    };
    for (const Case& k : cases) {
      s.timer.fire();
      const auto poll = agent.nextRequest();
      QVERIFY2(poll, k.name);
      agent.send(pollAnswer(*poll, kRunStatePaused, 75, k.activityCode, k.activityText));
      QVERIFY2(QTest::qWaitFor([&] { return s.link.state().PollsWithoutAnswer == 0; }, kWaitMs), k.name);
      QVERIFY2(s.panel(1) == k.activityText && s.panel(3) == "1:15", k.name);
      QVERIFY2(s.modemButtons.last() == k.allowed, k.name);  // as soon as the answer is read
      s.timer.fire();
      QVERIFY2(agent.nextRequest(), k.name);
      QVERIFY2(s.modemButtons.last() == k.allowed, k.name);  // and at the next poll
    }
    s.timer.fire(2);  // the third poll in a row unanswered
    QVERIFY(s.link.state().contact == LinkContact::Lost);
    QCOMPARE(s.link.state().ActivityCode, kActivityPaused);
    QCOMPARE(s.modemButtons.last(), false);
  }

  // Without any answer: the resend image at the second poll, lost contact at the third and nothing
  // more after it; the first answer brings contact back with the run state it reports; then the idle
  // limit commits, unloads and ends at the 721st tick.
  void lostContactAndTheIdleLimit() {
    ConsoleWithAgent run;
    QVERIFY(run.start());
    auto& [folder, agent, s, startupPoll] = run;
    QCOMPARE(s.link.state().PollsWithoutAnswer, 1);
    QVERIFY(s.link.state().contact == LinkContact::Establishing);
    QVERIFY(s.c.linkImageVisible(LinkImage::Send) && !s.c.linkImageVisible(LinkImage::ReSend));
    s.timer.fire();
    QVERIFY(s.c.linkImageVisible(LinkImage::ReSend) && !s.c.linkImageVisible(LinkImage::Send));
    QCOMPARE(s.panel(1), QString(kStatusEstablishing));
    s.timer.fire();
    QVERIFY(s.link.state().contact == LinkContact::Lost);
    QCOMPARE(s.panel(1), QString(kServerLinkFailedText));
    QVERIFY(!s.enabled(Command::Start) && !s.enabled(Command::Pause));
    {
      QSignalSpy texts(&s.c, &Console::statusTextChanged);
      QSignalSpy commands(&s.c, &Console::commandEnabledChanged);
      s.timer.fire();
      QCOMPARE(s.link.state().PollsWithoutAnswer, 4);
      QVERIFY(texts.isEmpty() && commands.isEmpty());
    }
    // The answer to the last poll: contact again, Start on for the paused server, the receive image.
    std::optional<Message> last;
    for (int tick = 0; tick < 3; ++tick) last = agent.nextRequest();
    QVERIFY(last && last->pdu.requestId == s.link.state().RequestId);
    agent.send(pollAnswer(*last, kRunStatePaused, 30, kActivityPaused, kPausedActivity));
    QVERIFY(QTest::qWaitFor([&] { return s.link.state().contact == LinkContact::InContact; }, kWaitMs));
    QCOMPARE(s.panel(1), kPausedActivity);
    QVERIFY(s.enabled(Command::Start) && !s.enabled(Command::Pause));
    QVERIFY(s.c.linkImageVisible(LinkImage::Recv) && !s.c.linkImageVisible(LinkImage::ReSend));

    s.c.bar.displayResultPane();  // the first pane built, as the window's first show does
    s.c.shell.IdleSeconds = 0;    // as a navigation leaves it
    SetUndoUpdateEnabled(s.c, true);
    s.timer.fire(720);
    QCOMPARE(s.c.shell.IdleSeconds, std::int16_t{3600});
    QCOMPARE(s.ended, 0);
    QCOMPARE(s.window->loadedPaneForms().size(), 1);
    s.timer.fire();
    QCOMPARE(s.ended, 1);
    QVERIFY(s.window->loadedPaneForms().isEmpty());
    QVERIFY2(!s.c.commandEnabled(Command::Undo), "the pane on display was committed");
    // An ended console polls no more.
    const std::int32_t sent = s.link.state().RequestId;
    s.timer.fire();
    QCOMPARE(s.link.state().RequestId, sent);
  }

  // ---- The service dialog ----

  void serviceDialogShowsTheServiceState() {
    ProgramFolder folder;
    QVERIFY(folder.ok());
    FakeServiceManager manager;
    struct Case {
      const char* name;
      QString active, sub, result;
      QString shown;
      QList<int> progress;
    };
    const QList<int> installedSteps = {0, 1, 2, 3, 4, 5, 6};
    const QString eventLog = "\nIts event log says why: journalctl -t KestrovaSrv";
    const QList<Case> cases = {
        {"not installed", "", "", "",
         "The service is not installed. | 6 | Install Service+ Start Service- &Done+", {0, 1, 2, 3, 6}},
        {"stopped", "inactive", "dead", "success",
         "The service is stopped. | 6 | Uninstall Service+ Start Service+ &Done+", installedSteps},
        {"failed: said so, with where to read why; Start and Uninstall as when stopped", "failed", "failed",
         "exit-code",
         "The service failed: it ended with an error (exit-code)." + eventLog +
             " | 6 | Uninstall Service+ Start Service+ &Done+",
         installedSteps},
        {"failed too often in a row", "failed", "failed", "start-limit-hit",
         "The service failed: it failed too often in a row and is not started again (start-limit-hit)." + eventLog +
             " | 6 | Uninstall Service+ Start Service+ &Done+",
         installedSteps},
        {"failed for a reason of systemd's own", "failed", "failed", "something-new",
         "The service failed (something-new)." + eventLog + " | 6 | Uninstall Service+ Start Service+ &Done+",
         installedSteps},
        {"running", "active", "running", "success",
         "The service is started. | 6 | Uninstall Service- Stop Service+ &Done+", installedSteps},
        {"running again after a failure", "active", "running", "exit-code",
         "The service is started. | 6 | Uninstall Service- Stop Service+ &Done+", installedSteps},
        {"activating", "activating", "start", "success",
         "The service is installed. Status unknown. | 6 | Uninstall Service- Start Service- &Done+", installedSteps},
    };
    for (const Case& k : cases) {
      manager.setState(k.active, k.sub, 0, k.result);
      DialogConsole dc(folder.path());
      ServiceDialog d(dc.c);
      QCOMPARE(d.windowTitle(), QString(" Kestrova Service Control"));
      QCOMPARE(sight(d), QString("Info | 0 | &Install Service- Start Service- &Done+"));
      const QList<int> progress = progressOf(d, [&] { d.model().Form_Activate(); });
      QVERIFY2(sight(d) == k.shown, qPrintable(QString(k.name) + ": " + sight(d)));
      QVERIFY2(progress == k.progress, k.name);
      // Every step but the first pauses 300 ms.
      QVERIFY2(dc.waits.waited == std::chrono::milliseconds((k.progress.size() - 1) * 300), k.name);
      QVERIFY2(dc.dialogs.shown.isEmpty(), k.name);
    }
  }

  void serviceDialogOperations() {
    ProgramFolder folder;
    QVERIFY(folder.ok());
    FakeServiceManager manager;
    qputenv("KESTROVA_HOME", folder.path().toUtf8());
    const QString unit = manager.unitDir() + "/kestrova.service";
    struct Case {
      const char* name;
      QString active, sub;    // the state before
      QByteArray failing;     // verbs the manager refuses
      bool unitBefore;
      bool install;           // the Install/Uninstall button, else Start/Stop
      QString shown;
      QStringList calls;      // what reached systemctl after the status check
      bool unitAfter;
    };
    const QList<Case> cases = {
        {"start a stopped service", "inactive", "dead", "", true, false,
         "Service started successfully. | 6 | Uninstall Service- Stop Service+ &Done+",
         {"start --no-block kestrova.service"}, true},
        {"start a failed service", "failed", "failed", "", true, false,
         "Service started successfully. | 6 | Uninstall Service- Stop Service+ &Done+",
         {"start --no-block kestrova.service"}, true},
        {"a refused start shows systemctl's exit status", "inactive", "dead", "start", true, false,
         "Error [5]  when start the service. | 6 | Uninstall Service+ Start Service+ &Done+",
         {"start --no-block kestrova.service"}, true},
        {"stop a running service", "active", "running", "", true, false,
         "The service is stopped. | 6 | Uninstall Service+ Start Service+ &Done+",
         {"stop --no-block kestrova.service"}, true},
        {"a refused stop", "active", "running", "stop", true, false,
         "Error [5]  when stop the service. | 6 | Uninstall Service+ Stop Service+ &Done+",
         {"stop --no-block kestrova.service"}, true},
        {"the server installs its unit", "", "", "", false, true,
         "Service installed successfully. | 6 | Uninstall Service+ Start Service+ &Done+",
         {"daemon-reload", "enable kestrova.service"}, true},
        {"a failed install shows the server's exit status", "", "", "enable", false, true,
         "Error [1]  when install the service.\nThe Kestrova Service failed to install: [5] " +
             QString::fromStdString(testSourceDir()) +
             "/tools/fake-systemctl enable kestrova.service failed with exit status 5. | 6 | Install Service+ "
             "Start Service+ &Done+",
         {"daemon-reload", "enable kestrova.service"}, true},
        {"uninstall a stopped service", "inactive", "dead", "", true, true,
         "The service is uninstalled. | 6 | Install Service+ Start Service- &Done+",
         {"stop kestrova.service", "disable kestrova.service", "daemon-reload"}, false},
        {"a refused uninstall", "inactive", "dead", "disable", true, true,
         "Error [5]  when uninstall the service. | 6 | Uninstall Service+ Start Service+ &Done+",
         {"stop kestrova.service", "disable kestrova.service"}, true},
    };
    for (const Case& k : cases) {
      manager.setState(k.active, k.sub);
      QFile::remove(unit);
      if (k.unitBefore) {
        QFile f(unit);
        QVERIFY(f.open(QIODevice::WriteOnly));
      }
      DialogConsole dc(folder.path());
      ServiceDialog d(dc.c, nullptr, QCoreApplication::applicationDirPath() + "/KestrovaSrv");
      d.model().Form_Activate();
      QVERIFY2(settled(d), k.name);
      manager.clearCalls();
      manager.failVerbs(k.failing);
      const QList<int> progress = progressOf(d, [&] { (k.install ? d.cmdInstall : d.cmdStart)->click(); });
      qunsetenv("FAKE_SYSTEMCTL_FAIL");
      QVERIFY2(sight(d) == k.shown, qPrintable(QString(k.name) + ": " + sight(d)));
      QVERIFY2(manager.calls() == k.calls, qPrintable(QString(k.name) + ": " + manager.calls().join('|')));
      QVERIFY2(progress == (QList<int>{0, 1, 2, 3, 4, 6}), k.name);
      QVERIFY2(QFile::exists(unit) == k.unitAfter, k.name);
    }

    // The unit the server wrote names this build's KestrovaSrv and the program folder.
    manager.setState("", "");
    QFile::remove(unit);
    DialogConsole dc(folder.path());
    ServiceDialog d(dc.c, nullptr, QCoreApplication::applicationDirPath() + "/KestrovaSrv");
    d.model().Form_Activate();
    QVERIFY(settled(d));
    d.cmdInstall->click();
    QVERIFY(settled(d));
    QFile written(unit);
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(written.readAll());
    QVERIFY2(text.contains("ExecStart=\"" + QCoreApplication::applicationDirPath() + "/KestrovaSrv\""), qPrintable(text));
    QVERIFY2(text.contains("WorkingDirectory=" + folder.path()), qPrintable(text));
  }

  // A server started by hand on the folder (as scripts/run.sh starts it) holds the folder's instance
  // lock: the dialog names its process and offers neither Install nor Start while it runs (Uninstall of
  // a stopped service stays), whatever an operation leaves; the process the service manager runs for
  // the service is no outsider. Once it has stopped, the next activation offers Install again.
  void serviceDialogBesideAServerStartedByHand() {
    ProgramFolder folder;
    QVERIFY(folder.ok());
    FakeServiceManager manager;
    RunningServer server(folder);
    QVERIFY(server.start());
    const qint64 pid = server.pid();
    QVERIFY(pid > 0);
    const QString outside = QStringLiteral("\nA server runs for this folder outside the service manager (process %1): "
                                           "stop it to install or start the service.")
                                .arg(pid);
    struct Case {
      const char* name;
      QString active, sub;
      qint64 mainPid;
      QString shown;
    };
    const QList<Case> cases = {
        {"not installed", "", "", 0,
         "The service is not installed." + outside + " | 6 | Install Service- Start Service- &Done+"},
        {"installed and stopped", "inactive", "dead", 0,
         "The service is stopped." + outside + " | 6 | Uninstall Service+ Start Service- &Done+"},
        {"running as the service's own process", "active", "running", pid,
         "The service is started. | 6 | Uninstall Service- Stop Service+ &Done+"},
    };
    for (const Case& k : cases) {
      manager.setState(k.active, k.sub, k.mainPid);
      DialogConsole dc(folder.path());
      ServiceDialog d(dc.c);
      d.model().Form_Activate();
      QVERIFY2(settled(d), k.name);
      QVERIFY2(sight(d) == k.shown, qPrintable(QString(k.name) + ": " + sight(d)));
    }

    // Removing the stopped service leaves Install off while the server runs.
    qputenv("KESTROVA_HOME", folder.path().toUtf8());
    manager.setState("inactive", "dead");
    QFile unit(manager.unitDir() + "/kestrova.service");
    QVERIFY(unit.open(QIODevice::WriteOnly));
    unit.close();
    DialogConsole dc(folder.path());
    ServiceDialog d(dc.c);
    d.model().Form_Activate();
    QVERIFY(settled(d));
    d.cmdInstall->click();
    QVERIFY(settled(d));
    QCOMPARE(sight(d), "The service is uninstalled." + outside + " | 6 | Install Service- Start Service- &Done+");
    QVERIFY(!unit.exists());

    // The server stops: the next activation offers Install.
    server.stop();
    manager.setState("", "");
    d.model().Form_Activate();
    QVERIFY(settled(d));
    QCOMPARE(sight(d), QString("The service is not installed. | 6 | Install Service+ Start Service- &Done+"));
    QCOMPARE(d.model().outsideServer(), 0);
  }

  // An open dialog follows the state without being activated again: the process that held the folder
  // outside the service manager ends, then the manager's state changes behind the dialog's back.
  void anOpenServiceDialogFollowsTheState() {
    ProgramFolder folder;
    QVERIFY(folder.ok());
    FakeServiceManager manager;
    manager.setState("", "");
    // A process that holds the folder's lock as a server started by hand does, until its input closes.
    QProcess holder;
    holder.start("/usr/bin/python3", {"-c",
                                      "import fcntl, os, sys\n"
                                      "fd = os.open(sys.argv[1], os.O_RDONLY)\n"
                                      "fcntl.flock(fd, fcntl.LOCK_EX)\n"
                                      "print('held', flush=True)\n"
                                      "sys.stdin.read()\n",
                                      folder.path()});
    QByteArray said;
    QVERIFY(QTest::qWaitFor([&] { return (said += holder.readAllStandardOutput()).contains("held"); }, kWaitMs));
    const QString outside = QStringLiteral("\nA server runs for this folder outside the service manager (process %1): "
                                           "stop it to install or start the service.")
                                .arg(holder.processId());
    DialogConsole dc(folder.path());
    ServiceDialog d(dc.c);
    d.show();
    d.model().Form_Activate();
    QVERIFY(settled(d));
    QCOMPARE(sight(d), "The service is not installed." + outside + " | 6 | Install Service- Start Service- &Done+");

    struct Step {
      const char* name;
      std::function<void()> change;
      QString shown;
    };
    const QList<Step> steps = {
        {"the holder ends", [&] {
           holder.closeWriteChannel();
           QVERIFY(holder.waitForFinished(kWaitMs));
         }, "The service is not installed. | 6 | Install Service+ Start Service- &Done+"},
        {"the service is installed and runs", [&] { manager.setState("active", "running"); },
         "The service is started. | 6 | Uninstall Service- Stop Service+ &Done+"},
        {"the service fails", [&] { manager.setState("failed", "failed", 0, "signal"); },
         "The service failed: it was ended by a signal (signal).\nIts event log says why: journalctl -t KestrovaSrv"
         " | 6 | Uninstall Service+ Start Service+ &Done+"},
    };
    for (const Step& step : steps) {
      step.change();
      QVERIFY2(QTest::qWaitFor([&] { return sight(d) == step.shown; }, kWaitMs), qPrintable(step.name + (": " + sight(d))));
    }
    d.hide();
  }

  // The poll goes on while systemctl runs: this systemctl answers only after a tick of the poll timer.
  void thePollGoesOnWhileAnOperationRuns() {
    ProgramFolder folder;
    FakeAgent agent;
    QVERIFY(pointAgentAt(folder, agent.port()));
    FakeServiceManager manager;
    manager.setState("inactive", "dead");
    const QString polled = manager.file("polled");
    const QString script = manager.file("systemctl-after-a-poll");
    {
      QFile f(script);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(QStringLiteral("#!/bin/sh\n"
                             "rm -f '%1'\n"
                             "i=0\n"
                             "while [ ! -f '%1' ]; do\n"
                             "  i=$((i + 1)); [ $i -gt %3 ] && exit 9\n"
                             "  sleep 0.02\n"
                             "done\n"
                             "exec '%2' \"$@\"\n")
                  .arg(polled, QString::fromStdString(testSourceDir() + "/tools/fake-systemctl"))
                  .arg(kWaitMs / 20)
                  .toUtf8());
      f.close();
      f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    qputenv("KESTROVA_SYSTEMCTL", script.toUtf8());

    // The poll timer at 20 ms; each tick marks that it ran.
    class MarkingTimer final : public LinkTimer {
     public:
      explicit MarkingTimer(QString mark) : mark_(std::move(mark)) {}
      void start(std::function<void()> tick) override {
        QObject::connect(&timer_, &QTimer::timeout, &timer_, [this, tick] {
          tick();
          QFile(mark_).open(QIODevice::WriteOnly);
        });
        timer_.start(20);
      }

     private:
      QString mark_;
      QTimer timer_;
    } timer(polled);
    ScriptedDialogs dialogs;
    SystemClock clock;
    SnmpServerLink link(timer, clock);
    Console c(dialogs, link);
    SteppedTime waits;  // passing at once, the events running between the steps
    c.stepTime = &waits;
    c.shell.AppPath = folder.path();
    QVERIFY(link.open({.AgentAddress = "127.0.0.1", .AgentPort = agent.port(), .GetCommunity = {}, .SetCommunity = {}}).ok());
    link.startTimer();

    ServiceDialog d(c);
    d.model().Form_Activate();
    QVERIFY(settled(d));
    QCOMPARE(d.lblInfo->text(), QString("The service is stopped."));
    const std::int32_t requestsBefore = link.state().RequestId;
    d.cmdStart->click();
    QVERIFY(settled(d));
    QCOMPARE(d.lblInfo->text(), QString("Service started successfully."));
    QVERIFY(link.state().RequestId > requestsBefore);
  }
};

}  // namespace kestrova

QTEST_MAIN(kestrova::ConsoleLinkTest)
#include "link_test.moc"

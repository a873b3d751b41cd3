// The modem pane and its tools on a program folder whose COM3 is a pseudo-terminal of the simulator
// (tools/sim) with COM3LINES=none in Kestrova.ini: the pane's lists over their hidden numbers and its
// edit tracking, the modem test, the serial operations, the terminal and the GSM test. The waits run in
// simulated time: each wait moves the test's clock on in 20 ms slices, and in each slice the peer
// takes what arrived and writes one chunk of its answer, as kestrova-ptysim does. Last, a running
// KestrovaSrv paused and resumed with snmpset switches the tool buttons through the console's poll.
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>
#include <chrono>
#include <deque>
#include <optional>
#include <utility>

#include "console/console_fixture.h"
#include "console/core/snmp_link.h"
#include "console/modem/modem_dialogs.h"
#include "console/modem/modem_pane.h"
#include "console/modem/modem_port.h"
#include "console/running_server.h"
#include "fakes/console_time.h"
#include "fakes/manual_clock.h"
#include "platform/clock.h"
#include "support/port_holder.h"
#include "tools/sim/mobile_terminal.h"
#include "tools/sim/pty_peer.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

constexpr auto kSlice = 20ms;

// The peer's side of each slice of simulated time: what it writes unasked when its time comes, the GSM
// terminal's answers and the flood, pumped through the pseudo-terminal.
class PeerSide {
 public:
  explicit PeerSide(ManualClock& clock) : clock_(clock) {}
  // The peer writes `bytes` itself (no command asked for them) `ms` from now.
  void arriveAfter(std::chrono::milliseconds ms, std::string bytes) {
    arrivals_.emplace_back(clock_.monotonic() + ms, std::move(bytes));
  }
  void slice() {
    if (peer == nullptr) return;
    for (auto it = arrivals_.begin(); it != arrivals_.end();) {
      if (it->first <= clock_.monotonic()) {
        peer->send(it->second);
        it = arrivals_.erase(it);
      } else {
        ++it;
      }
    }
    if (terminal != nullptr) terminal->serve(*peer);
    if (!flood.empty() && peer->done()) peer->send(flood);
    (void)peer->pump();
  }
  sim::PtyPeer* peer{};
  sim::MobileTerminal* terminal{};
  std::string flood;  // written again in every slice in which the peer has nothing left to write

 private:
  ManualClock& clock_;
  std::deque<std::pair<MonoTime, std::string>> arrivals_;
};

// The test's clock and time and the peer, made before the console and gone after it. Every wait of the
// console moves the clock on by its length, slice by slice, and the peer (a GSM terminal on the
// pseudo-terminal) answers within the slices; the rest of the work follows at once on the event loop.
struct ModemParts {
  ManualClock clock;
  PeerSide side{clock};
  SteppedTime time{{.clock = &clock, .slice = kSlice, .eachSlice = [this] { side.slice(); }}};
  std::optional<sim::PtyPeer> peer;
  std::optional<sim::MobileTerminal> terminal;
};

// A console on a fresh folder with the modem pane, COM3 on the simulator's pseudo-terminal, the server
// reported paused (the tools offered), the stored row COM3 and 60 s.
struct ModemShell : ModemParts, ConsoleShell {
  ModemShell() {
    c.stepTime = &time;
    c.clock = &clock;
  }
  bool start(const QString& moreSql = {}) {
    auto opened = sim::PtyPeer::open();
    if (!opened.ok() || !folder.ok()) return false;
    peer.emplace(opened.take());
    terminal.emplace();
    side.peer = &*peer;
    side.terminal = &*terminal;
    writeIni(QString::fromStdString(peer->slavePath()));
    folder.sql("UPDATE Settings_Modem SET CommPort = 3, TimeOut = 60, ModemInitString = 'AT&F', ModemSpeed = '19200',"
               " ModemSettings = 'N,8,1', DialPrefix = 'ATDT', Retries = 3, ModemCommDelays = 'Normal';" + moreSql);
    if (!showOn(*this, folder)) return false;
    link.reportActivity(kActivityPaused, QStringLiteral("Kestrova is Paused"));
    return show(Settings_Modem) != nullptr;
  }
  // COM3 on `com3` without modem lines; COM4 on a device that does not exist.
  void writeIni(const QString& com3) {
    QFile ini(folder.file("Kestrova.ini"));
    if (ini.open(QIODevice::WriteOnly | QIODevice::Truncate))
      ini.write(("[Ports]\r\nCOM3=" + com3 + "\r\nCOM3LINES=none\r\nCOM4=" + folder.file("no-such-tty") +
                 "\r\nCOM4LINES=none\r\n")
                    .toUtf8());
  }
  // Shows the pane of a folder of the group "Settings".
  PaneForm* show(const FolderDef& folderDef) {
    c.bar.openGroup(kSettingsGroup);
    c.bar.chooseFolder(folderDef);
    QCoreApplication::processEvents();
    const PaneDef* shown = c.shell.CurrentForm;
    return shown != nullptr ? dynamic_cast<PaneForm*>(c.forms.load(*shown)) : nullptr;
  }
  ModemSettingsPane* pane() { return dynamic_cast<ModemSettingsPane*>(c.forms.load(frmSettingsModem)); }
  QComboBox* list(const char* name) { return qobject_cast<QComboBox*>(pane()->control(name)); }
  // A new terminal on the peer (what it took so far forgotten), set up by `setUp`.
  void newTerminal(const std::function<void(sim::MobileTerminal&)>& setUp = {}) {
    peer->clearReceived();
    terminal.emplace();
    if (setUp) setUp(*terminal);
  }
  long msSince(MonoTime t) const { return static_cast<long>((clock.monotonic() - t) / 1ms); }
  QString row(const char* column) { return folder.sql(QStringLiteral("SELECT %1 FROM Settings_Modem").arg(column)); }
};

// Picks an item of a list as the operator does (the list's choice, not a write of the pane).
void pick(QComboBox* box, const QString& item) {
  const int index = box->findText(item);
  box->setCurrentIndex(index);
  emit box->activated(index);
}

// Replaces the text of an editable list by typing.
void typeInto(QComboBox* box, const QString& text) {
  box->lineEdit()->selectAll();
  QTest::keyClicks(box->lineEdit(), text);
}

// Runs a job of the serial operations to its end on the event loop; its result.
template <typename T>
std::optional<T> finish(StepJob<T> job) {
  std::optional<T> out;
  auto outer = [](StepJob<T> inner, std::optional<T>& result) -> StepJob<> { result = co_await std::move(inner); };
  StepJob<> run = outer(std::move(job), out);
  run.start();
  if (!QTest::qWaitFor([&] { return !run.running(); }, kWaitMs)) return std::nullopt;
  return out;
}

// The same for a job without a result: true when it ended.
bool finish(StepJob<> job) {
  job.start();
  return QTest::qWaitFor([&] { return !job.running(); }, kWaitMs);
}

// Records the moment each result label of the modem test is shown.
class ShownAt final : public QObject {
 public:
  ShownAt(const ModemShell& s, ModemSettingsPane* pane) : s_(s) {
    for (QLabel* l : pane->lblPassed) l->installEventFilter(this);
  }
  QMap<QString, MonoTime> at;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::ShowToParent) at[watched->objectName()] = s_.clock.monotonic();
    return false;
  }

 private:
  const ModemShell& s_;
};

// The shown results of rows 1 to 3: "Passed", "Failed" or "-" for a hidden row.
QString results(ModemSettingsPane* pane) {
  QStringList out;
  for (QLabel* l : pane->lblPassed) out << (l->isVisibleTo(pane) ? l->text() : u"-"_s);
  return out.join(u' ');
}

bool toolsEnabled(ModemSettingsPane* pane) {
  return pane->cmdStart->isEnabled() && pane->cmdTerminal->isEnabled() && pane->cmdGsmTest->isEnabled();
}
bool toolsDisabled(ModemSettingsPane* pane) {
  return !pane->cmdStart->isEnabled() && !pane->cmdTerminal->isEnabled() && !pane->cmdGsmTest->isEnabled();
}

}  // namespace

class ModemTest : public QObject {
  Q_OBJECT

 private slots:
  // ---- The pane ----

  void thePaneShowsItsNumbersAsItemsAndTracksTheEditsThatCount() {
    ModemShell s;
    QVERIFY(s.start());
    ModemSettingsPane* pane = s.pane();
    QCOMPARE(s.list("cboCommPort")->currentText(), u"COM3"_s);
    QCOMPARE(s.list("cboCancelTimeOut")->currentText(), u"60 sec"_s);
    QVERIFY(undoOff(s.c));

    pick(s.list("cboCommPort"), "COM3");
    QVERIFY2(undoOff(s.c), "the same port again is no change");
    typeInto(s.list("cboModemInitString"), "ATE0V1");
    QVERIFY2(undoOff(s.c), "typed init string: stored, but no change to undo");
    pick(s.list("cboModemSpeed"), "9600");
    QVERIFY(undoOn(s.c));
    QVERIFY(s.show(Settings_General) != nullptr);  // leaving commits
    QCOMPARE(s.row("ModemInitString"), u"ATE0V1"_s);
    QCOMPARE(s.row("ModemSpeed"), u"9600"_s);
    QCOMPARE(s.row("CommPort"), u"3"_s);

    QVERIFY(s.show(Settings_Modem) == pane);
    QVERIFY(undoOff(s.c));
    typeInto(s.list("cboDialPrefix"), "ATDP");
    QVERIFY2(undoOn(s.c), "a typed dial prefix differs from the stored one");
    pick(s.list("cboCommPort"), "COM12");
    pick(s.list("cboCancelTimeOut"), "90 sec");
    QCOMPARE(pane->form->hidden("txtCommPort")->text(), u"12"_s);
    QCOMPARE(pane->form->hidden("txtCancelTimeOut")->text(), u"90"_s);
    EditUndo(s.c);
    QVERIFY(undoOff(s.c));
    QCOMPARE(s.list("cboCommPort")->currentText(), u"COM3"_s);
    QCOMPARE(s.list("cboCancelTimeOut")->currentText(), u"60 sec"_s);
    QCOMPARE(s.list("cboDialPrefix")->currentText(), u"ATDT"_s);
    QVERIFY(s.show(Settings_General) != nullptr);
    QCOMPARE(s.row("CommPort") + " " + s.row("TimeOut") + " " + s.row("DialPrefix"), u"3 60 ATDT"_s);
  }

  void aStoredNumberWithoutItemKeepsItsValue() {
    ModemShell s;
    QVERIFY(s.start("UPDATE Settings_Modem SET TimeOut = 50, CommPort = 20;"));
    QCOMPARE(s.list("cboCancelTimeOut")->currentIndex(), -1);
    QCOMPARE(s.list("cboCommPort")->currentIndex(), -1);
    pick(s.list("cboRetries"), "5");
    QVERIFY(undoOn(s.c));
    QVERIFY(s.show(Settings_General) != nullptr);
    QCOMPARE(s.row("TimeOut") + " " + s.row("CommPort") + " " + s.row("Retries"), u"50 20 5"_s);
  }

  // ---- The modem test ----

  void theModemTestPassesWithItsTiming() {
    ModemShell s;
    QVERIFY(s.start());
    ModemSettingsPane* pane = s.pane();
    ShownAt shown(s, pane);
    QVERIFY(toolsEnabled(pane));
    const MonoTime clicked = s.clock.monotonic();
    QTest::mouseClick(pane->cmdStart, Qt::LeftButton);
    QVERIFY(pane->testRunning());
    QVERIFY(toolsDisabled(pane));
    emit s.c.serverPaused(true);  // a poll while the test runs leaves the tools off
    QVERIFY(toolsDisabled(pane));
    QCOMPARE(results(pane), u"- - -"_s);
    QVERIFY(QTest::qWaitFor([&] { return !pane->testRunning(); }, kWaitMs));
    QCOMPARE(results(pane), u"Passed Passed Passed"_s);
    QCOMPARE(s.msSince(clicked), 3500L);
    QCOMPARE((shown.at["lblPassed1"] - clicked) / 1ms, 1000L);
    QCOMPARE((shown.at["lblPassed2"] - clicked) / 1ms, 2100L);
    QCOMPARE((shown.at["lblPassed3"] - clicked) / 1ms, 3000L);
    QVERIFY(toolsEnabled(pane));
    QVERIFY(!pane->testRunning());
    QVERIFY(!pane->modemPort().commPortOut().PortOpen());
    QCOMPARE(s.terminal->commands(), std::vector<std::string>{"AT&F"});
    QCOMPARE(pane->modemPort().commPortOut().Settings(), std::string("19200,N,8,1"));
  }

  void aModemTestThatFailsEndsWithThePortClosed() {
    // Other users of the port, each gone with the case.
    struct Holders {
      std::optional<QProcess> flock;
      std::optional<DeviceHolder> device;
      LockFolder locks;
    };
    struct Case {
      const char* name;
      std::function<void(ModemShell&, Holders&)> arrange;
      QString results;
      long endsAfterMs;
    };
    const Case kCases[] = {
        {"a modem answering \"ok\": row 2 fails after the 5 s wait",
         [](ModemShell& s, auto&) { s.newTerminal([](sim::MobileTerminal& t) { t.answerNext("AT&F", "\r\nok\r\n"); }); },
         "Passed Failed -", 1000 + 200 + 500 + 5000 + 200},
        {"a device that does not exist: row 1 fails, buttons back at once",
         [](ModemShell& s, auto&) { s.writeIni(s.folder.file("no-such-tty")); }, "Failed - -", 800},
        {"a port another process holds with flock is not available",
         [](ModemShell& s, Holders& h) {
           h.flock.emplace();
           h.flock->start("flock", {"--nonblock", QString::fromStdString(s.peer->slavePath()), "-c", "echo held; exec sleep 60"});
           QVERIFY(h.flock->waitForReadyRead(kWaitMs));
           QCOMPARE(h.flock->readAllStandardOutput().trimmed(), QByteArray("held"));
         },
         "Failed - -", 800},
        {"a port another process has open (no flock, no lock file) is not available",
         [](ModemShell& s, Holders& h) {
           h.device.emplace(s.peer->slavePath());
           QVERIFY(h.device->pid() > 0);
         },
         "Failed - -", 800},
        {"a port locked by the lock file of a running process is not available",
         [](ModemShell& s, Holders& h) {
           h.device.emplace();
           QVERIFY(h.device->pid() > 0);
           h.locks.lock(s.peer->slavePath(), h.device->pid());
         },
         "Failed - -", 800},
        {"a stale lock file of a process that has ended holds nothing",
         [](ModemShell& s, Holders& h) {
           DeviceHolder ended;
           const pid_t pid = ended.pid();
           ended.end();
           h.locks.lock(s.peer->slavePath(), pid);
         },
         "Passed Passed Passed", 3500},
    };
    for (const Case& k : kCases) {
      ModemShell s;
      QVERIFY2(s.start(), k.name);
      Holders holders;
      k.arrange(s, holders);
      ModemSettingsPane* pane = s.pane();
      const MonoTime clicked = s.clock.monotonic();
      pane->cmdStart_Click();
      QVERIFY2(QTest::qWaitFor([&] { return !pane->testRunning(); }, kWaitMs), k.name);
      QVERIFY2(results(pane) == k.results, qPrintable(QStringLiteral("%1: %2").arg(k.name, results(pane))));
      QVERIFY2(s.msSince(clicked) == k.endsAfterMs, qPrintable(QStringLiteral("%1: %2 ms").arg(k.name).arg(s.msSince(clicked))));
      QVERIFY2(!pane->modemPort().commPortOut().PortOpen(), k.name);
      QVERIFY2(toolsEnabled(pane) && !pane->testRunning(), k.name);
      QVERIFY2(s.dialogs.shown.isEmpty(), k.name);
      QVERIFY2(!QFile::exists(holders.locks.lockFile(s.peer->slavePath()).c_str()) || k.results.startsWith(u"Failed"),
               "the test's own lock file goes with the port");
      if (holders.flock) {
        holders.flock->kill();
        holders.flock->waitForFinished(5000);
      }
    }
  }

  // ---- The serial operations ----

  void theReplyWaitCollectsReadsAndEndsOnTheMonotonicClock() {
    ModemShell s;
    QVERIFY(s.start());
    s.side.terminal = nullptr;  // the test writes what the peer sends
    ModemPort& port = s.pane()->modemPort();
    QCOMPARE(finish(port.openForTool("19200", "N,8,1", "COM3")), std::optional<bool>(true));

    // "O" now, "K" CR LF 600 ms later: two reads, one reply.
    s.side.arriveAfter(0ms, "O");
    s.side.arriveAfter(600ms, "K\r\n");
    MonoTime start = s.clock.monotonic();
    QCOMPARE(finish(port.ModemWaitFor("OK\r")), std::optional<bool>(true));
    QCOMPARE(s.msSince(start), 600L + 200L);

    // Characters that were already waiting count.
    s.peer->send("OK\r");
    QVERIFY(s.peer->pumpAll().ok());
    start = s.clock.monotonic();
    QCOMPARE(finish(port.ModemWaitFor("OK\r")), std::optional<bool>(true));
    QCOMPARE(s.msSince(start), 400L);

    // Started at 23:59:58 of the test's clock, the wait for an answer that never comes ends 5 s later,
    // the port closed.
    s.clock.setLocal(2026, 12, 14, 23, 59, 58);
    start = s.clock.monotonic();
    QCOMPARE(finish(port.ModemWaitFor("OK\r")), std::optional<bool>(false));
    QCOMPARE(s.msSince(start), 5000L + 200L);
    QVERIFY(!port.commPortOut().PortOpen());

    // Port names outside COM1..COM16 keep the port number; refused settings show the error box.
    QVERIFY(finish(port.modModem_PortSettings("9600", "E,7,1", "COM12")));
    QCOMPARE(port.commPortOut().CommPort(), 12);
    QVERIFY(finish(port.modModem_PortSettings("9600", "N,8,1", "")));
    QVERIFY(finish(port.modModem_PortSettings("9600", "N,8,1", "com3")));
    QCOMPARE(port.commPortOut().CommPort(), 12);
    QVERIFY(s.dialogs.shown.isEmpty());
    QVERIFY(finish(port.modModem_PortSettings("19200", "X,8,1", "COM3")));
    QCOMPARE(port.commPortOut().CommPort(), 12);
    QCOMPARE(s.dialogs.messageTexts().size(), 1);
    QVERIFY(s.dialogs.messageTexts()[0].startsWith("An Error Occured in Module: modModem_PortSettings"));
  }

  // ---- The terminal ----

  void theTerminalShowsEachExchange() {
    ModemShell s;
    QVERIFY(s.start());
    ModemSettingsPane* pane = s.pane();
    s.terminal->answerNext("ATI", "\r\nKestrova test modem\r\n");  // its "OK" follows 600 ms later
    s.terminal->answerNext("ATX", "");                            // silence
    QString afterEcho, afterEarlierOk, afterSilence;
    long silenceMs = 0;
    bool portOpenDuring = false;
    s.dialogs.modal = [&](QDialog& d) {
      auto& t = dynamic_cast<ModemTerminalDialog&>(d);
      const auto enter = [&](const QString& command) {
        QTest::keyClicks(t.txtModemConf, command);
        QTest::keyClick(t.txtModemConf, Qt::Key_Return);
        return QTest::qWaitFor([&] { return !t.busy(); }, kWaitMs);
      };
      if (!QTest::qWaitFor([&] { return !t.busy(); }, kWaitMs)) return 0;
      portOpenDuring = pane->modemPort().commPortOut().PortOpen();
      if (!enter("AT")) return 0;
      afterEcho = t.txtModemConf->toPlainText();
      s.side.arriveAfter(1600ms, "\r\nOK\r\n");
      if (!enter("ATI")) return 0;
      afterEarlierOk = t.txtModemConf->toPlainText();
      t.cmdClear_Click();
      s.terminal->setEcho(false);
      const MonoTime sent = s.clock.monotonic();
      if (!enter("ATX")) return 0;
      silenceMs = s.msSince(sent);
      afterSilence = t.txtModemConf->toPlainText();
      t.close();  // the close box
      return 0;
    };
    pane->cmdTerminal_Click();
    QCOMPARE(s.dialogs.modals, QStringList{"frmSettingsModemTerm"});
    QVERIFY(portOpenDuring);
    QCOMPARE(afterEcho, u"AT\n\nOK\n"_s);
    QCOMPARE(afterEarlierOk, u"AT\n\nOK\nATI\n\nKestrova test modem\n\nOK\n"_s);
    QCOMPARE(s.dialogs.messageTexts(), QStringList{"No response from modem."});
    QVERIFY2(silenceMs >= 4000 && silenceMs <= 5000, qPrintable(QString::number(silenceMs)));
    QCOMPARE(afterSilence, u"ATX\n"_s);
    QVERIFY(!pane->modemPort().commPortOut().PortOpen());
    QCOMPARE(s.terminal->commands(), (std::vector<std::string>{"AT", "ATI", "ATX"}));
  }

  void closingTheTerminalDuringAnExchangeClosesThePort() {
    ModemShell s;
    QVERIFY(s.start("UPDATE Settings_Modem SET CommPort = 4;"));
    ModemSettingsPane* pane = s.pane();
    bool waiting = false;
    s.dialogs.modal = [&](QDialog& d) {
      auto& t = dynamic_cast<ModemTerminalDialog&>(d);
      if (!QTest::qWaitFor([&] { return !t.busy(); }, kWaitMs)) return 0;
      QTest::keyClick(t.txtModemConf, Qt::Key_Return);  // CR alone, into a closed port
      QTest::keyClick(&t, Qt::Key_Escape);
      waiting = t.isVisible();
      return 0;
    };
    pane->cmdTerminal_Click();
    QCOMPARE(s.dialogs.messageTexts(), (QStringList{"COM4 is not available.", "Error"}));
    QVERIFY(!waiting);

    // Esc, the close box and Cancel during an exchange each end it and the dialog, the port closed.
    pick(s.list("cboCommPort"), "COM3");
    const std::function<void(ModemTerminalDialog&)> kEnds[] = {
        [](ModemTerminalDialog& t) { QTest::keyClick(&t, Qt::Key_Escape); },
        [](ModemTerminalDialog& t) { t.close(); },
        [](ModemTerminalDialog& t) { QTest::mouseClick(t.cmdCancel, Qt::LeftButton); },
    };
    for (const auto& end : kEnds) {
      s.dialogs.shown.clear();
      s.terminal->answerNext("ATX", "");
      bool cancelOn = false, typedAheadLost = false, exchangeEnded = false;
      waiting = true;
      s.dialogs.modal = [&](QDialog& d) {
        auto& t = dynamic_cast<ModemTerminalDialog&>(d);
        if (!QTest::qWaitFor([&] { return !t.busy(); }, kWaitMs)) return 0;
        QTest::keyClicks(t.txtModemConf, "ATX");
        QTest::keyClick(t.txtModemConf, Qt::Key_Return);
        cancelOn = t.busy() && t.cmdCancel->isEnabled() && !t.cmdClear->isEnabled() && !t.txtModemConf->isEnabled();
        // Keys typed ahead meanwhile go to no button (a blank would press Cancel).
        typedAheadLost = t.focusWidget() != t.cmdCancel && t.focusWidget() != t.cmdClear;
        end(t);
        waiting = t.isVisible();
        exchangeEnded = !t.busy();
        return 0;
      };
      pane->cmdTerminal_Click();
      QVERIFY(cancelOn);
      QVERIFY(typedAheadLost);
      QVERIFY(!waiting);
      QVERIFY(!pane->modemPort().commPortOut().PortOpen());
      QVERIFY(exchangeEnded);
      QVERIFY(s.dialogs.shown.isEmpty());
    }
  }

  void aModemThatFloodsCannotHoldTheTerminal() {
    struct Case {
      const char* name;
      std::string flood;  // written in every slice of 20 ms, and never an "OK" CR
      long xs;            // characters of the flood shown; 0: not counted
      long minMs, maxMs;  // from the Enter to the end of the exchange
    };
    const long bound = static_cast<long>(std::chrono::milliseconds(kExchangeMaxTime).count());
    const Case kCases[] = {
        {"a fast flood is cut at the byte bound", std::string(2000, 'x'), static_cast<long>(kExchangeMaxBytes), 1000, bound},
        {"a trickle that never pauses is cut at the time bound", "x", 0, bound, bound + 200},
    };
    for (const Case& k : kCases) {
      ModemShell s;
      QVERIFY2(s.start(), k.name);
      s.side.terminal = nullptr;  // only the flood answers
      ModemSettingsPane* pane = s.pane();
      QString shown;
      long tookMs = -1;
      bool usable = false;
      s.dialogs.modal = [&](QDialog& d) {
        auto& t = dynamic_cast<ModemTerminalDialog&>(d);
        if (!QTest::qWaitFor([&] { return !t.busy(); }, kWaitMs)) return 0;
        s.side.flood = k.flood;
        QTest::keyClicks(t.txtModemConf, "AT");
        const MonoTime sent = s.clock.monotonic();
        QTest::keyClick(t.txtModemConf, Qt::Key_Return);
        if (!QTest::qWaitFor([&] { return !t.busy(); }, kWaitMs)) return 0;
        tookMs = s.msSince(sent);
        shown = t.txtModemConf->toPlainText();
        usable = t.txtModemConf->isEnabled() && t.cmdClear->isEnabled() && t.cmdCancel->isEnabled();
        QTest::keyClick(&t, Qt::Key_Escape);
        return 0;
      };
      pane->cmdTerminal_Click();
      QVERIFY2(tookMs >= k.minMs && tookMs <= k.maxMs, qPrintable(QStringLiteral("%1: %2 ms").arg(k.name).arg(tookMs)));
      QVERIFY2(shown.endsWith(u"\n[... cut: the modem kept sending]\n"_s), k.name);
      QVERIFY2(!shown.startsWith(u"AT"_s), k.name);
      if (k.xs != 0) QVERIFY2(shown.count(u'x') == k.xs, qPrintable(QStringLiteral("%1: %2").arg(k.name).arg(shown.count(u'x'))));
      QVERIFY2(usable, k.name);
      QVERIFY2(s.dialogs.shown.isEmpty(), k.name);
      QVERIFY2(!pane->modemPort().commPortOut().PortOpen(), k.name);
    }
  }

  // ---- The GSM test ----

  void theGsmTestShowsTheStrengthOrSaysWhatWentWrong() {
    struct Case {
      const char* name;
      std::function<void(sim::MobileTerminal&)> terminal;
      QString strength;
      QStringList messages;
    };
    const Case kCases[] = {
        {"the usual answer", [](sim::MobileTerminal&) {}, "17", {}},
        {"no signal known", [](sim::MobileTerminal& t) { t.setSignal("99,99"); }, "99", {}},
        {"an answer without OK", [](sim::MobileTerminal& t) { t.answerNext("AT+CSQ", "\r\n+CSQ: 17,99\r\n"); }, "",
         {"Error"}},
        {"no answer to AT+CSQ",
         [](sim::MobileTerminal& t) {
           t.setEcho(false);
           t.answerNext("AT+CSQ", "");
         },
         "",
         {"No response from modem."}},
        {"an answer without a comma", [](sim::MobileTerminal& t) { t.answerNext("AT+CSQ", "\r\n+CSQ: 17\r\n\r\nOK\r\n"); },
         "", {}},
        {"an unanswered init string", [](sim::MobileTerminal& t) { t.answerNext("AT&F", ""); }, "",
         {"COM3 is not available."}},
    };
    ModemShell s;
    QVERIFY(s.start());
    ModemSettingsPane* pane = s.pane();
    for (const Case& k : kCases) {
      s.newTerminal(k.terminal);
      s.dialogs.shown.clear();
      QString strength = "<not run>";
      bool stayedOnEsc = false;
      s.dialogs.modal = [&](QDialog& d) {
        auto& g = dynamic_cast<GsmTestDialog&>(d);
        g.txtStrength->setText("old");
        QTest::mouseClick(g.cmdStart, Qt::LeftButton);
        QTest::keyClick(&g, Qt::Key_Escape);
        stayedOnEsc = g.isVisible() && g.running() && !g.cmdCancel->isEnabled();
        if (!QTest::qWaitFor([&] { return !g.running(); }, kWaitMs)) return 0;
        strength = g.txtStrength->text();
        QTest::keyClick(&g, Qt::Key_Escape);
        return 0;
      };
      pane->cmdGsmTest_Click();
      QVERIFY2(stayedOnEsc, k.name);
      QVERIFY2(strength == k.strength, qPrintable(QStringLiteral("%1: %2").arg(k.name, strength)));
      QVERIFY2(s.dialogs.messageTexts() == k.messages, k.name);
      QVERIFY2(!pane->modemPort().commPortOut().PortOpen(), k.name);
    }
    GsmTestDialog shown(s.c, pane->modemPort(), pane->toolSettings());
    QCOMPARE(shown.txtInfoStrength->toPlainText().split('\n')[1], QString(62, u'-'));
    QCOMPARE(signalStrength("AT+CSQ\r\r\n+CSQ:  7,99 \r\n"), u"7"_s);
    QCOMPARE(signalStrength(":17,99\r\n"), QString());
  }

  // ---- The server's state ----

  void theToolsAreOfferedOnlyWhileTheServerIsPaused() {
    ProgramFolder folder;
    QVERIFY(folder.ok());
    folder.sql("UPDATE Settings_General SET StartupMessage = 0");
    RunningServer server(folder);
    QVERIFY(server.start());

    SteppedTimer timer;
    ScriptedDialogs dialogs;
    SystemClock clock;
    SnmpServerLink link(timer, clock);
    Console c(dialogs, link);
    MainWindow window(c, allPanes());
    QCOMPARE(window.Form_Load(folder.path()), MainWindow::StartUp::Run);
    c.bar.openGroup(kSettingsGroup);
    c.bar.chooseFolder(Settings_Modem);
    auto* pane = dynamic_cast<ModemSettingsPane*>(c.forms.load(frmSettingsModem));
    QVERIFY(pane != nullptr);
    // Every tick counts five idle seconds, and a console idle for an hour ends itself and reads no
    // more answers: polls are spaced so that even three full waits stay well short of that.
    const auto pollUntil = [&](const std::function<bool()>& done) {
      return QTest::qWaitFor([&] {
        timer.fire();
        if (QTest::qWaitFor([&] { return link.state().PollsWithoutAnswer == 0; }, kWaitMs) && done()) return true;
        QTest::qWait(500);
        return false;
      }, kWaitMs);
    };
    const auto setRunState = [&](int state) { return server.set(kOidRunState, state); };

    QVERIFY(timer.started());
    QVERIFY(setRunState(2));
    QVERIFY(pollUntil([&] { return link.state().serverPaused(); }));
    QCOMPARE(c.statusText(1), QString("Kestrova is Paused"));
    QVERIFY(toolsEnabled(pane));

    // Running: the answer of the poll that first reports it takes the tools away.
    QVERIFY(setRunState(1));
    QVERIFY(pollUntil([&] { return !link.state().serverPaused(); }));
    QVERIFY2(toolsDisabled(pane), qPrintable(c.statusText(1)));

    QVERIFY(setRunState(2));
    QVERIFY(pollUntil([&] { return link.state().serverPaused(); }));
    QVERIFY(toolsEnabled(pane));
  }

  // ---- The picture ----

  void thePictureOfTheModemPane() {
    ModemShell s;
    QVERIFY(s.start());
    ModemSettingsPane* pane = s.pane();
    pane->cmdStart_Click();
    QVERIFY(QTest::qWaitFor([&] { return !pane->testRunning(); }, kWaitMs));
    auto place = [&](QWidget* w) { return QRect(w->mapTo(s.window.get(), QPoint(0, 0)), w->size()); };
    QTRY_VERIFY(pane->fraModemTest->isVisible());
    const QRect frame = place(pane->fraModemTest);
    for (const char* name : {"cboCommPort", "cboDialPrefix", "cboModemCommDelays", "cboCancelTimeOut", "cboRetries"})
      QVERIFY2(place(pane->control(name)).right() < frame.left(), name);
    for (const char* name : {"cboModemInitString", "cboModemSpeed", "cboModemSettings"})
      QVERIFY2(frame.contains(place(pane->control(name))), name);
    QVERIFY(frame.contains(place(pane->cmdStart)) && frame.contains(place(pane->lblPassed[2])));
    QVERIFY(place(pane->cmdTerminal).top() > frame.bottom() && place(pane->imgPause).top() > place(pane->cmdTerminal).bottom());
    QVERIFY(QRect(QPoint(0, 0), s.window->size()).contains(place(pane->imgPause)));

    const QString keep = qEnvironmentVariable("KESTROVA_SCREENSHOT");
    if (QGuiApplication::platformName() != u"xcb") return;
    // Pictures until the X server shows the frame as the window paints it now: every result and the
    // Start button enabled again.
    QImage shot;
    const QImage painted = s.window->grab(frame).toImage().convertToFormat(QImage::Format_RGB32);
    QTRY_VERIFY((shot = s.window->screen()->grabWindow(s.window->winId()).toImage(),
                 !shot.isNull() && shot.copy(frame).convertToFormat(QImage::Format_RGB32) == painted));
    if (!keep.isEmpty()) QVERIFY(shot.save(keep));
  }
};

}  // namespace kestrova

QTEST_MAIN(kestrova::ModemTest)
#include "modem_test.moc"

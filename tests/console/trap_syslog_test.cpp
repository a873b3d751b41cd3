// The trap receiver, check-interval and syslog panes on the offscreen platform, over program folders
// made by KestrovaDb, and the text rules every pane shares: the key rule, the leading number a box
// reads as, the rules on leaving a box and how a number column stores what a box holds.
#include <QCheckBox>
#include <QGroupBox>
#include <QScreen>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSlider>
#include <QTextBlock>
#include <QtTest>
#include <functional>

#include "console/console_fixture.h"
#include "console/pane_defs.h"
#include "console/core/ip_address.h"
#include "console/core/layout.h"
#include "console/core/link_display.h"
#include "console/running_server.h"
#include "console/core/snmp_link.h"
#include "console/core/text_rules.h"
#include "console/shell/value_list_dialog.h"
#include "console/shell/bound_widgets.h"
#include "console/sources/check_interval_pane.h"
#include "console/sources/syslog_panes.h"
#include "console/sources/trap_action_pane.h"
#include "console/sources/trap_receiver_pane.h"
#include "fakes/console_time.h"
#include "fakes/manual_clock.h"
#include "platform/snmp/message.h"
#include "platform/socket.h"
#include "support/net_snmp.h"

namespace kestrova {
namespace {

QString ruleResult(TextRule rule, const QString& text) {
  const std::optional<QString> out = rule(text);
  return out ? *out : QStringLiteral("<stays>");
}

// Shows a pane of "Event Sources" as the operator reaches it: its folder and tab.
template <typename Pane>
Pane* showSourcePane(Console& c, const PaneDef& def) {
  c.bar.openGroup(kEventSourcesGroup);
  c.bar.chooseFolder(*def.folder);
  for (int tab = 0; tab < 3 && c.shell.CurrentForm != &def; ++tab) c.bar.chooseTab(tab);
  return dynamic_cast<Pane*>(c.forms.find(&def));
}

// A console with every pane, among them the trap receiver, trap tree, check-interval and syslog panes.
struct SourceShell : ConsoleShell {
  // The folder changed by `sql` first; the window shown and active.
  bool start(const QString& sql = {}) { return ConsoleShell::start(sql, true); }
  // Shows a pane as the operator reaches it: its group, folder and tab.
  template <typename Pane>
  Pane* show(const PaneDef& def) {
    return showSourcePane<Pane>(c, def);
  }
  int warnings() const {
    int n = 0;
    for (const auto& d : dialogs.shown) n += d.text == QLatin1String(kInvalidIpAddressText) ? 1 : 0;
    return n;
  }
};

// The panes with the SNMP link to an agent of the test's own on 127.0.0.1, a UDP socket that never
// answers; its clock and the polls stepped by the test.
struct NoticeShell : OwnProgramFolder {
  // The link's clock: stepped by the test against its own agent, real against a running server.
  enum class Time { Stepped, Real };
  explicit NoticeShell(Time time = Time::Stepped)
      : link(timer, time == Time::Real ? static_cast<const Clock&>(systemClock) : manualClock) {
  }
  ScriptedDialogs dialogs;
  SteppedTimer timer;
  ManualClock manualClock;
  SystemClock systemClock;
  SnmpServerLink link;
  Console c{dialogs, link};
  UdpSocket agent = UdpSocket::bind({"127.0.0.1", 0}).take();
  quint16 agentPort{};  // the server's agent, when not the test's own socket
  std::unique_ptr<MainWindow> window;

  bool start() {
    if (!folder.ok()) return false;
    folder.sql(QStringLiteral("UPDATE Settings_General SET StartupMessage = 0; UPDATE Settings_SNMP_Agent SET Enabled = -1, "
                              "IpAddress = '127.0.0.1', UdpPort = %1, GetComm = 'nms-read', SetComm = 'nms-write'")
                   .arg(agentPort != 0 ? agentPort : agent.localEndpoint()->port));
    window = std::make_unique<MainWindow>(c, allPanes(), [] {});
    if (window->Form_Load(folder.path()) != MainWindow::StartUp::Run) return false;
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get(), kWaitMs)) return false;
    window->activateWindow();
    return QTest::qWaitForWindowActive(window.get(), kWaitMs);
  }
  template <typename Pane>
  Pane* show(const PaneDef& def) {
    return showSourcePane<Pane>(c, def);
  }
  // The sets of DbUpdated the agent received since the last call: what it reads up to a marker the test
  // sends it now, which comes after every datagram the console sent before on this host; -1 when the
  // marker does not come.
  int sets() {
    const std::string marker = "the sets so far";
    auto from = UdpSocket::bind({"127.0.0.1", 0});
    const auto to = agent.localEndpoint();
    if (!from.ok() || !to.ok() || !from->sendTo(marker, *to).ok()) return -1;
    int n = 0;
    bool marked = false;
    const auto readAll = [&] {
      while (!marked) {
        auto d = agent.receiveFrom();
        if (!d.ok() || !d->has_value()) break;
        if ((*d)->bytes == marker) {
          marked = true;
          break;
        }
        const auto* bytes = reinterpret_cast<const std::uint8_t*>((*d)->bytes.data());
        auto decoded = snmp::decodeMessage(std::span<const std::uint8_t>(bytes, (*d)->bytes.size()));
        if (decoded.ok() && decoded->pdu.type == snmp::PduType::SetRequest) ++n;
      }
      return marked;
    };
    return waitUntil(readAll, kWaitLimit) ? n : -1;
  }
};


// A port of 127.0.0.1 free for UDP and TCP alike, within the panes' range (20000 to 31999), other than
// those given.
quint16 freeListenerPort(std::initializer_list<quint16> besides = {}) {
  for (int i = 0; i < 12000; ++i) {
    const auto port = static_cast<std::uint16_t>(20000 + (QCoreApplication::applicationPid() * 7 + i * 13) % 12000);
    if (std::find(besides.begin(), besides.end(), port) != besides.end()) continue;
    if (UdpSocket::bind({"127.0.0.1", port}).ok() && TcpListener::listen({"127.0.0.1", port}).ok()) return port;
  }
  return 0;
}

// A program of the machine run to its end with the arguments given; its exit code (-1 when it did not
// end within kWaitLimit). net-snmp tools get a state folder of their own.
int run(const QString& program, const QStringList& args, const QString& snmpState = {}) {
  QProcess p;
  if (!snmpState.isEmpty()) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const std::string& entry : netSnmpEnv(snmpState.toStdString())) {
      const auto equals = entry.find('=');
      env.insert(QString::fromStdString(entry.substr(0, equals)), QString::fromStdString(entry.substr(equals + 1)));
    }
    p.setProcessEnvironment(env);
  }
  p.start(program, args);
  if (!p.waitForFinished(kWaitMs)) {
    p.kill();
    p.waitForFinished(5000);
    return -1;
  }
  return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// Until the server has its trap receiver and both syslog listeners open (a loaded machine starts it
// slowly).
bool inputsOpen(const ProgramFolder& folder) {
  return QTest::qWaitFor(
      [&] {
        return folder.sql("SELECT Status FROM Event_SNMP_TrapServer").contains("Trap Server Started") &&
               folder.sql("SELECT Status1 FROM Event_SysLog").contains("Syslog Server Started") &&
               folder.sql("SELECT Status2 FROM Event_SysLog").contains("Syslog Server Started");
      },
      kWaitMs);
}

// The seconds of a countdown as the status bar shows it ("1:05"); -1 for another text.
int countdownSeconds(const QString& text) {
  const QStringList parts = text.split(':');
  bool okM = false, okS = false;
  const int m = parts.size() == 2 ? parts[0].toInt(&okM) : 0;
  const int sec = parts.size() == 2 ? parts[1].toInt(&okS) : 0;
  return okM && okS ? m * 60 + sec : -1;
}

template <typename W>
W* ctl(RecordFormPane* pane, std::string_view name) {
  return qobject_cast<W*>(pane->control(name));
}

QLineEdit* editorOf(QWidget* w) {
  if (auto* box = qobject_cast<QLineEdit*>(w)) return box;
  if (auto* combo = qobject_cast<QComboBox*>(w)) return combo->lineEdit();
  return nullptr;
}

QString textOf(QWidget* w) {
  QLineEdit* e = editorOf(w);
  return e != nullptr ? e->text() : QStringLiteral("<no box>");
}

// The operator's typing: into the box, its text replaced by `typed` key by key.
void typeInto(QWidget* w, const QString& typed) {
  w->setFocus(Qt::TabFocusReason);
  QCoreApplication::processEvents();
  editorOf(w)->selectAll();
  QTest::keyClick(w, Qt::Key_Delete);
  QTest::keyClicks(w, typed);
}

// The operator's Tab out of the box into `next`.
void leaveFor(QWidget* next) {
  next->setFocus(Qt::TabFocusReason);
  QCoreApplication::processEvents();
}

// A control of a pane that takes the focus and has no rule of its own: where a test sends the focus.
QWidget* restingPlace(RecordFormPane* pane) {
  for (const char* name : {"chkEnable", "chkEnabled1", "chkFilterCaseSensitive", "chkModParse3164", "chkSendDate"})
    if (pane->form->has(name)) return pane->control(name);
  return nullptr;
}

}  // namespace

class ConsoleTrapSyslogTest : public QObject {
  Q_OBJECT
 private slots:
  // ---- The shared text rules ----

  // The leading number, the rules built on it and the address warning, one row per case.
  void textRulesReadTheLeadingNumber() {
    struct Case {
      const char* name;
      TextRule rule;
      const char* text;
      const char* result;
    };
    constexpr TextRule port = numberInRange<1, 32000, "162">;
    constexpr TextRule maxChars = thenRule<emptyBecomes<"30">, atMost<100>>;
    constexpr TextRule address = thenRule<emptyBecomes<"1.1.1.1">, ipAddressWarning>;
    const Case cases[] = {
        {"port 0 is out of range", port, "0", "162"},
        {"port 32001 is out of range", port, "32001", "162"},
        {"an empty port reads 0", port, "", "162"},
        {"a port that starts with no digit reads 0", port, "#5", "162"},
        {"port 1 stays", port, "1", "<stays>"},
        {"port 32000 stays", port, "32000", "<stays>"},
        {"a port read by its leading number stays as typed", port, "12#", "<stays>"},
        {"a fraction is read up to its end", port, "32000.5", "162"},
        {"an emptied max-char box takes its default", maxChars, "", "30"},
        {"above the bound becomes the bound", maxChars, "250", "100"},
        {"0 is allowed", maxChars, "0", "<stays>"},
        {"an emptied address takes its default without a warning", address, "", "1.1.1.1"},
        {"a part above 255 warns", address, "10.0.0.300", "Invalid IP Address."},
        {"three parts warn", address, "10.0.0", "Invalid IP Address."},
        {"a host name passes", address, "trapsink", "<stays>"},
        {"a valid address passes", address, "10.0.0.255", "<stays>"},
    };
    for (const Case& c : cases) QVERIFY2(ruleResult(c.rule, c.text) == c.result, c.name);

    struct Whole {
      const char* text;
      std::optional<long long> number;
    };
    const Whole wholes[] = {{"12#", 12}, {"5.5", 5}, {" 42", 42}, {"-3x", -3}, {"$5", std::nullopt},
                            {"abc", std::nullopt}, {"", std::nullopt}, {".", std::nullopt}};
    for (const Whole& w : wholes) QVERIFY2(leadingWholeNumber(QString::fromLatin1(w.text)) == w.number, w.text);
  }

  // A number column stores the whole number a box's text starts with; a text without one is refused
  // and stays pending.
  void aNumberColumnStoresTheLeadingWholeNumber() {
    ProgramFolder folder;
    QVERIFY(folder.ok());
    auto db = Db::openFile(folder.database().toStdString());
    QVERIFY(db.ok());
    QLineEdit port;
    BoundTable table(QStringLiteral("adcSnmpTrpSrv"), "Event_SNMP_TrapServer");
    auto* field = new LineEditField(QStringLiteral("UdpPort"), port);
    table.bind(*field);
    QVERIFY(table.refresh(*db).ok());
    const QString stored = "SELECT typeof(UdpPort) || ':' || UdpPort FROM Event_SNMP_TrapServer";
    for (const auto& [typed, row] : {std::pair{"12#", "integer:12"}, {"5.5", "integer:5"}, {"0162", "integer:162"}}) {
      port.setText(QString::fromLatin1(typed));
      QVERIFY2(table.commit().ok(), typed);
      QCOMPARE(folder.sql(stored), QString::fromLatin1(row));
    }
    port.setText("$5");
    QVERIFY(!table.commit().ok());
    QVERIFY(field->dataChanged());
    QCOMPARE(folder.sql(stored), QString("integer:162"));
  }

  // ---- Corrections on leaving a box, one table for the four panes that have them ----

  // What the operator types and what the box holds after leaving it, and whether the address warning
  // came (once). The key filter drops what it does not take ("a" in a number box).
  void eachBoxIsCorrectedWhenLeft() {
    SourceShell s;
    QVERIFY(s.start("UPDATE Event_CheckInterval SET SendNodeName = -1, SendMessage = -1, OneMessOneEvent = -1, "
                    "ForwardSendStatusAsTrap = -1; UPDATE Event_SysLog SET ForwardSysLogAsTrap = -1"));
    struct Case {
      const PaneDef& form;
      const char* box;
      const char* typed;
      const char* left;
      int warnings;
    };
    const Case cases[] = {
        {frmEventSnmpTrpSrv, "txtListeningPort", "0", "162", 0},
        {frmEventSnmpTrpSrv, "txtListeningPort", "32001", "162", 0},
        {frmEventSnmpTrpSrv, "txtListeningPort", "", "162", 0},
        {frmEventSnmpTrpSrv, "txtListeningPort", "1", "1", 0},
        {frmEventSnmpTrpSrv, "txtListeningPort", "32000", "32000", 0},
        {frmEventSnmpTrpSrv, "txtListeningPort", "1a2#", "12#", 0},
        {frmEventSnmpTrpSrv, "txtHostAddress", "", "1.1.1.1", 0},
        {frmEventSnmpTrpSrv, "txtHostAddress", "10.0.0.300", "10.0.0.300", 1},
        {frmEventSnmpTrpSrv, "txtHostAddress", "300.0.0.1", "300.0.0.1", 1},
        {frmEventSnmpTrpSrv, "txtHostAddress", "10.0.0", "10.0.0", 1},
        {frmEventSnmpTrpSrv, "txtCommunityName", "", "public", 0},
        {frmEventSnmpTrpSrv, "txtCommunityName", "a-b", "a-b", 0},
        {frmEventCheckInterval, "txtTrapUdpPort", "0", "162", 0},
        {frmEventCheckInterval, "txtTrapUdpPort", "32001", "162", 0},
        {frmEventCheckInterval, "txtTrapUdpPort", "", "162", 0},
        {frmEventCheckInterval, "txtTrapIpAddress", "", "192.168.10.10", 0},
        {frmEventCheckInterval, "txtTrapIpAddress", "10.1.1.300", "10.1.1.300", 1},
        {frmEventCheckInterval, "txtTrapCommunity", "", "public", 0},
        {frmEventCheckInterval, "txtMaxMessages", "0", "10", 0},
        {frmEventCheckInterval, "txtMaxMessages", "", "10", 0},
        {frmEventCheckInterval, "txtMaxMessages", "999", "999", 0},
        {frmEventCheckInterval, "txtSendNodeNameMaxChar", "", "30", 0},
        {frmEventCheckInterval, "txtSendNodeNameMaxChar", "250", "100", 0},
        {frmEventCheckInterval, "txtSendMessageMaxChar", "", "60", 0},
        {frmEventCheckInterval, "txtSendMessageMaxChar", "900", "800", 0},
        {frmEventCheckInterval, "txtSendMessageMaxChar", "0", "0", 0},
        {frmEventSysLogSrv, "cboListeningPort1", "0", "514", 0},
        {frmEventSysLogSrv, "cboListeningPort2", "32001", "514", 0},
        {frmEventSysLogSrv, "cboListeningPort2", "", "514", 0},
        {frmEventSysLogSrv, "cboListeningPort1", "x32000", "32000", 0},
        {frmEventSysLogSrv, "cboListeningPort1", "51", "51", 0},
        {frmEventSysLogSrv, "cboListeningPort2", "1", "1", 0},
        {frmEventSysLogSrv, "txtIpAddress1", "", "1.1.1.1", 0},
        {frmEventSysLogSrv, "txtIpAddress2", "10.0.0.256", "10.0.0.256", 1},
        {frmEventSysLogMessFormat, "txtModMaxLen", "0", "1024", 0},
        {frmEventSysLogMessFormat, "txtModMaxLen", "1025", "1024", 0},
        {frmEventSysLogMessFormat, "txtModMaxLen", "", "1024", 0},
        {frmEventSysLogMessFormat, "txtModMaxLen", "1", "1", 0},
        {frmEventSysLogMessFormat, "txtTrapUdpPort", "32001", "162", 0},
        {frmEventSysLogMessFormat, "txtTrapUdpPort", "32000", "32000", 0},
        {frmEventSysLogMessFormat, "txtTrapIpAddress", "", "192.168.10.10", 0},
        {frmEventSysLogMessFormat, "txtTrapIpAddress", "10.0.0.256", "10.0.0.256", 1},
        {frmEventSysLogMessFormat, "txtTrapCommunity", "", "public", 0},
    };
    for (const Case& c : cases) {
      const QString what = QStringLiteral("%1.%2 typed '%3'").arg(c.form.qName(), c.box, c.typed);
      auto* pane = s.show<RecordFormPane>(c.form);
      QVERIFY2(pane != nullptr, qPrintable(what));
      QWidget* box = pane->control(c.box);
      QVERIFY2(box != nullptr && box->isEnabled(), qPrintable(what));
      const int before = s.warnings();
      typeInto(box, QString::fromLatin1(c.typed));
      leaveFor(restingPlace(pane));
      QVERIFY2(textOf(box) == QLatin1String(c.left), qPrintable(what + " left " + textOf(box)));
      QVERIFY2(s.warnings() - before == c.warnings, qPrintable(what));
      // The focus going to the warning box or back checks nothing again.
      box->setFocus(Qt::ActiveWindowFocusReason);
      QCoreApplication::processEvents();
      restingPlace(pane)->setFocus(Qt::ActiveWindowFocusReason);
      QCoreApplication::processEvents();
      QVERIFY2(s.warnings() - before == c.warnings, qPrintable(what));
    }
    for (const auto& d : s.dialogs.shown) QCOMPARE(d.text, QString(kInvalidIpAddressText));
  }

  // A port typed over the whole text is kept, however the operator, having clicked into the box and
  // pressed End, selected or removed it: Ctrl+A (which the key rule of a number box once took for a
  // typed "a", so the new port went after the old one and the box fell back to its default on
  // leaving), Shift+Home, or Backspace; in the syslog listeners' editable lists and in the port text
  // boxes alike. The ports reach the database.
  void aPortTypedOverTheTextIsKept() {
    SourceShell s;
    QVERIFY(s.start("UPDATE Event_SysLog SET ListeningPort1 = 514, ListeningPort2 = 1468; "
                    "UPDATE Event_CheckInterval SET ForwardSendStatusAsTrap = -1"));
    struct Way {
      const char* name;
      std::function<void(QWidget*)> select;  // leaves the box's whole text to be typed over
    };
    const Way ways[] = {
        {"Ctrl+A", [](QWidget* box) { QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier); }},
        {"Shift+Home", [](QWidget* box) { QTest::keyClick(box, Qt::Key_Home, Qt::ShiftModifier); }},
        {"Backspace to the start",
         [](QWidget* box) {
           for (int i = 0; i < 5; ++i) QTest::keyClick(box, Qt::Key_Backspace);
         }},
    };
    struct Box {
      const PaneDef& form;
      const char* name;
    };
    const Box boxes[] = {
        {frmEventSysLogSrv, "cboListeningPort1"},
        {frmEventSysLogSrv, "cboListeningPort2"},
        {frmEventSnmpTrpSrv, "txtListeningPort"},
        {frmEventCheckInterval, "txtTrapUdpPort"},
    };
    int port = 2000;
    for (const Box& b : boxes) {
      for (const Way& way : ways) {
        const QString what = QStringLiteral("%1.%2 after %3").arg(b.form.qName(), b.name, way.name);
        auto* pane = s.show<RecordFormPane>(b.form);
        QVERIFY2(pane != nullptr, qPrintable(what));
        QWidget* box = pane->control(b.name);
        // A click into the box, then End: the cursor after the text, nothing selected.
        QTest::mouseClick(editorOf(box), Qt::LeftButton);
        QVERIFY2(QTest::qWaitFor([&] { return box->hasFocus(); }, kWaitMs), qPrintable(what));
        QCoreApplication::processEvents();
        QTest::keyClick(box, Qt::Key_End);
        QVERIFY2(!editorOf(box)->hasSelectedText(), qPrintable(what));
        way.select(box);
        const QString typed = QString::number(++port);
        QTest::keyClicks(box, typed);
        leaveFor(restingPlace(pane));
        QVERIFY2(textOf(box) == typed, qPrintable(what + " left " + textOf(box)));
      }
    }
    QVERIFY(UpdateBeforeFormChange(s.c));
    QCOMPARE(s.folder.sql("SELECT ListeningPort1, ListeningPort2 FROM Event_SysLog"), QString("2003|2006"));
    QCOMPARE(s.folder.sql("SELECT UdpPort FROM Event_SNMP_TrapServer"), QString("2009"));
    QCOMPARE(s.folder.sql("SELECT TrapUdpPort FROM Event_CheckInterval"), QString("2012"));
  }

  // What the boxes hold is stored, numbers as the whole number they start with ("12#" 12, "5.5" 5) and
  // an address that warned as typed.
  void whatTheBoxesHoldIsStored() {
    SourceShell s;
    QVERIFY(s.start("UPDATE Event_CheckInterval SET SendNodeName = -1"));
    auto* trap = s.show<TrapReceiverPane>(frmEventSnmpTrpSrv);
    typeInto(trap->control("txtListeningPort"), "12#");
    typeInto(trap->control("txtHostAddress"), "10.0.0.300");
    leaveFor(trap->control("chkEnable"));
    auto* check = s.show<CheckIntervalPane>(frmEventCheckInterval);  // the move commits the trap receiver
    QCOMPARE(s.folder.sql("SELECT UdpPort, IpAddress FROM Event_SNMP_TrapServer"), QString("12|10.0.0.300"));
    typeInto(check->control("txtSendNodeNameMaxChar"), "5.5");
    leaveFor(check->control("chkSendDate"));
    QVERIFY(UpdateBeforeFormChange(s.c));
    QCOMPARE(s.folder.sql("SELECT SendNodeNameMaxChar FROM Event_CheckInterval"), QString("5"));
  }

  // ---- The check-interval pane ----

  // The eleven steps; a stored 45 shown and kept until the slider moves, a click that does not move it
  // writing the first step's 5 without marking the pane; Undo back to the stored step.
  void theSliderStepsAndAnIntervalOffTheSteps() {
    SourceShell s;
    QVERIFY(s.start("UPDATE Event_CheckInterval SET CheckInterval = 45"));
    auto* p = s.show<CheckIntervalPane>(frmEventCheckInterval);
    QCOMPARE(p->txtChkInt->text(), QString("45"));
    QCOMPARE(p->sldChkInt->value(), 1);
    QVERIFY(p->txtChkInt->isReadOnly());
    QVERIFY(undoOff(s.c));
    QVERIFY(UpdateBeforeFormChange(s.c));
    QCOMPARE(s.folder.sql("SELECT CheckInterval FROM Event_CheckInterval"), QString("45"));

    const int handleX = 4;  // the handle sits at the left end at position 1
    QTest::mouseClick(p->sldChkInt, Qt::LeftButton, {}, QPoint(handleX, p->sldChkInt->height() / 2));
    QCOMPARE(p->sldChkInt->value(), 1);
    QCOMPARE(p->txtChkInt->text(), QString("5"));
    QVERIFY(undoOff(s.c));

    const char* seconds[] = {"5", "10", "20", "30", "60", "120", "180", "300", "600", "900", "1800"};
    for (int position = 11; position >= 1; --position) {
      SetUndoUpdateEnabled(s.c, false);
      p->sldChkInt->setValue(position);
      QCOMPARE(p->txtChkInt->text(), QString(seconds[position - 1]));
      QVERIFY2(position == 1 || undoOn(s.c), seconds[position - 1]);
    }
    s.c.bar.openGroup(kReceiversGroup);  // away (storing 5), then back to a fresh row
    s.folder.sql("UPDATE Event_CheckInterval SET CheckInterval = 60");
    p = s.show<CheckIntervalPane>(frmEventCheckInterval);
    QCOMPARE(p->sldChkInt->value(), 5);
    p->sldChkInt->setValue(8);
    QCOMPARE(p->txtChkInt->text(), QString("300"));
    QVERIFY(undoOn(s.c));
    p->Undo();
    QCOMPARE(p->txtChkInt->text(), QString("60"));
    QCOMPARE(p->sldChkInt->value(), 5);
    QVERIFY(undoOff(s.c));
  }

  // The character sum for what the controls hold, from the loading of the row on.
  void theCharacterSumFollowsTheControls() {
    struct Case {
      const char* name;
      const char* row;  // Date, Time, Source, Severity, Message, source max, message max
      const char* sum;
    };
    const Case cases[] = {
        {"date, time, severity, source 30 and message 60", "-1,-1,-1,-1,-1,30,60", "123"},
        {"nothing ticked", "0,0,0,0,0,30,60", "0"},
        {"only the message, 800", "0,0,0,0,-1,30,800", "800"},
        {"everything at the largest values", "-1,-1,-1,-1,-1,100,800", "933"},
    };
    for (const Case& c : cases) {
      SourceShell s;
      const QStringList v = QString::fromLatin1(c.row).split(',');
      QVERIFY(s.start(QStringLiteral("UPDATE Event_CheckInterval SET SendDate=%1, SendTime=%2, SendNodeName=%3, "
                                     "SendPriority=%4, SendMessage=%5, SendNodeNameMaxChar=%6, SendMessageMaxChar=%7")
                          .arg(v[0], v[1], v[2], v[3], v[4], v[5], v[6])));
      auto* p = s.show<CheckIntervalPane>(frmEventCheckInterval);
      QVERIFY2(p->lblSumChar2->text() == QLatin1String(c.sum), c.name);
    }

    SourceShell s;
    QVERIFY(s.start("UPDATE Event_CheckInterval SET SendDate=-1, SendTime=-1, SendNodeName=-1, SendPriority=-1, "
                    "SendMessage=-1, SendNodeNameMaxChar=30, SendMessageMaxChar=60"));
    auto* p = s.show<CheckIntervalPane>(frmEventCheckInterval);
    QWidget* source = p->control("txtSendNodeNameMaxChar");
    typeInto(source, "");
    QCOMPARE(p->lblSumChar2->text(), QString("93"));
    leaveFor(p->control("chkSendDate"));
    QCOMPARE(textOf(source), QString("30"));
    QCOMPARE(p->lblSumChar2->text(), QString("123"));
    typeInto(source, "250");
    QCOMPARE(p->lblSumChar2->text(), QString("343"));
    leaveFor(p->control("chkSendDate"));
    QCOMPARE(p->lblSumChar2->text(), QString("193"));
    typeInto(source, "4#");
    QCOMPARE(textOf(source), QString());  // "#" empties a ticked box at once
    QCOMPARE(p->lblSumChar2->text(), QString("93"));
    ctl<QCheckBox>(p, "chkSendMessage")->click();
    QCOMPARE(p->lblSumChar2->text(), QString("33"));
    QVERIFY(!p->control("txtSendMessageMaxChar")->isEnabled());
  }

  // The option buttons work through the hidden check box and compare it alone with the snapshot; the
  // greying follows the check boxes at showing, on a click and after Undo.
  void optionButtonsAndGreying() {
    SourceShell s;
    QVERIFY(s.start("UPDATE Event_CheckInterval SET OneMessOneEvent = 0, SendMessage = 0, SendNodeName = -1, "
                    "ForwardSendStatusAsTrap = 0"));
    auto* p = s.show<CheckIntervalPane>(frmEventCheckInterval);
    const char* trapControls[] = {"txtTrapIpAddress", "txtTrapUdpPort", "txtTrapCommunity", "cboTrapProtocol"};
    auto trapEnabled = [&] {
      int n = 0;
      for (const char* name : trapControls) n += p->control(name)->isEnabled() ? 1 : 0;
      return n;
    };
    QVERIFY(p->optEventConcat->isChecked());
    QVERIFY(!p->control("txtMaxMessages")->isEnabled());
    QVERIFY(!p->control("txtSendMessageMaxChar")->isEnabled());
    QVERIFY(p->control("txtSendNodeNameMaxChar")->isEnabled());
    QCOMPARE(trapEnabled(), 0);

    ctl<QCheckBox>(p, "chkForwardSendStatus")->click();
    QCOMPARE(trapEnabled(), 4);
    typeInto(p->control("txtTrapCommunity"), "changed");
    QVERIFY(undoOn(s.c));
    p->optEventSingle->click();
    QVERIFY(p->control("txtMaxMessages")->isEnabled());
    QVERIFY(undoOn(s.c));
    p->optEventConcat->click();
    QVERIFY(undoOff(s.c));  // the option is back at the snapshot's, though the community still differs
    QVERIFY(!p->control("txtMaxMessages")->isEnabled());

    p->optEventSingle->click();
    p->Undo();
    QCOMPARE(trapEnabled(), 0);
    QVERIFY(p->optEventConcat->isChecked());
    QVERIFY(!p->control("txtMaxMessages")->isEnabled());
    QCOMPARE(textOf(p->control("txtTrapCommunity")), QString("public"));
    QVERIFY(undoOff(s.c));
    QVERIFY(UpdateBeforeFormChange(s.c));
    QCOMPARE(s.folder.sql("SELECT OneMessOneEvent, ForwardSendStatusAsTrap, TrapCommunity FROM Event_CheckInterval"),
             QString("0|0|public"));
  }

  // ---- Undo on every pane ----

  // Edits to every kept value, then Undo: the values as shown at the snapshot, Undo and Update off, and
  // storing afterwards leaves the row as it was. The status texts, the mask and the severity text are
  // not kept and not touched.
  void undoRestoresEveryPane() {
    struct Edit {
      const char* control;
      const char* value;  // a text, a list item, or "click" for a check box
    };
    struct Case {
      const PaneDef& form;
      const char* table;
      std::vector<Edit> edits;
    };
    const Case cases[] = {
        {frmEventSnmpTrpSrv, "Event_SNMP_TrapServer",
         {{"chkEnable", "click"}, {"txtHostAddress", "10.9.9.9"}, {"txtListeningPort", "1162"}, {"txtCommunityName", "x"}}},
        {frmEventCheckInterval, "Event_CheckInterval",
         {{"txtSendNodeNameMaxChar", "7"}, {"txtSendMessageMaxChar", "8"}, {"txtTrapIpAddress", "10.1.1.1"},
          {"txtTrapUdpPort", "1162"}, {"txtTrapCommunity", "c"}, {"cboTrapProtocol", "SNMPv2 Inform"},
          {"txtMaxMessages", "3"}, {"chkSendDate", "click"}, {"chkSendTime", "click"}, {"chkSendNodeName", "click"},
          {"chkSendPriority", "click"}, {"chkSendMessage", "click"}, {"chkForwardSendStatus", "click"}}},
        {frmEventSysLogSrv, "Event_SysLog",
         {{"cboProtocol1", "TCP"}, {"txtIpAddress1", "127.0.0.1"}, {"cboListeningPort1", "1468"}, {"chkEnabled1", "click"},
          {"cboProtocol2", "UDP"}, {"txtIpAddress2", "127.0.0.2"}, {"cboListeningPort2", "514"}, {"chkEnabled2", "click"}}},
        {frmEventSysLogMessFilter, "Event_SysLog",
         {{"cboFilterIpAddrSearch", "!="}, {"txtFilterIpAddress", "10.0.0.1"}, {"cboFilterPriSearch", ">="},
          {"cboFilterPriority", "0 - Emergency"}, {"cboFilterFacSearch", "="}, {"cboFilterFacility", "9 - Cron"},
          {"cboFilterMessSearch", "!="}, {"txtFilterMessage", "disk"}, {"chkFilterCaseSensitive", "click"}}},
        {frmEventSysLogMessFormat, "Event_SysLog",
         {{"chkModParse3164", "click"}, {"chkModRemoveDAT", "click"}, {"txtModMaxLen", "99"},
          {"cboModDefFacility", "1 - User"}, {"cboModDefPriority", "3 - Error"}, {"cboLogSourceAs", "IP Address"},
          {"cboLogMessageAs", "Fac.Pri: Message"}, {"txtTrapIpAddress", "10.2.2.2"}, {"txtTrapUdpPort", "1163"},
          {"txtTrapCommunity", "d"}, {"cboTrapProtocol", "SNMPv2 Trap"}, {"chkForwardSysLog", "click"}}},
    };
    SourceShell s;
    QVERIFY(s.start("UPDATE Event_SysLog SET ForwardSysLogAsTrap = -1; "
                    "UPDATE Event_CheckInterval SET ForwardSendStatusAsTrap = -1, SendNodeName = -1, SendMessage = -1, "
                    "OneMessOneEvent = -1"));
    for (const Case& c : cases) {
      auto* pane = s.show<RecordFormPane>(c.form);
      QVERIFY2(pane != nullptr, c.form.name.data());
      const QString row = QStringLiteral("SELECT * FROM %1").arg(c.table);
      const QString stored = s.folder.sql(row);
      QStringList shown;
      for (const Edit& e : c.edits) {
        QWidget* w = pane->control(e.control);
        QVERIFY2(w != nullptr && w->isEnabled(), e.control);
        shown << valueText(pane->field(e.control)->value());
        if (QLatin1String(e.value) == QLatin1String("click"))
          qobject_cast<QCheckBox*>(w)->click();
        else if (auto* list = qobject_cast<QComboBox*>(w); list != nullptr && !list->isEditable())
          list->setCurrentText(QString::fromLatin1(e.value));
        else
          typeInto(w, QString::fromLatin1(e.value));
        QVERIFY2(valueText(pane->field(e.control)->value()) != shown.back(), e.control);
      }
      QVERIFY2(undoOn(s.c), c.form.name.data());
      pane->Undo();
      QStringList after;
      for (const Edit& e : c.edits)
        after << valueText(pane->field(e.control)->value());
      QVERIFY2(after == shown, c.form.name.data());
      QVERIFY2(undoOff(s.c), c.form.name.data());
      if (pane->form->has("txtTrapIpAddress"))  // the forward box ticked again enables
        QVERIFY2(pane->control("txtTrapIpAddress")->isEnabled(), c.form.name.data());
      QVERIFY2(UpdateBeforeFormChange(s.c), c.form.name.data());
      QVERIFY2(s.folder.sql(row) == stored, c.form.name.data());
    }
  }

  // The example tool tips of the trap receiver and the check interval, while tool tips are switched on.
  void toolTipsFollowTheSetting() {
    SourceShell s;
    QVERIFY(s.start("UPDATE Settings_General SET ToolTipText = -1"));
    const struct {
      const PaneDef& form;
      const char* control;
      const char* tip;
    } tips[] = {
        {frmEventSnmpTrpSrv, "txtHostAddress", "IPv4 address (a.b.c.d)"},
        {frmEventSnmpTrpSrv, "txtListeningPort", "Normally 162"},
        {frmEventSnmpTrpSrv, "txtCommunityName", "Normally public"},
        {frmEventSnmpTrpSrv, "chkEnable", "Requires a restart of the Service"},
        {frmEventCheckInterval, "sldChkInt", "Normally 60 - 120 secs"},
        {frmEventCheckInterval, "txtSendNodeNameMaxChar", "0 - 100 char"},
        {frmEventCheckInterval, "txtSendMessageMaxChar", "0 - 800 char"},
        {frmEventCheckInterval, "txtTrapIpAddress", "IPv4 address (a.b.c.d)"},
        {frmEventCheckInterval, "txtTrapUdpPort", "Normally 162"},
        {frmEventCheckInterval, "txtTrapCommunity", "Normally public"},
    };
    auto tipOf = [&](const PaneDef& form, const char* control) {
      auto* pane = s.show<RecordFormPane>(form);
      QWidget* w = pane->findChild<QWidget*>(QString::fromLatin1(control));
      return w != nullptr ? w->toolTip() : QStringLiteral("<none>");
    };
    for (const auto& t : tips) QCOMPARE(tipOf(t.form, t.control), QString(t.tip));
    s.c.toolTips.SetToolTipTexts(false);
    for (const auto& t : tips) QCOMPARE(tipOf(t.form, t.control), QString());
  }

  // Each showing of the trap receiver masks the community again; its status box takes no typing.
  void theTrapReceiverMasksAtEachShowing() {
    SourceShell s;
    QVERIFY(s.start("UPDATE Event_SNMP_TrapServer SET Status = 'Trap Server Started', Community = 'secret'"));
    auto* p = s.show<TrapReceiverPane>(frmEventSnmpTrpSrv);
    QVERIFY(p->chkHidePasswords->isChecked());
    QCOMPARE(p->txtCommunityName->echoMode(), QLineEdit::Password);
    p->chkHidePasswords->click();
    QCOMPARE(p->txtCommunityName->echoMode(), QLineEdit::Normal);
    QVERIFY(undoOff(s.c));  // the mask is no edit
    auto* status = ctl<QPlainTextEdit>(p, "txtStatus");
    QVERIFY(status->isReadOnly());
    status->setFocus();
    QTest::keyClicks(status, "typed");
    QCOMPARE(status->toPlainText(), QString("Trap Server Started"));
    s.c.bar.openGroup(kReceiversGroup);
    p = s.show<TrapReceiverPane>(frmEventSnmpTrpSrv);
    QVERIFY(p->chkHidePasswords->isChecked());
    QCOMPARE(p->txtCommunityName->echoMode(), QLineEdit::Password);
    QCOMPARE(s.folder.sql("SELECT Status, Community FROM Event_SNMP_TrapServer"), QString("Trap Server Started|secret"));
  }

  // A port picked from the list marks the pane only when its number differs from the snapshot's; a
  // protocol chosen back to the snapshot's marks nothing.
  void syslogPortsAndProtocolsMarkByTheSnapshot() {
    SourceShell s;
    QVERIFY(s.start());
    auto* p = s.show<SyslogServerPane>(frmEventSysLogSrv);
    QCOMPARE(textOf(p->control("cboListeningPort1")), QString("514"));
    auto pick = [&](const char* box, int index) {
      auto* combo = ctl<QComboBox>(p, box);
      combo->setCurrentIndex(index);
      emit combo->activated(index);
    };
    pick("cboListeningPort1", 0);  // "514", the snapshot's
    QVERIFY(undoOff(s.c));
    pick("cboListeningPort1", 1);  // "1468"
    QVERIFY(undoOn(s.c));
    SetUndoUpdateEnabled(s.c, false);
    ctl<QComboBox>(p, "cboProtocol1")->setCurrentText("TCP");
    QVERIFY(undoOn(s.c));
    SetUndoUpdateEnabled(s.c, false);
    ctl<QComboBox>(p, "cboProtocol1")->setCurrentText("UDP");
    QVERIFY(undoOff(s.c));
    // Both listeners alike are accepted and stored.
    ctl<QComboBox>(p, "cboProtocol2")->setCurrentText("UDP");
    pick("cboListeningPort2", 0);
    QVERIFY(UpdateBeforeFormChange(s.c));
    QCOMPARE(s.folder.sql("SELECT Protocol1, IpAddress1, ListeningPort1, Protocol2, IpAddress2, ListeningPort2 "
                          "FROM Event_SysLog"),
             QString("UDP|0.0.0.0|1468|UDP|0.0.0.0|514"));
  }

  // ---- The filter ----

  // Choosing the operator of a text row converts its joiners (exact, letter case counts); ">>" opens the
  // dialog form of the row's operator over the row's box; Cancel changes nothing; OK with every box
  // empty leaves the box empty.
  void theFilterConvertsJoinersAndOpensTheValueList() {
    SourceShell s;
    QVERIFY(s.start("UPDATE Event_SysLog SET FilterIpAddress = '10.0.0.1<OR>10.0.0.2', "
                    "FilterMessage = 'a<or>b'"));
    auto* p = s.show<SyslogFilterPane>(frmEventSysLogMessFilter);
    auto* ipOp = ctl<QComboBox>(p, "cboFilterIpAddrSearch");
    auto* msgOp = ctl<QComboBox>(p, "cboFilterMessSearch");
    QWidget* ip = p->control("txtFilterIpAddress");
    QWidget* msg = p->control("txtFilterMessage");
    ipOp->setCurrentText("!=");
    QCOMPARE(textOf(ip), QString("10.0.0.1<AND>10.0.0.2"));
    QVERIFY(undoOn(s.c));
    ipOp->setCurrentText("=");
    QCOMPARE(textOf(ip), QString("10.0.0.1<OR>10.0.0.2"));
    msgOp->setCurrentText("!=");
    QCOMPARE(textOf(msg), QString("a<or>b"));  // lower-case joiners stay

    struct Open {
      QPushButton* button;
      QComboBox* op;
      const char* opText;
      const char* form;
      const char* caption;
      const char* firstBox;
    };
    const Open opens[] = {
        {p->cmdFilterIpAddress, ipOp, "=", "frmEventSysLogFilterOR", "Equal (IP Address)", "10.0.0.1"},
        {p->cmdFilterIpAddress, ipOp, "!=", "frmEventSysLogFilterAND", "Not Equal (IP Address)", "10.0.0.1"},
        {p->cmdFilterMessage, msgOp, "!=", "frmEventSysLogFilterAND", "Not Equal (Message)", "a<or>b"},
    };
    for (const Open& o : opens) {
      o.op->setCurrentText(o.opText);
      SetUndoUpdateEnabled(s.c, false);
      const QString before = textOf(o.button == p->cmdFilterIpAddress ? ip : msg);
      QString form, caption, first;
      s.dialogs.modal = [&](QDialog& d) {
        form = d.objectName();
        caption = d.windowTitle();
        first = dynamic_cast<ValueListDialog*>(&d)->txtName[0]->text();
        return int(QDialog::Rejected);
      };
      o.button->click();
      QCOMPARE(form, QString(o.form));
      QCOMPARE(caption, QString(o.caption));
      QCOMPARE(first, QString(o.firstBox));
      QCOMPARE(textOf(o.button == p->cmdFilterIpAddress ? ip : msg), before);
      QVERIFY(undoOff(s.c));
    }
    QCOMPARE(p->txtButtonClick, QString("Message"));

    // OK with every box empty: the box is left empty, no "*" put in its place.
    s.dialogs.modal = [&](QDialog& d) {
      auto* list = dynamic_cast<ValueListDialog*>(&d);
      for (QLineEdit* box : list->txtName) box->clear();
      list->cmdOK_Click();
      return d.result();
    };
    p->cmdFilterIpAddress->click();
    s.dialogs.modal = {};
    QCOMPARE(textOf(ip), QString());
    QVERIFY(undoOn(s.c));
    leaveFor(p->control("chkFilterCaseSensitive"));
    QCOMPARE(textOf(ip), QString());
    // The box takes at most its column's 250 characters.
    typeInto(msg, QString(260, QLatin1Char('m')));
    QCOMPARE(textOf(msg).size(), 250);
    QVERIFY(UpdateBeforeFormChange(s.c));
    QCOMPARE(s.folder.sql("SELECT FilterIpAddrSearch || '|' || FilterIpAddress || '|' || length(FilterMessage) FROM Event_SysLog"),
             QString("!=||250"));
  }

  // ---- Panes sharing a row ----

  // The three syslog tabs, and the trap receiver with the trap tree's check box, each store only what
  // was edited on them, also when their commits interleave and sqlite3 changed a column meanwhile.
  void panesSharingARowLoseNothing() {
    SourceShell s;
    QVERIFY(s.start());
    auto* server = s.show<SyslogServerPane>(frmEventSysLogSrv);
    typeInto(server->control("txtIpAddress1"), "127.0.0.1");
    auto* filter = s.show<SyslogFilterPane>(frmEventSysLogMessFilter);  // commits the server tab
    typeInto(filter->control("txtFilterMessage"), "disk");
    s.folder.sql("UPDATE Event_SysLog SET Status1 = 'Started', ModMaxLen = 900");  // the server, another writer
    auto* format = s.show<SyslogFormatPane>(frmEventSysLogMessFormat);  // commits the filter tab
    ctl<QCheckBox>(format, "chkForwardSysLog")->click();
    server = s.show<SyslogServerPane>(frmEventSysLogSrv);  // commits the format tab
    ctl<QCheckBox>(server, "chkEnabled2")->click();
    QVERIFY(UpdateBeforeFormChange(s.c));
    QCOMPARE(s.folder.sql("SELECT IpAddress1, Enabled2, Status1, FilterMessage, ModMaxLen, ForwardSysLogAsTrap FROM Event_SysLog"),
             QString("127.0.0.1|-1|Started|disk|900|-1"));

    auto* trap = s.show<TrapReceiverPane>(frmEventSnmpTrpSrv);
    typeInto(trap->control("txtCommunityName"), "fromPane");
    auto* tree = s.show<TrapActionPane>(frmEventSnmpTrapAction);  // commits the trap receiver
    s.folder.sql("UPDATE Event_SNMP_TrapServer SET Status = 'Trap Server Started', UdpPort = 1162");
    const QString skip = s.folder.sql("SELECT SkipTrapsNotDef <> 0 FROM Event_SNMP_TrapServer");
    tree->chkSkipTrapsNotDef->click();
    trap = s.show<TrapReceiverPane>(frmEventSnmpTrpSrv);  // commits the tree's check box
    typeInto(trap->control("txtHostAddress"), "127.0.0.1");
    QVERIFY(UpdateBeforeFormChange(s.c));
    QCOMPARE(s.folder.sql("SELECT Community, IpAddress, Status, UdpPort FROM Event_SNMP_TrapServer"),
             QString("fromPane|127.0.0.1|Trap Server Started|1162"));
    QVERIFY(s.folder.sql("SELECT SkipTrapsNotDef <> 0 FROM Event_SNMP_TrapServer") != skip);
  }

  // ---- The picture ----

  // The check-interval pane as the design lays it out, on the window's default size: the interval line
  // with the slider under it at the stored step, the included parts on the left with the sum, the send
  // status on the right, the handling of several events under the parts; every control inside the
  // window. Under Xvfb the picture is the X server's and kept ($KESTROVA_SCREENSHOT).
  void thePictureOfTheCheckIntervalPane() {
    SourceShell s;
    QVERIFY(s.start("UPDATE Event_CheckInterval SET CheckInterval = 120, SendDate = -1, SendTime = -1, "
                    "SendNodeName = -1, SendPriority = -1, SendMessage = -1, SendNodeNameMaxChar = 30, "
                    "SendMessageMaxChar = 60, ForwardSendStatusAsTrap = -1, OneMessOneEvent = -1"));
    auto* p = s.show<CheckIntervalPane>(frmEventCheckInterval);
    QVERIFY(p != nullptr);
    MainWindow& w = *s.window;
    auto in = [&](const QWidget* widget) { return widget->geometry().translated(widget->parentWidget()->mapTo(&w, QPoint(0, 0))); };
    const QRect window(QPoint(0, 0), w.size());
    QTRY_VERIFY(p->isVisible() && p->sldChkInt->isVisible());
    QCOMPARE(p->sldChkInt->value(), 6);
    QCOMPARE(p->lblSumChar2->text(), QString("123"));
    QVERIFY(in(p->sldChkInt).top() >= in(p->txtChkInt).bottom());
    QVERIFY(in(p->lblCheckInterval).right() < in(p->txtChkInt).left());
    QVERIFY(in(p->fraInclude).top() > in(p->sldChkInt).bottom());
    QVERIFY(in(p->fraSendStatus).left() > in(p->fraInclude).right());
    QCOMPARE(in(p->fraSendStatus).top(), in(p->fraInclude).top());
    QVERIFY(in(p->fraEventHandling).top() > in(p->fraInclude).bottom());
    QVERIFY(in(p->fraEventHandling).left() <= in(p->fraInclude).left() + 2);
    QVERIFY(in(p->lblSumChar2).left() > in(p->lblSumChar).right());
    QVERIFY(in(p->control("txtMaxMessages")).left() > in(p->optEventSingle).right());
    for (QWidget* c : p->findChildren<QWidget*>()) {
      if (!c->isVisibleTo(p) || c == p->txtHeader) continue;  // the header runs the window's width from -25
      QVERIFY2(window.contains(in(c)), qPrintable(c->objectName()));
    }
    const bool onX = QGuiApplication::platformName() == u"xcb";
    QImage shot;
    // The X server may lag behind the painting: pictures until the slider's groove shows (bounded).
    const QPoint groove = in(p->sldChkInt).center();
    QTRY_VERIFY(
        (shot = (onX ? w.screen()->grabWindow(w.winId()) : w.grab()).toImage(), !shot.isNull()) &&
            QColor(shot.pixel(groove * shot.devicePixelRatio())) !=
                QColor(shot.pixel(in(p->fraInclude).topRight() + QPoint(20, -20))));
    const QString keep = qEnvironmentVariable("KESTROVA_SCREENSHOT");
    if (!keep.isEmpty()) QVERIFY(shot.save(keep));
  }

  // The message format tab at the default size: the severity table shows all eight lines whole, without
  // scroll bars, each line's system priority and syslog priority in two aligned columns; every control
  // inside the window. Under Xvfb the picture is the X server's and kept ($KESTROVA_SCREENSHOT).
  void thePictureOfTheMessageFormatPane() {
    SourceShell s;
    QVERIFY(s.start());
    auto* p = s.show<SyslogFormatPane>(frmEventSysLogMessFormat);
    QVERIFY(p != nullptr);
    MainWindow& w = *s.window;
    QPlainTextEdit* table = p->txtSeverity;
    QTRY_VERIFY(p->isVisible() && table->isVisible());
    QVERIFY(!table->verticalScrollBar()->isVisible() && !table->horizontalScrollBar()->isVisible());
    const std::pair<const char*, const char*> lines[] = {
        {"1 - Critical", "0 - Emergency"}, {"1 - Critical", "1 - Alert"},         {"2 - Major", "2 - Critical"},
        {"3 - Minor", "3 - Error"},        {"4 - Warning", "4 - Warning"},        {"5 - Normal", "5 - Notice"},
        {"5 - Normal", "6 - Informational"}, {"5 - Normal", "7 - Debug"}};
    QTextDocument* text = table->document();
    QCOMPARE(text->blockCount(), 8);
    const QRect visible = table->viewport()->rect();
    const auto at = [&](const QTextBlock& block, int offset) {
      QTextCursor cursor(block);
      cursor.setPosition(block.position() + offset);
      return table->cursorRect(cursor);
    };
    int second = -1;
    for (int i = 0; i < 8; ++i) {
      const QTextBlock block = text->findBlockByNumber(i);
      const QString line = block.text();
      const QString name = QStringLiteral("line %1: ").arg(i + 1) + line;
      QVERIFY2(line.startsWith(QLatin1String(lines[i].first)) && line.trimmed().endsWith(QLatin1String(lines[i].second)),
               qPrintable(name));
      const int from = static_cast<int>(line.lastIndexOf(QLatin1String(lines[i].second)));
      if (second < 0) second = at(block, from).left();
      QVERIFY2(at(block, from).left() == second, qPrintable(name));  // the second column in line
      QVERIFY2(visible.contains(at(block, 0)) && visible.contains(at(block, static_cast<int>(line.size()))), qPrintable(name));
    }
    auto in = [&](const QWidget* widget) { return QRect(widget->mapTo(&w, QPoint(0, 0)), widget->size()); };
    const QRect window(QPoint(0, 0), w.size());
    for (QWidget* c : p->findChildren<QWidget*>()) {
      if (!c->isVisibleTo(p) || c == p->txtHeader) continue;  // the header runs the window's width from -25
      QVERIFY2(window.contains(in(c)), qPrintable(c->objectName()));
    }
    const bool onX = QGuiApplication::platformName() == u"xcb";
    QImage shot;
    // The X server may lag behind the painting: pictures until the table's text shows (bounded).
    const QRect area = in(table);
    const auto painted = [&] {
      shot = (onX ? w.screen()->grabWindow(w.winId()) : w.grab()).toImage();
      if (shot.isNull()) return false;
      QSet<QRgb> colours;
      for (int x = area.left() + 4; x < area.right() - 4; x += 3)
        for (int y = area.top() + 4; y < area.bottom() - 4; y += 3) colours.insert(shot.pixel(QPoint(x, y) * shot.devicePixelRatio()));
      return colours.size() > 2;
    };
    QTRY_VERIFY(painted());
    const QString keep = qEnvironmentVariable("KESTROVA_SCREENSHOT");
    if (!keep.isEmpty()) QVERIFY(shot.save(keep));
  }

  // ---- End to end ----

  // Settings made on the panes, then a KestrovaSrv on 127.0.0.1 started on them: a trap with the
  // community set on the pane becomes an event and one with another community none; logger reaches both
  // listeners, over UDP and TCP; a message from 127.0.0.2 is dropped by the IP filter "!=" 127.0.0.2 set
  // through the value list; the accepted messages are forwarded to snmptrapd as traps; and after a
  // commit of the check interval the status bar counts down from the new interval.
  void theServerRunsOnWhatThePanesSet() {
    NoticeShell s(NoticeShell::Time::Real);
    const quint16 agentPort = freeListenerPort();
    const quint16 trapPort = freeListenerPort({agentPort});
    const quint16 udpPort = freeListenerPort({agentPort, trapPort});
    const quint16 tcpPort = freeListenerPort({agentPort, trapPort, udpPort});
    QVERIFY(agentPort != 0 && trapPort != 0 && udpPort != 0 && tcpPort != 0);
    s.agentPort = agentPort;
    QVERIFY(s.start());
    s.folder.sql("UPDATE Event_SNMP_TrapServer SET SkipTrapsNotDef = 0");
    TrapDaemon trapd("fwd-comm");
    QVERIFY2(trapd.ready(), trapd.both().c_str());

    auto* trap = s.show<TrapReceiverPane>(frmEventSnmpTrpSrv);
    QVERIFY(trap != nullptr);
    typeInto(trap->control("txtHostAddress"), "127.0.0.1");
    typeInto(trap->control("txtListeningPort"), QString::number(trapPort));
    typeInto(trap->control("txtCommunityName"), "kestrel");
    ctl<QCheckBox>(trap, "chkEnable")->click();
    leaveFor(trap->control("chkEnable"));

    auto* server = s.show<SyslogServerPane>(frmEventSysLogSrv);
    ctl<QComboBox>(server, "cboProtocol1")->setCurrentText("UDP");
    typeInto(server->control("txtIpAddress1"), "127.0.0.1");
    typeInto(server->control("cboListeningPort1"), QString::number(udpPort));
    ctl<QCheckBox>(server, "chkEnabled1")->click();
    ctl<QComboBox>(server, "cboProtocol2")->setCurrentText("TCP");
    typeInto(server->control("txtIpAddress2"), "127.0.0.1");
    typeInto(server->control("cboListeningPort2"), QString::number(tcpPort));
    ctl<QCheckBox>(server, "chkEnabled2")->click();
    leaveFor(server->control("chkEnabled1"));

    auto* filter = s.show<SyslogFilterPane>(frmEventSysLogMessFilter);
    ctl<QComboBox>(filter, "cboFilterIpAddrSearch")->setCurrentText("!=");
    ctl<QComboBox>(filter, "cboFilterPriority")->setCurrentText("7 - Debug");
    s.dialogs.modal = [](QDialog& d) {
      auto* list = dynamic_cast<ValueListDialog*>(&d);
      list->txtName[0]->setText("127.0.0.2");
      list->cmdOK_Click();
      return d.result();
    };
    filter->cmdFilterIpAddress->click();
    s.dialogs.modal = {};

    auto* format = s.show<SyslogFormatPane>(frmEventSysLogMessFormat);
    ctl<QCheckBox>(format, "chkForwardSysLog")->click();
    typeInto(format->control("txtTrapIpAddress"), "127.0.0.1");
    typeInto(format->control("txtTrapUdpPort"), QString::number(trapd.port()));
    typeInto(format->control("txtTrapCommunity"), "fwd-comm");
    ctl<QComboBox>(format, "cboTrapProtocol")->setCurrentText("SNMPv2 Trap");
    leaveFor(format->control("chkModParse3164"));

    auto* check = s.show<CheckIntervalPane>(frmEventCheckInterval);  // commits the format tab
    check->sldChkInt->setValue(1);  // 5 seconds
    QVERIFY(UpdateBeforeFormChange(s.c));
    QCOMPARE(s.folder.sql("SELECT Enabled <> 0, IpAddress, UdpPort, Community FROM Event_SNMP_TrapServer"),
             QStringLiteral("1|127.0.0.1|%1|kestrel").arg(trapPort));
    QCOMPARE(s.folder.sql("SELECT FilterIpAddrSearch, FilterIpAddress, ForwardSysLogAsTrap <> 0, TrapUdpPort FROM Event_SysLog"),
             QStringLiteral("!=|127.0.0.2|1|%1").arg(trapd.port()));
    QCOMPARE(s.dialogs.shown.size(), qsizetype(0));

    s.folder.sql("UPDATE Event_SNMP_TrapServer SET Status = ''; UPDATE Event_SysLog SET Status1 = '', Status2 = ''");
    SnmpGet get;
    ServerProcess kestrova(s.folder, agentPort, get);
    QVERIFY(kestrova.start());
    QVERIFY2(inputsOpen(s.folder), qPrintable(s.folder.sql("SELECT Status FROM Event_SNMP_TrapServer")));
    const QString events = "SELECT Message FROM LogFiles_Event ORDER BY rowid";
    const QString snmpState = s.folder.file("snmp-state");
    const QString to = QStringLiteral("127.0.0.1:%1").arg(trapPort);
    for (const char* community : {"public", "kestrel"})
      QCOMPARE(run("snmptrap", {"-v", "1", "-c", community, to, "1.3.6.1.4.1.4343", "127.0.0.1", "6",
                                community == std::string_view("public") ? "1" : "2", "0"},
                   snmpState),
               0);
    // The other community's trap went first on the same socket: it was dropped by the time this came.
    QTRY_VERIFY(s.folder.sql(events).contains("enterprises.4343.0.2"));
    QVERIFY2(!s.folder.sql(events).contains("enterprises.4343.0.1"), qPrintable(s.folder.sql(events)));

    const QString udpText = QStringLiteral("disk full via udp");
    const QString tcpText = QStringLiteral("fan failed via tcp");
    {
      QProcess socat;
      socat.start("socat", {"-u", "-", QStringLiteral("UDP-SENDTO:127.0.0.1:%1,bind=127.0.0.2").arg(udpPort)});
      QVERIFY(socat.waitForStarted(kWaitMs));
      socat.write("<11>host1 app: from the dropped address");
      socat.closeWriteChannel();
      QVERIFY(socat.waitForFinished(kWaitMs));
    }
    QCOMPARE(run("logger", {"--rfc3164", "-d", "-n", "127.0.0.1", "-P", QString::number(udpPort), "-p", "user.err",
                            "-t", "app", udpText}),
             0);
    QCOMPARE(run("logger", {"--rfc3164", "-T", "-n", "127.0.0.1", "-P", QString::number(tcpPort), "-p", "user.err",
                            "-t", "app", tcpText}),
             0);
    QTRY_VERIFY(s.folder.sql(events).contains(udpText) && s.folder.sql(events).contains(tcpText));
    QVERIFY2(!s.folder.sql(events).contains("from the dropped address"), qPrintable(s.folder.sql(events)));
    QVERIFY2(trapd.saw(udpText.toStdString()) && trapd.saw(tcpText.toStdString()), trapd.both().c_str());
    QVERIFY(trapd.output().find("from the dropped address") == std::string::npos);

    // The countdown: the server answers the polls; after the commit of 60 seconds it counts from 60.
    auto polled = [&] {
      s.timer.fire();
      return QTest::qWaitFor([&] { return s.link.state().PollsWithoutAnswer == 0 && countdownSeconds(s.c.statusText(3)) >= 0; },
                             kWaitMs);
    };
    QTRY_VERIFY(polled());
    QVERIFY(countdownSeconds(s.c.statusText(3)) <= 5);
    check->sldChkInt->setValue(5);  // 60 seconds
    QVERIFY(UpdateBeforeFormChange(s.c));
    QTRY_VERIFY(polled() && countdownSeconds(s.c.statusText(3)) > 5);
    QVERIFY(countdownSeconds(s.c.statusText(3)) <= 60);
    kestrova.stop();
  }

  // ---- The notice to the server ----

  // Each commit of the check-interval pane sends the agent one set of DbUpdated, none while the link
  // has failed; the other panes send none.
  void theCheckIntervalCommitTellsTheServer() {
    NoticeShell s;
    QVERIFY(s.start());
    auto* p = s.show<CheckIntervalPane>(frmEventCheckInterval);
    QVERIFY(p != nullptr);
    (void)s.sets();  // the start-up poll
    p->sldChkInt->setValue(6);
    QVERIFY(UpdateBeforeFormChange(s.c));
    QCOMPARE(s.sets(), 1);
    QVERIFY(UpdateBeforeFormChange(s.c));  // nothing edited: the notice goes all the same
    QCOMPARE(s.sets(), 1);
    QCOMPARE(s.folder.sql("SELECT CheckInterval FROM Event_CheckInterval"), QString("120"));
    s.show<SyslogServerPane>(frmEventSysLogSrv);  // commits the check interval once more
    QCOMPARE(s.sets(), 1);
    QVERIFY(UpdateBeforeFormChange(s.c));
    QCOMPARE(s.sets(), 0);

    // Three polls unanswered: the link has failed, and the commit sends nothing.
    p = s.show<CheckIntervalPane>(frmEventCheckInterval);
    (void)s.sets();
    for (int i = 0; i < 4 && s.link.state().contact != LinkContact::Lost; ++i) s.timer.fire();
    QVERIFY(s.link.state().contact == LinkContact::Lost);
    QCOMPARE(s.c.statusText(1), QString(kServerLinkFailedText));
    (void)s.sets();
    p->sldChkInt->setValue(7);
    QVERIFY(UpdateBeforeFormChange(s.c));
    QCOMPARE(s.sets(), 0);
    QCOMPARE(s.folder.sql("SELECT CheckInterval FROM Event_CheckInterval"), QString("180"));
  }
};

}  // namespace kestrova

QTEST_MAIN(kestrova::ConsoleTrapSyslogTest)
#include "trap_syslog_test.moc"

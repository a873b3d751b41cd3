/*
 * Drives the server's network, serial and SMS inputs through real sockets and pseudo-terminals,
 * and checks the status texts, error reports, state flags and settings that opening, running and
 * closing them leave behind. The tests prepare rows in a fresh database, call ServiceOpen,
 * ServiceClose or the start and stop sequences, and read the Status columns back from the database
 * file. Settings must be in place before an input opens, because opening is what reads them. Time
 * is simulated and set by hand, while loopback and serial traffic moves on as a test runs the
 * loop. The serial and role fixtures build on the common one and add a second line or a chosen
 * machine address.
 */
#include "server/app/inputs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fakes/recording_event_log.h"
#include "server/app/agent.h"
#include "server/intake/comm_port_input.h"
#include "server/intake/syslog_receiver.h"
#include "server/intake/trap_receiver.h"
#include "server/app/check_cycle.h"
#include "server/app/lifecycle.h"
#include "server/runtime/listeners.h"
#include "server/runtime/server_db.h"
#include "server/runtime/settings_file.h"
#include "support/port_holder.h"
#include "support/server_test.h"
#include "support/wait.h"
#include "tools/sim/mobile_terminal.h"
#include "tools/sim/pty_peer.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;

// Must agree with the fixture's setLocal call and its DateFormat, as whole status texts are
// compared with it. It has 19 characters, so with CR LF after it the second line of a status text
// starts at offset 21, which some tests use in substr.
constexpr const char* kTs = "2026-12-14 09:41:07";  // the fixture's time in the default date format

// Lines joined by CR LF.
std::string crlf(std::initializer_list<std::string_view> lines) {
  std::string text;
  bool first = true;
  for (const auto line : lines) {
    // The separator goes before every line but the first, so the text has no CR LF at its end
    // unless the last line is empty: {"a", "b"} gives "a\r\nb" and {"a", ""} gives "a\r\n".
    if (!first) text += "\r\n";
    text += line;
    first = false;
  }
  return text;
}

// A port on 127.0.0.1 that is free right now.
std::uint16_t freeUdpPort() {
  // Port 0 lets the system choose. The probe closes on return, so the number is free but not
  // reserved and the caller should bind it straight away. A failed bind gives 0.
  auto probe = UdpSocket::bind({"127.0.0.1", 0});
  return probe.ok() ? probe->localEndpoint()->port : 0;
}

// The common fixture: one server on a simulated clock and a recording log, with the inputs set to
// loopback and a simulated GSM terminal on the modem port. gtest builds it anew for each test, so
// changed rows, flags and settings do not carry over.
class ListenersTest : public ServerTest {
 protected:
  ListenersTest() {
    // The members are constructed before this body runs, so the server object already exists when
    // its database is created here.
    makeDatabase(dir);
    clock.setLocal(2026, 12, 14, 9, 41, 7);
    s.settings.DateFormat = "YYYY-MM-DD";
    // The GSM terminal the SMS input reads, on the delivery's modem port, with one message stored.
    sql(dir, "UPDATE \"Settings_Modem\" SET \"CommPort\"=" + std::to_string(kModemPort) +
                 ", \"ModemCommDelays\"='Short'");
    terminal.receive(kStoredUnit);
    // Every input on loopback and a free port; each test switches on what it needs.
    sql(dir, "UPDATE \"Settings_SNMP_Agent\" SET \"Enabled\"=0, \"IpAddress\"='127.0.0.1', \"UdpPort\"=0");
    // With port 0 the system picks the port at the bind, so the real number is known only from the
    // open socket's localEndpoint().
    sql(dir, "UPDATE \"Event_SNMP_TrapServer\" SET \"IpAddress\"='127.0.0.1', \"UdpPort\"=0");
    sql(dir, "UPDATE \"Event_SysLog\" SET \"IpAddress1\"='127.0.0.1', \"ListeningPort1\"=0, "
             "\"IpAddress2\"='127.0.0.1', \"ListeningPort2\"=0");
    sql(dir, "UPDATE \"Event_SMTP\" SET \"IpAddress\"='127.0.0.1', \"TcpPort\"=0");
  }

  // Opens a connection of its own at each call, so it sees what has reached the file and not what
  // the server holds in memory. An error comes back as text in angle brackets, which makes the
  // comparison in the test fail and print the cause.
  std::string column(const std::string& table, const std::string& name) {
    auto db = Db::open(dir.path());
    if (!db.ok()) return "<" + db.error().description + ">";
    auto row = Recordset::openFirstRow(*db, table);
    if (!row.ok()) return "<" + row.error().description + ">";
    auto text = row->text(name);
    return text.ok() ? *text : "<" + text.error().description + ">";
  }
  // Runs the loop until done() (loopback delivers at once; the bound only stops a broken test).
  bool pumpUntil(const std::function<bool()>& done) {
    // A loop pass is the step between two looks at done(), so the server's handlers run on the
    // test's own thread and done() can read server state without a lock.
    return waitUntil(done, kWaitLimit, [&] { loop.runOnce(0); });
  }

  // Done here and not in the constructor because ASSERT macros cannot be used in a constructor.
  // SetUp runs after the constructors of derived fixtures, so the modem's device is entered after
  // CommPortTest has loaded its settings file.
  void SetUp() override {
    auto line = sim::PtyPeer::open();
    ASSERT_TRUE(line.ok()) << line.error().description;
    modemLine.emplace(std::move(*line));
    s.ini.CommDevices[kModemPort] = modemLine->slavePath();
    // The modem's control lines come from the simulated peer, since a pseudo-terminal refuses the
    // real line ioctls.
    s.modem.ttyLines = modemLine->lines().opener();
  }

  // An SMS-DELIVER unit as the terminal lists it.
  static constexpr const char* kStoredUnit = "07911326040000F0040B911346610089F60000208062917314080CC8329BFD06DDDF723619";
  static constexpr int kModemPort = 3;
  sim::MobileTerminal terminal;
  // Empty until SetUp has opened it, which is why serveTerminal tests it first.
  std::optional<sim::PtyPeer> modemLine;
  // In each slice of the loop's waits the terminal answers what reached it.
  std::function<void()> serveTerminal = [this] {
    if (!modemLine) return;
    terminal.serve(*modemLine);
    (void)modemLine->pump();
  };
  // The order of these members matters: the loop's wait function gets a pointer to serveTerminal,
  // and the server gets the loop. Declared in this order, each is built after what it uses and
  // destroyed before it.
  Loop loop{clock, simulatedTime(clock, 0, std::chrono::hours(1), &serveTerminal)};
  Server s{clock, log, dir.path(), loop};
};

// ---- opening and closing every input ----

TEST_F(ListenersTest, EachInputOpensWithItsStatusTextAndClosesToNotStarted) {
  // In the yes/no columns -1 stands for yes and 0 for no: PollMe=-1 is read back below as true.
  sql(dir, "UPDATE \"Settings_SNMP_Agent\" SET \"Enabled\"=-1, \"GetComm\"='getter', \"SetComm\"='setter', "
           "\"SysContact\"='noc', \"SysName\"='kes1', \"SysLocation\"='hall', \"PollMe\"=-1, \"PollMeTimeOut\"=120");
  sql(dir, "UPDATE \"Event_SNMP_TrapServer\" SET \"Enabled\"=-1, \"Community\"='traps', \"SkipTrapsNotDef\"=-1");
  sql(dir, "UPDATE \"Event_SysLog\" SET \"Enabled1\"=-1, \"Protocol1\"='UDP', \"Enabled2\"=-1, \"Protocol2\"='TCP'");
  sql(dir, "UPDATE \"Event_SMTP\" SET \"Enabled\"=-1, \"SendingSystem\"='Mail', \"AccessListIp\"='10.*', "
           "\"AccessListFrom\"='*@example.com', \"UseHcodedSource\"=-1, \"HcodedSource\"='mailer'");
  sql(dir, "UPDATE \"Event_SMS\" SET \"Enabled\"=-1, \"PMS\"='SIM Card', \"Protocol\"='ETSI 07.05-Text'");

  for (const char* name : {"snmpAgent", "snmpManager", "sysLog1", "sysLog2", "smtpServer", "smsServer"}) {
    clock.setLocal(2026, 12, 14, 9, 41, 7);  // each opening waits 500 ms: the stamp stays in this second
    ServiceOpen(s, name);
  }

  // A reference and not a copy, so the checks after the closing see the flags as they are then.
  const ListenerState& l = s.listeners;
  // The rows say port 0, so the expected texts need the numbers the system gave. They are taken
  // while the sockets are open; trap and smtp are used again at the end to show that their ports
  // can be bound once more.
  const auto agent = *s.agent.snmpAgent.localEndpoint();
  const auto trap = *s.traps.snmpManager.localEndpoint();
  const auto sys1 = *s.sysLog.listeners[0].udp.localEndpoint();
  const auto sys2 = *s.sysLog.listeners[1].tcp.localEndpoint();
  const auto smtp = *s.smtp.smtpServer.localEndpoint();
  const auto port = [](const Endpoint& e) { return "Port=" + std::to_string(e.port); };
  EXPECT_EQ(column("Settings_SNMP_Agent", "Status"), crlf({kTs, "SNMP Agent Started", "IP=127.0.0.1", port(agent)}));
  EXPECT_EQ(column("Event_SNMP_TrapServer", "Status"), crlf({kTs, "Trap Server Started", "IP=127.0.0.1", port(trap)}));
  // The syslog and SMS texts end with CR LF, written here as an empty last line, while the agent,
  // trap and SMTP texts stop after the port number.
  EXPECT_EQ(column("Event_SysLog", "Status1"), crlf({kTs, "Syslog Server Started", "IP=127.0.0.1", port(sys1), ""}));
  EXPECT_EQ(column("Event_SysLog", "Status2"), crlf({kTs, "Syslog Server Started", "IP=127.0.0.1", port(sys2), ""}));
  EXPECT_EQ(column("Event_SMTP", "Status"), crlf({kTs, "SMTP Server Started", "IP=127.0.0.1", port(smtp)}));
  EXPECT_EQ(column("Event_SMS", "Status"), crlf({kTs, "SMS Server Started", ""}));
  EXPECT_TRUE(log.entries.empty());

  EXPECT_NE(agent.port, 0);
  // Each syslog receiver has both a UDP and a TCP socket, and the Protocol column decides which of
  // them opens. The other one must stay closed.
  EXPECT_FALSE(s.sysLog.listeners[0].tcp.isListening()) << "UDP: bound, not listening";
  EXPECT_FALSE(s.sysLog.listeners[1].udp.isOpen()) << "TCP: listening";
  // In these flags 1 means that the last opening worked, 2 that the input was disabled or failed,
  // and 0 that no opening has got as far as setting it. The serial input is not among the names
  // opened above, so its flag is still 0.
  EXPECT_EQ((std::vector<std::int16_t>{l.TrapReceiverState, l.SysLog1State, l.SysLog2State, l.SmtpServerState,
                                       l.SmsServerState, l.CommPortState}),
            (std::vector<std::int16_t>{1, 1, 1, 1, 1, 0}));
  EXPECT_TRUE(TrapReceiverOpen(s));
  EXPECT_TRUE(SysLogBound(s));
  EXPECT_FALSE(commPortInputOpen(s));

  // The settings the intake and the agent use, kept in memory.
  EXPECT_EQ(s.agent.GetComm, "getter");
  EXPECT_EQ(s.agent.SetComm, "setter");
  EXPECT_EQ(s.agent.SysContact + "|" + s.agent.SysName + "|" + s.agent.SysLocation, "noc|kes1|hall");
  EXPECT_TRUE(s.agent.PollMe);
  EXPECT_EQ(s.agent.PollMeTimeOut, 120);
  EXPECT_EQ(s.traps.TrapServerCommunity, "traps");
  EXPECT_TRUE(s.traps.SkipTrapsNotDef);
  // This test's SQL gives no value for ManagerTimeoutMs, PhoneMoOper, UseHcodedPriority or
  // HcodedPriority. Their checks pin what applies without one, so a changed default shows up here.
  EXPECT_EQ(s.traps.ManagerTimeoutMs, 30000);
  EXPECT_EQ(s.smtp.SendingSystem, "Mail");
  EXPECT_EQ(s.smtp.PhoneMoOper, "Sweden - Telia");
  EXPECT_EQ(s.smtp.AccessListIp + "|" + s.smtp.AccessListFrom, "10.*|*@example.com");
  EXPECT_TRUE(s.smtp.UseHcodedSource);
  EXPECT_EQ(s.smtp.HcodedSource, "mailer");
  EXPECT_FALSE(s.smtp.UseHcodedPriority);
  EXPECT_EQ(s.smtp.HcodedPriority, "1 - Critical");
  EXPECT_TRUE(s.sms.SmsEnabled);
  EXPECT_EQ(s.sms.SmsStorage, "SM") << "PMS other than Phone";
  EXPECT_EQ(s.sms.SmsProtocol, "ETSI 07.05-Text");
  // The fixture put one unit in the store before the opening, so an empty store means that the
  // opening removed it.
  EXPECT_TRUE(terminal.store().empty()) << "stored messages are discarded at the start";
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "SmsCmd.log")) << "unread";

  // The same relative order in which the stop sequence closes the inputs, here without the serial
  // one.
  for (const char* name : {"smsServer", "smtpServer", "sysLog1", "sysLog2", "snmpManager", "snmpAgent"})
    ServiceClose(s, name);
  for (const auto& [table, col] : std::vector<std::pair<std::string, std::string>>{
           {"Settings_SNMP_Agent", "Status"}, {"Event_SNMP_TrapServer", "Status"}, {"Event_SysLog", "Status1"},
           {"Event_SysLog", "Status2"}, {"Event_SMTP", "Status"}, {"Event_SMS", "Status"}})
    EXPECT_EQ(column(table, col), "Not Started") << table << "." << col;
  EXPECT_FALSE(s.agent.snmpAgent.isOpen());
  EXPECT_FALSE(s.traps.snmpManager.isOpen());
  EXPECT_FALSE(s.sysLog.listeners[1].tcp.isListening());
  EXPECT_FALSE(s.smtp.smtpServer.isListening());
  EXPECT_FALSE(TrapReceiverOpen(s));
  EXPECT_FALSE(SysLogBound(s));
  // The flags record how the last opening went and not whether the input is open now. Code that
  // needs the present state has to ask TrapReceiverOpen, SysLogBound or the socket.
  EXPECT_EQ(l.TrapReceiverState, 1) << "closing leaves the state flags";
  EXPECT_EQ(l.SmsServerState, 1);
  // The ports are free again.
  EXPECT_TRUE(UdpSocket::bind(trap).ok());
  EXPECT_TRUE(TcpListener::listen(smtp).ok());
}

TEST_F(ListenersTest, TheTimeStampFollowsTheConfiguredDateFormat) {
  sql(dir, "UPDATE \"Settings_SNMP_Agent\" SET \"Enabled\"=-1");
  const struct {
    const char* format;
    const char* stamp;
  } kCases[] = {
      {"YYYY-MM-DD", "2026-12-14 09:41:07"},
      {"MM/DD/YYYY", "12/14/2026 09:41:07"},
      {"DD/MM/YYYY", "14/12/2026 09:41:07"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.format);
    // Each opening moves the simulated clock on by 500 ms. Without this reset two openings would
    // add up to a full second, and the third stamp would no longer read 09:41:07.
    clock.setLocal(2026, 12, 14, 9, 41, 7);
    s.settings.DateFormat = c.format;
    ServiceOpen(s, "snmpAgent");
    // 21 characters are the 19 of the stamp and its CR LF. The rest of the text holds a port
    // number that differs from row to row.
    EXPECT_EQ(column("Settings_SNMP_Agent", "Status").substr(0, 21), std::string(c.stamp) + "\r\n");
    ServiceClose(s, "snmpAgent");
  }
  // 24-hour time.
  clock.setLocal(2026, 12, 14, 21, 5, 9);
  s.settings.DateFormat = "YYYY-MM-DD";
  // The fixture's 09:41 looks the same on a 12-hour and a 24-hour clock, but 21:05 does not. The 5
  // and the 9 also show that minutes and seconds are padded to two digits.
  EXPECT_EQ(statusTimeStamp(s), "2026-12-14 21:05:09");
}

TEST_F(ListenersTest, DisabledInputsSayNotStartedAndTheSerialInputNotOpened) {
  // The fixture switches off the agent alone; the other inputs are disabled by the rows that
  // makeDatabase creates.
  for (const InputDescription* input : inputsOpenOrder()) openInput(s, *input);
  EXPECT_EQ(column("Settings_SNMP_Agent", "Status"), "Not Started");
  EXPECT_EQ(column("Event_SNMP_TrapServer", "Status"), "Not Started");
  EXPECT_EQ(column("Event_CommPort", "Status"), "Not Opened");
  EXPECT_EQ(column("Event_SysLog", "Status1"), "Not Started");
  EXPECT_EQ(column("Event_SysLog", "Status2"), "Not Started");
  EXPECT_EQ(column("Event_SMTP", "Status"), "Not Started");
  EXPECT_EQ(column("Event_SMS", "Status"), "Not Started");
  const ListenerState& l = s.listeners;
  EXPECT_EQ((std::vector<std::int16_t>{l.TrapReceiverState, l.CommPortState, l.SysLog1State, l.SysLog2State,
                                       l.SmtpServerState, l.SmsServerState}),
            (std::vector<std::int16_t>(6, 2)));
  EXPECT_FALSE(s.agent.snmpAgent.isOpen());
  EXPECT_TRUE(s.agent.GetComm.empty()) << "a disabled input keeps nothing";
  EXPECT_FALSE(s.sms.SmsEnabled);
  EXPECT_TRUE(terminal.commands().empty()) << "the terminal's store is not read";
  EXPECT_TRUE(log.entries.empty()) << "no role decision without remote backup";
  EXPECT_TRUE(s.ini.PrimarySystem);
  EXPECT_FALSE(s.standby.backupServerListener.isListening());

  ServiceOpen(s, "SNMPAGENT");  // names are exact
  ServiceOpen(s, "ftpClient");
  // A name that matches no input is passed over without a report, so a misspelt one gives no sign
  // of itself in the event log.
  EXPECT_TRUE(log.entries.empty());
}

// ---- failures ----

TEST_F(ListenersTest, APortHeldByAnotherSocketGivesTheInUseText) {
  const std::uint16_t held = freeUdpPort();
  auto holder = UdpSocket::bind({"127.0.0.1", held});
  ASSERT_TRUE(holder.ok());
  // TCP and UDP ports are counted separately, so the held UDP port would not stop the SMTP
  // listener; it needs a TCP port that is taken.
  auto tcpHolder = TcpListener::listen({"127.0.0.1", 0});
  ASSERT_TRUE(tcpHolder.ok());
  const std::uint16_t tcpHeld = tcpHolder->localEndpoint()->port;
  const std::string p = std::to_string(held), tp = std::to_string(tcpHeld);
  // Three inputs can share the one held UDP port because none of them gets it, so they cannot be
  // in each other's way. Syslog 2 keeps port 0 and is the one expected to open.
  sql(dir, "UPDATE \"Settings_SNMP_Agent\" SET \"Enabled\"=-1, \"UdpPort\"=" + p);
  sql(dir, "UPDATE \"Event_SNMP_TrapServer\" SET \"Enabled\"=-1, \"UdpPort\"=" + p);
  sql(dir, "UPDATE \"Event_SysLog\" SET \"Enabled1\"=-1, \"Protocol1\"='UDP', \"ListeningPort1\"=" + p +
               ", \"Enabled2\"=-1, \"Protocol2\"='TCP'");
  sql(dir, "UPDATE \"Event_SMTP\" SET \"Enabled\"=-1, \"TcpPort\"=" + tp);

  for (const char* name : {"snmpAgent", "snmpManager", "sysLog1", "sysLog2", "smtpServer"}) ServiceOpen(s, name);

  // The agent and the trap receiver give the cause in the third line of the status. Syslog and
  // SMTP leave that line empty, so for them the cause is found in the event log alone.
  const std::string inUse = crlf({kTs, "Failed to Start", "Port was in use"});
  const std::string failed = crlf({kTs, "Failed to Start", ""});
  EXPECT_EQ(column("Settings_SNMP_Agent", "Status"), inUse);
  EXPECT_EQ(column("Event_SNMP_TrapServer", "Status"), inUse);
  EXPECT_EQ(column("Event_SysLog", "Status1"), failed) << "syslog names no cause";
  EXPECT_EQ(column("Event_SMTP", "Status"), failed);
  // Offset 21 skips the stamp and its CR LF, and "Syslog Server Started" is itself 21 characters
  // long. The port number behind it is left out of the comparison.
  EXPECT_EQ(column("Event_SysLog", "Status2").substr(21, 21), "Syslog Server Started") << "the next input still opens";
  const auto reported = errors();
  // Four reports for five openings, in the order of opening: agent, trap receiver, syslog 1 and
  // SMTP. Syslog 2 opened and adds none.
  ASSERT_EQ(reported.size(), 4u);
  EXPECT_EQ(reported[0], "SNMP Agent Port was in use");
  EXPECT_EQ(reported[1], "SNMP Trap Port was in use");
  for (const std::string& e : {reported[2], reported[3]}) {
    // rfind from position 0 can match at the start only, so this is a prefix test. 98 is
    // EADDRINUSE on Linux.
    EXPECT_EQ(e.rfind("[98] ", 0), 0u) << e;  // the standard report, with the socket's error
    EXPECT_TRUE(e.ends_with(" (Module: ServiceOpen)")) << e;
  }
  EXPECT_EQ(s.errors.InternalErrorCount, 4);
  EXPECT_EQ(s.listeners.TrapReceiverState, 2);
  EXPECT_EQ(s.listeners.SysLog1State, 2);
  EXPECT_EQ(s.listeners.SmtpServerState, 2);
  EXPECT_EQ(s.listeners.SysLog2State, 1);
  EXPECT_FALSE(TrapReceiverOpen(s));

  // Closing an input that failed leaves the other socket alone and still says "Not Started".
  ServiceClose(s, "snmpManager");
  ServiceClose(s, "snmpAgent");
  EXPECT_EQ(column("Event_SNMP_TrapServer", "Status"), "Not Started");
  EXPECT_EQ(column("Settings_SNMP_Agent", "Status"), "Not Started");
  EXPECT_TRUE(holder->isOpen());
}

TEST_F(ListenersTest, AnAddressThisMachineDoesNotHaveGivesTheNotValidText) {
  // 192.0.2.1 (a documentation address) belongs to no interface: binding fails, nothing is sent.
  const struct {
    const char* name;
    const char* setup;
    const char* table;
    const char* statusColumn;
    const char* reported;
    // Tells whether the status text names the cause or leaves its third line empty. The event log
    // names it for all five inputs, unlike a port in use, where syslog and SMTP give the standard
    // report with the socket's error number.
    bool namesCause;
  } kCases[] = {
      {"snmpAgent", "UPDATE \"Settings_SNMP_Agent\" SET \"Enabled\"=-1, \"IpAddress\"='192.0.2.1'",
       "Settings_SNMP_Agent", "Status", "SNMP Agent IP Address is not valid", true},
      {"snmpManager", "UPDATE \"Event_SNMP_TrapServer\" SET \"Enabled\"=-1, \"IpAddress\"='192.0.2.1'",
       "Event_SNMP_TrapServer", "Status", "SNMP Trap IP Address is not valid", true},
      {"sysLog1", "UPDATE \"Event_SysLog\" SET \"Enabled1\"=-1, \"Protocol1\"='TCP', \"IpAddress1\"='192.0.2.1'",
       "Event_SysLog", "Status1", "Syslog1 IP Address is not valid", false},
      {"sysLog2", "UPDATE \"Event_SysLog\" SET \"Enabled2\"=-1, \"Protocol2\"='UDP', \"IpAddress2\"='192.0.2.1'",
       "Event_SysLog", "Status2", "Syslog2 IP Address is not valid", false},
      {"smtpServer", "UPDATE \"Event_SMTP\" SET \"Enabled\"=-1, \"IpAddress\"='192.0.2.1'", "Event_SMTP", "Status",
       "SMTP Server IP Address is not valid", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Cleared for each row so that errors() can be compared with a single text.
    log.entries.clear();
    sql(dir, c.setup);
    ServiceOpen(s, c.name);
    EXPECT_EQ(column(c.table, c.statusColumn),
              crlf({kTs, "Failed to Start", c.namesCause ? "IP Address is not valid" : ""}));
    EXPECT_EQ(errors(), std::vector<std::string>{c.reported});
    // The stamp here is the date without the time, and each new error replaces the one before:
    // every row finds its own text.
    EXPECT_EQ(s.errors.LastInternalError, std::string("2026-12-14: ") + c.reported);
    ServiceClose(s, c.name);
    EXPECT_EQ(column(c.table, c.statusColumn), "Not Started");
  }
  EXPECT_EQ(s.listeners.SysLog1State, 2);
  EXPECT_EQ(s.listeners.SysLog2State, 2);
  EXPECT_EQ(s.listeners.SmtpServerState, 2);
  EXPECT_FALSE(SysLogBound(s));
}

TEST_F(ListenersTest, AnUnreadableRowIsTheStandardReportWithoutAStatusText) {
  // Without its row the input has neither an Enabled value to read nor a Status to write, so
  // opening and closing can each do no more than report. The state flag is not set to 2 as for a
  // failed bind; it stays 0.
  sql(dir, "DELETE FROM \"Event_SMTP\"");
  ServiceOpen(s, "smtpServer");
  ServiceClose(s, "smtpServer");
  const auto reported = errors();
  ASSERT_EQ(reported.size(), 2u);
  EXPECT_TRUE(reported[0].ends_with(" (Module: ServiceOpen)")) << reported[0];
  EXPECT_TRUE(reported[1].ends_with(" (Module: ServiceClose)")) << reported[1];
  EXPECT_EQ(s.listeners.SmtpServerState, 0) << "the input was never reached";
}

// ---- the serial input ----

class CommPortTest : public ListenersTest {
 protected:
  CommPortTest() {
    auto p = sim::PtyPeer::open();
    // A fatal assertion is not possible in a constructor, so the failure is recorded and peer
    // stays empty. That is why the tests of this fixture begin with ASSERT_TRUE(peer).
    if (!p.ok()) {
      ADD_FAILURE() << p.error().description;
      return;
    }
    peer.emplace(std::move(*p));
    // Maps COM7 to the pseudo-terminal. The file has to be written before Kestrova_ini reads it,
    // and its number has to match the CommPort value of the row below.
    dir.write("Kestrova.ini", "COM7=" + peer->slavePath() + "\r\n");
    Kestrova_ini(s);
    sql(dir, "UPDATE \"Event_CommPort\" SET \"Enabled\"=-1, \"CommPort\"=7");
  }
  std::optional<sim::PtyPeer> peer;
};

TEST_F(CommPortTest, OnAPseudoTerminalThePortOpensAndTheRtsStepFails) {
  ASSERT_TRUE(peer);
  ServiceOpen(s, "commPort");
  // No simulated modem lines are set here, so switching RTS uses the real ioctl, which a
  // pseudo-terminal refuses. The opening goes on regardless and adds one line to the status text.
  EXPECT_EQ(column("Event_CommPort", "Status"),
            crlf({kTs, "Comm Port Opened", "Failed to Set RTS", "COM7", "9600,N,8,1", "No Handshaking"}));
  EXPECT_TRUE(log.entries.empty()) << "the RTS step is not reported";
  EXPECT_EQ(s.listeners.CommPortState, 1);
  ASSERT_TRUE(commPortInputOpen(s));
  SerialPort& port = *s.commInput.commPortIn;
  EXPECT_EQ(port.devicePath(), peer->slavePath());
  EXPECT_EQ(s.commInput.CommPortSystem, "Cerberus CS1140");
  // Both sizes follow from the panel format: one read takes at most 259 bytes, and the buffer
  // holds ten such reads, 10 x 259 = 2590.
  EXPECT_EQ(port.InBufferSize(), 2590);
  EXPECT_EQ(port.InputLen(), 259);

  // What arrives waits in the port for the check to read.
  peer->send(std::string(300, 'r'));
  ASSERT_TRUE(peer->pumpAll().ok());
  // The bytes reach the port's buffer as the loop runs, perhaps in several pieces, so the count is
  // polled until all 300 are there.
  ASSERT_TRUE(pumpUntil([&] { return *port.InBufferCount() == 300; }));
  // 300 bytes are waiting, but one read stops at the read length of 259.
  EXPECT_EQ(port.Input()->size(), 259u);

  ServiceClose(s, "commPort");
  EXPECT_EQ(column("Event_CommPort", "Status"), "Not Opened");
  EXPECT_FALSE(commPortInputOpen(s)) << "a port whose RTS failed was open, and is closed";
  EXPECT_EQ(s.listeners.CommPortState, 1);
}

TEST_F(CommPortTest, APortWithoutModemLinesSwitchesRtsWithoutAFailure) {
  ASSERT_TRUE(peer);
  // The real line ioctls, which a pseudo-terminal refuses; the settings file says the port has none.
  dir.write("Kestrova.ini", "COM7=" + peer->slavePath() + "\r\nCOM7LINES=none\r\n");
  // The constructor has already loaded a settings file without COM7LINES, so the new one must be
  // read before the port opens.
  Kestrova_ini(s);
  ServiceOpen(s, "commPort");
  EXPECT_EQ(column("Event_CommPort", "Status"), crlf({kTs, "Comm Port Opened", "COM7", "9600,N,8,1", "No Handshaking"}));
  EXPECT_TRUE(log.entries.empty());
  ASSERT_TRUE(commPortInputOpen(s));
  // RTS reads as on although there is no line to switch, and the status text above therefore has
  // no line about a failure.
  EXPECT_TRUE(s.commInput.commPortIn->RTSEnable());
  peer->send("panel");
  ASSERT_TRUE(peer->pumpAll().ok());
  ASSERT_TRUE(pumpUntil([&] { return *s.commInput.commPortIn->InBufferCount() == 5; }));
  ServiceClose(s, "commPort");
}

TEST_F(CommPortTest, APortThatAnotherProgramHoldsSaysFailedToOpenPort) {
  ASSERT_TRUE(peer);
  // Declared before the holder, so the folder for the lock files outlives it.
  LockFolder locks;
  DeviceHolder holder(peer->slavePath());
  ServiceOpen(s, "commPort");
  EXPECT_EQ(column("Event_CommPort", "Status"), crlf({kTs, "Failed to Open Port"}));
  EXPECT_EQ(errors(), std::vector<std::string>{"Comm Port Error"});
  EXPECT_FALSE(commPortInputOpen(s));
  holder.end();
  // No ServiceClose comes in between: a failed opening leaves nothing behind that would stop the
  // next one.
  ServiceOpen(s, "commPort");
  EXPECT_TRUE(commPortInputOpen(s)) << "free again once the other program has gone";
  EXPECT_TRUE(std::filesystem::exists(locks.lockFile(peer->slavePath())));
  ServiceClose(s, "commPort");
}

TEST_F(CommPortTest, APortThatFailsWhileOpenIsReportedAtTheNextCheckAndNoLongerRead) {
  ASSERT_TRUE(peer);
  // A panel format the check does not cut into records: the port is read by the loop alone.
  sql(dir, "UPDATE \"Event_CommPort\" SET \"System\"='Other panel'");
  // Equals the 5 s by which the clock advances before each timer1 call below, so that each call
  // finds a check due.
  s.settings.CheckInterval = 5;
  resetCycle(s);
  ServiceOpen(s, "commPort");
  ASSERT_TRUE(commPortInputOpen(s));
  peer.reset();  // the panel's end of the line goes: the port reads a hang-up
  // Several passes and then two checks give a port that is still being read the chance to fail
  // again, which would show as a second report. This differs from the sockets, whose failing
  // receives are reported at every check while they last.
  for (int pass = 0; pass < 3; ++pass) loop.runOnce(0);
  for (int n = 1; n <= 2; ++n) {
    clock.advance(5s);
    timer1(s);
  }
  const auto reported = errors();
  ASSERT_EQ(reported.size(), 1u) << "one report; the failed port is not read again";
  EXPECT_TRUE(reported[0].ends_with(": the device hung up (Module: commPortIn_Error)")) << reported[0];
  EXPECT_EQ(s.listeners.CommPortState, 1) << "the input stays as it was opened";
}

TEST_F(CommPortTest, WithModemLinesRtsGoesOnAndEachPanelFormatGetsItsBuffer) {
  ASSERT_TRUE(peer);
  // With the simulated lines RTS can be switched, so the status texts below have no failure line
  // and peer->lines().rts() shows the result.
  s.commInput.commPortLines = peer->lines().opener();
  // The first three rows are formats with a buffer size of their own. The last has an unknown
  // format and an unknown handshaking text, which leave the port at its default buffer and at no
  // handshaking.
  const struct {
    const char* system;
    const char* handshaking;
    int buffer, readLength;
    HandshakeMode mode;
  } kCases[] = {
      {"Cerberus CS1140", "RTS/CTS", 2590, 259, HandshakeMode::RtsCts},
      {"Nokia NMS/10", "XON/XOFF", 5000, 0, HandshakeMode::XonXoff},
      {"Tecoma", "XON/XOFF and RTS/CTS", 1000, 0, HandshakeMode::XonXoffRtsCts},
      {"Other panel", "Sometimes", SerialPort::kDefaultInBufferSize, 0, HandshakeMode::None},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.system);
    // The name of an unknown format is not kept. Without this a name from an earlier row could
    // still stand here in the last one and confuse the check.
    s.commInput.CommPortSystem.clear();
    sql(dir, std::string("UPDATE \"Event_CommPort\" SET \"System\"='") + c.system + "', \"Handshaking\"='" +
                 c.handshaking + "', \"Settings\"='19200,E,7,2'");
    ServiceOpen(s, "commPort");
    // The last line is the text from the database and not the mode in effect: "Sometimes" is shown
    // as it stands although the port runs without handshaking.
    EXPECT_EQ(column("Event_CommPort", "Status"), crlf({kTs, "Comm Port Opened", "COM7", "19200,E,7,2", c.handshaking}));
    ASSERT_TRUE(commPortInputOpen(s));
    EXPECT_TRUE(peer->lines().rts());
    EXPECT_EQ(s.commInput.commPortIn->InBufferSize(), c.buffer);
    EXPECT_EQ(s.commInput.commPortIn->InputLen(), c.readLength);
    EXPECT_EQ(s.commInput.commPortIn->Handshaking(), c.mode);
    // The default buffer size serves as the mark of the unknown format, for which the name must be
    // empty. A row added for a known format therefore needs a size other than the default.
    EXPECT_EQ(s.commInput.CommPortSystem, c.buffer == SerialPort::kDefaultInBufferSize ? "" : c.system);
    ServiceClose(s, "commPort");
  }
  EXPECT_TRUE(log.entries.empty());
}

TEST_F(CommPortTest, APortThatCannotOpenSaysFailedToOpenPort) {
  ASSERT_TRUE(peer);
  // The rows build on each other, since an UPDATE stays in the database. The last one puts
  // CommPort back to 7, a device that does open, so that the Settings text alone makes it fail.
  const struct {
    const char* name;
    const char* setup;
  } kCases[] = {
      {"no such device", "UPDATE \"Event_CommPort\" SET \"CommPort\"=9"},  // COM9 names a missing file
      {"port number 0", "UPDATE \"Event_CommPort\" SET \"CommPort\"=0"},
      {"settings that do not parse", "UPDATE \"Event_CommPort\" SET \"CommPort\"=7, \"Settings\"='fast'"},
  };
  dir.write("Kestrova.ini", "COM7=" + peer->slavePath() + "\r\nCOM9=" + dir.file("no-such-tty") + "\r\n");
  Kestrova_ini(s);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    log.entries.clear();
    sql(dir, c.setup);
    ServiceOpen(s, "commPort");
    EXPECT_EQ(column("Event_CommPort", "Status"), crlf({kTs, "Failed to Open Port"}));
    EXPECT_EQ(errors(), std::vector<std::string>{"Comm Port Error"});
    EXPECT_EQ(s.listeners.CommPortState, 2);
    EXPECT_FALSE(commPortInputOpen(s));
    // Closing an input that never opened still has to replace the failure text with "Not Opened".
    ServiceClose(s, "commPort");
    EXPECT_EQ(column("Event_CommPort", "Status"), "Not Opened");
  }
}

TEST_F(CommPortTest, TheStatusTextIsCutToOneHundredCharacters) {
  ASSERT_TRUE(peer);
  s.commInput.commPortLines = peer->lines().opener();
  const std::string handshaking(120, 'h');  // an unknown text leaves the mode as it is
  sql(dir, "UPDATE \"Event_CommPort\" SET \"Handshaking\"='" + handshaking + "'");
  ServiceOpen(s, "commPort");
  // The lines before the handshaking text take 57 characters with their CR LFs: 19+2, 16+2, 4+2
  // and 10+2. The full text is thus 177 long, and the cut at 100 keeps 43 of the 120 letters.
  const std::string full = crlf({kTs, "Comm Port Opened", "COM7", "9600,N,8,1", handshaking});
  EXPECT_EQ(column("Event_CommPort", "Status"), full.substr(0, 100));
  EXPECT_TRUE(commPortInputOpen(s));
}

// ---- the primary/standby role ----

class RoleTest : public ListenersTest {
 protected:
  RoleTest() {
    // The agent is switched on because the standby link takes its port number from the agent's
    // socket.
    sql(dir, "UPDATE \"Settings_SNMP_Agent\" SET \"Enabled\"=-1");
    sql(dir, "UPDATE \"Settings_General\" SET \"RemoteBackup\"=-1, \"BackupAddress\"='127.0.0.2'");
    // Captures the fixture and not the present text, so a test can assign machine later and the
    // next role decision uses the new address.
    s.standby.MachineAddress = [this] { return machine; };
  }
  // The order counts. The settings file comes first because it can decide the role, then the
  // agent, whose port is 0 in the database and becomes a real number only when bound, and last the
  // standby link, which listens on that number.
  void openAgentAndRole() {
    Kestrova_ini(s);
    ServiceOpen(s, "snmpAgent");
    ServiceOpen(s, "backupServer");
  }
  std::string machine = "127.0.0.2";
};

TEST_F(RoleTest, TheStandbyListensOnTheAgentsPortOverTcpAndThePrimaryDoesNot) {
  // The machine's address counts only when there is no settings file. If there is one,
  // PRIMARYSYSTEM decides, and a file without that entry means primary: the last row has a
  // matching address and is primary all the same.
  const struct {
    const char* name;
    const char* ini;  // nullptr: no settings file
    const char* machineAddress;
    bool standby;
  } kCases[] = {
      {"no settings file, BackupAddress is this machine", nullptr, "127.0.0.2", true},
      {"no settings file, another machine", nullptr, "127.0.0.3", false},
      {"settings file says PRIMARYSYSTEM=0", "PRIMARYSYSTEM=0\r\n", "127.0.0.3", true},
      {"settings file without PRIMARYSYSTEM: primary whatever the address", "READSMSCMD=1\r\n", "127.0.0.2", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Takes away the file of the row before, so that a row with no settings file really has none.
    // Removing a file that is not there is no error.
    std::filesystem::remove(dir.path() / "Kestrova.ini");
    if (c.ini != nullptr) dir.write("Kestrova.ini", c.ini);
    machine = c.machineAddress;
    log.entries.clear();
    openAgentAndRole();

    EXPECT_EQ(texts(EventId::Notice), std::vector<std::string>{c.standby ? "This is the Backup System." : "This is the Primary System."});
    EXPECT_EQ(s.ini.PrimarySystem, !c.standby);
    EXPECT_EQ(s.standby.backupServerListener.isListening(), c.standby);
    if (c.standby) {
      const Endpoint agent = *s.agent.snmpAgent.localEndpoint();
      EXPECT_EQ(*s.standby.backupServerListener.localEndpoint(), (Endpoint{"127.0.0.2", agent.port}));
      // The primary's connection reaches the standby link's entry point, which takes it as the transfer.
      auto primary = TcpConnection::connect({"127.0.0.2", agent.port});
      ASSERT_TRUE(primary.ok());
      // The system completes the connection on its own, before any pass of the loop accepts it.
      // That leaves time to enter the client's address as the primary's, so the row is ready when
      // the server looks at its peer.
      sql(dir, "UPDATE \"Settings_General\" SET \"PrimaryAddress\"='" + primary->localEndpoint()->address + "'");
      ASSERT_TRUE(pumpUntil([&] { return s.standby.backupServer.isOpen(); }));
      EXPECT_EQ(*s.standby.backupServer.peerEndpoint(), *primary->localEndpoint());
    }
    ServiceClose(s, "backupServer");
    EXPECT_FALSE(s.standby.backupServerListener.isListening());
    ServiceClose(s, "snmpAgent");
  }
  EXPECT_TRUE(errors().empty());
}

TEST_F(RoleTest, WithoutRemoteBackupTheSettingsFileAloneDecides) {
  // Undoes the fixture's setting. The role then comes from the file without a notice in the log,
  // and being a standby no longer leads to a listening link.
  sql(dir, "UPDATE \"Settings_General\" SET \"RemoteBackup\"=0");
  dir.write("Kestrova.ini", "PRIMARYSYSTEM=0\r\n");
  openAgentAndRole();
  EXPECT_TRUE(texts(EventId::Notice).empty());
  EXPECT_FALSE(s.ini.PrimarySystem);
  EXPECT_FALSE(s.standby.backupServerListener.isListening()) << "no standby link without remote backup";
}

TEST_F(RoleTest, TheRealMachineAddressIsNotADocumentationAddress) {
  s.standby.MachineAddress = machineAddress;  // getifaddrs
  // Replaces the fixture's 127.0.0.2. As no interface has this address, the comparison with the
  // machine's real one must come out as primary on whatever host runs the test.
  sql(dir, "UPDATE \"Settings_General\" SET \"BackupAddress\"='192.0.2.1'");
  openAgentAndRole();
  EXPECT_EQ(texts(EventId::Notice), std::vector<std::string>{"This is the Primary System."});
  EXPECT_TRUE(s.ini.PrimarySystem);
}

TEST_F(RoleTest, AStandbyWhoseLinkCannotListenStaysAStandby) {
  // The machine claims the backup's address, so the comparison makes it a standby, but the address
  // belongs to no interface and listening on it fails. The role must survive that failure.
  machine = "192.0.2.1";
  sql(dir, "UPDATE \"Settings_General\" SET \"BackupAddress\"='192.0.2.1'");
  openAgentAndRole();
  EXPECT_EQ(errors(), std::vector<std::string>{"Backup Server IP Address is not valid"});
  EXPECT_TRUE(texts(EventId::Notice).empty());
  EXPECT_FALSE(s.ini.PrimarySystem) << "two primaries would both send every alarm";
  EXPECT_FALSE(s.standby.backupServerListener.isListening());
}

// ---- what arrives reaches the entry points ----

TEST_F(ListenersTest, ArrivalsReachTheEntryPointsAndTheAgentRepliesThroughItsSocket) {
  sql(dir, "UPDATE \"Settings_SNMP_Agent\" SET \"Enabled\"=-1");
  sql(dir, "UPDATE \"Event_SNMP_TrapServer\" SET \"Enabled\"=-1");
  sql(dir, "UPDATE \"Event_SysLog\" SET \"Enabled1\"=-1, \"Protocol1\"='UDP', \"Enabled2\"=-1, \"Protocol2\"='TCP'");
  sql(dir, "UPDATE \"Event_SMTP\" SET \"Enabled\"=-1");
  for (const char* name : {"snmpAgent", "snmpManager", "sysLog1", "sysLog2", "smtpServer"}) ServiceOpen(s, name);
  s.traps.InTrapNext = 1;  // the buffers take input, as after the start sequence
  s.sysLog.InSysLogNext = 1;

  auto client = UdpSocket::bind({"127.0.0.1", 0});
  ASSERT_TRUE(client.ok());
  // The datagrams are sent before the loop runs; they wait in the sockets' receive buffers until
  // the first pass reads them.
  ASSERT_TRUE(client->sendTo("get", *s.agent.snmpAgent.localEndpoint()).ok());
  ASSERT_TRUE(client->sendTo("v1 trap", *s.traps.snmpManager.localEndpoint()).ok());
  ASSERT_TRUE(client->sendTo("<13>hello", *s.sysLog.listeners[0].udp.localEndpoint()).ok());
  auto syslogTcp = TcpConnection::connect(*s.sysLog.listeners[1].tcp.localEndpoint());
  auto mail = TcpConnection::connect(*s.smtp.smtpServer.localEndpoint());
  ASSERT_TRUE(syslogTcp.ok() && mail.ok());
  // Each arrival reaches its own module's handler: the agent refuses the undecodable request, the trap
  // receiver reports the undecodable trap, syslog 1 keeps the message, syslog 2 keeps the connection
  // and the SMTP listener greets the client.
  ASSERT_TRUE(pumpUntil([&] { return s.agent.Undecodable == 1; }));
  // InSysLogNext counts from 1 and names the next place to fill, while the array counts from 0.
  // The first message therefore goes into element 0 and moves the counter from 1 to 2.
  ASSERT_TRUE(pumpUntil([&] { return s.sysLog.InSysLogNext == 2; }));
  EXPECT_EQ(s.sysLog.buffer.InSysLogMess[0], "<13>hello");
  ASSERT_TRUE(pumpUntil([&] { return s.sysLog.listeners[1].connections.size() == 1; }));
  std::string greeting;
  ASSERT_TRUE(pumpUntil([&] {
    // TCP may deliver the greeting in pieces, so they are gathered until a line end has come. 220
    // is the SMTP reply of a server that is ready.
    if (auto data = mail->read(); data.ok()) greeting += *data;
    return greeting.find("\r\n") != std::string::npos;
  }));
  EXPECT_TRUE(greeting.starts_with("220")) << greeting;
  ASSERT_TRUE(pumpUntil([&] {
    const auto texts = errors();
    return std::any_of(texts.begin(), texts.end(), [](const std::string& t) { return t.ends_with(" (Module: snmpManager_Error)"); });
  }));

  // A reply of the agent leaves through its socket.
  ASSERT_TRUE(agentSocket(s).sendTo("reply", *client->localEndpoint()).ok());
  std::optional<Datagram> reply;
  ASSERT_TRUE(pumpUntil([&] {
    // A result that is ok but holds no datagram means that nothing has arrived yet, so both levels
    // are tested before the value is taken.
    auto d = client->receiveFrom();
    if (d.ok() && d->has_value()) reply = **d;
    return reply.has_value();
  }));
  EXPECT_EQ(reply->bytes, "reply");
  // A reply sent through any other socket would carry another source port.
  EXPECT_EQ(reply->from.port, s.agent.snmpAgent.localEndpoint()->port);

  // Closing the TCP syslog receiver closes the connection it kept.
  ServiceClose(s, "sysLog2");
  EXPECT_TRUE(s.sysLog.listeners[1].connections.empty());
  // The client learns that the other end has closed by reading, so each turn reads first and then
  // asks peerClosed().
  ASSERT_TRUE(pumpUntil([&] {
    (void)syslogTcp->read();
    return syslogTcp->peerClosed();
  }));
}

// ---- receive errors of running inputs ----

// Makes the input's descriptor stand for /dev/null: the loop always finds it readable and every receive
// on it fails ("Socket operation on non-socket"), as long as the input stays open.
void breakReceives(int fd) {
  const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(null, 0);
  // dup2 puts /dev/null under the same descriptor number, so the input and the loop go on using
  // the number they know while the socket behind it is gone. A failed assertion leaves this helper
  // only, and the calling test goes on.
  ASSERT_EQ(::dup2(null, fd), fd);
  ::close(null);
}

TEST_F(ListenersTest, AFailingReceiveIsReportedOnceAtEachCheckWhileItLasts) {
  struct Case {
    const char* name;
    const char* input;
    const char* enable;  // SQL that switches the input on
    // A function and not a number, because the descriptor exists only once the input is open.
    int (*fd)(const Server&);
    std::string report;  // the start of the 106 text; it ends with the count and the procedure
  };
  const Case kCases[] = {
      {"agent: every datagram read fails", "snmpAgent", "UPDATE \"Settings_SNMP_Agent\" SET \"Enabled\"=-1",
       [](const Server& sv) { return sv.agent.snmpAgent.fd(); }, "[88] recvfrom: Socket operation on non-socket"},
      {"trap receiver", "snmpManager", "UPDATE \"Event_SNMP_TrapServer\" SET \"Enabled\"=-1",
       [](const Server& sv) { return sv.traps.snmpManager.fd(); }, "[88] recvfrom: Socket operation on non-socket"},
      {"syslog receiver 1 on UDP", "sysLog1", "UPDATE \"Event_SysLog\" SET \"Enabled1\"=-1, \"Protocol1\"='UDP'",
       [](const Server& sv) { return sv.sysLog.listeners[0].udp.fd(); }, "[88] recvfrom: Socket operation on non-socket"},
      {"syslog receiver 2 on TCP: every accept fails", "sysLog2",
       "UPDATE \"Event_SysLog\" SET \"Enabled2\"=-1, \"Protocol2\"='TCP'",
       [](const Server& sv) { return sv.sysLog.listeners[1].tcp.fd(); }, "[88] accept: Socket operation on non-socket"},
      {"SMTP listener", "smtpServer", "UPDATE \"Event_SMTP\" SET \"Enabled\"=-1",
       [](const Server& sv) { return sv.smtp.smtpServer.fd(); }, "[88] accept: Socket operation on non-socket"},
  };
  s.settings.CheckInterval = 5;
  resetCycle(s);
  // Picks the reports of one procedure by the end of their text. The log is not cleared between
  // rows or checks, so the result grows by one at each check.
  const auto reports = [this](const std::string& procedure) {
    std::vector<std::string> out;
    for (const std::string& text : errors())
      if (text.ends_with(" (Module: " + procedure + ")")) out.push_back(text);
    return out;
  };
  const auto check = [this] {
    clock.advance(5s);
    timer1(s);
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string procedure = std::string(c.input) + "_Error";
    sql(dir, c.enable);
    ServiceOpen(s, c.input);
    ASSERT_GE(c.fd(s), 0) << "the input did not open";
    breakReceives(c.fd(s));
    // The counter runs on over the rows, so each row is measured from its own starting value.
    const std::int16_t errorsBefore = s.errors.InternalErrorCount;

    for (int n = 1; n <= 2; ++n) {
      for (int pass = 0; pass < 3; ++pass) loop.runOnce(0);  // three failed receives between the checks
      check();
      const auto got = reports(procedure);
      ASSERT_EQ(got.size(), static_cast<std::size_t>(n)) << "check " << n;
      EXPECT_TRUE(got.back().starts_with(c.report + " (")) << got.back();
      // The number of failed receives is not pinned, only the words around it: how many reads one
      // pass of the loop makes is left to the input.
      EXPECT_NE(got.back().find(" failed receives since the last check)"), std::string::npos) << got.back();
    }
    EXPECT_EQ(s.errors.InternalErrorCount, errorsBefore + 2) << "one counted error a check";

    ServiceClose(s, c.input);  // the failing socket goes: the reports end
    loop.runOnce(0);
    check();
    EXPECT_EQ(reports(procedure).size(), 2u);
  }
  // Five inputs with two reports each make ten; an extra entry from any other place would show
  // here.
  EXPECT_EQ(errors().size(), 10u) << "nothing but the two reports of each input";
}

// ---- the start and stop sequences with the real listeners ----

TEST_F(ListenersTest, AfterAStopEveryStatusSaysNotStartedIncludingInputsThatFailed) {
  // Stays open to the end of the test, so the trap receiver finds its port taken when the start
  // sequence opens it.
  auto holder = UdpSocket::bind({"127.0.0.1", 0});
  ASSERT_TRUE(holder.ok());
  sql(dir, "UPDATE \"Settings_SNMP_Agent\" SET \"Enabled\"=-1, \"PollMeTimeOut\"=240");
  sql(dir, "UPDATE \"Event_SNMP_TrapServer\" SET \"Enabled\"=-1, \"UdpPort\"=" +
               std::to_string(holder->localEndpoint()->port));
  sql(dir, "UPDATE \"Event_SysLog\" SET \"Enabled1\"=-1, \"Protocol1\"='UDP'");
  sql(dir, "UPDATE \"Event_CommPort\" SET \"Enabled\"=-1, \"CommPort\"=200");  // no such device
  sql(dir, "UPDATE \"Event_SMS\" SET \"Enabled\"=-1");
  // The start sequence reads the settings file afresh: it names the terminal's port.
  dir.write("Kestrova.ini", "COM" + std::to_string(kModemPort) + "=" + modemLine->slavePath() + "\r\n");

  ASSERT_TRUE(StartSequence(s));
  EXPECT_EQ(s.cycle.PollCountdown, 240) << "the agent's keep-alive time reaches the start values";
  EXPECT_FALSE(TrapReceiverOpen(s)) << "the trap receiver failed";
  EXPECT_EQ(s.sysLog.InSysLogNext, 1);
  // Both failures are in the log, yet the counter is 0: the start values are set after the inputs
  // have opened. PollCountdown shows the same order, since it takes the 240 that the agent's
  // opening read.
  EXPECT_EQ(s.errors.InternalErrorCount, 0);
  EXPECT_EQ(errors(), (std::vector<std::string>{"SNMP Trap Port was in use", "Comm Port Error"}));
  EXPECT_NE(column("Settings_SNMP_Agent", "Status").find("SNMP Agent Started"), std::string::npos);

  StopSequence(s);
  for (const auto& [table, col] : std::vector<std::pair<std::string, std::string>>{
           {"Settings_SNMP_Agent", "Status"}, {"Event_SNMP_TrapServer", "Status"}, {"Event_SysLog", "Status1"},
           {"Event_SysLog", "Status2"}, {"Event_SMTP", "Status"}, {"Event_SMS", "Status"}})
    EXPECT_EQ(column(table, col), "Not Started") << table << "." << col;
  EXPECT_EQ(column("Event_CommPort", "Status"), "Not Opened");
  EXPECT_FALSE(s.agent.snmpAgent.isOpen());
  EXPECT_FALSE(SysLogBound(s));
  EXPECT_EQ(s.listeners.TrapReceiverState, 2);
  EXPECT_EQ(s.listeners.SysLog1State, 1);
}

// The event log of a server, with the busy time-out its connection had as each entry was written.
class BusyTimeoutAtEachEntry final : public EventLogSink {
 public:
  explicit BusyTimeoutAtEachEntry(RecordingEventLog& log) : log_(log) {}
  void write(EventType type, EventId id, std::string_view text) override {
    log_.write(type, id, text);
    // The time-out is read while the entry is being written, because it can differ between one
    // entry and the next. Exactly one value is added per entry, and -1 stands for no server or no
    // open connection.
    const Db* db = server != nullptr ? server->database.connection.get() : nullptr;
    busyTimeouts.push_back(db != nullptr && db->isOpen() ? db->busyTimeout() : -1);
  }
  // Set after construction, because the server needs the sink in its constructor and so cannot
  // exist before it.
  const Server* server{};
  std::vector<int> busyTimeouts;

 private:
  RecordingEventLog& log_;
};

// A stop while another program holds the database (BEGIN EXCLUSIVE): each input is closed all the same,
// each status text not written is reported with its input, and its write waited the busy time-out of a
// stop rather than the connection's 2 s. Rows: two ways of holding it.
TEST_F(ListenersTest, AStopBesideAHeldDatabaseClosesEveryInputAndReportsEachStatusNotWritten) {
  struct Case {
    const char* name;
    const char* hold;
  };
  const Case cases[] = {
      {"another program's transaction", "BEGIN EXCLUSIVE"},
      {"another program's write under way", "BEGIN IMMEDIATE; UPDATE \"Settings_General\" SET \"Version\" = \"Version\""},
  };
  // If the two time-outs were equal, the checks below could not tell a shortened wait from the
  // normal one.
  ASSERT_NE(Db::kBusyTimeoutMs, kStopBusyTimeoutMs);
  sql(dir, "UPDATE \"Settings_SNMP_Agent\" SET \"Enabled\"=-1");
  sql(dir, "UPDATE \"Event_SNMP_TrapServer\" SET \"Enabled\"=-1");
  sql(dir, "UPDATE \"Event_SysLog\" SET \"Enabled1\"=-1, \"Protocol1\"='UDP', \"Enabled2\"=-1, \"Protocol2\"='TCP'");
  sql(dir, "UPDATE \"Event_SMTP\" SET \"Enabled\"=-1");
  const std::vector<std::string> withStatus = {"smsServer", "smtpServer", "sysLog1", "sysLog2",
                                               "commPort",  "snmpManager", "snmpAgent"};  // in closing order
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.entries.clear();
    BusyTimeoutAtEachEntry sink(log);
    Loop stopping{clock, simulatedTime(clock, 0, std::chrono::hours(1), &serveTerminal)};
    // Not the fixture's server: the sink has to be passed in at construction, and each row needs a
    // start and a stop of its own.
    Server srv{clock, sink, dir.path(), stopping};
    sink.server = &srv;
    ASSERT_TRUE(StartSequence(srv));
    ASSERT_TRUE(TrapReceiverOpen(srv));
    ASSERT_TRUE(SysLogBound(srv));
    EXPECT_EQ(srv.database.connection->busyTimeout(), Db::kBusyTimeoutMs) << "while no stop is requested";
    log.entries.clear();
    // Must be cleared together with the log entries, as the check below uses one index for both.
    sink.busyTimeouts.clear();

    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open_v2(dir.file("Kestrova.mdb").c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    // From here to the ROLLBACK this second connection holds the write lock, so the server's
    // status updates fail as locked once their busy time-out has run out. The UPDATE of the second
    // row sets a column to its own value and changes no data.
    ASSERT_EQ(sqlite3_exec(other, c.hold, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(other);
    // Has to come before StopSequence: a requested stop is what brings the busy time-out down to
    // kStopBusyTimeoutMs, and the check above has just seen the normal value without one.
    stopping.requestStop();
    // The stop on a thread of its own: a stop that hangs fails the test instead of holding it.
    std::atomic<bool> ended{false};
    std::thread stopper([&] {
      StopSequence(srv);
      ended = true;
    });
    if (!waitUntil([&] { return ended.load(); }, kWaitLimit)) {
      ADD_FAILURE() << "the stop did not end";
      // A hung thread cannot be joined, and it still uses the locals of this function. _Exit ends
      // the process without running destructors, so nothing is taken from under it.
      stopper.detach();
      std::_Exit(1);
    }
    // After the join the stopping thread's writes are complete and visible here, so the log, the
    // sink and the server can be read without a lock.
    stopper.join();
    // Releases the database before column() reads it below.
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);

    std::vector<std::string> notWritten;
    for (std::size_t i = 0; i < log.entries.size(); ++i) {
      const std::string& text = log.entries[i].text;
      if (!text.ends_with(" (Module: ServiceClose)")) continue;
      // Cuts the input's name out of the report: the searched text, a quote and " of ", is 5
      // characters long, so the name runs from of + 5 up to the next " (". A report with ...\" of
      // smtpServer (... gives "smtpServer".
      const auto of = text.find("\" of "), open = text.find(" (", of + 5);
      ASSERT_NE(of, std::string::npos) << text;
      notWritten.push_back(text.substr(of + 5, open - of - 5));
      EXPECT_NE(text.find(") was not written: Could not update; currently locked by another program"), std::string::npos)
          << text;
      EXPECT_EQ(sink.busyTimeouts.at(i), kStopBusyTimeoutMs) << "the write waited a moment only: " << text;
    }
    // Compares the order as well as the names, with one report for each input. The SMS and serial
    // inputs are in the list though this test does not enable them, since closing writes a status
    // for a disabled input too.
    EXPECT_EQ(notWritten, withStatus);
    EXPECT_FALSE(srv.agent.snmpAgent.isOpen());
    EXPECT_FALSE(TrapReceiverOpen(srv));
    EXPECT_FALSE(SysLogBound(srv));
    EXPECT_FALSE(srv.smtp.smtpServer.isListening());
    EXPECT_NE(column("Settings_SNMP_Agent", "Status").find("SNMP Agent Started"), std::string::npos)
        << "a status reported as not written is indeed the one before";
    // The stop must run through to its last entry in spite of the seven failed writes before it.
    EXPECT_EQ(log.entries.back().id, EventId::ServiceStopped);
  }
}

}  // namespace
}  // namespace kestrova

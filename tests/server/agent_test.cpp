// The server's SNMP agent against the real net-snmp tools over loopback: the server runs its start
// sequence on a manual clock, and the test serves the agent's socket from the loop while a tool runs.
#include "server/app/agent.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "fakes/recording_event_log.h"
#include "server/app/inputs.h"
#include "server/runtime/cycle_state.h"
#include "server/app/lifecycle.h"
#include "support/net_snmp.h"
#include "support/server_test.h"
#include "support/udp_peer.h"
#include "support/wait.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kMib = "1.3.6.1.4.1.6813.1.10";
const std::string kRunState = kMib + ".1.1.1.0";
const std::string kActivityText = kMib + ".1.1.4.0";
const std::string kDbUpdated = kMib + ".1.2.1.0";
const std::string kErrorCount = kMib + ".1.4.1.0";

// What the tools print for each object, in OID order, right after the start (clock 90 s later).
const std::vector<std::string> kSystemLines = {
    ".1.3.6.1.2.1.1.1.0 = STRING: \"Kestrova, ver 9.02\"",
    ".1.3.6.1.2.1.1.2.0 = OID: .1.3.6.1.4.1.6813.1.10",
    ".1.3.6.1.2.1.1.3.0 = Timeticks: (9000) 0:01:30.00",
    ".1.3.6.1.2.1.1.4.0 = STRING: \"Duty desk\"",
    ".1.3.6.1.2.1.1.5.0 = STRING: \"kestrova-01\"",
    ".1.3.6.1.2.1.1.6.0 = STRING: \"Rack 4\"",
    ".1.3.6.1.2.1.1.7.0 = INTEGER: 72",
};
const std::vector<std::string> kPrivateLines = {
    ".1.3.6.1.4.1.6813.1.10.1.1.1.0 = INTEGER: 1",
    ".1.3.6.1.4.1.6813.1.10.1.1.2.0 = INTEGER: 10",
    ".1.3.6.1.4.1.6813.1.10.1.1.3.0 = INTEGER: 2",
    ".1.3.6.1.4.1.6813.1.10.1.1.4.0 = STRING: \"Countdown for next check ...\"",
    ".1.3.6.1.4.1.6813.1.10.1.2.1.0 = INTEGER: 2",
    ".1.3.6.1.4.1.6813.1.10.1.4.1.0 = INTEGER: 0",
    ".1.3.6.1.4.1.6813.1.10.1.4.2.0 = STRING: \"No internal execution error.\"",
    ".1.3.6.1.4.1.6813.1.10.1.5.1.0 = INTEGER: 1",
    ".1.3.6.1.4.1.6813.1.10.1.5.2.0 = INTEGER: 2",
    ".1.3.6.1.4.1.6813.1.10.1.5.3.0 = INTEGER: 1",
    ".1.3.6.1.4.1.6813.1.10.1.5.4.0 = INTEGER: 1",
    ".1.3.6.1.4.1.6813.1.10.1.5.5.0 = INTEGER: 2",
    ".1.3.6.1.4.1.6813.1.10.1.5.6.0 = INTEGER: 1",
    ".1.3.6.1.4.1.6813.1.10.1.5.7.0 = INTEGER: 2",
};

std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

class AgentTest : public ServerTest {
 protected:
  AgentTest() {
    clock.setLocal(2026, 12, 14, 9, 41, 7);
    makeDatabase(dir);
    sql(dir, "UPDATE \"Settings_SNMP_Agent\" SET \"IpAddress\"='127.0.0.1', \"UdpPort\"=0, \"GetComm\"='nms-read', "
             "\"SetComm\"='nms-write', \"SysContact\"='Duty desk', \"SysName\"='kestrova-01', \"SysLocation\"='Rack 4'");
  }

  // The start sequence with the agent opened on 127.0.0.1 and a free port; the listener flags as the
  // other inputs' openings would leave them.
  void start() {
    ASSERT_TRUE(StartSequence(s));
    ASSERT_TRUE(agentSocket(s).isOpen()) << s.errors.LastInternalError;
    auto local = agentSocket(s).localEndpoint();
    ASSERT_TRUE(local.ok());
    agent = "127.0.0.1:" + std::to_string(local->port);
    auto& l = s.listeners;
    l.TrapReceiverState = 1, l.CommPortState = 2, l.SysLog1State = 1, l.SysLog2State = 2, l.SmtpServerState = 1,
    l.SmsServerState = 2;
    clock.setWall(clock.now() + 90s);  // sysUpTime moves; timer1 is not yet due
  }

  // One tick of timer1 through the loop.
  void tick() {
    clock.advance(5s);
    loop.runOnce(0);
  }

  // Runs a net-snmp tool (numeric names, no MIB files) against the agent, serving the loop meanwhile.
  // The tools print the values on standard output, and an error status ("Reason: ...", "Failed
  // object: ...") or a time-out on standard error.
  ToolRun run(std::vector<std::string> args) {
    NetSnmpProcess tool(args);
    if (!tool.started()) return {-1, {}, "could not start " + args[0]};
    int status = -1;
    waitUntil([&] { return (status = tool.finish(2ms)) != -1; }, kWaitLimit, [&] { loop.runOnce(0); });
    return {status, tool.output(), tool.errorOutput()};
  }
  // A tool with the usual options: version, community, numeric output, an answer awaited once.
  ToolRun snmp(const std::string& tool, const std::string& version, const std::string& community,
               std::vector<std::string> rest) {
    std::vector<std::string> args = {tool, version, "-c", community, "-On", "-t", kAnswerWait, "-r0"};
    for (const std::string& r : rest) {
      if (!r.empty() && r[0] == '-') args.push_back(r);
    }
    args.push_back(agent);
    for (const std::string& r : rest) {
      if (r.empty() || r[0] != '-') args.push_back(r);
    }
    return run(args);
  }

  std::string dbText(const std::string& table, const std::string& column) {
    auto db = Db::open(dir.path());
    if (!db.ok()) return "<" + db.error().description + ">";
    auto row = Recordset::openFirstRow(*db, table);
    if (!row.ok()) return "<" + row.error().description + ">";
    auto v = row->text(column);
    return v.ok() ? *v : "<" + v.error().description + ">";
  }

  // Waits inside the server (WaitMs) pass on the manual clock; the tools run in real time.
  Loop loop{clock, simulatedTime(clock, 0)};
  Server s{clock, log, dir.path(), loop};
  std::string agent;  // "127.0.0.1:<port>"
};

TEST_F(AgentTest, SnmpgetAnswersEveryObjectInBothVersions) {
  start();
  std::vector<std::string> names;
  for (const AgentObject& o : agentObjects()) names.push_back(o.instance.toString());
  ASSERT_EQ(names.size(), 21u);
  for (const std::string version : {"-v1", "-v2c"}) {
    SCOPED_TRACE(version);
    const ToolRun r = snmp("snmpget", version, "nms-read", names);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, joinLines(kSystemLines) + joinLines(kPrivateLines));
  }
}

TEST_F(AgentTest, GetAndGetNextAnswerUnknownAndLastNamesByVersion) {
  start();
  struct Case {
    const char* name;
    std::string tool, version;
    std::vector<std::string> args;
    std::string expected;  // a part of the output
    Stream stream = Stream::Out;
  };
  const std::string sysName = ".1.3.6.1.2.1.1.5.0 = STRING: \"kestrova-01\"\n";
  const Case kCases[] = {
      {"a base name answers the instance", "snmpget", "-v2c", {"1.3.6.1.2.1.1.5"}, sysName},
      {"v2c unknown name is noSuchObject", "snmpget", "-v2c", {"1.3.6.1.2.1.1.5.0.0"},
       ".1.3.6.1.2.1.1.5.0.0 = No Such Object available on this agent at this OID\n"},
      {"v1 unknown third name is noSuchName at 3, the others filled", "snmpget", "-v1",
       {"-Cf", "1.3.6.1.2.1.1.9.0", "1.3.6.1.2.1.1.5.0", "1.3.6.1.2.1.1.8.0"},
       "Reason: (noSuchName) There is no such variable name in this MIB.\nFailed object: .1.3.6.1.2.1.1.8.0\n",
       Stream::Err},
      {"get-next of DbUpdated answers InternalErrorCount", "snmpgetnext", "-v1", {kDbUpdated},
       ".1.3.6.1.4.1.6813.1.10.1.4.1.0 = INTEGER: 0\n"},
      {"get-next of the group answers sysDescr", "snmpgetnext", "-v2c", {"1.3.6.1.2.1.1"}, kSystemLines[0] + "\n"},
      {"get-next after sysServices enters the private subtree", "snmpgetnext", "-v2c", {"1.3.6.1.2.1.1.7.0"},
       kPrivateLines[0] + "\n"},
      {"v1 get-next past the last object is noSuchName", "snmpgetnext", "-v1", {kMib + ".1.5.7.0"},
       "Reason: (noSuchName) There is no such variable name in this MIB.\nFailed object: .1.3.6.1.4.1.6813.1.10.1.5.7.0\n",
       Stream::Err},
      {"v2c get-next past the last object is endOfMibView", "snmpgetnext", "-v2c", {kMib + ".1.5.7.0"},
       ".1.3.6.1.4.1.6813.1.10.1.5.7.0 = No more variables left in this MIB View (It is past the end of the MIB tree)\n"},
      {"get-bulk: one non-repeater, then repeaters up to the end", "snmpbulkget", "-v2c",
       {"-Cn1", "-Cr3", "1.3.6.1.2.1.1.4", kMib + ".1.5.5.0", "1.3.6.1.2.1.1.6.0"},
       ".1.3.6.1.2.1.1.4.0 = STRING: \"Duty desk\"\n" + kPrivateLines[12] + "\n" + kSystemLines[6] + "\n" +
           kPrivateLines[13] + "\n" + kPrivateLines[0] + "\n" +
           ".1.3.6.1.4.1.6813.1.10.1.5.7.0 = No more variables left in this MIB View (It is past the end of the MIB tree)\n" +
           kPrivateLines[1] + "\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const ToolRun r = snmp(c.tool, c.version, "nms-read", c.args);
    EXPECT_NE(r.of(c.stream).find(c.expected), std::string::npos) << r.out << r.err;
  }
}

TEST_F(AgentTest, WalksListTheSystemGroupAndThePrivateObjects) {
  start();
  const std::string endOfView =
      ".1.3.6.1.4.1.6813.1.10.1.5.7.0 = No more variables left in this MIB View (It is past the end of the MIB tree)\n";
  struct Case {
    std::string tool, version, root;
    const std::vector<std::string>& lines;
    std::string tail;  // how the tool tells the end: the group ends where the private objects begin
  };
  const Case kCases[] = {
      {"snmpwalk", "-v1", "1.3.6.1.2.1.1", kSystemLines, ""},
      {"snmpwalk", "-v1", kMib, kPrivateLines, "End of MIB\n"},
      {"snmpwalk", "-v2c", "1.3.6.1.2.1.1", kSystemLines, ""},
      {"snmpwalk", "-v2c", kMib, kPrivateLines, endOfView},
      {"snmpbulkwalk", "-v2c", "1.3.6.1.2.1.1", kSystemLines, ""},
      {"snmpbulkwalk", "-v2c", kMib, kPrivateLines, endOfView},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.tool + " " + c.version + " " + c.root);
    const ToolRun r = snmp(c.tool, c.version, "nms-read", {c.root});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, joinLines(c.lines) + c.tail);
  }
}

TEST_F(AgentTest, SetPausesTheCheckAndSetOneRunsTheSwitchOn) {
  start();
  const ToolRun pause = snmp("snmpset", "-v2c", "nms-write", {kRunState, "i", "2"});
  EXPECT_EQ(pause.out, ".1.3.6.1.4.1.6813.1.10.1.1.1.0 = INTEGER: 2\n");
  tick();
  EXPECT_EQ(snmp("snmpget", "-v1", "nms-read", {kActivityText}).out,
            ".1.3.6.1.4.1.6813.1.10.1.1.4.0 = STRING: \"Kestrova is Paused\"\n");

  // What piles up while paused is gone after the switch-on; the check interval is read afresh.
  for (const char* f : {"Event.log", "SmtpMess.log", "SnmpMess.log", "SmsCmd.log", "Hold_Queue.log", "REQACK.LOG"})
    dir.write(f, "x\r\n");
  dir.write("Other.log", "kept");
  sql(dir, "INSERT INTO \"Receiver_Test\" (\"Name\", \"Type\", \"Address\") VALUES ('r', 'PhoneMO', '1')");
  sql(dir, "INSERT INTO \"SuppGrp_SendMess\" (\"Name\", \"Message\") VALUES ('g', 'm')");
  sql(dir, "UPDATE \"Event_CheckInterval\" SET \"CheckInterval\"=20");
  s.cycle.LastAlarmID = 905;
  s.listeners.LogFileState = 0;

  const ToolRun resume = snmp("snmpset", "-v1", "nms-write", {kRunState, "i", "1"});
  EXPECT_EQ(resume.out, ".1.3.6.1.4.1.6813.1.10.1.1.1.0 = INTEGER: 1\n");
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir.path()))
    if (e.path().extension() == ".log" || e.path().extension() == ".LOG") left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"Other.log"});
  EXPECT_EQ(rows(dir, "Receiver_Test"), 0);
  EXPECT_EQ(rows(dir, "SuppGrp_SendMess"), 0);
  EXPECT_EQ(s.settings.CheckInterval, 20);
  EXPECT_EQ(s.cycle.Countdown, 20);
  EXPECT_EQ(s.cycle.LastAlarmID, 900);
  EXPECT_EQ(s.listeners.LogFileState, 1);

  // A second set of 1 runs nothing.
  dir.write("Event.log", "x\r\n");
  EXPECT_EQ(snmp("snmpset", "-v2c", "nms-write", {kRunState, "i", "1"}).out,
            ".1.3.6.1.4.1.6813.1.10.1.1.1.0 = INTEGER: 1\n");
  EXPECT_TRUE(fs::exists(dir.path() / "Event.log"));
  tick();
  EXPECT_EQ(s.cycle.ActivityText, "Countdown for next check ...");
}

TEST_F(AgentTest, DbUpdatedIsAnsweredWithinOneCheckByTheReload) {
  start();
  sql(dir, "UPDATE \"Event_CheckInterval\" SET \"CheckInterval\"=15");
  EXPECT_EQ(snmp("snmpset", "-v2c", "nms-write", {kDbUpdated, "i", "1"}).out,
            ".1.3.6.1.4.1.6813.1.10.1.2.1.0 = INTEGER: 1\n");
  tick();
  tick();  // Countdown 10: the check runs at the second tick
  EXPECT_EQ(snmp("snmpget", "-v2c", "nms-read", {kDbUpdated}).out, ".1.3.6.1.4.1.6813.1.10.1.2.1.0 = INTEGER: 2\n");
  EXPECT_EQ(s.settings.CheckInterval, 15);
  EXPECT_EQ(s.cycle.Countdown, 15);
}

TEST_F(AgentTest, SetsAnswerTheErrorOfTheirVersionAndStoreTheSystemTexts) {
  start();
  s.errors.InternalErrorCount = 3;
  struct Case {
    const char* name;
    std::string version;
    std::vector<std::string> args;
    std::string expected;  // a part of the output
    Stream stream = Stream::Out;
  };
  const Case kCases[] = {
      {"v1 RunState 3 is badValue", "-v1", {kRunState, "i", "3"}, "Reason: (badValue)", Stream::Err},
      {"v2c RunState 3 is wrongValue", "-v2c", {kRunState, "i", "3"}, "Reason: wrongValue", Stream::Err},
      {"v1 RunState as a string is badValue", "-v1", {kRunState, "s", "2"}, "Reason: (badValue)", Stream::Err},
      {"v2c RunState as a string is wrongType", "-v2c", {kRunState, "s", "2"}, "Reason: wrongType", Stream::Err},
      {"v2c sysName as a number is wrongType", "-v2c", {"1.3.6.1.2.1.1.5.0", "i", "5"}, "Reason: wrongType",
       Stream::Err},
      {"v1 sysDescr is readOnly", "-v1", {"1.3.6.1.2.1.1.1.0", "s", "x"}, "Reason: (readOnly)", Stream::Err},
      {"v2c sysDescr is notWritable", "-v2c", {"1.3.6.1.2.1.1.1.0", "s", "x"}, "Reason: notWritable", Stream::Err},
      {"v1 unknown name is noSuchName", "-v1", {kMib + ".1.3.1.0", "i", "1"}, "Reason: (noSuchName)", Stream::Err},
      {"v1 InternalErrorCount 5 is badValue", "-v1", {kErrorCount, "i", "5"}, "Reason: (badValue)", Stream::Err},
      {"DbUpdated stored, the read-only second binding fails at index 2", "-v1",
       {kDbUpdated, "i", "1", kMib + ".1.1.2.0", "i", "4"}, "Failed object: .1.3.6.1.4.1.6813.1.10.1.1.2.0",
       Stream::Err},
      {"InternalErrorCount 0 resets the errors", "-v2c", {kErrorCount, "i", "0"},
       ".1.3.6.1.4.1.6813.1.10.1.4.1.0 = INTEGER: 0\n"},
      {"an empty sysName is one blank", "-v2c", {"1.3.6.1.2.1.1.5.0", "s", ""}, ".1.3.6.1.2.1.1.5.0 = STRING: \" \"\n"},
      {"a long sysLocation keeps 100 characters", "-v1", {"1.3.6.1.2.1.1.6.0", "s", std::string(150, 'L')},
       ".1.3.6.1.2.1.1.6.0 = STRING: \"" + std::string(100, 'L') + "\"\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const ToolRun r = snmp("snmpset", c.version, "nms-write", c.args);
    EXPECT_NE(r.of(c.stream).find(c.expected), std::string::npos) << r.out << r.err;
  }
  EXPECT_EQ(s.cycle.RunState, kRunStateRunning);
  EXPECT_EQ(s.cycle.DbUpdated, kDbChanged);
  EXPECT_EQ(s.errors.InternalErrorCount, 0);
  EXPECT_EQ(s.errors.LastInternalError, "No internal execution error.");
  EXPECT_EQ(dbText("Settings_SNMP_Agent", "SysName"), " ");
  EXPECT_EQ(dbText("Settings_SNMP_Agent", "SysLocation"), std::string(100, 'L'));
  EXPECT_EQ(dbText("Settings_SNMP_Agent", "SysContact"), "Duty desk");
}

TEST_F(AgentTest, WrongCommunityGetsNoAnswerAndChangesNothing) {
  start();
  s.agent.PollMeTimeOut = 300;
  s.cycle.PollCountdown = 45;
  struct Case {
    const char* name;
    std::string tool, community;
    std::vector<std::string> args;
  };
  const Case kCases[] = {
      {"a set with the get community", "snmpset", "nms-read", {kRunState, "i", "2"}},
      {"a set with a wrong community", "snmpset", "public", {kRunState, "i", "2"}},
      {"a get with the set community", "snmpget", "nms-write", {kRunState}},
      {"a get-next with a wrong community", "snmpgetnext", "NMS-READ", {kRunState}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {c.tool, "-v2c", "-c", c.community, "-On", "-t0.3", "-r0", agent};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolRun r = run(args);
    EXPECT_NE(r.err.find("Timeout: No Response from " + agent), std::string::npos) << r.out << r.err;
  }
  EXPECT_EQ(s.agent.WrongCommunity, 4u);
  EXPECT_EQ(s.cycle.RunState, kRunStateRunning);
  EXPECT_EQ(s.cycle.PollCountdown, 45) << "a refused poll does not re-arm the watchdog";
}

TEST_F(AgentTest, DatagramsThatAreNoRequestGetNoAnswer) {
  start();
  snmp::test::UdpSocket manager;
  ASSERT_TRUE(manager.ok());
  const int port = std::stoi(agent.substr(agent.find(':') + 1));
  snmp::Message get;
  get.version = snmp::Version::V2c;
  get.community = "nms-read";
  get.pdu.type = snmp::PduType::GetRequest;
  get.pdu.requestId = 4711;
  get.pdu.varBinds = {{snmp::Oid{1, 3, 6, 1, 2, 1, 1, 7, 0}, snmp::Value::null()}};
  snmp::Message response = snmp::makeResponse(get);
  response.pdu.requestId = 4712;
  const auto getWire = snmp::encodeMessage(get);
  const auto responseWire = snmp::encodeMessage(response);
  ASSERT_TRUE(getWire.ok() && responseWire.ok());

  ASSERT_TRUE(manager.sendTo(snmp::Bytes{0x30, 0x84, 0xff, 0xff}, port));  // malformed
  ASSERT_TRUE(manager.sendTo(*responseWire, port));                          // a response bounced at us
  ASSERT_TRUE(manager.sendTo(*getWire, port));
  std::optional<snmp::test::UdpSocket::Datagram> answer;
  waitUntil([&] { return (answer = manager.receive(5ms)).has_value(); }, kWaitLimit, [&] { loop.runOnce(0); });
  ASSERT_TRUE(answer.has_value());
  auto decoded = snmp::decodeMessage(answer->data);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded->pdu.requestId, 4711) << "the first answer is the get's";
  EXPECT_EQ(decoded->pdu.varBinds[0].value, snmp::Value::integer(72));
  EXPECT_EQ(s.agent.Undecodable, 1u);
  EXPECT_EQ(s.agent.NotARequest, 1u);
  EXPECT_EQ(s.agent.Answered, 1u);
}

TEST_F(AgentTest, AnswersThatDoNotFitOneDatagramAreCutOrTooBig) {
  start();
  s.agent.SysContact = std::string(100, 'c');
  s.agent.SysName = std::string(100, 'n');  // the second repetition of sysContact repeaters
  const snmp::Oid sysContactBase{1, 3, 6, 1, 2, 1, 1, 4};
  auto request = [&](snmp::Version v, snmp::PduType type, std::size_t bindings, std::int32_t maxRepetitions) {
    snmp::Message m;
    m.version = v;
    m.community = "nms-read";
    m.pdu.type = type;
    m.pdu.requestId = 9;
    m.pdu.errorIndex = maxRepetitions;  // max-repetitions of a get-bulk
    m.pdu.varBinds.assign(bindings, snmp::VarBind{sysContactBase, snmp::Value::null()});
    return m;
  };
  struct Case {
    const char* name;
    snmp::Message request;
    snmp::ErrorStatus status;
    std::size_t bindings;
  };
  const Case kCases[] = {
      {"get-bulk keeps the one repetition of 300 repeaters that fits",
       request(snmp::Version::V2c, snmp::PduType::GetBulkRequest, 300, 1000), snmp::ErrorStatus::NoError, 300},
      {"v1 get of 700 long values is tooBig with the request's bindings",
       request(snmp::Version::V1, snmp::PduType::GetRequest, 700, 0), snmp::ErrorStatus::TooBig, 700},
      {"v2c get of 700 long values is tooBig without bindings",
       request(snmp::Version::V2c, snmp::PduType::GetRequest, 700, 0), snmp::ErrorStatus::TooBig, 0},
      {"v2c get of 500 long values fits", request(snmp::Version::V2c, snmp::PduType::GetRequest, 500, 0),
       snmp::ErrorStatus::NoError, 500},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto answer = agentAnswer(s, c.request);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->pdu.errorStatus, static_cast<std::int32_t>(c.status));
    EXPECT_EQ(answer->pdu.varBinds.size(), c.bindings);
    const auto wire = snmp::encodeMessage(*answer);
    ASSERT_TRUE(wire.ok());
    EXPECT_LE(wire->size(), kMaxAnswerBytes);
  }
}

class KeepAliveTest : public AgentTest {
 protected:
  KeepAliveTest() {
    sql(dir, "UPDATE \"Settings_SNMP_Agent\" SET \"PollMe\"=-1, \"PollMeTimeOut\"=60, \"PollMeSeverity\"='2 - Major', "
             "\"PollMeSource\"='nms-west', \"PollMeMessage\"='No polls from the NMS'");
    sql(dir, "UPDATE \"Event_CheckInterval\" SET \"CheckInterval\"=30");
  }
  // Ticks until `seconds` have passed.
  void ticks(int seconds) {
    for (int i = 0; i < seconds / 5; ++i) tick();
  }
  // The keep-alive events in the event log: "date|priority|node|message|source".
  std::vector<std::string> alarms() {
    std::vector<std::string> out;
    auto db = Db::open(dir.path());
    if (!db.ok()) return {"<" + db.error().description + ">"};
    auto rs = Recordset::open(*db, "LogFiles_Event");
    if (!rs.ok()) return {"<" + rs.error().description + ">"};
    for (; !rs->eof(); rs->moveNext()) {
      std::string line;
      for (const char* c : {"DateAndTime", "Priority", "NodeName", "Message", "EventSource"}) {
        auto v = rs->text(c);
        if (!line.empty()) line += '|';
        line += v.ok() ? *v : std::string("<?>");
      }
      out.push_back(line);
    }
    return out;
  }
};

TEST_F(KeepAliveTest, PrimaryRaisesTheAlarmAfterTheTimeOutAndEveryTenTimeOuts) {
  clock.setLocal(2026, 12, 14, 9, 41, 10);
  ASSERT_TRUE(StartSequence(s));
  EXPECT_EQ(s.cycle.PollCountdown, 60);
  ticks(55);
  EXPECT_TRUE(alarms().empty()) << "the check at 30 s finds 30 s left";
  tick();  // 60 s: the check finds the countdown at 0
  EXPECT_EQ(alarms(), std::vector<std::string>{"2026-12-14 09:42:10|2 - Major|nms-west|No polls from the NMS|Internal"});
  EXPECT_EQ(s.cycle.PollCountdown, 600);

  sql(dir, "UPDATE \"Settings_SNMP_Agent\" SET \"PollMeMessage\"='Still no polls'");  // read at every alarm
  ticks(595);
  EXPECT_EQ(alarms().size(), 1u);
  tick();  // 660 s
  ASSERT_EQ(alarms().size(), 2u);
  EXPECT_EQ(alarms()[1], "2026-12-14 09:52:10|2 - Major|nms-west|Still no polls|Internal");
  EXPECT_EQ(s.cycle.RunState, kRunStateRunning) << "a primary does not pause";
}

TEST_F(KeepAliveTest, PollsRearmTheWatchdogAndKeepThePrimaryQuiet) {
  start();
  ticks(50);
  EXPECT_EQ(snmp("snmpget", "-v2c", "nms-read", {kRunState}).status, 0);
  EXPECT_EQ(s.cycle.PollCountdown, 60);
  ticks(50);
  EXPECT_EQ(snmp("snmpgetnext", "-v1", "nms-read", {kRunState}).status, 0);
  EXPECT_EQ(snmp("snmpset", "-v2c", "nms-write", {kDbUpdated, "i", "2"}).status, 0);  // a set does not re-arm
  ticks(50);
  EXPECT_TRUE(alarms().empty()) << "the checks at 120 s and 150 s find 40 s and 10 s left";
  ticks(30);
  EXPECT_EQ(alarms().size(), 1u) << "the check at 180 s, 80 s after the last poll";
}

TEST_F(KeepAliveTest, StandbyPausesAndTheNextAcceptedGetResumesIt) {
  dir.write("Kestrova.ini", "PRIMARYSYSTEM=0\r\n");
  start();
  ASSERT_FALSE(s.ini.PrimarySystem);
  ticks(60);
  EXPECT_EQ(s.cycle.RunState, kRunStatePaused);
  EXPECT_TRUE(alarms().empty()) << "a standby raises no alarm";
  tick();
  EXPECT_EQ(s.cycle.ActivityText, "Kestrova is Paused");

  dir.write("Event.log", "2026-12-14 09:43:00|1 - Critical|node|arrived while paused\r\n");
  run({"snmpget", "-v2c", "-c", "nms-write", "-On", "-t0.3", "-r0", agent, kRunState});  // refused: stays paused
  EXPECT_EQ(s.cycle.RunState, kRunStatePaused);
  const ToolRun r = snmp("snmpget", "-v1", "nms-read", {kRunState});
  EXPECT_EQ(r.out, ".1.3.6.1.4.1.6813.1.10.1.1.1.0 = INTEGER: 1\n") << "the switch-on runs before the binding is filled";
  EXPECT_FALSE(fs::exists(dir.path() / "Event.log"));
  EXPECT_EQ(s.cycle.PollCountdown, 60);
  tick();
  EXPECT_EQ(s.cycle.ActivityText, "Countdown for next check ...");
}

}  // namespace
}  // namespace kestrova

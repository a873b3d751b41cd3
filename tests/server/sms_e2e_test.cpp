// The running server reads SMS from a GSM terminal: KestrovaSrv under libfaketime (its wall clock
// starting at 10:00:46 of a made-up day) with the SMS input on the pseudo-terminal of kestrova-ptysim
// in terminal mode, whose store python-gammu filled. The start deletes the stored SMS unread; two more
// arrive once the store has been listed, and the first check of 10:01 reads them: "1 host@1" from a
// mobile receiver runs ExecProg1 once and its reply.sms goes back as an SMS that python-gammu reads;
// a UCS-2 text from an unknown number holding LF and TAB becomes one "SMS" event and runs nothing.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "support/modem_run.h"
#include "support/faketime.h"
#include "support/pdu_decoder.h"
#include "support/pdu_encoder.h"

namespace kestrova {
namespace {

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// KestrovaSrv started with its wall clock at `start` of a made-up day (the monotonic clock stays real
// for its timers); the peers and the test keep the machine's clock.
void startOnFakeClock(ModemRun& run, const std::string& start) {
  run.startServer({"LD_PRELOAD=" + faketimeLibrary(), "FAKETIME=@2030-01-09 " + start, "FAKETIME_DONT_FAKE_MONOTONIC=1",
                   "DONT_FAKE_MONOTONIC=1", "ASAN_OPTIONS=" + asanOptionsWithPreload()});
}

// The SMS input reads the store at each minute of the server's clock: a wait for a reading may pass the
// minute of the reading it missed.
constexpr std::chrono::minutes kMinute{1};

TEST(SmsEndToEnd, TheStartDeletesTheStoreThenACommandRunsOnceAndItsReplyGoesBack) {
  ASSERT_FALSE(faketimeLibrary().empty()) << "libfaketime (package faketime) is missing";
  ModemRun run;
  const auto pdus = encodeDeliverPdus({{"+41791234567", "1 stale"},
                                       {"+46709999999", "Grüße\nzeile\t2 \u263A", "Unicode"},
                                       {"+41791234567", "1 host@1"}});
  for (const auto& p : pdus) ASSERT_FALSE(p.starts_with("ERROR")) << p;
  run.work.write("terminal.txt", "terminal gsm\nsms " + pdus[0] + "\nsms after 1 " + pdus[1] + "\nsms after 1 " + pdus[2] + "\n");
  ASSERT_NO_FATAL_FAILURE(run.addPeer(3, "terminal", {run.work.file("terminal.txt")}));
  ASSERT_NO_FATAL_FAILURE(
      run.makeFolder("\"Retries\" = 0, \"ModemCommDelays\" = 'Short', \"ModemInitString\" = 'AT&F'", ModemTrace::On));
  const TempDir& home = run.home;
  std::filesystem::create_directories(home.path() / "ExecProg");
  home.write("ExecProg/host.sh",
             "#!/bin/sh\n"
             "for a in \"$@\"; do printf '[%s]' \"$a\"; done >> \"$(dirname \"$0\")/calls.txt\"\n"
             "echo >> \"$(dirname \"$0\")/calls.txt\"\n"
             "printf 'up 3 days\\r\\n' > \"$(dirname \"$0\")/reply.sms\"\n");
  ::chmod((home.path() / "ExecProg" / "host.sh").c_str(), 0755);
  sql(home, "UPDATE \"Event_SMS\" SET \"Enabled\" = -1, \"PMS\" = 'SIM', \"Protocol\" = 'ETSI 07.05-PDU SCA', "
            "\"SIL\" = -1, \"WaitForReply\" = -1, \"WaitForReplyTime\" = 2, \"ExecProg1\" = 'host.sh'");
  sql(home, "INSERT INTO \"Settings_Oper_Phone_MO\" (\"Name\", \"Protocol\", \"TerminalNumber\", \"ModemInitString\", "
            "\"ModemSpeed\", \"ModemSettings\", \"MaxChar\", \"CharSet\", \"Information\", \"MessagePrefix\", "
            "\"PrefixText\") VALUES ('gsm', 'ETSI 07.05-PDU', '+41794999000', 'AT&F', '19200', 'N,8,1', '160', "
            "'GSM 3.38 Default', '', 0, '')");
  sql(home, "INSERT INTO \"Recv_Phone_MO\" (\"Name\", \"Enabled\", \"PhoneNumber\", \"Operator\", \"BufferMessages\", "
            "\"DutyTimeMon\", \"DutyTimeTue\", \"DutyTimeWed\", \"DutyTimeThu\", \"DutyTimeFri\", \"DutyTimeSat\", "
            "\"DutyTimeSun\") VALUES ('Anna', -1, '41791234567', 'gsm', 0, " + dutyAllWeekSql() + ")");

  ASSERT_NO_FATAL_FAILURE(startOnFakeClock(run, "10:00:46"));
  // The check of 10:01, then the reply (10:02 on a machine so slow that the start took until 10:01).
  ASSERT_NO_FATAL_FAILURE(run.finishWhen([&] { return rows(home, "LogFiles_Alarm") == 1; }, kMinute));

  // Every stored message deleted once: the stale one by the start, the two others at 10:01.
  const std::string received = run.received("terminal");
  EXPECT_EQ(count(received, "AT+CMGL=4\r"), 2u) << received;
  for (const char* del : {"AT+CMGD=1\r", "AT+CMGD=2\r", "AT+CMGD=3\r"}) EXPECT_EQ(count(received, del), 1u) << del;
  EXPECT_LT(received.find("AT+CMGD=1\r"), received.find("AT+CMGL=4\r", received.find("AT+CMGL=4\r") + 1));

  EXPECT_EQ(home.read("ExecProg/calls.txt"), "[41791234567][host@1]\n") << "once, and never the stale command";

  // The reply as the handset reads it.
  const std::size_t cmgs = received.find("AT+CMGS=");
  ASSERT_NE(cmgs, std::string::npos) << received;
  const std::size_t bodyStart = received.find('\r', cmgs) + 1;
  const std::size_t bodyEnd = received.find('\x1A', bodyStart);
  ASSERT_NE(bodyEnd, std::string::npos) << received;
  const auto decoded = decodePdus({received.substr(bodyStart, bodyEnd - bodyStart)});
  ASSERT_TRUE(decoded[0].ok) << decoded[0].error;
  EXPECT_EQ(decoded[0].number, "+41791234567");
  EXPECT_EQ(decoded[0].text, "up 3 days");
  EXPECT_EQ(alarmResults(home)["Anna"],
            (std::pair<std::int64_t, std::string>{1, "GSM[SS=17]: Message sent to receiver."}));

  auto db = Db::open(home.path());
  ASSERT_TRUE(db.ok());
  auto rs = Recordset::open(*db, "LogFiles_Event");
  ASSERT_TRUE(rs.ok());
  std::vector<std::string> events;
  for (; !rs->eof(); rs->moveNext())
    events.push_back(*rs->text("EventSource") + "|" + *rs->text("NodeName") + "|" + *rs->text("Message"));
  EXPECT_EQ(events, (std::vector<std::string>{"SMS|46709999999|Grüße zeile 2 \u263A",
                                              "SMS|41791234567|1 41791234567 host@1"}))
      << "the stranger's text reaches no distribution (no Log File event), the stale SMS no log";
}

// The program folder of `run`, whose SMS input reads the terminal on COM3 in PDU mode with the service
// centre in front, with the delay class `delays` and one mobile receiver, Anna.
void smsInputFolder(ModemRun& run, const std::string& delays, bool sil) {
  ASSERT_NO_FATAL_FAILURE(run.makeFolder(
      "\"Retries\" = 0, \"ModemCommDelays\" = '" + delays + "', \"ModemInitString\" = 'AT&F'", ModemTrace::On));
  const TempDir& home = run.home;
  std::filesystem::create_directories(home.path() / "ExecProg");
  home.write("ExecProg/host.sh", "#!/bin/sh\necho \"$@\" >> \"$(dirname \"$0\")/calls.txt\"\n");
  ::chmod((home.path() / "ExecProg" / "host.sh").c_str(), 0755);
  sql(home, std::string("UPDATE \"Event_SMS\" SET \"Enabled\" = -1, \"PMS\" = 'SIM', \"Protocol\" = 'ETSI 07.05-PDU SCA', "
                        "\"SIL\" = ") + (sil ? "-1" : "0") + ", \"WaitForReply\" = 0, \"ExecProg1\" = 'host.sh'");
  sql(home, "INSERT INTO \"Settings_Oper_Phone_MO\" (\"Name\", \"Protocol\", \"TerminalNumber\", \"ModemInitString\", "
            "\"ModemSpeed\", \"ModemSettings\", \"MaxChar\", \"CharSet\", \"Information\", \"MessagePrefix\", "
            "\"PrefixText\") VALUES ('gsm', 'ETSI 07.05-PDU', '+41794999000', 'AT&F', '115200', 'N,8,1', '160', "
            "'GSM 3.38 Default', '', 0, '')");
  sql(home, "INSERT INTO \"Recv_Phone_MO\" (\"Name\", \"Enabled\", \"PhoneNumber\", \"Operator\", \"BufferMessages\", "
            "\"DutyTimeMon\", \"DutyTimeTue\", \"DutyTimeWed\", \"DutyTimeThu\", \"DutyTimeFri\", \"DutyTimeSat\", "
            "\"DutyTimeSun\") VALUES ('Anna', -1, '41791234567', 'gsm', 0, " + dutyAllWeekSql() + ")");
  sql(home, "UPDATE \"Settings_Modem\" SET \"ModemSpeed\" = '115200'");
}

std::vector<std::string> smsEvents(const TempDir& home) {
  return column0(home.path() / "Kestrova.mdb",
                 "SELECT \"NodeName\" || '|' || \"Message\" FROM \"LogFiles_Event\" WHERE \"EventSource\" = 'SMS' "
                 "ORDER BY rowid");
}

TEST(SmsEndToEnd, AWholeStoreListedInOneGoIsReadAndDeletedInOneReading) {
  ASSERT_FALSE(faketimeLibrary().empty()) << "libfaketime (package faketime) is missing";
  struct Case {
    const char* name;
    std::string line;    // how the terminal writes its answers
    std::string delays;  // the modem's delay class
    int messages;
  };
  const Case cases[] = {
      {"50 long messages written in one burst (a terminal behind USB)", "line burst", "Short", 50},
      {"4 long messages on a 115200-baud line with \"Normal\" delays", "line 115200", "Normal", 4},
  };
  // The cases run side by side, each on a server of its own: under load, the reading of each may have to
  // wait for the next minute of its clock, and they wait for it together.
  std::vector<std::unique_ptr<ModemRun>> runs;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModemRun& run = *runs.emplace_back(std::make_unique<ModemRun>());
    std::vector<SmsToEncode> texts;
    for (int i = 1; i <= c.messages; ++i) {
      const std::string number = std::to_string(i);
      texts.push_back({"+4179000" + std::string(4 - number.size(), '0') + number, "note " + number + " " + std::string(150, 'x')});
    }
    const auto pdus = encodeDeliverPdus(texts);
    std::string script = "terminal gsm\n" + c.line + "\n";
    for (const auto& p : pdus) {
      ASSERT_FALSE(p.starts_with("ERROR")) << p;
      script += "sms after 1 " + p + "\n";  // they arrive once the start has emptied the store
    }
    run.work.write("terminal.txt", script);
    ASSERT_NO_FATAL_FAILURE(run.addPeer(3, "terminal", {run.work.file("terminal.txt")}));
    ASSERT_NO_FATAL_FAILURE(smsInputFolder(run, c.delays, false));
    ASSERT_NO_FATAL_FAILURE(startOnFakeClock(run, "10:00:56"));
  }
  for (std::size_t k = 0; k < runs.size(); ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(c.name);
    ModemRun& run = *runs[k];
    const TempDir& home = run.home;
    // The reading of 10:01 (of 10:02 on a machine so slow that the start took past 10:01).
    ASSERT_NO_FATAL_FAILURE(
        run.finishWhen([&] { return smsEvents(home).size() >= static_cast<std::size_t>(c.messages); }, kMinute));

    // One listing by the start, which found the store empty, and the listing that took everything: every
    // message deleted once, right after it, before any later listing.
    const std::string received = run.received("terminal");
    const std::size_t second = received.find("AT+CMGL=4\r", received.find("AT+CMGL=4\r") + 1);
    ASSERT_NE(second, std::string::npos) << received;
    const std::size_t third = received.find("AT+CMGL=4\r", second + 1);
    for (int i = 1; i <= c.messages; ++i) {
      const std::string del = "AT+CMGD=" + std::to_string(i) + "\r";
      EXPECT_EQ(count(received, del), 1u) << del;
      EXPECT_GT(received.find(del), second) << del;
      EXPECT_LT(received.find(del), third) << del;
    }
    const auto events = smsEvents(home);
    ASSERT_EQ(events.size(), static_cast<std::size_t>(c.messages));
    EXPECT_EQ(events.back(), "4179000" + std::string(4 - std::to_string(c.messages).size(), '0') +
                                 std::to_string(c.messages) + "|note " + std::to_string(c.messages) + " " +
                                 std::string(150, 'x'));
    for (const char* module : {"(Module: ReadSms)", "(Module: DecodePduIncom)", "(Module: ProcessSmsCmd)"})
      EXPECT_EQ(run.server->events().find(module), std::string::npos) << run.server->events();
  }
}

TEST(SmsEndToEnd, StrangersAreNobodyAndATwoPartAcknowledgementEndsTheAlarm) {
  ASSERT_FALSE(faketimeLibrary().empty()) << "libfaketime (package faketime) is missing";
  ModemRun run;

  // "901 2 on it, ..." from Anna in two parts; commands from an alphanumeric sender, from one whose
  // text is Anna's number, and from an address of length 0 (a receiver without number is stored).
  std::string ack = "901 2 on it,";
  while (ack.size() < 200) ack += " checking the core switch";
  const auto pdus = encodeDeliverPdus({{"+41791234567", ack, "DefaultLong"}, {"Kestrova", "1 alpha"}, {"", "1 empty"}});
  for (const auto& p : pdus) ASSERT_FALSE(p.starts_with("ERROR")) << p;
  const std::string sca = pdus[1].substr(0, 2 + 2 * std::stoul(pdus[1].substr(0, 2), nullptr, 16));
  const std::string spoof = sca + "0414D0B4D82D1793CD6835DB0D0000622141011000000731D01CFE7E9B01";  // "41791234567": "1 spoof"
  std::string script = "terminal gsm\n";
  for (std::size_t at = 0; at <= pdus[0].size();) {
    const std::size_t comma = std::min(pdus[0].find(',', at), pdus[0].size());
    script += "sms after 1 " + pdus[0].substr(at, comma - at) + "\n";
    at = comma + 1;
  }
  for (const std::string& unit : {pdus[1], spoof, pdus[2]}) script += "sms after 1 " + unit + "\n";
  run.work.write("terminal.txt", script);
  ASSERT_NO_FATAL_FAILURE(run.addPeer(3, "terminal", {run.work.file("terminal.txt")}));
  ASSERT_NO_FATAL_FAILURE(smsInputFolder(run, "Short", true));
  const TempDir& home = run.home;
  sql(home, "INSERT INTO \"Recv_Phone_MO\" (\"Name\", \"Enabled\", \"PhoneNumber\", \"Operator\", \"BufferMessages\", "
            "\"DutyTimeMon\", \"DutyTimeTue\", \"DutyTimeWed\", \"DutyTimeThu\", \"DutyTimeFri\", \"DutyTimeSat\", "
            "\"DutyTimeSun\") VALUES ('New', -1, '', 'gsm', 0, " + dutyAllWeekSql() + ")");
  addSupportGroup(home, "Network", {{"Anna", "PhoneMO"}});
  sql(home, "UPDATE \"SuppGrp_Perm\" SET \"ReqAck\" = -1");

  ASSERT_NO_FATAL_FAILURE(startOnFakeClock(run, "10:00:35"));
  EXPECT_EQ(run.server->dropEvent("1 - Critical", "core-sw-07", "link down"), 0);
  ASSERT_NO_FATAL_FAILURE(run.finishWhen([&] { return rows(home, "LogFiles_ReqAck") == 1; }, kMinute));

  EXPECT_EQ(column0(home.path() / "Kestrova.mdb",
                    "SELECT \"AlarmID\" || '|' || \"Receiver\" || '|' || \"AckStatus\" FROM \"LogFiles_ReqAck\""),
            std::vector<std::string>{"901|Anna|2"});
  EXPECT_FALSE(std::filesystem::exists(home.path() / "ExecProg" / "calls.txt")) << home.read("ExecProg/calls.txt");
  const auto events = smsEvents(home);
  ASSERT_EQ(events.size(), 5u) << ::testing::PrintToString(events);
  EXPECT_EQ(events[0].rfind("41791234567|901 2 on it, checking", 0), 0u) << events[0] << ": the header is no text";
  EXPECT_EQ(std::vector<std::string>(events.begin() + 2, events.end()),
            (std::vector<std::string>{"Kestrova|1 Kestrova alpha", "\"41791234567\"|1 \"41791234567\" spoof", "|1  empty"}));
  for (const std::string& e : events)
    for (const char c : e) EXPECT_GE(static_cast<unsigned char>(c), 0x20u) << "no control character in " << e;
}

}  // namespace
}  // namespace kestrova

// The running server submits an alarm through a GSM terminal: KestrovaSrv with COM3 on the
// pseudo-terminal of kestrova-ptysim in terminal mode (COM3LINES=none), an "ETSI 07.05-PDU" profile,
// and a VexaLog event for a support group with two "PhoneMO" receivers, one of whose numbers carries a
// command line. The terminal gets the AT dialogue and a PDU that python-gammu reads as the receiver's
// number and the alarm text; the alarm log holds both results; nothing of the bad number reaches the
// terminal.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "support/modem_run.h"
#include "support/pdu_decoder.h"

namespace kestrova {
namespace {

void addPhone(const TempDir& home, const std::string& name, const std::string& numberSql) {
  sql(home, "INSERT INTO \"Recv_Phone_MO\" (\"Name\", \"Enabled\", \"PhoneNumber\", \"Operator\", \"BufferMessages\", "
            "\"DutyTimeMon\", \"DutyTimeTue\", \"DutyTimeWed\", \"DutyTimeThu\", \"DutyTimeFri\", \"DutyTimeSat\", "
            "\"DutyTimeSun\") VALUES ('" +
                name + "', -1, " + numberSql + ", 'gsm', 0, " + dutyAllWeekSql() + ")");
}

// The operator "gsm": its terminal at +41794999000, reset with AT&F, in `protocol` and `charSet`.
void addGsmOperator(const TempDir& home, const std::string& protocol, const std::string& charSet) {
  sql(home, "INSERT INTO \"Settings_Oper_Phone_MO\" (\"Name\", \"Protocol\", \"TerminalNumber\", \"ModemInitString\", "
            "\"ModemSpeed\", \"ModemSettings\", \"MaxChar\", \"CharSet\", \"Information\", \"MessagePrefix\", "
            "\"PrefixText\") VALUES ('gsm', '" + protocol + "', '+41794999000', 'AT&F', '19200', 'N,8,1', '160', '" +
                charSet + "', '', 0, '')");
}

TEST(PhoneMOEndToEnd, TerminalSubmitsOnePduAndNeverSeesTheOtherNumber) {
  ModemRun run;
  ASSERT_NO_FATAL_FAILURE(run.addScriptedPeer(3, "terminal", "terminal-gsm.txt"));
  ASSERT_NO_FATAL_FAILURE(run.makeFolder("\"Retries\" = 0, \"ModemCommDelays\" = 'Short'", ModemTrace::On));
  const TempDir& home = run.home;
  addGsmOperator(home, "ETSI 07.05-PDU", "GSM 3.38 Default");
  addPhone(home, "Anna", "'+41791234567'");
  addPhone(home, "Rogue", "'0791' || char(13) || 'ATD0900;'");
  addSupportGroup(home, "Network", {{"Rogue", "PhoneMO"}, {"Anna", "PhoneMO"}});

  ASSERT_NO_FATAL_FAILURE(run.startServer());
  EXPECT_EQ(run.server->dropEvent("1 - Critical", "core-sw-07", "link down"), 0);
  ASSERT_NO_FATAL_FAILURE(run.finishWhenAlarms(2));
  const std::string trace = run.trace();

  auto db = Db::open(home.path());
  ASSERT_TRUE(db.ok());
  auto rs = Recordset::open(*db, "LogFiles_Alarm");
  ASSERT_TRUE(rs.ok());
  std::map<std::string, std::pair<std::int64_t, std::string>> results;
  std::string message;
  for (; !rs->eof(); rs->moveNext()) {
    EXPECT_EQ(*rs->text("SendType"), "PhoneMO");
    results[*rs->text("Receiver")] = {*rs->integer("SendStatusInt"), *rs->text("SendStatus")};
    message = *rs->text("Message");
  }
  EXPECT_EQ(results["Anna"], (std::pair<std::int64_t, std::string>{1, "GSM[SS=17]: Message sent to receiver."}));
  EXPECT_EQ(results["Rogue"], (std::pair<std::int64_t, std::string>{3, "MO-SMS: Invalid number."}));
  EXPECT_NE(message.find("link down"), std::string::npos) << message;

  // The dialogue, then the PDU and Ctrl-Z; AT+CMGS gives the PDU's octet count.
  const std::string received = run.received("terminal");
  const std::string dialogue = "AT&F\rAT+CMGF=0\rAT+CSCS=\"GSM\"\rAT+CSMS=0\rAT+CSCA=\"+41794999000\"\rAT+CSQ\rAT+CMGS=";
  ASSERT_EQ(received.rfind(dialogue, 0), 0u) << received;
  const std::size_t cr = received.find('\r', dialogue.size());
  ASSERT_NE(cr, std::string::npos);
  ASSERT_EQ(received.back(), '\x1A') << received;
  const std::string pdu = received.substr(cr + 1, received.size() - cr - 2);
  EXPECT_EQ(received.substr(dialogue.size(), cr - dialogue.size()), std::to_string(pdu.size() / 2));
  const auto decoded = decodePdus({pdu});
  ASSERT_TRUE(decoded[0].ok) << decoded[0].error << " for " << pdu;
  EXPECT_EQ(decoded[0].number, "+41791234567");
  EXPECT_EQ(decoded[0].text, message.substr(0, 160));
  EXPECT_EQ(received.find("0900"), std::string::npos);
  EXPECT_NE(trace.find("Phone Number:          0791<CR>ATD0900;\r\n"), std::string::npos) << "shown, never sent";
}

TEST(PhoneMOEndToEnd, TextModeInUcs2SendsHexUtf16ThatTheTerminalReadsBack) {
  ModemRun run;
  // The terminal refuses a UCS2 body that is not hex UTF-16.
  ASSERT_NO_FATAL_FAILURE(run.addScriptedPeer(3, "terminal", "terminal-gsm.txt"));
  ASSERT_NO_FATAL_FAILURE(run.makeFolder("\"Retries\" = 0, \"ModemCommDelays\" = 'Short'", ModemTrace::Off));
  const TempDir& home = run.home;
  addGsmOperator(home, "ETSI 07.05-TEXT", "GSM 3.38 UniCode");
  addPhone(home, "Anna", "'+41791234567'");
  addSupportGroup(home, "Network", {{"Anna", "PhoneMO"}});

  ASSERT_NO_FATAL_FAILURE(run.startServer());
  EXPECT_EQ(run.server->dropEvent("1 - Critical", "core-sw-07", "Авария on srv1"), 0);
  ASSERT_NO_FATAL_FAILURE(run.finishWhenAlarms(1));
  EXPECT_EQ(alarmResults(home)["Anna"], (std::pair<std::int64_t, std::string>{1, "GSM[SS=17]: Message sent to receiver."}));

  const std::string received = run.received("terminal");
  EXPECT_NE(received.find("AT+CSCS=\"UCS2\"\rAT+CSMP=17,167,0,8\r"), std::string::npos)
      << received << ": the body is sent as UCS-2 (data coding scheme 8)";
  const std::size_t cmgs = received.find("AT+CMGS=\"+41791234567\"\r");
  ASSERT_NE(cmgs, std::string::npos) << received;
  const std::size_t bodyStart = received.find('\r', cmgs) + 1;
  const std::size_t bodyEnd = received.find('\x1A', bodyStart);
  ASSERT_NE(bodyEnd, std::string::npos);
  const std::string body = received.substr(bodyStart, bodyEnd - bodyStart);
  // Python's own UTF-16 codec reads the body as the terminal does.
  TempDir capture;
  const ProgramRun python = runProgram("/usr/bin/python3",
                                       {"-c", "import sys; sys.stdout.buffer.write(bytes.fromhex(sys.argv[1]).decode('utf-16-be').encode())", body},
                                       {}, capture.path().string());
  ASSERT_EQ(python.exitCode, 0) << python.err << " for " << body;
  EXPECT_NE(python.out.find("Авария on srv1"), std::string::npos) << python.out;
}

}  // namespace
}  // namespace kestrova

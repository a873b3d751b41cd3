// The running server delivers to alphanumeric pagers through a TAP service centre and an ESPA 4.4.4
// paging system: KestrovaSrv with COM3 on a kestrova-ptysim modem and TAP centre and COM4 on a
// kestrova-ptysim ESPA system (both COMnLINES=none, as pseudo-terminals have no modem lines), and a
// VexaLog event for a support group with two pagers of a TAP operator and one of an ESPA operator. The
// centre acknowledges the first block and refuses the second with NAK; the ESPA system takes its page.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "support/modem_run.h"

namespace kestrova {
namespace {

void addOperator(const TempDir& home, const std::string& values) {
  sql(home, "INSERT INTO \"Settings_Oper_Pager_Alfa\" (\"Name\", \"Protocol\", \"TerminalNumber\", "
            "\"ModemInitString\", \"ModemSpeed\", \"ModemSettings\", \"LogonID\", \"LogonPassword\", \"MaxChar\", "
            "\"CharSet\", \"WaitAfterConnect\") VALUES (" + values + ")");
}

void addPager(const TempDir& home, const std::string& name, const std::string& number, const std::string& oper) {
  sql(home, "INSERT INTO \"Recv_Pager_Alfa\" (\"Name\", \"Enabled\", \"PagerNumber\", \"Operator\", "
            "\"BufferMessages\", \"DutyTimeMon\", \"DutyTimeTue\", \"DutyTimeWed\", \"DutyTimeThu\", \"DutyTimeFri\", "
            "\"DutyTimeSat\", \"DutyTimeSun\") VALUES ('" + name + "', -1, '" + number + "', '" + oper + "', 0, " +
                dutyAllWeekSql() + ")");
}

// The modem, 10 s for a reply. Each write of the ESPA poll sequence first empties the port's output,
// and on a pseudo-terminal that drops what the paging system has not read yet: normal gaps give it time
// to read each part on a busy machine, and two retries, as a real installation has, repeat a poll that
// was lost all the same.
constexpr const char* kDialupModem = "\"Retries\" = 2, \"TimeOut\" = 10, \"ModemCommDelays\" = 'Normal'";

// Every TAP block in what the centre received: STX up to ETX and the three checksum characters.
std::vector<std::string> tapBlocks(const std::string& received) {
  std::vector<std::string> out;
  for (std::size_t stx = received.find('\x02'); stx != std::string::npos; stx = received.find('\x02', stx + 1)) {
    const std::size_t etx = received.find('\x03', stx);
    if (etx == std::string::npos || etx + 4 > received.size()) break;
    out.push_back(received.substr(stx, etx + 4 - stx));
  }
  return out;
}

TEST(DialupEndToEnd, TapCentreAndEspaSystemTakeTheirPagers) {
  ModemRun run;
  ASSERT_NO_FATAL_FAILURE(run.addScriptedPeer(3, "modem", "tap-ack-then-nak.txt"));
  ASSERT_NO_FATAL_FAILURE(run.addPeer(4, "espa", {"--espa", "2"}));
  ASSERT_NO_FATAL_FAILURE(run.makeFolder(kDialupModem, ModemTrace::On));
  const TempDir& home = run.home;
  addOperator(home, "'City Paging', 'TAP', '0800123', 'ATZ', '19200', 'N,8,1', '', 'Geheim42', '160', "
                    "'IA5 International', '0'");
  addOperator(home, "'Ward System', 'ESPA 4.4.4', '2', '4', '9600', 'N,8,1', '', '', '80', 'IA5 Swedish', '0'");
  addPager(home, "Pager One", "5550001", "City Paging");
  addPager(home, "Pager Two", "5550002", "City Paging");
  addPager(home, "Ward Pager", "77", "Ward System");
  addSupportGroup(home, "Network", {{"Pager One", "PagerAlfa"}, {"Pager Two", "PagerAlfa"}, {"Ward Pager", "PagerAlfa"}});

  ASSERT_NO_FATAL_FAILURE(run.startServer());
  EXPECT_EQ(run.server->dropEvent("1 - Critical", "core-sw-07", "link down"), 0);
  ASSERT_NO_FATAL_FAILURE(run.finishWhenAlarms(3));
  const std::string trace = run.trace();

  auto results = alarmResults(home);
  EXPECT_EQ(results["Pager One"], (std::pair<std::int64_t, std::string>{1, "CITY PAGING: 211 Message accepted   "}));
  EXPECT_EQ(results["Pager Two"], (std::pair<std::int64_t, std::string>{3, "CITY PAGING: 510 Pager number not valid \x15 "}))
      << "the centre's answer as it came, its NAK included";
  EXPECT_EQ(results["Ward Pager"], (std::pair<std::int64_t, std::string>{1, "WARD SYSTEM: Message sent to receiver."}));

  const std::string received = run.received("modem");
  const std::vector<std::string> blocks = tapBlocks(received);
  ASSERT_EQ(blocks.size(), 2u) << received;
  for (const std::string& block : blocks) {
    unsigned sum = 0;
    for (std::size_t i = 0; i + 3 < block.size(); ++i) sum += static_cast<unsigned char>(block[i]);
    const std::string checksum{char('0' + (sum >> 8 & 15)), char('0' + (sum >> 4 & 15)), char('0' + (sum & 15))};
    EXPECT_EQ(block.substr(block.size() - 3), checksum) << block;
  }
  EXPECT_EQ(blocks[0].rfind("\x02" "5550001\r", 0), 0u);
  EXPECT_EQ(blocks[1].rfind("\x02" "5550002\r", 0), 0u);
  EXPECT_EQ(received.rfind("ATZ\rATDT0800123\r\r\x1BPG1Geheim42\r", 0), 0u) << received;
  EXPECT_EQ(std::count(received.begin(), received.end(), '\x04'), 2) << "EOT after the ACK and after the NAK";
  EXPECT_NE(received.find("+++ATH\r"), std::string::npos) << "no DTR drop reaches the modem: hung up by command";

  const std::string espaReceived = run.received("espa");
  EXPECT_EQ(espaReceived.rfind("\x04\x04\x04" "1\x05" "2\x05\x01" "1\x02" "1\x1F" "77\x1E" "2\x1F", 0), 0u)
      << espaReceived;

  EXPECT_EQ(trace.find("Geheim42"), std::string::npos) << "the password only as asterisks";
  EXPECT_NE(trace.find("    Sending:  <ESC>PG1********<CR>\r\n"), std::string::npos);
  EXPECT_NE(trace.find("Logon Password:        \r\n"), std::string::npos);
}

TEST(DialupEndToEnd, NationalLettersNeverBecomeFramingCodesOfTapOrEspa) {
  ModemRun run;
  ASSERT_NO_FATAL_FAILURE(run.addScriptedPeer(3, "modem", "tap-call.txt"));
  // The paging system takes a block only when its records are exactly the call number and the message.
  ASSERT_NO_FATAL_FAILURE(run.addPeer(4, "espa", {"--espa", "2"}));
  ASSERT_NO_FATAL_FAILURE(run.makeFolder(kDialupModem, ModemTrace::Off));
  const TempDir& home = run.home;
  addOperator(home, "'City Paging', 'TAP', '0800123', 'ATZ', '19200', 'N,8,1', '', 'Geheim42', '160', "
                    "'IA5 International', '0'");
  addOperator(home, "'Ward System', 'ESPA 4.4.4', '2', '4', '9600', 'N,8,1', '', '', '160', 'IA5 International', '0'");
  addPager(home, "Pager One", "5550001", "City Paging");
  addPager(home, "Ward Pager", "77", "Ward System");
  addSupportGroup(home, "Network", {{"Pager One", "PagerAlfa"}, {"Ward Pager", "PagerAlfa"}});

  ASSERT_NO_FATAL_FAILURE(run.startServer());
  EXPECT_EQ(run.server->dropEvent("1 - Critical", "core-sw-07", "Störung Straße 5, ÉCOLE, è, ù, Ç"), 0);
  ASSERT_NO_FATAL_FAILURE(run.finishWhenAlarms(2));

  auto results = alarmResults(home);
  EXPECT_EQ(results["Pager One"].first, 1) << results["Pager One"].second;
  EXPECT_EQ(results["Ward Pager"], (std::pair<std::int64_t, std::string>{1, "WARD SYSTEM: Message sent to receiver."}))
      << "the paging system found the block well formed";

  // TAP: STX, number, CR, text, CR, ETX; the text holds no code of the block's framing.
  const std::string tapFraming = {'\x02', '\x03', '\x04', '\x06', '\x09', '\x0D', '\x15', '\x17', '\x1A', '\x1B', '\x1E', '\x1F'};
  const std::vector<std::string> blocks = tapBlocks(run.received("modem"));
  ASSERT_EQ(blocks.size(), 1u);
  const std::string& block = blocks[0];
  ASSERT_EQ(block.rfind("\x02" "5550001\r", 0), 0u) << block;
  const std::size_t textEnd = block.size() - 5;  // before CR ETX and the three checksum characters
  ASSERT_EQ(block.substr(textEnd, 2), "\r\x03") << block;
  const std::string tapText = block.substr(9, textEnd - 9);
  EXPECT_EQ(tapText.find_first_of(tapFraming), std::string::npos) << tapText;
  EXPECT_NE(tapText.find("St\x7Crung Strase 5, ECOLE, e, u, C"), std::string::npos) << tapText;

  // ESPA: SOH "1" STX "1" US 77 RS "2" US text ETX BCC; the text holds no code of the protocol.
  const std::string espaFraming = {'\x01', '\x02', '\x03', '\x04', '\x05', '\x06', '\x15', '\x1E', '\x1F'};
  const std::string espaReceived = run.received("espa");
  const std::string head = "\x01" "1\x02" "1\x1F" "77\x1E" "2\x1F";
  const std::size_t at = espaReceived.find(head);
  ASSERT_NE(at, std::string::npos) << espaReceived;
  const std::size_t etx = espaReceived.find('\x03', at + head.size());
  ASSERT_NE(etx, std::string::npos);
  const std::string espaText = espaReceived.substr(at + head.size(), etx - at - head.size());
  EXPECT_EQ(espaText.find_first_of(espaFraming), std::string::npos) << espaText;
  EXPECT_NE(espaText.find("St\x7Crung Strase 5, ECOLE, e, u, \x09"), std::string::npos) << espaText;
}

}  // namespace
}  // namespace kestrova

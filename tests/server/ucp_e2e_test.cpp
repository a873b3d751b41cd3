// The running server delivers to phones through a UCP service centre: KestrovaSrv with COM3 on a
// kestrova-ptysim modem and UCP centre (COM3LINES=none, as pseudo-terminals have no modem lines), and a
// VexaLog event for a support group with two "PhoneDA" receivers, one of a UCP-01 operator and one of a
// UCP-30 operator with confirmed delivery. The centre accepts both frames and, after CR LF, sends a
// delivery notification with TRN 02, which the server acknowledges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "server/intake/drop_file.h"
#include "support/modem_run.h"
#include "support/ucp_dissector.h"

namespace kestrova {
namespace {

void addOperator(const TempDir& home, const std::string& values) {
  sql(home, "INSERT INTO \"Settings_Oper_Phone_Dialup\" (\"Name\", \"Protocol\", \"TerminalNumber\", "
            "\"ModemInitString\", \"ModemSpeed\", \"ModemSettings\", \"LogonID\", \"LogonPassword\", \"MaxChar\", "
            "\"CharSet\", \"WaitAfterConnect\", \"ConfirmedDelivery\") VALUES (" + values + ")");
}

void addPhone(const TempDir& home, const std::string& name, const std::string& number, const std::string& oper) {
  sql(home, "INSERT INTO \"Recv_Phone_Dialup\" (\"Name\", \"Enabled\", \"PhoneNumber\", \"Operator\", "
            "\"BufferMessages\", \"DutyTimeMon\", \"DutyTimeTue\", \"DutyTimeWed\", \"DutyTimeThu\", \"DutyTimeFri\", "
            "\"DutyTimeSat\", \"DutyTimeSun\") VALUES ('" + name + "', -1, '" + number + "', '" + oper + "', 0, " +
                dutyAllWeekSql() + ")");
}

// The modem: no retry, 10 s for a reply, short delays.
constexpr const char* kUcpModem = "\"Retries\" = 0, \"TimeOut\" = 10, \"ModemCommDelays\" = 'Short'";

// Every UCP frame in what the centre received, STX through ETX.
std::vector<std::string> ucpFrames(const std::string& received) {
  std::vector<std::string> out;
  for (std::size_t stx = received.find('\x02'); stx != std::string::npos; stx = received.find('\x02', stx + 1)) {
    const std::size_t etx = received.find('\x03', stx);
    if (etx == std::string::npos) break;
    out.push_back(received.substr(stx, etx + 1 - stx));
  }
  return out;
}

// The two hex digits of the byte sum after STX up to the checksum, modulo 256.
std::string checksumOf(const std::string& frame) {
  unsigned sum = 0;
  for (std::size_t i = 1; i + 3 < frame.size(); ++i) sum += static_cast<unsigned char>(frame[i]);
  char hex[4];
  std::snprintf(hex, sizeof hex, "%02X", sum & 0xFF);
  return hex;
}

TEST(UcpEndToEnd, CentreTakesBothFramesAndItsNotificationIsAcknowledged) {
  ModemRun run;
  ASSERT_NO_FATAL_FAILURE(run.addScriptedPeer(3, "modem", "ucp-centre.txt"));
  ASSERT_NO_FATAL_FAILURE(run.makeFolder(kUcpModem, ModemTrace::On));
  const TempDir& home = run.home;
  addOperator(home, "'UCP Direct', 'UCP-01', '0800123', 'ATZ', '19200', 'N,8,1', 'NOC', 'Geheim42', '160', "
                    "'IA5 International', '0', 0");
  addOperator(home, "'UCP Confirm', 'UCP-30', '0800456', 'ATZ', '19200', 'N,8,1', 'NOC', 'Geheim42', '160', "
                    "'IA5 International', '0', -1");
  addPhone(home, "Phone One", "5550001", "UCP Direct");
  addPhone(home, "Phone Two", "5550002", "UCP Confirm");
  addSupportGroup(home, "Network", {{"Phone One", "PhoneDA"}, {"Phone Two", "PhoneDA"}});

  ASSERT_NO_FATAL_FAILURE(run.startServer());
  EXPECT_EQ(run.server->dropEvent("1 - Critical", "core-sw-07", "link down"), 0);
  ASSERT_NO_FATAL_FAILURE(run.finishWhenAlarms(2));
  const std::string trace = run.trace();

  auto results = alarmResults(home);
  EXPECT_EQ(results["Phone One"], (std::pair<std::int64_t, std::string>{1, "UCP DIRECT: Message sent to receiver."}));
  EXPECT_EQ(results["Phone Two"], (std::pair<std::int64_t, std::string>{1, "UCP CONFIRM: Delivered to 5550002 at 09:31"}))
      << "the notification's text, decoded";

  const std::string received = run.received("modem");
  const std::vector<std::string> frames = ucpFrames(received);
  ASSERT_EQ(frames.size(), 3u) << received;
  EXPECT_EQ(frames[0].find("/O/01/5550001/NOC/Geheim42/3/"), 9u) << frames[0];
  EXPECT_EQ(frames[1].find("/O/30/5550002/NOC/Geheim42/1//////"), 9u) << frames[1];
  for (const std::string& frame : frames) EXPECT_EQ(frame.substr(frame.size() - 3, 2), checksumOf(frame)) << frame;
  EXPECT_EQ(frames[2].rfind("\x02" "02/00019/R/01/A//", 0), 0u) << "acknowledged with the notification's TRN";
  EXPECT_EQ(frames[2].size(), 21u) << "19 characters between STX and ETX";
  EXPECT_EQ(received.rfind("ATZ\rATDT0800123\r\x02", 0), 0u) << received;
  EXPECT_NE(received.find("+++ATH\rATZ\rATDT0800456\r\x02"), std::string::npos) << "the second call after the first";

  EXPECT_EQ(trace.find("Geheim42"), std::string::npos) << "the authentication code only as asterisks";
  EXPECT_NE(trace.find("/NOC/********/3/"), std::string::npos);
  EXPECT_NE(trace.find("/NOC/********/1//////"), std::string::npos);
}

TEST(UcpEndToEnd, ATransparentTextWithFramingCharactersStaysInsideTheOneFrame) {
  ModemRun run;
  ASSERT_NO_FATAL_FAILURE(run.addScriptedPeer(3, "modem", "ucp-centre-once.txt"));
  ASSERT_NO_FATAL_FAILURE(run.makeFolder(kUcpModem, ModemTrace::Off));
  const TempDir& home = run.home;
  addOperator(home, "'UCP Plain', 'UCP-01', '0800123', 'ATZ', '19200', 'N,8,1', 'NOC', 'Geheim42', '160', "
                    "'Transparent', '0', 0");
  addPhone(home, "Phone One", "5550001", "UCP Plain");
  addSupportGroup(home, "Network", {{"Phone One", "PhoneDA"}});

  ASSERT_NO_FATAL_FAILURE(run.startServer());
  // A trap text that ends the frame and brings one of its own, to a number of its choice, with the
  // right length and checksum.
  const std::string forgedBody = "01/00035/O/01/0999/NOC//3/414243/";
  const std::string forged = "x\x03\x02" + forgedBody + checksumOf("\x02" + forgedBody + "00\x03") + "\x03";
  ASSERT_TRUE(appendToDropFile(home.path(), {"2026-12-15 01:00:00", "1 - Critical", "core-sw-07", forged}).ok());
  ASSERT_NO_FATAL_FAILURE(run.finishWhenAlarms(1));
  EXPECT_EQ(alarmResults(home)["Phone One"], (std::pair<std::int64_t, std::string>{1, "UCP PLAIN: Message sent to receiver."}));

  const std::string received = run.received("modem");
  EXPECT_EQ(std::count(received.begin(), received.end(), '\x02'), 1) << received;
  const std::vector<std::string> frames = ucpFrames(received);
  ASSERT_EQ(frames.size(), 1u) << received;
  const std::string& frame = frames[0];
  EXPECT_EQ(std::stoi(frame.substr(4, 5)), static_cast<int>(frame.size()) - 2);
  EXPECT_EQ(frame.substr(frame.size() - 3, 2), checksumOf(frame));
  const std::string blanked = "x  01 00035 O 01 0999 NOC  3 414243 " + checksumOf("\x02" + forgedBody + "00\x03") + " ";
  EXPECT_NE(frame.find(blanked + "/"), std::string::npos) << frame << ": the text's controls blank, its solidus too";
  EXPECT_EQ(std::count(frame.begin(), frame.end(), '/'), 9) << "the fields of operation 01, no more";
  const std::vector<DissectedUcp> decoded = dissectUcp(frames);
  ASSERT_EQ(decoded.size(), 1u);
  EXPECT_EQ(decoded[0].adc, "5550001");
  EXPECT_EQ(decoded[0].ot, "1");
}

}  // namespace
}  // namespace kestrova

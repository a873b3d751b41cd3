// The GSM store read while another program holds SmsCmd.log's lock: the messages are taken from the store
// and deleted there as always, their lines wait in memory and reach SmsCmd.log once, in their order, when
// the lock is free.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "platform/queuefile.h"
#include "server/delivery/modem.h"
#include "server/delivery/sms_read.h"
#include "server/runtime/pending_lines.h"
#include "support/pdu_encoder.h"
#include "terminal_fixture.h"

namespace kestrova::testing {
namespace {

using namespace std::chrono_literals;

class SmsReadLockTest : public TerminalTest {
 protected:
  void SetUp() override {
    TerminalTest::SetUp();
    makeDatabase();
    exec("UPDATE \"Settings_Modem\" SET \"CommPort\" = 3, \"Retries\" = 1, \"ModemCommDelays\" = 'Normal', "
         "\"ModemInitString\" = 'AT&F'");
    s.sms.SmsEnabled = true;
    s.sms.SmsStorage = "SM";
    s.sms.SmsProtocol = "ETSI 07.05-PDU SCA";
  }
  std::vector<std::string> smsLines() const { return splitLines(dir.read("SmsCmd.log")); }
};

TEST_F(SmsReadLockTest, MessagesReadWhileTheFileIsHeldReachItOnceItIsFree) {
  const auto pdus = encodeDeliverPdus({{"+46701234567", "1 ping 10.0.0.1"}, {"1234567", "901 2 on it"}});
  for (const auto& p : pdus) terminal.receive(p);
  {
    auto lock = FileLock::acquire(smsCmdFile(s).lockPath(), FileLock::Mode::Exclusive, 0ms);
    ASSERT_TRUE(lock.ok()) << lock.error().description;
    ReadSms(s, false);
    drain();
    EXPECT_TRUE(terminal.store().empty()) << "taken from the store";
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "SmsCmd.log"));
    writePendingLines(s);
  }
  EXPECT_TRUE(errors().empty()) << errors()[0];
  const std::vector<std::string> lines{"46701234567\t1 ping 10.0.0.1", "1234567\t901 2 on it"};
  writePendingLines(s);
  EXPECT_EQ(smsLines(), lines);
  writePendingLines(s);
  EXPECT_EQ(smsLines(), lines) << "written once";
}

}  // namespace
}  // namespace kestrova::testing

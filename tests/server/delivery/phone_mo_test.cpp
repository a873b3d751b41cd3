// SendToPhoneMO against a scripted GSM terminal on a pseudo-terminal, in simulated time: the profile
// from the database, the initialisation with retries, the message formatted and handed to the
// profile's protocol (a PDU that python-gammu reads back), the trace header, and the requests refused
// before the port is touched.
#include "server/delivery/phone_mo.h"

#include <gtest/gtest.h>

#include "db/database.h"
#include "server/delivery/delivery.h"
#include "server/delivery/pdu.h"
#include "support/pdu_decoder.h"
#include "terminal_fixture.h"

namespace kestrova::testing {
namespace {

class PhoneMOTest : public TerminalTest {
 protected:
  void SetUp() override {
    TerminalTest::SetUp();
    makeDatabase();
    exec("UPDATE \"Settings_Modem\" SET \"CommPort\" = 3, \"Retries\" = 1, \"ModemCommDelays\" = 'Normal'");
    addProfile("gsm", "ETSI 07.05-PDU");
    // When each command line reached the terminal, in simulated milliseconds since the start.
    eachSlice = [this] {
      const std::size_t before = terminal.commands().size();
      terminal.serve(*peer);
      for (std::size_t i = before; i < terminal.commands().size(); ++i) arrivedAt.push_back(msSince(start_));
    };
  }
  void addProfile(const std::string& name, const std::string& protocol) {
    exec("INSERT INTO \"Settings_Oper_Phone_MO\" (\"Name\", \"Protocol\", \"TerminalNumber\", \"ModemInitString\", "
         "\"ModemSpeed\", \"ModemSettings\", \"MaxChar\", \"CharSet\", \"Information\", \"MessagePrefix\", "
         "\"PrefixText\") VALUES ('" + name + "', '" + protocol + "', '+41794999000', 'AT&F', '19200', 'N,8,1', '160', "
         "'GSM 3.38 Default', '', 0, '')");
  }
  void exec(const std::string& statement) {
    auto db = Db::open(dir.path());
    ASSERT_TRUE(db.ok());
    auto r = db->exec(statement);
    ASSERT_TRUE(r.ok()) << r.error().description;
  }

  struct Call {
    std::int16_t status{};
    std::string text;
  };
  Call call(const std::string& oper, const std::string& number, const std::string& message) {
    Recipient d{.Name = "Anna", .Type = "PhoneMO", .Addr = number, .Oper = oper, .Mess = message,
                .SendStatus = "caller's text"};
    SendToPhoneMO(s, d);
    const Call c{statusCode(d.SendStatusInt), d.SendStatus};
    EXPECT_FALSE(commPortOut(s).PortOpen());
    EXPECT_FALSE(commPortOut(s).DTREnable());
    drain();
    return c;
  }

  std::vector<long> arrivedAt;

 private:
  MonoTime start_ = clock.monotonic();
};

TEST_F(PhoneMOTest, PduReachesTheHandsetWithNumberAndText) {
  const Call c = call("gsm", "+41791234567", "core-sw-07 link down @ 14:07");
  EXPECT_EQ(c.status, 1);
  EXPECT_EQ(c.text, "GSM[SS=17]: Message sent to receiver.");
  ASSERT_FALSE(terminal.commands().empty());
  EXPECT_EQ(terminal.commands().front(), "AT&F");
  ASSERT_EQ(terminal.messages().size(), 1u);
  const auto& m = terminal.messages()[0];
  EXPECT_TRUE(m.taken);
  EXPECT_EQ(m.destination, std::to_string(m.body.size() / 2)) << "AT+CMGS gives the octet count";
  const auto decoded = decodePdus({m.body});
  ASSERT_TRUE(decoded[0].ok) << decoded[0].error;
  EXPECT_EQ(decoded[0].number, "+41791234567");
  EXPECT_EQ(decoded[0].text, "core-sw-07 link down @ 14:07");
  EXPECT_EQ(s.cycle.ActivityText, "Disconnecting...");

  const std::vector<std::string> lines = traceLines();
  const auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
  EXPECT_TRUE(has("***** Phone Mobile Originated Access *****"));
  EXPECT_TRUE(has("Receiver:              Anna"));
  EXPECT_TRUE(has("Phone Number:          +41791234567"));
  EXPECT_TRUE(has("Service Center Number: +41794999000"));
  EXPECT_TRUE(has("Message Prefix:        False"));
  EXPECT_TRUE(has("Dial Retries:          1"));
  EXPECT_TRUE(has("    Original Message:      core-sw-07 link down @ 14:07"));
  EXPECT_TRUE(errors().empty());
}

// The caller of deliver() is told the terminal's "OK" to the message before the delay after it and the
// port's close.
TEST_F(PhoneMOTest, TheTerminalsAnswerIsToldBeforeThePortIsClosed) {
  Recipient d{.Name = "Anna", .Type = "PhoneMO", .Addr = "+41791234567", .Oper = "gsm", .Mess = "core-sw-07 link down"};
  int told = 0;
  bool open = false;
  MonoTime toldAt{};
  ASSERT_TRUE(kestrova::deliver(s, d, [&](Recipient& r) {
    ++told;
    EXPECT_EQ(r.SendStatus, "GSM[SS=17]: Message sent to receiver.");
    open = commPortOut(s).PortOpen() && commPortOut(s).DTREnable();
    toldAt = clock.monotonic();
  }));
  EXPECT_EQ(told, 1);
  EXPECT_TRUE(open);
  EXPECT_GE(msSince(toldAt), 500) << "the long delay after the answer comes after the tell";
  EXPECT_EQ(terminal.messages().size(), 1u);
}

TEST_F(PhoneMOTest, TextProfileAddressesTheReceiversNumber) {
  exec("UPDATE \"Settings_Oper_Phone_MO\" SET \"Protocol\" = 'ETSI 07.05-TEXT', \"MessagePrefix\" = -1, "
       "\"PrefixText\" = 'NOC: ', \"MaxChar\" = '12'");
  const Call c = call("gsm", "41791234567", "link down on core");
  EXPECT_EQ(c.status, 1);
  ASSERT_EQ(terminal.messages().size(), 1u);
  EXPECT_EQ(terminal.messages()[0].destination, "\"+41791234567\"");
  EXPECT_EQ(terminal.messages()[0].body, "NOC: link do");
}

TEST_F(PhoneMOTest, SilentTerminalGetsOnePlusRetriesInitAttemptsOfFourSeconds) {
  exec("UPDATE \"Settings_Modem\" SET \"Retries\" = 2");
  for (int i = 0; i < 3; ++i) terminal.answerNext("AT&F", "");
  const Call c = call("gsm", "+41791234567", "link down");
  EXPECT_EQ(c.status, 3);
  EXPECT_EQ(c.text, "MO-SMS: Error when sending AT&F<CR> to MS.");
  EXPECT_EQ(terminal.commands(), (std::vector<std::string>{"AT&F", "AT&F", "AT&F"}));
  ASSERT_EQ(arrivedAt.size(), 3u);
  for (std::size_t i = 1; i < arrivedAt.size(); ++i) {
    EXPECT_GE(arrivedAt[i] - arrivedAt[i - 1], 4000);
    EXPECT_LE(arrivedAt[i] - arrivedAt[i - 1], 4500) << "the wait and the short delays around the command";
  }
  EXPECT_TRUE(terminal.messages().empty());
}

TEST_F(PhoneMOTest, RequestsRefusedBeforeThePortIsTouched) {
  addProfile("pigeon", "Carrier Pigeon");
  struct Case {
    const char* name;
    std::string oper, number, text;
  };
  const Case cases[] = {
      {"no such profile", "GSM", "+41791234567", "OPERATOR: GSM not found in database."},
      {"a protocol word outside the four", "pigeon", "+41791234567", "MO-SMS: Unknown protocol Carrier Pigeon."},
      {"a number carrying a command line", "gsm", "0791\rATD0900;", "MO-SMS: Invalid number."},
      {"a number with a blank", "gsm", "+41 79 123", "MO-SMS: Invalid number."},
      {"a + alone", "gsm", "+", "MO-SMS: Invalid number."},
      {"no number", "gsm", "", "MO-SMS: Invalid number."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Call r = call(c.oper, c.number, "link down");
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.text, c.text);
  }
  EXPECT_EQ(peer->received(), "");
  EXPECT_TRUE(terminal.commands().empty());
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
}

}  // namespace
}  // namespace kestrova::testing

// The delivery table: a routine that meets any exception, of a standard type or not, fails its delivery
// (status 3) and reports through the error convention, and the check goes on.
#include "server/delivery/delivery.h"

#include <stdexcept>

#include "delivery_fixture.h"

namespace kestrova::testing {
namespace {

class DeliveryTableTest : public DeliveryTest {
 protected:
  void SetUp() override {
    DeliveryTest::SetUp();
    // A mail server that refuses the connection, and login records that know nobody: both routines
    // get as far as their pause after the attempt.
    ASSERT_TRUE(addRow(dir.path(), "Settings_Mail_SMTP",
                       {{"Name", std::string("Main")},
                        {"HostAddress", std::string("127.0.0.1")},
                        {"MailPort", std::int64_t{closedPort()}},
                        {"SenderAddress", std::string("kestrova@noc.example")},
                        {"Retries", std::int64_t{0}}})
                    .ok());
    dir.write("utmp", "");
    s.delivery.utmpFile = dir.file("utmp");
  }

  void TearDown() override {
    if (refusing_ >= 0) ::close(refusing_);
  }

  // A loopback port below 32768 (the column is 16-bit) that is bound and does not listen, so a
  // connection to it is refused.
  int closedPort() {
    refusing_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    for (int port = 20000 + static_cast<int>(::getpid() % 10000); port < 32768; ++port) {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(static_cast<std::uint16_t>(port));
      if (::bind(refusing_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return port;
    }
    return 0;
  }

  int refusing_{-1};
};

TEST_F(DeliveryTableTest, AnyExceptionInsideARoutineFailsTheDeliveryAndIsReported) {
  struct Case {
    const char* name;
    std::string type, oper, address;
    std::function<void()> thrower;
    std::string status, event;
  };
  const Case cases[] = {
      {"mail, an exception of no standard type", "MailSMTP", "Main", "duty@noc.example", [] { throw 42; },
       "ERROR: Module SendMailSMTP", "[51] Internal error (Module: SendMailSMTP)"},
      {"mail, a standard exception", "MailSMTP", "Main", "duty@noc.example",
       [] { throw std::runtime_error("loop broken"); }, "ERROR: Module SendMailSMTP",
       "[51] Internal error: loop broken (Module: SendMailSMTP)"},
      {"popup, an exception of no standard type", "PopupNetSend", "", "opsuser", [] { throw "text"; },
       "ERROR: Module NetSend", "[51] Internal error (Module: NetSend)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.entries.clear();
    s.errors = {};
    bool thrown = false;
    duringWait = [&] {
      if (thrown) return;
      thrown = true;
      c.thrower();
    };
    Recipient d{.Name = "Duty", .Type = c.type, .Addr = c.address, .Oper = c.oper, .Mess = "Disk full"};
    EXPECT_TRUE(deliver(s, d));
    EXPECT_TRUE(thrown) << "the routine waited";
    EXPECT_EQ(d.SendStatusInt, SendStatus::Failed);
    EXPECT_EQ(d.SendStatus, c.status);
    ASSERT_EQ(log.withId(EventId::ProcError).size(), 1u);
    EXPECT_EQ(log.withId(EventId::ProcError)[0].text, c.event);
    EXPECT_EQ(s.errors.InternalErrorCount, 1);
  }
}

TEST_F(DeliveryTableTest, TypeWordsOutsideTheSixAreNotDelivered) {
  for (const std::string type : {"Telefax", "mailsmtp", ""}) {
    SCOPED_TRACE(type);
    Recipient d{.Type = type, .SendStatusInt = SendStatus::Unconfirmed, .SendStatus = "as it was"};
    EXPECT_FALSE(deliver(s, d));
    EXPECT_EQ(d.SendStatusInt, SendStatus::Unconfirmed);
    EXPECT_EQ(d.SendStatus, "as it was");
  }
}

}  // namespace
}  // namespace kestrova::testing

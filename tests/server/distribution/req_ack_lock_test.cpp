// ReqAck.log while another program (the console) holds its lock: the reminders wait for a later check,
// said once while it lasts; alarms registered meanwhile wait in memory; an acknowledgement received
// meanwhile is logged at once and its entry leaves the file, unreminded, once the lock is free.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/queuefile.h"
#include "server/distribution/queue_files.h"
#include "server/distribution/req_ack.h"
#include "timed_server_fixture.h"

namespace kestrova::testing {
namespace {

using namespace std::chrono_literals;

// Global because recordSent is a free function with no access to the fixture; SetUp clears it so
// that no test sees another's entries.
std::vector<std::string> gSent;

void recordSent(Server&, Recipient& d) {
  gSent.push_back(d.Name + ":" + d.Mess.str());
  d.SendStatusInt = SendStatus::Sent;
  d.SendStatus = "MO-SMS: Message sent.";
}

class ReqAckLockTest : public TimedServerTest {
 protected:
  void SetUp() override {
    TimedServerTest::SetUp();
    gSent.clear();
    srv.delivery.overrides[kRecvTypePhoneMO] = recordSent;
    addReceiver(kRecvTypePhoneMO, "Desk");
    addGroup("Net", {{"ReqAck", v(true)}, {"ReqAckWait", v(15)}, {"ReqAckMaxRem", v(3)},
                     {"RecvName1", v("Desk")}, {"RecvType1", v("PhoneMO")}});
  }
  // Plays the other program. The 0ms limit makes a lock already taken fail at once instead of
  // waiting. ASSERT_TRUE leaves only this function, so the caller wraps the call in
  // ASSERT_NO_FATAL_FAILURE.
  void hold() {
    auto lock = FileLock::acquire(reqAckFile(srv).lockPath(), FileLock::Mode::Exclusive, 0ms);
    ASSERT_TRUE(lock.ok()) << lock.error().description;
    held.emplace(lock.take());
  }
  // The alarm ids of the file's lines, read without its lock.
  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    for (const auto& line : splitLines(file("ReqAck.log"))) out.push_back(splitFields(line).at(1));
    return out;
  }
  std::size_t saidHeld() const {
    std::size_t n = 0;
    for (const auto& t : texts(EventId::Notice)) n += t.starts_with("ReqAck.log.lock is held by another program: ");
    return n;
  }

  // Engaged while the lock is held. As a member it outlives hold(), and it is released with the
  // fixture even when an assertion ends the test early.
  std::optional<FileLock> held;
};

TEST_F(ReqAckLockTest, WhatComesWhileTheLockIsHeldIsNeitherLostNorRemindedTwice) {
  std::string first = "Link down", second = "Disk full";
  ASSERT_TRUE(RegisterReqAck(srv, "Net", 15, 3, first).ok());
  ASSERT_TRUE(RegisterReqAck(srv, "Net", 15, 3, second).ok());
  // The first two entries are now due, so only the lock can keep their reminders back. The third,
  // registered after this step, is not due for another 15 minutes.
  clock.advance(15min + 1s);

  ASSERT_NO_FATAL_FAILURE(hold());
  std::string third = "Fan failure";
  ASSERT_TRUE(RegisterReqAck(srv, "Net", 15, 3, third).ok());
  ProcessReqAckLog(srv);
  std::string id = "901", sender = "+41790000Desk", status = "2", info = "on site";
  ProcessReqAckClear(srv, id, sender, status, info);
  // The second check under the same lock: it must neither remind nor repeat the notice.
  ProcessReqAckLog(srv);
  EXPECT_TRUE(gSent.empty()) << "no reminder while the file is held";
  EXPECT_EQ(ids(), (std::vector<std::string>{"901", "902"})) << "the third waits in memory";
  EXPECT_EQ(saidHeld(), 1u) << ::testing::PrintToString(texts(EventId::Notice));
  EXPECT_EQ(query("SELECT \"AlarmID\", \"AckStatus\" FROM \"LogFiles_ReqAck\""),
            (std::vector<std::vector<std::string>>{{"901", "2"}}))
      << "the acknowledgement is logged at once";
  EXPECT_TRUE(errors().empty()) << errors().front();

  // With the lock free, one check has three things to do: drop 901, remind of 902 and write the
  // waiting 903 to the file.
  held.reset();
  ProcessReqAckLog(srv);
  EXPECT_EQ(gSent, (std::vector<std::string>{"Desk:<ID=902> Disk full"})) << "the acknowledged alarm is not reminded of";
  EXPECT_EQ(ids(), (std::vector<std::string>{"902", "903"}));
  // The next reminder for 902 is now about 15 minutes away, so a second text here would be a
  // repeat of the first.
  clock.advance(1s);
  ProcessReqAckLog(srv);
  EXPECT_EQ(gSent.size(), 1u) << "each reminder once";
  EXPECT_TRUE(errors().empty()) << errors().front();
}

}  // namespace
}  // namespace kestrova::testing

// The take of Stop_Queue.log in simulated time: a kill at each of its steps, a full disk and a database
// another program holds, and entries that are no file of the server's own; each item is made once and
// nothing is lost, and every failure is said once.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/database.h"
#include "server/app/lifecycle.h"
#include "server/app/stop_queue.h"
#include "server/stop_queue_fixture.h"
#include "support/full_disk_vfs.h"
#include "support/server_test.h"
#include "support/wait.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace stop_queue_fixture;

// How a test ends a take as a kill would: thrown at a step, caught by the procedure's guard, after which
// the server is dropped without its stop sequence.
struct Killed {};

LogRow waitingAlarmRow(const std::string& receiver) {
  return LogRow{{"DateAndTime", Value{std::string("2026-12-14 09:40:00")}}, {"Receiver", Value{receiver}},
                {"Message", Value{std::string("waited")}}, {"SendStatus", Value{std::string("SMTP: sent")}},
                {"SendStatusInt", Value{std::int64_t{1}}}, {"SendType", Value{std::string("MailSMTP")}}};
}

Event edgeEvent(const std::string& node, const std::string& message) {
  return Event{"2026-12-14 09:30:00", "3 - Minor", node, message, "Syslog"};
}

std::size_t countOf(const std::vector<std::string>& all, const std::string& one) {
  return static_cast<std::size_t>(std::count(all.begin(), all.end(), one));
}

class StopQueueTakeTest : public StopQueueTest {
 protected:
  // The event-log messages and the alarm-log receivers, in the order written.
  std::vector<std::string> messages() const {
    return column0(dir.path() / "Kestrova.mdb", "SELECT \"Message\" FROM \"LogFiles_Event\" ORDER BY rowid");
  }
  std::vector<std::string> receivers() const {
    return column0(dir.path() / "Kestrova.mdb", "SELECT \"Receiver\" FROM \"LogFiles_Alarm\" ORDER BY rowid");
  }
  std::size_t errorsOf(std::string_view procedure) const {
    std::size_t n = 0;
    for (const auto& e : errors()) n += e.ends_with("(Module: " + std::string(procedure) + ")");
    return n;
  }
};

// A kill at every point of a take where it leaves something to settle (a delivery answered and not yet
// recorded; a step's transaction open; a step committed and its copy not yet renamed), then a start: each
// log row, event and delivery is made once, except the delivery killed between its answer and the commit
// of its record, which goes twice (the one window left, as narrow as one delivery's row).
TEST_F(StopQueueTakeTest, AKillAtEachStepOfATakeMakesEachRowAndEachAnsweredDeliveryOnce) {
  StopQueue q;
  q.logRows["LogFiles_Alarm"] = {waitingAlarmRow("Ulla"), waitingAlarmRow("Ola")};
  q.deliveries = {mailReceiver("Mia", "kept one"), mailReceiver("Ben", "kept two"), mailReceiver("Eva", "kept three")};
  q.events = {KeptEvent{edgeEvent("edge-1", "first")}, KeptEvent{edgeEvent("edge-2", "second")},
              KeptEvent{edgeEvent("edge-3", "only logged"), KeptEventUse::LogOnly}};
  const std::string text = stopQueueText(q);
  int points = 0;
  for (int killAt = 1;; ++killAt) {
    SCOPED_TRACE("killed at point " + std::to_string(killAt));
    freshFolder();
    writeQueue("Stop_Queue.log", text);
    gDelivered.clear();
    std::optional<TakeStep> killedAt;
    bool answerNotRecorded = false;  // the kill came between a delivery's answer and its record's commit
    {
      Loop firstLoop{clock, simulatedTime(clock, 0)};
      auto first = makeServer(firstLoop);
      int calls = 0;
      bool answered = false;
      first->stopQueueTake.atStep = [&](TakeStep step) {
        if (step == TakeStep::Delivered) answered = true;
        if (++calls == killAt) {
          killedAt = step;
          answerNotRecorded = answered && step != TakeStep::Committed;
          throw Killed{};
        }
        if (step == TakeStep::Committed) answered = false;
      };
      ASSERT_TRUE(StartSequence(*first));
      ASSERT_TRUE(firstCheck(*first));
    }  // no stop sequence: the kill
    const std::vector<std::string> beforeKill = gDelivered;
    log.entries.clear();
    Loop secondLoop{clock, simulatedTime(clock, 0)};
    auto second = makeServer(secondLoop);
    ASSERT_TRUE(StartSequence(*second));
    ASSERT_TRUE(firstCheck(*second));

    EXPECT_EQ(messages(), (std::vector<std::string>{"first", "second", "only logged"}));
    std::vector<std::string> mailed = receivers();
    EXPECT_EQ(mailed, (std::vector<std::string>{"Ulla", "Ola", "Mia", "Ben", "Eva"})) << "each row once, in its order";
    for (const std::string& name : {"Mia", "Ben", "Eva"}) {
      const std::size_t sent = countOf(gDelivered, name + ":kept " + (name == "Mia" ? "one" : name == "Ben" ? "two" : "three"));
      // Twice only the delivery whose answer came and whose record the kill cut off.
      const bool cutAfterItsAnswer = answerNotRecorded && beforeKill.back().starts_with(name + ":");
      EXPECT_EQ(sent, cutAfterItsAnswer ? 2u : 1u) << name << " " << ::testing::PrintToString(gDelivered);
    }
    EXPECT_TRUE(queueFiles().empty()) << ::testing::PrintToString(queueFiles());
    EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
    if (!killedAt) break;  // the take ran to its end: every point has been a kill's
    ++points;
  }
  // Two for each batch (the log rows, the matched events, the events only logged), three for each delivery.
  EXPECT_EQ(points, 3 * 2 + 3 * 3);
}

// A take that cannot write its rows (a disk that fills up, a database another program holds from the
// first delivery's answer on) stops there: the delivery made keeps its row in the copy, nothing after
// it begins, and one report says so however many checks meet it. Then either the server is killed and
// started again once the room or the database is free, or the same run goes on once it is (and says so
// once): every row, event and delivery once.
TEST_F(StopQueueTakeTest, ATakeThatCannotWriteStopsThereSaysSoOnceAndLosesNothing) {
  enum class Block { FullDisk, HeldDatabase };
  struct Case {
    const char* name;
    Block block;
    bool killed;        // killed, then started again; else the same run goes on
    std::string cause;  // in the report
  };
  const Case kCases[] = {
      {"a full disk, then a kill and a start with room", Block::FullDisk, true, "database or disk is full"},
      {"a full disk that has room again in the same run", Block::FullDisk, false, "database or disk is full"},
      {"a database another program holds, then a kill and a start once it lets go", Block::HeldDatabase, true,
       "[3218] Could not update; currently locked by another program"},
      {"a database another program holds, let go in the same run", Block::HeldDatabase, false,
       "[3218] Could not update; currently locked by another program"},
  };
  StopQueue q;
  q.deliveries = {mailReceiver("Mia", "kept one"), mailReceiver("Ben", "kept two")};
  for (int i = 1; i <= 300; ++i) q.events.emplace_back(edgeEvent("edge-" + std::to_string(i), "kept " + std::to_string(i)));
  const std::string text = stopQueueText(q);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    freshFolder();
    writeQueue("Stop_Queue.log", text);
    gDelivered.clear();
    log.entries.clear();
    std::optional<testing::FullDiskVfs> disk;
    if (c.block == Block::FullDisk) disk.emplace(std::int64_t{1} << 30);
    std::optional<Db> holder;
    // The first mail is answered, and then the disk is full or the database held.
    static std::function<void()> gBlock;
    gBlock = [&] {
      if (disk) disk->setFree(0);
      if (c.block == Block::HeldDatabase && !holder) {
        auto db = Db::open(dir.path());
        ASSERT_TRUE(db.ok()) << db.error().description;
        ASSERT_TRUE(db->exec("BEGIN EXCLUSIVE").ok());
        holder.emplace(std::move(*db));
      }
    };
    const auto release = [&] {
      if (disk) disk->setFree(std::int64_t{1} << 30);
      if (holder) ASSERT_TRUE(holder->exec("COMMIT").ok());
      holder.reset();
    };
    {
      Loop firstLoop{clock, simulatedTime(clock, 0)};
      auto first = makeServer(firstLoop);
      first->delivery.overrides[kRecvTypeMailSMTP] = [](Server& s, Recipient& r) {
        recordDelivery(s, r);
        if (gDelivered.size() == 1) gBlock();
      };
      ASSERT_TRUE(StartSequence(*first));
      ASSERT_TRUE(firstCheck(*first));
      for (int n = 0; n < 2; ++n) ASSERT_TRUE(nextCheck(*first));
      EXPECT_EQ(gDelivered, std::vector<std::string>{"Mia:kept one"}) << "nothing after the row that failed begins";
      EXPECT_EQ(errorsOf("ProcessStopQueue"), 1u) << "said once in three checks\n" << ::testing::PrintToString(errors());
      for (const auto& e : errors())
        if (e.ends_with("(Module: ProcessStopQueue)")) {
          EXPECT_NE(e.find(c.cause), std::string::npos) << e;
          EXPECT_NE(e.find(": the take of Stop_Queue.log stops; 302 of its 302 items wait in Stop_Queue.log.taken for a "
                           "later check"),
                    std::string::npos)
              << e;
        }
      const auto copy = parseStopQueueItems(dir.read("Stop_Queue.log.taken"));
      ASSERT_TRUE(copy.ok()) << ::testing::PrintToString(queueFiles());
      ASSERT_EQ(copy->size(), 302u);
      ASSERT_TRUE(std::holds_alternative<KeptLogRow>((*copy)[0])) << "the answered mail's row waits in its place";
      EXPECT_EQ(std::get<KeptLogRow>((*copy)[0]).table, "LogFiles_Alarm");
      if (!c.killed) {
        release();
        ASSERT_TRUE(nextCheck(*first));
        const std::string goesOn = "Check: the take of Stop_Queue.log goes on (it had stopped: ";
        std::size_t said = 0;
        for (const auto& t : texts(EventId::Notice)) said += t.starts_with(goesOn);
        EXPECT_EQ(said, 1u) << ::testing::PrintToString(texts(EventId::Notice));
      }
    }
    if (c.killed) {
      release();
      log.entries.clear();
      Loop secondLoop{clock, simulatedTime(clock, 0)};
      auto second = makeServer(secondLoop);
      ASSERT_TRUE(StartSequence(*second));
      ASSERT_TRUE(firstCheck(*second));
      EXPECT_EQ(errorsOf("ProcessStopQueue"), 0u) << ::testing::PrintToString(errors());
    }
    EXPECT_EQ(gDelivered, (std::vector<std::string>{"Mia:kept one", "Ben:kept two"})) << "each mail once";
    EXPECT_EQ(receivers(), (std::vector<std::string>{"Mia", "Ben"}));
    const auto logged = messages();
    EXPECT_EQ(logged.size(), 300u);
    EXPECT_EQ(std::set<std::string>(logged.begin(), logged.end()).size(), 300u) << "each event once";
    EXPECT_TRUE(queueFiles().empty()) << ::testing::PrintToString(queueFiles());
  }
}

// Deliveries of a file an earlier release left (its first form): a receiver type this program does not
// know fails with status 3 and its name; a receiver deleted since the stop still gets the alarm at the
// address kept with it (it was matched while the receiver was on duty, as a send-list row already made
// is, and no one else is told of that alarm).
TEST_F(StopQueueTakeTest, DeliveriesOfAnEarlierReleasesFileGoToTheirKeptAddressAndAnUnknownTypeFailsNamingIt) {
  makeFolder();
  const std::string notSent(kTextNotSentAtStop);
  writeQueue("Stop_Queue.log",
             "Stop_Queue\t1\t1\t2\t0\r\n"
             "Delivery\tRelay-1\tCarrierPigeon\tloft 3\t\tcore-sw-07 link down\t0\t\t0\t0\t" + notSent + "\r\n"
             "Delivery\tOlof\tMailSMTP\tolof@noc.example\tNowhere\tcore-sw-07 link down\t0\t\t0\t0\t" + notSent + "\r\n"
             "Event\t2026-12-14 09:30:00\t3 - Minor\tedge-1\tfirst form\tSyslog\r\n"
             "End\r\n");
  auto s = makeServer();
  ASSERT_TRUE(StartSequence(*s));
  ASSERT_TRUE(firstCheck(*s));
  EXPECT_EQ(alarmRows(),
            (std::vector<std::string>{"Relay-1|3|Not sent: the receiver type \"CarrierPigeon\" is unknown.|core-sw-07 link down",
                                      "Olof|1|SMTP: Message sent successfully.|core-sw-07 link down"}));
  EXPECT_EQ(gAddresses, std::vector<std::string>{"olof@noc.example"}) << "Olof is no receiver of the folder's";
  EXPECT_EQ(messages(), std::vector<std::string>{"first form"});
  EXPECT_TRUE(queueFiles().empty()) << ::testing::PrintToString(queueFiles());
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
}

// Entries named Stop_Queue.log that are no file the server wrote: never opened in a way that can block,
// never read, moved unread to Backup/discarded-... and reported once, naming what each is, by the take
// (which goes on: a second check says nothing more) and by a stop (which writes its own items all the
// same).
TEST_F(StopQueueTakeTest, AnEntryThatIsNoFileOfTheServersOwnIsSetAsideOnceAndTheStopKeepsItsOwnItems) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::string what;
    fs::file_type type;  // as it lies in Backup/discarded-...
    bool asRoot;         // needs root to make
  };
  const auto regular = [](const fs::path& p, std::uintmax_t size, fs::perms perms) {
    std::ofstream(p).close();
    fs::resize_file(p, size);  // sparse: no disk is filled
    fs::permissions(p, perms);
  };
  const Case kCases[] = {
      {"a named pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "a named pipe",
       fs::file_type::fifo, false},
      {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, "a symbolic link",
       fs::file_type::symlink, false},
      {"a folder", [](const fs::path& p) { fs::create_directories(p / "inside"); }, "a folder", fs::file_type::directory,
       false},
      {"one line of 64 MB", [&](const fs::path& p) { regular(p, 64'000'000, fs::perms::owner_read | fs::perms::owner_write); },
       "a file with a line of more than 1048576 bytes", fs::file_type::regular, false},
      {"a file of 100 MiB", [&](const fs::path& p) { regular(p, 100u << 20, fs::perms::owner_read | fs::perms::owner_write); },
       "a file of more than 67108864 bytes (104857600)", fs::file_type::regular, false},
      {"a file others may write", [&](const fs::path& p) { regular(p, 0, fs::perms(0646)); },
       "a file that its group or others may write (mode 0646)", fs::file_type::regular, false},
      {"a file its group may write", [&](const fs::path& p) { regular(p, 0, fs::perms(0620)); },
       "a file that its group or others may write (mode 0620)", fs::file_type::regular, false},
      {"a file of another user",
       [&](const fs::path& p) {
         regular(p, 0, fs::perms::owner_read | fs::perms::owner_write);
         ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
       },
       "a file of another user (uid 65534)", fs::file_type::regular, true},
  };
  // The entry's name and type wherever it lies under Backup.
  const auto setAside = [&] {
    std::vector<std::pair<std::string, fs::file_type>> found;
    if (!fs::exists(dir.path() / "Backup")) return found;
    for (const auto& folder : fs::directory_iterator(dir.path() / "Backup"))
      for (const auto& e : fs::directory_iterator(folder.path()))
        found.emplace_back(e.path().filename().string(), fs::symlink_status(e.path()).type());
    return found;
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.asRoot && ::geteuid() != 0) {
      std::cout << "[ SKIPPED  ] the row \"" << c.name << "\" needs root to give a file to another user\n";
      continue;
    }
    freshFolder();
    // The take: the check goes on, the entry is moved as it is, said once.
    c.make(dir.path() / "Stop_Queue.log");
    log.entries.clear();
    {
      Loop takeLoop{clock, simulatedTime(clock, 0)};
      auto s = makeServer(takeLoop);
      ASSERT_TRUE(StartSequence(*s));
      ASSERT_TRUE(firstCheck(*s));
      ASSERT_TRUE(nextCheck(*s));
      const auto reported = errors();
      ASSERT_EQ(reported.size(), 1u) << ::testing::PrintToString(reported);
      EXPECT_TRUE(reported[0].starts_with("[75] Stop_Queue.log.taken is " + c.what +
                                          ", not a file this server wrote: moved unread to Backup/discarded-"))
          << reported[0];
      EXPECT_TRUE(reported[0].ends_with(" (Module: ProcessStopQueue)")) << reported[0];
      EXPECT_EQ(setAside(), (std::vector<std::pair<std::string, fs::file_type>>{{"Stop_Queue.log.taken", c.type}}));
      EXPECT_TRUE(queueFiles().empty()) << ::testing::PrintToString(queueFiles());
      // The stop after keeps its own.
      s->delivery.keptAtStop = {mailReceiver("Mia", "its own")};
      StopSequence(*s);
      const auto own = parseStopQueue(dir.read("Stop_Queue.log"));
      ASSERT_TRUE(own.ok()) << own.error().description;
      ASSERT_EQ(own->deliveries.size(), 1u);
      EXPECT_EQ(own->deliveries[0].recv.Mess, "its own");
    }
    // The stop: the entry met in the place of the file is moved aside, the stop's own items are written.
    fs::remove(dir.path() / "Stop_Queue.log");
    fs::remove_all(dir.path() / "Backup");
    c.make(dir.path() / "Stop_Queue.log");
    log.entries.clear();
    {
      Loop stopLoop{clock, simulatedTime(clock, 0)};
      Server s{clock, log, dir.path(), stopLoop};
      s.delivery.keptAtStop = {mailReceiver("Mia", "its own")};
      KeepInputAtStop(s);
    }
    const auto reported = errors();
    ASSERT_EQ(reported.size(), 1u) << ::testing::PrintToString(reported);
    EXPECT_TRUE(reported[0].starts_with("[75] Stop_Queue.log is " + c.what +
                                        ", not a file this server wrote: moved unread to Backup/discarded-"))
        << reported[0];
    EXPECT_TRUE(reported[0].ends_with(" (Module: KeepInputAtStop)")) << reported[0];
    EXPECT_EQ(setAside(), (std::vector<std::pair<std::string, fs::file_type>>{{"Stop_Queue.log", c.type}}));
    EXPECT_TRUE(logHas(EventId::Notice, "Stop: 1 delivery waiting is kept in Stop_Queue.log for the next start."));
    const auto own = parseStopQueue(dir.read("Stop_Queue.log"));
    ASSERT_TRUE(own.ok()) << own.error().description;
    EXPECT_EQ(own->deliveries.size(), 1u);
  }
}

}  // namespace
}  // namespace kestrova

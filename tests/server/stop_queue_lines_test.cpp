// Lines for queue files that the server kept in memory while another program held their lock, through a
// stop: Stop_Queue.log keeps them, in their order, and the take appends each to its file once, under its
// lock, waiting for a later check while another program holds it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/queuefile.h"
#include "server/runtime/pending_lines.h"
#include "stop_queue_fixture.h"

namespace kestrova::stop_queue_fixture {
namespace {

using namespace std::chrono_literals;

class StopQueueLinesTest : public StopQueueTest {
 protected:
  std::vector<std::string> linesOf(const std::string& name) const { return splitLines(dir.read(name)); }
  FileLock hold(const std::string& name) {
    auto lock = FileLock::acquire(dir.file(name + ".lock"), FileLock::Mode::Exclusive, 0ms);
    EXPECT_TRUE(lock.ok()) << lock.error().description;
    return lock.take();
  }
};

// The form that carries them reads back as it was written, a TAB, CR or backslash in a line too.
TEST_F(StopQueueLinesTest, LinesForQueueFilesComeBackAsTheyWereKept) {
  StopQueue q;
  q.events = {Event{"2026-12-14 09:41:00", "3 - Minor", "core-1", "link flap", "Syslog"}};
  q.queueLines = {{"SnmpMess.log", "a\tb\\c"}, {"Hold_Queue.log", "Core\tx"}, {"SnmpMess.log", "d"}};
  const std::string text = stopQueueText(q);
  EXPECT_TRUE(text.starts_with("Stop_Queue\t4\t1\t0\t0\t3\r\n")) << text;
  auto back = parseStopQueue(text);
  ASSERT_TRUE(back.ok()) << back.error().description;
  ASSERT_EQ(back->queueLines.size(), 3u);
  EXPECT_EQ(back->queueLines[0].file, "SnmpMess.log");
  EXPECT_EQ(back->queueLines[0].line, "a\tb\\c");
  EXPECT_EQ(back->queueLines[1].file, "Hold_Queue.log");
  EXPECT_EQ(back->events.size(), 1u);
  EXPECT_EQ(stopQueuePartsText(*back), "1 event and 3 lines for queue files");
  EXPECT_TRUE(stopQueueText(StopQueue{}).starts_with("Stop_Queue\t2\t")) << "without them, the form of before";
}

// A stop whose lock of SnmpMess.log another program holds keeps the lines that waited in memory in
// Stop_Queue.log; the take appends them once the lock is free, once, in their order.
TEST_F(StopQueueLinesTest, ALockHeldThroughTheStopKeepsTheLinesForTheTakeAfterTheNextStart) {
  makeDatabase(dir);
  {
    const FileLock held = hold("SnmpMess.log");
    auto s = makeServer();
    ASSERT_TRUE(appendOrKeep(*s, QueueFile(dir.file("SnmpMess.log")), {"first", "second"}).ok());
    KeepInputAtStop(*s);
    EXPECT_TRUE(logHas(EventId::Notice, "Stop: SnmpMess.log.lock is held by another program: 2 lines for SnmpMess.log "
                                        "that waited in memory go to Stop_Queue.log."))
        << ::testing::PrintToString(texts(EventId::Notice));
  }
  EXPECT_FALSE(fileThere("SnmpMess.log"));
  const auto kept = parseStopQueue(dir.read("Stop_Queue.log"));
  ASSERT_TRUE(kept.ok()) << kept.error().description;
  ASSERT_EQ(kept->queueLines.size(), 2u);

  // The next start: while the lock is held again the take stops there, said once; then it goes on.
  auto s = makeServer();
  {
    const FileLock held = hold("SnmpMess.log");
    ProcessStopQueue(*s);
    ProcessStopQueue(*s);
    EXPECT_FALSE(fileThere("SnmpMess.log"));
    EXPECT_EQ(errors().size(), 1u) << ::testing::PrintToString(errors());
  }
  ProcessStopQueue(*s);
  ProcessStopQueue(*s);
  EXPECT_EQ(linesOf("SnmpMess.log"), (std::vector<std::string>{"first", "second"}));
  EXPECT_FALSE(stopQueueWaiting(*s));
  EXPECT_EQ(errors().size(), 1u) << ::testing::PrintToString(errors());
}

}  // namespace
}  // namespace kestrova::stop_queue_fixture

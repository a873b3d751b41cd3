#include "server/runtime/pending_lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fakes/recording_event_log.h"
#include "platform/queuefile.h"
#include "support/server_test.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

class PendingLinesTest : public ServerTest {
 protected:
  // Hold_Queue.log, a state file: its lines wait in memory while another program holds its lock.
  QueueFile file() const { return QueueFile(dir.file("Hold_Queue.log")); }
  // Holds a file's lock as another program would (flock on its own open of the lock file).
  void hold(const QueueFile& f) {
    auto lock = FileLock::acquire(f.lockPath(), FileLock::Mode::Exclusive, 0ms);
    ASSERT_TRUE(lock.ok()) << lock.error().description;
    held.emplace(lock.take());
  }
  void hold() { hold(file()); }
  // A file's lines, read without its lock.
  Lines linesOf(const std::string& name) const { return splitLines(TempDir::readFile(dir.file(name))); }
  Lines lines() const { return linesOf("Hold_Queue.log"); }
  std::size_t said(const std::string& text) const {
    const auto notices = texts(EventId::Notice);
    return static_cast<std::size_t>(std::count(notices.begin(), notices.end(), text));
  }
  std::size_t saidHeld() const {
    return said("Hold_Queue.log.lock is held by another program: the lines for Hold_Queue.log are kept and written "
                "once it is free.");
  }
  // The names in the program folder but the lock files, sorted.
  Lines names() const {
    Lines out;
    for (const auto& e : fs::directory_iterator(dir.path()))
      if (!e.path().filename().string().ends_with(".lock")) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  Server s{clock, log, dir.path()};
  std::optional<FileLock> held;
};

// Lines given while the lock is held wait in their order and go ahead of the next line once it is free;
// the lock is said once while it stays held, and again when it is held anew.
TEST_F(PendingLinesTest, KeptLinesKeepTheirOrderAndGoAheadOfNewerOnes) {
  ASSERT_NO_FATAL_FAILURE(hold());
  ASSERT_TRUE(appendOrKeep(s, file(), {"a", "b"}).ok());
  ASSERT_TRUE(appendOrKeep(s, file(), {"c\r\nd"}).ok());
  EXPECT_EQ(lines(), Lines{});
  EXPECT_EQ(saidHeld(), 1u);
  held.reset();
  ASSERT_TRUE(appendOrKeep(s, file(), {"e"}).ok());
  EXPECT_EQ(lines(), (Lines{"a", "b", "c  d", "e"}));
  EXPECT_EQ(s.pendingLines.lines, 0u);
  EXPECT_EQ(s.pendingLines.bytes, 0u);

  ASSERT_NO_FATAL_FAILURE(hold());
  ASSERT_TRUE(appendPiecesOrKeep(s, file(), [n = 0]() mutable { return std::string_view(n++ == 0 ? "f\r\ng\r\n" : ""); }).ok());
  EXPECT_EQ(saidHeld(), 2u) << "held anew, said anew";
  EXPECT_TRUE(errors().empty()) << errors().front();
  held.reset();
  writePendingLines(s);
  writePendingLines(s);
  EXPECT_EQ(lines(), (Lines{"a", "b", "c  d", "e", "f", "g"})) << "written once";
}

// Beyond the store's bound a line is dropped and counted, never written; what was kept is written whole.
TEST_F(PendingLinesTest, LinesBeyondTheBoundAreCountedAndTheOthersWrittenOnce) {
  ASSERT_NO_FATAL_FAILURE(hold());
  Lines many(kPendingLinesMax + 3, "x");
  many.front() = "first";
  ASSERT_TRUE(appendOrKeep(s, file(), many).ok());
  EXPECT_EQ(s.drops.counts["Lines for Hold_Queue.log while its lock was held"], 3u);
  held.reset();
  writePendingLines(s);
  const auto written = lines();
  ASSERT_EQ(written.size(), kPendingLinesMax);
  EXPECT_EQ(written.front(), "first");
}

// The queue files the checks take: while another program holds the lock, the appends go to one copy of
// the server's own, whole and on the disk when each call returns, nothing in memory. Once the lock is free
// the lines go to the file again; held anew, they go to a new copy, which follows the line the file got
// meanwhile. What went to copies is said once at the check, with the count, however often the lock was
// held; the copies, whose appends end at a stop, keep their lines for the checks.
TEST_F(PendingLinesTest, LinesForAQueueFileWhoseLockIsHeldGoToCopiesOfTheServersOwn) {
  const std::pair<std::string, QueueTakeState QueueStates::*> kQueues[] = {
      {"Event.log", &QueueStates::dropFile},
      {"SmtpMess.log", &QueueStates::mailRequests},
      {"SnmpMess.log", &QueueStates::trapRequests},
      {"SmsCmd.log", &QueueStates::smsCommands},
  };
  for (const auto& [name, state] : kQueues) {
    SCOPED_TRACE(name);
    log.entries.clear();
    const QueueFile queue(dir.file(name));
    ASSERT_NO_FATAL_FAILURE(hold(queue));
    ASSERT_TRUE(appendOrKeep(s, queue, {"a", "b\r\nc"}).ok());
    ASSERT_TRUE(appendPiecesOrKeep(s, queue, [n = 0]() mutable { return std::string_view(n++ == 0 ? "d\r\n" : ""); })
                    .ok());
    EXPECT_EQ(linesOf(name + ".taken-1-0"), (Lines{"a", "b  c", "d"}));
    EXPECT_EQ(s.pendingLines.lines, 0u) << "nothing waits in memory";
    held.reset();
    ASSERT_TRUE(appendOrKeep(s, queue, {"e"}).ok());
    EXPECT_EQ(linesOf(name), Lines{"e"});
    ASSERT_NO_FATAL_FAILURE(hold(queue));
    ASSERT_TRUE(appendOrKeep(s, queue, {"f"}).ok());
    EXPECT_EQ(linesOf(name + ".taken-1-0"), (Lines{"a", "b  c", "d"})) << "f came after e";
    EXPECT_EQ(linesOf(name + ".taken-2-0"), Lines{"f"});
    const auto& follows = (s.queues.*state).follows;
    ASSERT_EQ(follows.size(), 1u);
    EXPECT_EQ(follows.begin()->first, 2u);
    EXPECT_EQ(follows.begin()->second.size, 3u) << "the copy follows the line of the file";
    EXPECT_EQ(texts(EventId::Notice), Lines{}) << "said at the check";
    writePendingLines(s);
    writePendingLines(s);
    EXPECT_EQ(texts(EventId::Notice),
              Lines{name + ".lock was held by another program: 4 lines for " + name + " went to 2 copies of the "
                    "server's own (" + name + ".taken-...) since the last check; the checks make them in the order "
                    "the lines came."})
        << "once a check, with the count";
    EXPECT_EQ(names(), (Lines{name, name + ".copying", name + ".taken-1-0", name + ".taken-2-0"}))
        << "its second name while appended to";
    held.reset();
    endOwnCopyAppends(s);
    EXPECT_EQ(names(), (Lines{name, name + ".taken-1-0", name + ".taken-2-0"})) << "no temporary file left";
    EXPECT_TRUE(errors().empty()) << errors().front();
    for (const auto& n : names()) fs::remove(dir.path() / n);
    s.queues.*state = QueueTakeState{};
  }
}

// A copy that cannot be written is an error of the append, and nothing of it is there or in memory: the
// sender is not told its input is taken.
TEST_F(PendingLinesTest, ACopyThatCannotBeWrittenFailsTheAppend) {
  const QueueFile queue(dir.file("Event.log"));
  ASSERT_NO_FATAL_FAILURE(hold(queue));
  fs::create_directory(dir.path() / "Event.log.copying");
  fs::create_directory(dir.path() / "Event.log.copying" / "inside");
  const auto appended = appendOrKeep(s, queue, {"a"});
  ASSERT_FALSE(appended.ok());
  EXPECT_EQ(s.pendingLines.lines, 0u);
  EXPECT_EQ(names(), Lines{"Event.log.copying"});
}

}  // namespace
}  // namespace kestrova

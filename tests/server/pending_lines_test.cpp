#include "server/runtime/pending_lines.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "fakes/recording_event_log.h"
#include "platform/queuefile.h"
#include "support/server_test.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;

class PendingLinesTest : public ServerTest {
 protected:
  QueueFile file() const { return QueueFile(dir.file("SnmpMess.log")); }
  // Holds the file's lock as another program would (flock on its own open of the lock file).
  void hold() {
    auto lock = FileLock::acquire(file().lockPath(), FileLock::Mode::Exclusive, 0ms);
    ASSERT_TRUE(lock.ok()) << lock.error().description;
    held.emplace(lock.take());
  }
  // The file's lines, read without its lock.
  std::vector<std::string> lines() const { return splitLines(TempDir::readFile(file().path())); }
  std::size_t saidHeld() const {
    std::size_t n = 0;
    for (const auto& t : texts(EventId::Notice))
      n += t == "SnmpMess.log.lock is held by another program: the lines for SnmpMess.log are kept and written once "
                "it is free.";
    return n;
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
  EXPECT_EQ(lines(), std::vector<std::string>{});
  EXPECT_EQ(saidHeld(), 1u);
  held.reset();
  ASSERT_TRUE(appendOrKeep(s, file(), {"e"}).ok());
  EXPECT_EQ(lines(), (std::vector<std::string>{"a", "b", "c  d", "e"}));
  EXPECT_EQ(s.pendingLines.lines, 0u);
  EXPECT_EQ(s.pendingLines.bytes, 0u);

  ASSERT_NO_FATAL_FAILURE(hold());
  ASSERT_TRUE(appendPiecesOrKeep(s, file(), [n = 0]() mutable { return std::string_view(n++ == 0 ? "f\r\ng\r\n" : ""); }).ok());
  EXPECT_EQ(saidHeld(), 2u) << "held anew, said anew";
  EXPECT_TRUE(errors().empty()) << errors().front();
  held.reset();
  writePendingLines(s);
  writePendingLines(s);
  EXPECT_EQ(lines(), (std::vector<std::string>{"a", "b", "c  d", "e", "f", "g"})) << "written once";
}

// Beyond the store's bound a line is dropped and counted, never written; what was kept is written whole.
TEST_F(PendingLinesTest, LinesBeyondTheBoundAreCountedAndTheOthersWrittenOnce) {
  ASSERT_NO_FATAL_FAILURE(hold());
  std::vector<std::string> many(kPendingLinesMax + 3, "x");
  many.front() = "first";
  ASSERT_TRUE(appendOrKeep(s, file(), many).ok());
  EXPECT_EQ(s.drops.counts["Lines for SnmpMess.log while its lock was held"], 3u);
  held.reset();
  writePendingLines(s);
  const auto written = lines();
  ASSERT_EQ(written.size(), kPendingLinesMax);
  EXPECT_EQ(written.front(), "first");
}

// At the stop the lock is waited for until the deadline: a free one takes the lines, a held one leaves
// them to the caller, in their order.
TEST_F(PendingLinesTest, TheStopWritesWhatItCanAndHandsBackTheRest) {
  ASSERT_NO_FATAL_FAILURE(hold());
  ASSERT_TRUE(appendOrKeep(s, file(), {"a", "b"}).ok());
  const auto left = writePendingLinesAtStop(s, std::chrono::steady_clock::now() + 20ms);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].path, file().path());
  EXPECT_EQ(std::vector<std::string>(left[0].lines.begin(), left[0].lines.end()), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(s.pendingLines.files.empty());
  EXPECT_EQ(s.pendingLines.lines, 0u);

  ASSERT_TRUE(appendOrKeep(s, file(), {"c"}).ok());
  held.reset();
  EXPECT_TRUE(writePendingLinesAtStop(s, std::chrono::steady_clock::now() + 20ms).empty());
  EXPECT_EQ(lines(), std::vector<std::string>{"c"});
}

}  // namespace
}  // namespace kestrova

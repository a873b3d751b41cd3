#include "platform/queuefile.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "support/wait.h"

namespace kestrova {
namespace {

using Lines = std::vector<std::string>;
using namespace std::chrono_literals;

struct SanitizeCase {
  const char* name;
  std::string field;
  LineBreaks breaks;
  std::string expected;
};

TEST(QueueFileTest, FieldsAreMadeSafeForOneLine) {
  const SanitizeCase kCases[] = {
      {"a TAB becomes a blank", "a\tb", LineBreaks::Blank, "a b"},
      {"CR LF becomes two blanks", "a\r\nb", LineBreaks::Blank, "a  b"},
      {"CR LF becomes >> when asked", "a\r\nb", LineBreaks::Arrows, "a>>b"},
      {"lone CR and LF become blanks also then", "a\rb\nc", LineBreaks::Arrows, "a b c"},
      {"LF CR is no line-break pair", "a\n\rb", LineBreaks::Arrows, "a  b"},
      {"a trailing CR LF", "x\r\n", LineBreaks::Arrows, "x>>"},
      {"TAB beside CR LF", "\t\r\n\t", LineBreaks::Arrows, " >> "},
      {"other text untouched", "Grüße >> 5%", LineBreaks::Blank, "Grüße >> 5%"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sanitizeField(c.field, c.breaks), c.expected);
  }
  EXPECT_EQ(joinFields({"node\t1", "", "msg\r\nline 2"}, LineBreaks::Arrows), "node 1\t\tmsg>>line 2");
  EXPECT_EQ(splitFields("node 1\t\tmsg"), (Lines{"node 1", "", "msg"}));
}

TEST(QueueFileTest, ReaderAcceptsCrLfAndLf) {
  EXPECT_EQ(splitLines("a\r\nb\nc"), (Lines{"a", "b", "c"}));
  EXPECT_EQ(splitLines("a\r\n\r\nb\r\n"), (Lines{"a", "", "b"}));
  EXPECT_EQ(splitLines("a\rb\n"), (Lines{"a\rb"}));
  EXPECT_EQ(splitLines(""), Lines{});
}

TEST(QueueFileTest, AppendAndRewriteWriteCrLfLinesUnderTheLockFile) {
  TempDir dir;
  QueueFile q(dir.file("SendList.txt"));
  ASSERT_TRUE(q.append({"1", "pager\t2", "text\r\nmore"}, LineBreaks::Arrows).ok());
  ASSERT_TRUE(q.appendLines({"raw\tline\nwith LF"}).ok());
  EXPECT_EQ(dir.read("SendList.txt"), "1\tpager 2\ttext>>more\r\nraw\tline with LF\r\n");
  EXPECT_TRUE(std::filesystem::exists(dir.file("SendList.txt.lock")));

  ASSERT_TRUE(q.update([](Lines lines) {
    lines.erase(lines.begin());
    lines.push_back("added");
    return lines;
  }).ok());
  EXPECT_EQ(*q.readLines(), (Lines{"raw\tline with LF", "added"}));
  ASSERT_TRUE(q.rewrite({}).ok());
  EXPECT_EQ(dir.read("SendList.txt"), "");
  EXPECT_FALSE(std::filesystem::exists(dir.file("SendList.txt.tmp")));
  EXPECT_EQ(*QueueFile(dir.file("missing")).readLines(), Lines{});

  // A state file goes when nothing remains, whether rewritten or updated, and also when it is missing.
  ASSERT_TRUE(q.rewrite({"a"}).ok());
  ASSERT_TRUE(q.update([](Lines) { return Lines{}; }, WhenEmpty::RemoveFile).ok());
  EXPECT_FALSE(std::filesystem::exists(dir.file("SendList.txt")));
  ASSERT_TRUE(q.rewrite({}, WhenEmpty::RemoveFile).ok());
  EXPECT_FALSE(std::filesystem::exists(dir.file("SendList.txt")));
  ASSERT_TRUE(q.update([](Lines) { return Lines{"b"}; }, WhenEmpty::RemoveFile).ok());
  EXPECT_EQ(dir.read("SendList.txt"), "b\r\n");
}

TEST(QueueFileTest, AnUpdateCanLeaveAMissingFileMissing) {
  TempDir dir;
  QueueFile q(dir.file("ReqAck.log"));
  bool called = false;
  ASSERT_TRUE(q.update([&](Lines lines) { called = true; return lines; }, WhenEmpty::KeepFile, WhenMissing::Skip).ok());
  EXPECT_FALSE(called);
  EXPECT_FALSE(std::filesystem::exists(dir.file("ReqAck.log")));
  ASSERT_TRUE(q.rewrite({"x"}).ok());
  ASSERT_TRUE(q.update([](Lines) { return Lines{}; }, WhenEmpty::KeepFile, WhenMissing::Skip).ok());
  EXPECT_EQ(dir.read("ReqAck.log"), "");  // an existing file stays, empty
}

// A run reads the file, decides, and rewrites it while another program has removed and appended lines.
TEST(QueueFileTest, OutcomesKeepWhatOthersRemovedAndAppendedMeanwhile) {
  TempDir dir;
  QueueFile q(dir.file("ReqAck.log"));
  ASSERT_TRUE(q.rewrite({"a	1", "gone	2", "b	3", "a	1", "c	4"}).ok());
  const Lines read = *q.readLines();
  const std::vector<std::optional<std::string>> outcomes = {"a	1 new", "gone	2 new", std::nullopt, "a	1 second",
                                                            "c	4"};
  // Meanwhile: "gone" cleared, a line appended.
  ASSERT_TRUE(q.rewrite({"a	1", "b	3", "a	1", "c	4", "late	5"}).ok());
  ASSERT_TRUE(q.rewriteOutcomes(read, outcomes, WhenEmpty::RemoveFile).ok());
  EXPECT_EQ(*q.readLines(), (Lines{"a	1 new", "a	1 second", "c	4", "late	5"}));
  // Every line dropped: the file goes.
  const Lines last = *q.readLines();
  ASSERT_TRUE(q.rewriteOutcomes(last, std::vector<std::optional<std::string>>(last.size()), WhenEmpty::RemoveFile).ok());
  EXPECT_FALSE(std::filesystem::exists(dir.file("ReqAck.log")));
}

// What lies in the place of a queue file and is no regular file (a named pipe no one reads, a link) is
// never written through or waited on: the append fails at once and names it.
TEST(QueueFileTest, NoLinkIsFollowedAndNoPipeWaitedOnByTheWriter) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    std::string what;
  };
  const Case kCases[] = {
      {"a named pipe", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "a named pipe"},
      {"a link to a file", [](const std::string& p) { std::filesystem::create_symlink("target", p); }, "a symbolic link"},
      {"a folder", [](const std::string& p) { std::filesystem::create_directory(p); }, "a folder"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("target", "untouched\r\n");
    QueueFile q(dir.file("SmtpMess.log"));
    c.make(q.path());
    const auto appended = q.append({"a", "b"});
    ASSERT_FALSE(appended.ok());
    EXPECT_NE(appended.error().description.find(c.what + ", not a queue file"), std::string::npos)
        << appended.error().description;
    EXPECT_EQ(dir.read("target"), "untouched\r\n");
  }
}

// Runs `work` in a forked child that exits with 0 when it returns true. A child still running when
// the test leaves (a failed assertion, a hang) is killed; every child is reaped.
class Child {
 public:
  explicit Child(const std::function<bool()>& work) : pid_(::fork()) {
    if (pid_ == 0) ::_exit(work() ? 0 : 1);
  }
  ~Child() {
    if (ended()) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status_, 0);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // True once the child has ended; never waits.
  bool ended() {
    if (!ended_ && ::waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
    return ended_;
  }
  bool succeeded() const { return ended_ && WIFEXITED(status_) && WEXITSTATUS(status_) == 0; }
  // Waits for the end, at most `limit`; whether the child ended and succeeded.
  bool waitSucceeded(std::chrono::milliseconds limit = kLimit) {
    waitUntil([&] { return ended(); }, limit, [] { std::this_thread::sleep_for(1ms); });
    return succeeded();
  }

  // Generous for a loaded machine: the children here take well under a second.
  static constexpr std::chrono::milliseconds kLimit = 60s;

 private:
  pid_t pid_;
  int status_{};
  bool ended_{};
};

TEST(QueueFileTest, UpdatesWhileAnotherProcessAppendsLoseNothing) {
  TempDir dir;
  QueueFile q(dir.file("HoldQueue.txt"));
  constexpr int kLines = 300;
  Child writer([&] {
    QueueFile mine(dir.file("HoldQueue.txt"));
    for (int i = 0; i < kLines; ++i)
      if (!mine.append({"held", std::to_string(i)}).ok()) return false;
    return true;
  });
  // Meanwhile this process keeps rewriting the file, dropping its own marker lines.
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(q.update([](Lines lines) {
      std::erase(lines, std::string("marker"));
      lines.push_back("marker");
      return lines;
    }).ok());
  }
  EXPECT_TRUE(writer.waitSucceeded());
  Lines lines = *q.readLines();
  std::erase(lines, std::string("marker"));
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kLines));
  for (int i = 0; i < kLines; ++i) EXPECT_EQ(lines[i], "held\t" + std::to_string(i));
}

TEST(QueueFileTest, AReaderNeverSeesAHalfRewrittenFile) {
  TempDir dir;
  const std::string path = dir.file("Receivers.txt");
  const Lines a(500, "A line of the first version"), b(700, "B");
  ASSERT_TRUE(QueueFile(path).rewrite(a).ok());
  Child rewriter([&] {
    QueueFile mine(path);
    for (int i = 0; i < 150; ++i)
      if (!mine.rewrite(i % 2 ? a : b).ok()) return false;
    return true;
  });
  int reads = 0;
  std::size_t torn = 0;  // the size of a read that was neither version
  const bool ended = waitUntil(
      [&] {
        const bool done = rewriter.ended() && reads > 0;
        if (done) return true;
        const Lines seen = splitLines(TempDir::readFile(path));  // no lock: the rename alone must do
        ++reads;
        if (!(seen == a || seen == b)) torn = seen.size() + 1;
        return torn != 0;
      },
      Child::kLimit, [] {});
  ASSERT_EQ(torn, 0u) << "lines seen: " << torn - 1;
  ASSERT_TRUE(ended) << "the rewriter did not end";
  EXPECT_TRUE(rewriter.succeeded());
}

}  // namespace
}  // namespace kestrova

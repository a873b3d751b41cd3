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

#include "platform/queue_take.h"
#include "platform/service.h"
#include "support/accounts.h"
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

// ---- Files made in a folder of another owner ----

// What `work` gave, run in a forked child as the user and group `id` (no other groups): "" when it
// succeeded, else "[number] description" of its error.
std::string asUser(uid_t id, const std::function<Result<void>()>& work) {
  int fds[2];
  if (::pipe(fds) != 0) return "no pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string text;
    if (::setgroups(0, nullptr) != 0 || ::setresgid(id, id, id) != 0 || ::setresuid(id, id, id) != 0) {
      text = "cannot become uid " + std::to_string(id);
    } else if (auto done = work(); !done) {
      text = "[" + std::to_string(done.error().number) + "] " + done.error().description;
    }
    (void)!::write(fds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return text;
}

// Run by root in a folder of the service's account, the writers make their files and folders as the
// account's, on the descriptor right when made, so that the service can use them; what exists keeps its
// owner (a rewrite makes the file anew, through its temporary file).
TEST(QueueFileTest, WhatTheWritersMakeInAFolderOfAnotherOwnerIsThatOwners) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another account";
  namespace fs = std::filesystem;
  const std::string account = std::to_string(kAccount) + ":" + std::to_string(kAccount);
  const std::string root = "0:0";
  struct Case {
    const char* name;
    std::function<void(const TempDir&)> before;  // what lies in the folder first, made by root
    std::function<Result<void>(const TempDir&)> write;
    std::vector<std::pair<std::string, std::string>> owners;  // entry -> "uid:gid"
  };
  const auto rootFile = [](const TempDir& d, const std::string& name) {
    d.write(name, "old\r\n");
    ASSERT_EQ(::chown(d.file(name).c_str(), 0, 0), 0);
  };
  const Case kCases[] = {
      {"an append makes the drop file and its lock", [](const TempDir&) {},
       [](const TempDir& d) { return QueueFile(d.file("Event.log")).append({"2026-12-14 09:40:00", "1 - Critical", "n", "m"}); },
       {{"Event.log", account}, {"Event.log.lock", account}}},
      {"a rewrite of root's file makes it anew as the account's", [&](const TempDir& d) { rootFile(d, "Hold_Queue.log"); },
       [](const TempDir& d) { return QueueFile(d.file("Hold_Queue.log")).rewrite({"held"}); },
       {{"Hold_Queue.log", account}, {"Hold_Queue.log.lock", account}, {"Hold_Queue.log.tmp", "none"}}},
      {"an update of root's file too", [&](const TempDir& d) { rootFile(d, "ReqAck.log"); },
       [](const TempDir& d) {
         return QueueFile(d.file("ReqAck.log")).update([](std::vector<std::string> lines) { return lines; });
       },
       {{"ReqAck.log", account}, {"ReqAck.log.lock", account}}},
      {"a reader's lock", [](const TempDir&) {},
       [](const TempDir& d) { return QueueFile(d.file("SmtpMess.log")).readLines().ok() ? Result<void>{} : Error{1, "read"}; },
       {{"SmtpMess.log.lock", account}, {"SmtpMess.log", "none"}}},
      {"an append to root's file keeps its owner, and its lock", [&](const TempDir& d) {
         rootFile(d, "SnmpMess.log");
         rootFile(d, "SnmpMess.log.lock");
       },
       [](const TempDir& d) { return QueueFile(d.file("SnmpMess.log")).append({"a"}); },
       {{"SnmpMess.log", root}, {"SnmpMess.log.lock", root}}},
      {"the folders and the copy of lines set aside", [&](const TempDir& d) { rootFile(d, "SmsCmd.log"); },
       [](const TempDir& d) {
         SetAside aside;
         d.write("SmsCmd.log", "read\r\nwaiting\r\n");
         return moveAsideLines(d.path(), "discarded-20261214-094000", d.path() / "SmsCmd.log", aside, 6);
       },
       {{"Backup", account}, {"Backup/discarded-20261214-094000", account},
        {"Backup/discarded-20261214-094000/SmsCmd.log", account}}},
      {"a copy of the server's own, for a queue file whose lock another program holds", [](const TempDir&) {},
       [](const TempDir& d) {
         QueueSpec q;
         q.name = "SnmpMess.log";
         q.lockPath = d.file("SnmpMess.log.lock");
         QueueTakeState state;
         const auto copy = writeQueueCopy(d.path(), q, state, "request\r\n");
         return copy.ok() ? Result<void>{} : Result<void>{copy.error()};
       },
       {{"SnmpMess.log.taken-1-0", account}}},
      {"lines set aside by the name of their file", [](const TempDir&) {},
       [](const TempDir& d) {
         SetAside aside;
         return setAsideLinesAs(d.path(), "discarded-20261214-094000", "Hold_Queue.log", {"held"}, aside);
       },
       {{"Backup", account}, {"Backup/discarded-20261214-094000", account},
        {"Backup/discarded-20261214-094000/Hold_Queue.log", account}}},
      {"the instance lock of a console or server", [](const TempDir&) {},
       [](const TempDir& d) { return lockInstance(d.file("Kestrova.lock")).ok() ? Result<void>{} : Error{1, "lock"}; },
       {{"Kestrova.lock", account}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.before(dir);
    ASSERT_EQ(::chown(dir.path().c_str(), kAccount, kAccount), 0);
    const auto written = c.write(dir);
    ASSERT_TRUE(written.ok()) << written.error().description;
    for (const auto& [entry, owner] : c.owners) EXPECT_EQ(ownerOf(dir.path() / entry), owner) << entry;
  }
}

// A writer run by another user, who may not give a file away, makes none in a folder of the service's
// account (nothing there that the service could not use) and names the account; an open that the rights
// of a file left by an earlier run refuse says whose it is and what mends it.
TEST(QueueFileTest, AWriterThatMayNotGiveItsFilesAwayMakesNoneAndNamesTheAccount) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another account and to run as it";
  const std::string name = userNamed(kAccount), group = groupNamed(kAccount);
  struct Case {
    const char* name;
    uid_t user;
    mode_t folderMode;
    std::function<void(const TempDir&)> before;  // made by root, before the folder is the account's
    std::function<std::string(const TempDir&)> error;  // what the writer's call fails with
    std::vector<std::string> entries;  // the folder's entries afterwards
  };
  const Case kCases[] = {
      {"another user in a folder it may write: nothing made", kOtherUser, 0777, [](const TempDir&) {},
       [&](const TempDir& d) {
         return "[1] " + d.file("Event.log.lock") + " is not made: its folder belongs to " + name + ", and what " +
                userNamed(kOtherUser) + " makes there stays " + userNamed(kOtherUser) + "'s, out of reach of " + name +
                ": run this program as " + name + " or as root";
       },
       {}},
      {"the account, with a lock that root left", kAccount, 0755,
       [](const TempDir& d) {
         d.write("Event.log.lock", "");
         ::chmod(d.file("Event.log.lock").c_str(), 0640);
       },
       [&](const TempDir& d) {
         return "[13] open " + d.file("Event.log.lock") + ": Permission denied; it belongs to root, not to " + name +
                ", the owner of its folder: chown " + name + ":" + group + " " + d.file("Event.log.lock");
       },
       {"Event.log.lock"}},
      {"another user, with the account's lock", kOtherUser, 0755,
       [](const TempDir& d) {
         d.write("Event.log.lock", "");
         ::chmod(d.file("Event.log.lock").c_str(), 0640);
         ASSERT_EQ(::chown(d.file("Event.log.lock").c_str(), kAccount, kAccount), 0);
       },
       [&](const TempDir& d) {
         return "[13] open " + d.file("Event.log.lock") + ": Permission denied; its folder belongs to " + name +
                ": run this program as " + name + " or as root";
       },
       {"Event.log.lock"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.before(dir);
    ASSERT_EQ(::chown(dir.path().c_str(), kAccount, kAccount), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), c.folderMode), 0);
    const std::string said = asUser(c.user, [&]() -> Result<void> {
      return QueueFile(dir.file("Event.log")).append({"2026-12-14 09:40:00", "1 - Critical", "n", "m"});
    });
    EXPECT_EQ(said, c.error(dir));
    std::vector<std::string> entries;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) entries.push_back(e.path().filename().string());
    EXPECT_EQ(entries, c.entries);
  }
}

// A lock another program keeps past the patience is named, with the time waited, in place of the system's
// "Resource temporarily unavailable"; lockBusy still tells it.
TEST(QueueFileTest, ALockHeldPastThePatienceIsNamedWithTheTimeWaited) {
  TempDir dir;
  const QueueFile file(dir.file("Event.log"));
  auto held = FileLock::acquire(file.lockPath());
  ASSERT_TRUE(held.ok()) << held.error().description;
  struct Case {
    const char* name;
    std::function<Result<void>()> call;
    std::string said;
  };
  const Case kCases[] = {
      {"an append that waited 30 ms", [&] { return file.withPatience(30ms).append({"a"}); },
       "another program holds Event.log.lock (waited 30 ms)"},
      {"a lock that waited 1 s", [&]() -> Result<void> {
         auto lock = FileLock::acquire(file.lockPath(), FileLock::Mode::Shared, 1000ms);
         if (!lock) return lock.error();
         return {};
       },
       "another program holds Event.log.lock (waited 1 s)"},
      {"a lock only tried", [&]() -> Result<void> {
         auto lock = FileLock::acquire(file.lockPath(), FileLock::Mode::Exclusive, 0ms);
         if (!lock) return lock.error();
         return {};
       },
       "another program holds Event.log.lock"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto r = c.call();
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(lockBusy(r.error()));
    EXPECT_EQ(r.error().description, c.said);
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("Event.log")));
}

}  // namespace
}  // namespace kestrova

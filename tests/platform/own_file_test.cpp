// Files read as the server's own: a line's bound leaves out its end (LF or CR LF) in both readers; the
// queue files read whole (readLines, update, rewriteOutcomes) take only a regular file within their
// bounds and never wait on a named pipe or follow a link; a rewrite's temporary file is made anew.
#include "platform/own_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/queuefile.h"
#include "support/pipe_bound.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Every line OwnFileLines gives, and what it refused.
std::pair<Lines, std::string> linesOf(const fs::path& file, std::size_t maxLine) {
  auto opened = OwnFileLines::open(file, FileOwner::Server, maxLine);
  EXPECT_TRUE(opened.ok()) << opened.error().description;
  if (!opened.ok()) return {};
  Lines lines;
  for (;;) {
    auto line = opened->next();
    EXPECT_TRUE(line.ok()) << line.error().description;
    if (!line.ok() || !*line) break;
    lines.push_back(**line);
  }
  return {lines, opened->refused()};
}

// A line of exactly the bound is taken whether it ends in LF or CR LF (its CR is no part of its length),
// and so are the lines after it; one byte more is refused, also when that byte is a CR that ends no
// line. The bound is one less than the 64 KiB a reader reads at once, so the CR of the first line is the
// last byte of the first piece read and its LF the first of the next.
TEST(OwnFileTest, ALinesBoundLeavesOutItsEndInBothReaders) {
  constexpr std::size_t kMax = 65535;
  const std::string atBound(kMax, 'x'), over(kMax + 1, 'x');
  const std::string refused = "a file with a line of more than 65535 bytes";
  struct Case {
    const char* name;
    std::string text;
    Lines lines;  // none: refused
  };
  const Case kCases[] = {
      {"LF, exactly the bound", atBound + "\nnext\r\n", {atBound, "next"}},
      {"CR LF, exactly the bound", atBound + "\r\nnext\r\n", {atBound, "next"}},
      {"LF, one byte more", over + "\nnext\r\n", {}},
      {"CR LF, one byte more", over + "\r\nnext\r\n", {}},
      {"a CR that ends no line is part of it", atBound + "\r\r\nnext\r\n", {}},
      {"a CR in the byte after the bound, then more", atBound + "\rx\nnext\r\n", {}},
      {"the last line without its end, exactly the bound", "first\r\n" + atBound, {"first", atBound}},
      {"the last line ending in a CR alone, exactly the bound", "first\r\n" + atBound + "\r", {"first", atBound}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("Queue.log", c.text);
    const fs::path file = dir.path() / "Queue.log";
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    const auto whole = readOwnFile(file, 1u << 20, kMax);
    ASSERT_TRUE(whole.ok()) << whole.error().description;
    const auto [lines, why] = linesOf(file, kMax);
    if (c.lines.empty()) {
      EXPECT_EQ(whole->refused, refused);
      EXPECT_EQ(whole->text, "");
      EXPECT_EQ(why, refused);
      EXPECT_TRUE(lines.empty());
    } else {
      EXPECT_EQ(whole->refused, "");
      EXPECT_EQ(whole->text, c.text);
      EXPECT_EQ(splitLines(whole->text), c.lines);
      EXPECT_EQ(why, "");
      EXPECT_EQ(lines, c.lines);
    }
  }
}

// An entry in the place of a queue file that is read whole (a state file that is read, changed and
// rewritten) is read only when it is a regular file within the bound: anything else is named and left
// as it is, without a wait on a pipe or a read through a link, by the read, the update and the rewrite of
// outcomes alike.
TEST(OwnFileTest, AQueueFileReadWholeIsARegularFileWithinItsBoundOrNothingIsRead) {
  const QueueReadBound bound{FileOwner::ServerAndGroup, 64, 16};
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::string what;
    fs::file_type type;
  };
  const auto regular = [](std::string text, fs::perms mode) {
    return [text, mode](const fs::path& p) {
      std::ofstream(p, std::ios::binary) << text;
      fs::permissions(p, mode);
    };
  };
  const Case kCases[] = {
      {"a named pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "a named pipe",
       fs::file_type::fifo},
      {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, "a symbolic link",
       fs::file_type::symlink},
      {"a link to a file", [](const fs::path& p) { fs::create_symlink(p.parent_path() / "target", p); },
       "a symbolic link", fs::file_type::symlink},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }, "a folder", fs::file_type::directory},
      {"a file beyond the bound", regular(std::string(65, 'x'), fs::perms(0660)),
       "a file of more than 64 bytes (65)", fs::file_type::regular},
      {"a line beyond the bound", regular(std::string(17, 'x') + "\r\n", fs::perms(0660)),
       "a file with a line of more than 16 bytes", fs::file_type::regular},
      {"a file others may write", regular("a\tb\r\n", fs::perms(0662)), "a file that others may write (mode 0662)",
       fs::file_type::regular},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("target", "a\tlink's target\r\n");
    QueueFile q(dir.file("Hold_Queue.log"));
    const fs::path entry = q.path();
    c.make(entry);
    {
      PipeBound bounded(c.name, {entry});
      const auto read = q.readLinesWithin(bound);
      ASSERT_TRUE(read.ok()) << read.error().description;
      EXPECT_TRUE(read->exists);
      EXPECT_EQ(read->refused, c.what);
      EXPECT_TRUE(read->lines.empty());
      bool changed = false;
      const auto updated = q.update([&](Lines lines) { changed = true; return lines; }, WhenEmpty::RemoveFile,
                                    WhenMissing::Skip, bound);
      ASSERT_FALSE(updated.ok());
      EXPECT_EQ(updated.error().description, entry.string() + " is " + c.what + ", not a queue file");
      EXPECT_FALSE(changed);
      const auto rewritten = q.rewriteOutcomes({"a\tb"}, {std::nullopt}, WhenEmpty::RemoveFile, bound);
      ASSERT_FALSE(rewritten.ok());
      EXPECT_EQ(rewritten.error().description, updated.error().description);
      if (c.type != fs::file_type::regular) {
        const auto unbounded = q.readLines();
        ASSERT_FALSE(unbounded.ok());
        EXPECT_EQ(unbounded.error().description, updated.error().description);
      }
      EXPECT_FALSE(bounded.expired()) << "a read waited on the pipe";
    }
    EXPECT_EQ(fs::symlink_status(entry).type(), c.type) << "left as it is";
    EXPECT_EQ(dir.read("target"), "a\tlink's target\r\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status(entry.string() + ".tmp")));
  }
  // Within the bound: the lines, of a file its group may write (the line writer's mode).
  TempDir dir;
  QueueFile q(dir.file("Hold_Queue.log"));
  ASSERT_TRUE(q.appendLines({"a\tb", "c"}).ok());
  const auto read = q.readLinesWithin(bound);
  ASSERT_TRUE(read.ok()) << read.error().description;
  EXPECT_EQ(read->refused, "");
  EXPECT_EQ(read->lines, (Lines{"a\tb", "c"}));
}

// A server run by root in a folder of the service's account takes as its own the files of that account,
// whose the files are that it makes there; a file of a third user stays another user's.
TEST(OwnFileTest, TheFilesOfTheFoldersOwnerAreTheServersOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another account";
  constexpr uid_t kAccount = 65534, kOtherUser = 1;
  struct Case {
    const char* name;
    uid_t fileOwner;
    std::string refused;
  };
  const Case kCases[] = {
      {"a file of the folder's owner", kAccount, ""},
      {"a file of the server's own user", 0, ""},
      {"a file of a third user", kOtherUser, "a file of another user (uid 1)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("SmtpMess.log", "a\tb\r\n");
    ASSERT_EQ(::chmod(dir.file("SmtpMess.log").c_str(), 0600), 0);
    ASSERT_EQ(::chown(dir.file("SmtpMess.log").c_str(), c.fileOwner, c.fileOwner), 0);
    ASSERT_EQ(::chown(dir.path().c_str(), kAccount, kAccount), 0);
    const auto read = readOwnFile(dir.path() / "SmtpMess.log", 1024, 1024, FileOwner::Server);
    ASSERT_TRUE(read.ok()) << read.error().description;
    EXPECT_EQ(read->refused, c.refused);
    EXPECT_EQ(read->text, c.refused.empty() ? "a\tb\r\n" : "");
  }
}

// What lies at "<file>.tmp" when a rewrite starts (a link, a named pipe no one reads, a file a crash
// left) is removed, never written through or waited on: the rewrite puts its own file in place. A folder
// there cannot be removed: the rewrite fails and the file stays as it was.
TEST(OwnFileTest, ARewritesTemporaryFileIsMadeAnew) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    bool written;
  };
  const Case kCases[] = {
      {"a link to another file", [](const fs::path& p) { fs::create_symlink(p.parent_path() / "target", p); }, true},
      {"a named pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, true},
      {"a file a crash left", [](const fs::path& p) { std::ofstream(p) << "half a line"; }, true},
      {"a folder", [](const fs::path& p) { fs::create_directories(p / "inside"); }, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("target", "untouched\r\n");
    QueueFile q(dir.file("ReqAck.log"));
    ASSERT_TRUE(q.appendLines({"old"}).ok());
    const fs::path temp = q.path() + ".tmp";
    c.make(temp);
    {
      PipeBound bounded(c.name, {temp});
      const auto rewritten = q.update([](Lines lines) {
        lines.push_back("new");
        return lines;
      });
      EXPECT_EQ(rewritten.ok(), c.written) << (rewritten.ok() ? "" : rewritten.error().description);
      EXPECT_FALSE(bounded.expired()) << "the rewrite waited on the pipe";
    }
    EXPECT_EQ(dir.read("ReqAck.log"), c.written ? "old\r\nnew\r\n" : "old\r\n");
    EXPECT_EQ(dir.read("target"), "untouched\r\n");
    EXPECT_EQ(fs::exists(fs::symlink_status(temp)), !c.written);
  }
}

}  // namespace
}  // namespace kestrova

#include "platform/queue_take.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "fakes/failing_queue_renames.h"
#include "fakes/manual_clock.h"
#include "platform/fd.h"
#include "platform/queuefile.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using namespace std::chrono_literals;

constexpr std::string_view kFolder = "discarded-20261214-094107";

QueueSpec queueOf(const TempDir& dir, const std::string& name, std::uint64_t maxBytes = UINT64_MAX, bool watched = false) {
  QueueSpec q;
  q.name = name;
  q.anyCase = name == "Event.log";
  q.lockPath = dir.file(name + ".lock");
  q.owner = FileOwner::ServerAndGroup;
  q.maxLine = 64;
  q.maxBytes = maxBytes;
  q.watched = watched;
  return q;
}

// The names in the folder, but the lock files.
std::vector<std::string> names(const TempDir& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir.path()))
    if (!e.path().filename().string().ends_with(".lock")) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// One reading that takes at most `room` lines, recorded at once.
struct Reader {
  const TempDir& dir;
  QueueSpec q;
  QueueTakeState state;

  Lines read(std::size_t room = SIZE_MAX, QueueRead* keep = nullptr) {
    Lines taken;
    auto r = readQueue(dir.path(), q, state, kFolder, [&](std::string&& line) {
      if (taken.size() >= room) return LineUse::NoRoom;
      taken.push_back(std::move(line));
      return LineUse::Used;
    });
    EXPECT_TRUE(r.ok()) << r.error().description;
    if (!r.ok()) return taken;
    if (keep != nullptr) {
      *keep = *r;
      return taken;
    }
    record(*r);
    return taken;
  }
  void record(const QueueRead& r) {
    auto recorded = recordQueueRead(dir.path(), q, state, kFolder, r);
    ASSERT_TRUE(recorded.ok()) << recorded.error().description;
    for (const auto& done : recorded->done) fs::remove(done);
  }
};

// What finds no room waits in its copy, whose name records how far it is read, ahead of the lines
// written since; nothing is written back into the queue file, which only ever grows by appends.
TEST(QueueTakeTest, WhatFindsNoRoomWaitsInItsCopyAheadOfNewerLines) {
  TempDir dir;
  QueueFile file(dir.file("SnmpMess.log"));
  Reader reader{dir, queueOf(dir, "SnmpMess.log"), {}};
  EXPECT_EQ(reader.read(), Lines{}) << "nothing there yet";
  EXPECT_EQ(names(dir), std::vector<std::string>{});

  ASSERT_TRUE(file.appendLines({"one", "two", "three", "four"}).ok());
  EXPECT_EQ(reader.read(2), (Lines{"one", "two"}));
  EXPECT_EQ(names(dir), std::vector<std::string>{"SnmpMess.log.taken-1-10"}) << "the file itself is taken away";
  ASSERT_TRUE(file.appendLines({"five"}).ok());
  EXPECT_EQ(dir.read("SnmpMess.log"), "five\r\n") << "nothing put back";
  EXPECT_EQ(reader.read(1), Lines{"three"});
  EXPECT_EQ(names(dir), (std::vector<std::string>{"SnmpMess.log", "SnmpMess.log.taken-1-17"}))
      << "the file waits while its copy is not read to its end";
  EXPECT_EQ(reader.read(), (Lines{"four", "five"}));
  EXPECT_EQ(names(dir), std::vector<std::string>{}) << "copies read to their end go";

  // A reading not yet recorded leaves the copy as it was: read again, nothing lost.
  ASSERT_TRUE(file.appendLines({"six"}).ok());
  QueueRead unrecorded;
  EXPECT_EQ(reader.read(SIZE_MAX, &unrecorded), Lines{"six"});
  EXPECT_EQ(reader.read(), Lines{"six"});
}

// A bound in bytes ends a reading after the line that passes it; the next goes on from there.
TEST(QueueTakeTest, AReadingEndsAfterAboutItsBytes) {
  TempDir dir;
  ASSERT_TRUE(QueueFile(dir.file("SmtpMess.log")).appendLines({"one", "two", "three", "four", "five"}).ok());
  Reader reader{dir, queueOf(dir, "SmtpMess.log", 8), {}};
  EXPECT_EQ(reader.read(), (Lines{"one", "two"})) << "\"one\\r\\n\" and \"two\\r\\n\" pass 8 bytes";
  EXPECT_EQ(names(dir), std::vector<std::string>{"SmtpMess.log.taken-1-10"});
  EXPECT_EQ(reader.read(), (Lines{"three", "four"}));
  EXPECT_EQ(reader.read(), Lines{"five"});
  EXPECT_EQ(names(dir), std::vector<std::string>{});
}

// A copy's number is above every copy's there is and every one this run made; the copies are read
// oldest first, whatever their spelling.
TEST(QueueTakeTest, CopiesAreNumberedAboveEveryOtherAndReadOldestFirst) {
  TempDir dir;
  Reader reader{dir, queueOf(dir, "Event.log"), {}};
  dir.write("EVENT.LOG.taken-7-0", "seven\r\n");
  dir.write("Event.log.taken-3-5", "xxx\r\nthree\r\n");
  dir.write("event.log", "live\r\n");
  EXPECT_EQ(reader.read(1), Lines{"three"});
  EXPECT_EQ(reader.read(), (Lines{"seven", "live"}));
  EXPECT_EQ(reader.state.lastNumber, 8u) << "the file became copy 8";
  dir.write("Event.log", "again\r\n");
  EXPECT_EQ(reader.read(), Lines{"again"});
  EXPECT_EQ(reader.state.lastNumber, 9u) << "not 1, though no copy is left";
}

// A copy whose name records more bytes read than it holds is read from its start, and said; names of
// another form are no copies (the start sets them aside).
TEST(QueueTakeTest, ACopyWhoseNameClaimsMoreThanItHoldsIsReadWhole) {
  TempDir dir;
  dir.write("Event.log.taken-1-999999", "a\r\nb\r\n");
  dir.write("Event.log.taken", "an earlier release's\r\n");
  dir.write("Event.log.taken-x-1", "no number\r\n");
  Reader reader{dir, queueOf(dir, "Event.log"), {}};
  QueueRead r;
  EXPECT_EQ(reader.read(SIZE_MAX, &r), (Lines{"a", "b"}));
  ASSERT_EQ(r.notes.size(), 1u);
  EXPECT_EQ(r.notes[0].kind, QueueNote::Kind::ReadWhole);
  EXPECT_EQ(r.notes[0].entry, "Event.log.taken-1-999999");
  EXPECT_EQ(r.notes[0].recorded, 999999u);
  EXPECT_EQ(r.notes[0].size, 6u);
  const auto entries = listQueue(dir.path(), reader.q);
  ASSERT_TRUE(entries.ok());
  EXPECT_EQ(entries->otherForms, (std::vector<std::string>{"Event.log.taken", "Event.log.taken-x-1"}));
}

// Only the name a take writes is a copy: another spelling of its numbers, or a number beyond the highest
// the numbering gives, is a name of another form (the start sets it aside), never read as a second name
// of a copy.
TEST(QueueTakeTest, OnlyTheNameATakeWritesIsACopy) {
  struct Case {
    const char* name;
    const char* file;
    bool copy;
  };
  const Case kCases[] = {
      {"as written", "Event.log.taken-7-120", true},
      {"another spelling of the drop file", "EVENT.LOG.taken-7-0", true},
      {"the highest number", "Event.log.taken-999999999999999999-0", true},
      {"leading zeros in the number", "Event.log.taken-0007-0", false},
      {"leading zeros in the bytes read", "Event.log.taken-7-00", false},
      {"a number beyond the highest", "Event.log.taken-1000000000000000000-0", false},
      {"number zero", "Event.log.taken-0-0", false},
      {"a sign", "Event.log.taken-+7-0", false},
      {"no bytes read", "Event.log.taken-7-", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto copy = parseQueueCopy(c.file, "Event.log", true);
    EXPECT_EQ(copy.has_value(), c.copy);
    if (copy) {
      EXPECT_EQ(copy->fileName(), c.file);
    }
  }
  // A twin spelt with leading zeros beside a copy: its lines are not read a second time.
  TempDir dir;
  dir.write("SnmpMess.log.taken-7-0", "a\r\nb\r\n");
  dir.write("SnmpMess.log.taken-0007-0", "a\r\nb\r\n");
  Reader reader{dir, queueOf(dir, "SnmpMess.log"), {}};
  EXPECT_EQ(reader.read(), (Lines{"a", "b"}));
  EXPECT_EQ(reader.read(), Lines{});
  EXPECT_EQ(names(dir), std::vector<std::string>{"SnmpMess.log.taken-0007-0"}) << "left for the start to set aside";
}

// The numbering never gives a name its own parser refuses: while a copy of the highest number waits, the
// file waits too (noted); once that copy is read and gone, the file is taken, and each line is read once.
TEST(QueueTakeTest, TheNumberingStopsAtTheHighestUntilThatCopyIsGone) {
  TempDir dir;
  dir.write("Event.log.taken-999999999999999999-0", "top 1\r\ntop 2\r\n");
  dir.write("Event.log", "live 1\r\nlive 2\r\n");
  Reader reader{dir, queueOf(dir, "Event.log"), {}};
  QueueRead first;
  EXPECT_EQ(reader.read(SIZE_MAX, &first), (Lines{"top 1", "top 2"}));
  ASSERT_EQ(first.notes.size(), 1u);
  EXPECT_EQ(first.notes[0].kind, QueueNote::Kind::Failed);
  EXPECT_EQ(first.notes[0].entry, "Event.log");
  reader.record(first);
  EXPECT_EQ(names(dir), std::vector<std::string>{"Event.log"});
  EXPECT_EQ(reader.read(), (Lines{"live 1", "live 2"}));
  EXPECT_EQ(names(dir), std::vector<std::string>{});
}

// Once the run took its file as the highest copy number and that copy is read and gone, the lines
// written after are taken: the numbering goes on from the copies there are.
TEST(QueueTakeTest, OnceTheRunsOwnTopNumberIsGoneTheNumberingGoesOnFromTheCopiesThere) {
  TempDir dir;
  dir.write("SmtpMess.log.taken-999999999999999998-0", "older\r\n");
  QueueFile file(dir.file("SmtpMess.log"));
  ASSERT_TRUE(file.appendLines({"top"}).ok());
  Reader reader{dir, queueOf(dir, "SmtpMess.log"), {}};
  EXPECT_EQ(reader.read(), (Lines{"older", "top"}));
  EXPECT_EQ(reader.state.lastNumber, kMaxQueueCopyNumber) << "the file became the highest copy";
  for (const char* line : {"later 1", "later 2"}) {
    SCOPED_TRACE(line);
    ASSERT_TRUE(file.appendLines({line}).ok());
    EXPECT_EQ(reader.read(), Lines{line});
    EXPECT_EQ(names(dir), std::vector<std::string>{});
  }
}

// Two names of one copy number (a restore beside the copy the run went on with): the one that records
// the most read is the copy; the other is a name of another form, which no reading reads: the reading
// that meets it sets aside what it holds beyond what it records read (noted with its lines). No
// record's rename replaces a name that is taken.
TEST(QueueTakeTest, ASecondNameOfACopyNumberIsReadByNoReading) {
  TempDir dir;
  const std::string three = "one\r\ntwo\r\nthree\r\n";
  dir.write("SnmpMess.log.taken-7-0", three);
  dir.write("SnmpMess.log.taken-7-5", three);
  Reader reader{dir, queueOf(dir, "SnmpMess.log"), {}};
  const auto entries = listQueue(dir.path(), reader.q);
  ASSERT_TRUE(entries.ok());
  ASSERT_EQ(entries->copies.size(), 1u);
  EXPECT_EQ(entries->copies[0].fileName(), "SnmpMess.log.taken-7-5");
  EXPECT_EQ(entries->otherForms, std::vector<std::string>{"SnmpMess.log.taken-7-0"});
  QueueRead r;
  EXPECT_EQ(reader.read(1, &r), Lines{"two"});
  ASSERT_EQ(r.notes.size(), 1u);
  EXPECT_EQ(r.notes[0].kind, QueueNote::Kind::Twin);
  EXPECT_EQ(r.notes[0].entry, "SnmpMess.log.taken-7-0");
  EXPECT_EQ(r.notes[0].recorded, 3u) << "its lines";
  EXPECT_EQ(r.notes[0].where, "Backup/" + std::string(kFolder));
  EXPECT_EQ(TempDir::readFile((dir.path() / "Backup" / kFolder / "SnmpMess.log.taken-7-0").string()), three);
  // The record's new name is taken (another restore): the rename replaces nothing.
  dir.write("SnmpMess.log.taken-7-10", "theirs\r\n");
  auto recorded = recordQueueRead(dir.path(), reader.q, reader.state, kFolder, r);
  ASSERT_FALSE(recorded.ok());
  EXPECT_EQ(recorded.error().number, EEXIST);
  EXPECT_EQ(dir.read("SnmpMess.log.taken-7-10"), "theirs\r\n");
  EXPECT_EQ(reader.state.unrecorded.at(7), 10u) << "the run goes on from what is made";
  fs::remove(dir.path() / "SnmpMess.log.taken-7-10");
  EXPECT_EQ(reader.read(), Lines{"three"});
  EXPECT_EQ(names(dir), std::vector<std::string>{"Backup"});
}

// Progress recorded line by line holds without the reading's record (a kill before it): the next run's
// reading goes on after the last line recorded, across copies; and a copy read to its end is renamed to
// its end before it goes, so one whose deletion never came is not read again.
TEST(QueueTakeTest, WhatIsRecordedAsMadeIsNeverReadAgain) {
  TempDir dir;
  dir.write("SmtpMess.log.taken-1-0", "one\r\ntwo\r\n");
  dir.write("SmtpMess.log", "three\r\nfour\r\nfive\r\n");
  const QueueSpec q = queueOf(dir, "SmtpMess.log");
  {
    QueueTakeState state;
    std::vector<QueuePlace> ends;
    auto r = readQueue(dir.path(), q, state, kFolder, [&](std::string&&, const QueuePlace& place) {
      ends.push_back(place);
      return LineUse::Used;
    });
    ASSERT_TRUE(r.ok()) << r.error().description;
    ASSERT_EQ(ends.size(), 5u);
    EXPECT_EQ(ends[2].part, 1u) << "\"three\" is the first line of the second copy";
    EXPECT_EQ(ends[2].end, 7u);
    ASSERT_TRUE(recordQueueProgress(dir.path(), state, *r, ends[0]).ok());
    EXPECT_EQ(names(dir), (std::vector<std::string>{"SmtpMess.log.taken-1-5", "SmtpMess.log.taken-2-0"}));
    ASSERT_TRUE(recordQueueProgress(dir.path(), state, *r, ends[2]).ok());
    EXPECT_EQ(names(dir), (std::vector<std::string>{"SmtpMess.log.taken-1-10", "SmtpMess.log.taken-2-7"}));
  }  // killed: the reading is never recorded whole
  Reader next{dir, q, {}};
  QueueRead r;
  EXPECT_EQ(next.read(SIZE_MAX, &r), (Lines{"four", "five"}));
  auto recorded = recordQueueRead(dir.path(), q, next.state, kFolder, r);
  ASSERT_TRUE(recorded.ok()) << recorded.error().description;
  std::vector<std::string> done;
  for (const fs::path& p : recorded->done) done.push_back(p.filename().string());
  EXPECT_EQ(done, (std::vector<std::string>{"SmtpMess.log.taken-1-10", "SmtpMess.log.taken-2-19"}))
      << "each goes under the name that records its end";
  // killed again, before the deletion
  EXPECT_EQ((Reader{dir, q, {}}.read()), Lines{});
  EXPECT_EQ(names(dir), std::vector<std::string>{});
}

// A writers' lock another holds (a writer stopped or stuck on a slow disk) makes a reading wait for
// nothing: the file waits for a later reading, noted once while it lasts; the copies are read meanwhile.
// A stop waits for it until its deadline at most.
TEST(QueueTakeTest, AHeldLockLeavesTheFileForALaterReadingWithoutAWait) {
  TempDir dir;
  dir.write("Event.log.taken-3-0", "older\r\n");
  dir.write("Event.log", "newer\r\n");
  Reader reader{dir, queueOf(dir, "Event.log"), {}};
  auto lock = FileLock::acquire(reader.q.lockPath);
  ASSERT_TRUE(lock.ok()) << lock.error().description;
  std::optional<FileLock> held(lock.take());
  QueueRead first, second;
  EXPECT_EQ(reader.read(SIZE_MAX, &first), Lines{"older"});
  reader.record(first);
  ASSERT_EQ(first.notes.size(), 1u);
  EXPECT_EQ(first.notes[0].kind, QueueNote::Kind::LockBusy);
  EXPECT_EQ(first.notes[0].entry, "Event.log");
  EXPECT_EQ(first.notes[0].where, reader.q.lockPath);
  EXPECT_EQ(reader.read(SIZE_MAX, &second), Lines{});
  EXPECT_TRUE(second.notes.empty()) << "noted once while it lasts";
  const auto taken = takeQueueFiles(dir.path(), reader.q, reader.state,
                                    std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
  ASSERT_FALSE(taken.ok());
  EXPECT_TRUE(lockBusy(taken.error())) << taken.error().description;
  EXPECT_EQ(names(dir), std::vector<std::string>{"Event.log"});
  held.reset();
  EXPECT_EQ(reader.read(), Lines{"newer"});
  EXPECT_FALSE(reader.state.lockBusy);
}

// What lies under a queue's names and is no file the reader may take (a named pipe no one writes, a link,
// a folder, a file others may write) is never opened: it is moved unread into the set-aside folder and
// noted, and the reading goes on with the rest.
TEST(QueueTakeTest, WhatIsNoQueueFileIsMovedUnreadAndTheReadingGoesOn) {
  struct Case {
    const char* name;
    std::string entry;
    std::function<void(const fs::path&)> make;
    std::string what;
  };
  const Case kCases[] = {
      {"a named pipe as the file", "SmtpMess.log", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "a named pipe"},
      {"a link as a copy", "SmtpMess.log.taken-2-0", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
       "a symbolic link"},
      {"a folder as a copy", "SmtpMess.log.taken-2-0", [](const fs::path& p) { fs::create_directory(p); }, "a folder"},
      {"a copy others may write", "SmtpMess.log.taken-2-0",
       [](const fs::path& p) {
         std::ofstream(p) << "not ours\r\n";
         fs::permissions(p, fs::perms(0662));
       },
       "a file that others may write (mode 0662)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("SmtpMess.log.taken-1-0", "first\r\n");
    c.make(dir.path() / c.entry);
    if (c.entry != "SmtpMess.log") dir.write("SmtpMess.log", "last\r\n");
    Reader reader{dir, queueOf(dir, "SmtpMess.log"), {}};
    QueueRead r;
    EXPECT_EQ(reader.read(SIZE_MAX, &r), c.entry == "SmtpMess.log" ? Lines{"first"} : (Lines{"first", "last"}));
    ASSERT_EQ(r.notes.size(), 1u);
    EXPECT_EQ(r.notes[0].kind, QueueNote::Kind::NotAFile);
    EXPECT_EQ(r.notes[0].entry, c.entry);
    EXPECT_EQ(r.notes[0].what, c.what);
    EXPECT_EQ(r.notes[0].where, "Backup/" + std::string(kFolder));
    EXPECT_TRUE(fs::exists(fs::symlink_status(dir.path() / "Backup" / std::string(kFolder) / c.entry)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / c.entry)));
  }
}

// A copy with a line longer than the queue's lines keeps what came before it for its reader; the line and
// what follows go aside when the reading is recorded.
TEST(QueueTakeTest, ALineTooLongSendsTheRestOfItsCopyAsideWhenRecorded) {
  TempDir dir;
  dir.write("SmtpMess.log", "one\r\n" + std::string(65, 'x') + "\r\ntwo\r\n");
  Reader reader{dir, queueOf(dir, "SmtpMess.log"), {}};
  QueueRead r;
  EXPECT_EQ(reader.read(SIZE_MAX, &r), Lines{"one"});
  EXPECT_TRUE(fs::exists(dir.path() / "SmtpMess.log.taken-1-0")) << "nothing moved before it is recorded";
  auto recorded = recordQueueRead(dir.path(), reader.q, reader.state, kFolder, r);
  ASSERT_TRUE(recorded.ok()) << recorded.error().description;
  ASSERT_EQ(recorded->notes.size(), 1u);
  EXPECT_EQ(recorded->notes[0].kind, QueueNote::Kind::LineTooLong);
  EXPECT_EQ(dir.read("Backup/" + std::string(kFolder) + "/SmtpMess.log.taken-1-0"),
            std::string(65, 'x') + "\r\ntwo\r\n");
  EXPECT_EQ(names(dir), std::vector<std::string>{"Backup"});
}

// Writers append while readings with little room run (each takes three lines): with the lock, and
// without it (a program that opens, appends and closes, as any may): every line is read once, in order.
// A write that lands in a copy after it was read (the writer opened the file before it was taken away)
// is read from the watched copy at a later reading. (A writer that stays between its open and its write
// for more than a whole reading can still lose its line, as the README says: the readings here wait for
// such a write before they look at the copy again, as checks five seconds apart do.)
TEST(QueueTakeTest, ReadingsWhileAnotherWriterAppendsLoseAndDoubleNothing) {
  struct Case {
    const char* name;
    bool locked;
  };
  for (const Case c : {Case{"with the writers' lock", true}, Case{"without the lock", false}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    constexpr int kLines = 2000;
    std::atomic<int> opened{0}, closed{0};
    std::jthread writer([&] {
      QueueFile locked(dir.file("Event.log"), dir.file("Event.log.lock"));
      for (int i = 0; i < kLines; ++i) {
        const std::string line = "line " + std::to_string(i);
        ++opened;
        if (c.locked) {
          ASSERT_TRUE(locked.appendLines({line}).ok());
        } else {
          Fd fd(::open(dir.file("Event.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
          ASSERT_TRUE(fd.valid());
          const std::string text = line + "\r\n";
          ASSERT_EQ(::write(fd.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
        }
        ++closed;
      }
    });
    Reader reader{dir, queueOf(dir, "Event.log", UINT64_MAX, true), {}};
    reader.q.owner = FileOwner::Anyone;
    Lines all;
    int openedBefore = 0;
    ASSERT_TRUE(waitUntil(
        [&] {
          // A write opened before the last reading ended (its rename included) may still be under way,
          // into the copy that reading made: the next reading waits for it.
          if (closed < openedBefore) return false;
          const bool writerDone = closed == kLines;
          const Lines lines = reader.read(3);
          openedBefore = opened;
          all.insert(all.end(), lines.begin(), lines.end());
          return writerDone && lines.empty() && names(dir).empty();
        },
        60s, [] {}));
    ASSERT_EQ(all.size(), static_cast<std::size_t>(kLines));
    for (int i = 0; i < kLines; ++i) ASSERT_EQ(all[i], "line " + std::to_string(i));
  }
}

// A stop only renames: the file under each spelling that is a regular file becomes a new copy, which a
// later reading takes like any other; what else lies there is left alone.
TEST(QueueTakeTest, AStopRenamesEachRegularFileToANewCopyAndReadsNothing) {
  TempDir dir;
  dir.write("Event.log.taken-4-0", "older\r\n");
  dir.write("Event.log", "mine\r\n");
  dir.write("EVENT.LOG", "theirs\r\n");
  ASSERT_EQ(::mkfifo(dir.file("event.log").c_str(), 0600), 0);
  QueueSpec q = queueOf(dir, "Event.log");
  QueueTakeState state;
  auto taken = takeQueueFiles(dir.path(), q, state, std::chrono::steady_clock::now());
  ASSERT_TRUE(taken.ok()) << taken.error().description;
  std::vector<std::string> copies;
  for (const QueueCopy& c : *taken) copies.push_back(c.fileName());
  EXPECT_EQ(copies, (std::vector<std::string>{"Event.log.taken-5-0", "EVENT.LOG.taken-6-0"}));
  EXPECT_EQ(names(dir), (std::vector<std::string>{"EVENT.LOG.taken-6-0", "Event.log.taken-4-0", "Event.log.taken-5-0",
                                                  "event.log"}));
}

// The renames of a test: each asked is told to `each` first, which may end the call as a kill would
// (by throwing) or answer for the rename (an error); otherwise done for real.
class SteppedRenames final : public QueueRenames {
 public:
  std::function<std::optional<Error>(const fs::path& from, const fs::path& to)> each;
  Result<void> rename(const fs::path& from, const fs::path& to) override {
    if (each)
      if (auto answered = each(from, to)) return *answered;
    return systemQueueRenames().rename(from, to);
  }
};
struct Killed {};

// A writer whose file's lock another holds writes its lines to a copy of its own, which needs no lock:
// numbered as the take numbers (above every copy there is and every number the run gave), whole under
// its name or not there at all, and read by the next reading like any copy, before the file it could not
// append to. A name taken meanwhile gives the next number; a rename that fails leaves nothing behind.
TEST(QueueTakeTest, ACopyOfTheServersOwnTakesTheNextNumberWholeAndIsReadLikeAnyCopy) {
  TempDir dir;
  const QueueSpec q = queueOf(dir, "SnmpMess.log");
  QueueFile file(dir.file("SnmpMess.log"));
  ASSERT_TRUE(file.appendLines({"appended before"}).ok());
  dir.write("SnmpMess.log.taken-7-4", "xx\r\nolder\r\n");
  auto lock = FileLock::acquire(q.lockPath);
  ASSERT_TRUE(lock.ok()) << lock.error().description;
  std::optional<FileLock> held(lock.take());
  SteppedRenames renames;
  QueueTakeState state;
  state.renames = &renames;

  auto copy = writeQueueCopy(dir.path(), q, state, "one\r\ntwo\r\n");
  ASSERT_TRUE(copy.ok()) << copy.error().description;
  EXPECT_EQ(copy->fileName(), "SnmpMess.log.taken-8-0") << "above the copy there is";
  state.lastNumber = 11;  // the run gave 11 to a copy read and gone since
  int taken = 0;
  renames.each = [&taken](const fs::path&, const fs::path& to) -> std::optional<Error> {
    if (to.filename() == "SnmpMess.log.taken-12-0" && taken++ == 0) return Error{EEXIST, "taken meanwhile"};
    return std::nullopt;
  };
  copy = writeQueueCopy(dir.path(), q, state, "three\r\n");
  ASSERT_TRUE(copy.ok()) << copy.error().description;
  EXPECT_EQ(copy->fileName(), "SnmpMess.log.taken-13-0") << "above the run's 11, past the name taken";
  renames.each = [](const fs::path&, const fs::path&) -> std::optional<Error> { return Error{EROFS, "read-only"}; };
  copy = writeQueueCopy(dir.path(), q, state, "lost\r\n");
  ASSERT_FALSE(copy.ok());
  EXPECT_EQ(copy.error().number, EROFS);
  renames.each = nullptr;
  EXPECT_EQ(names(dir), (std::vector<std::string>{"SnmpMess.log", "SnmpMess.log.taken-13-0", "SnmpMess.log.taken-7-4",
                                                  "SnmpMess.log.taken-8-0"}))
      << "no temporary file left, no copy of the failed write";
  EXPECT_EQ(dir.read("SnmpMess.log.taken-8-0"), "one\r\ntwo\r\n");
  EXPECT_EQ(fs::status(dir.path() / "SnmpMess.log.taken-8-0").permissions() & fs::perms::others_all, fs::perms::none);

  Reader reader{dir, q, {}};
  EXPECT_EQ(reader.read(), (Lines{"older", "one", "two", "three"})) << "the file waits for its lock";
  held.reset();
  EXPECT_EQ(reader.read(), Lines{"appended before"});
  EXPECT_EQ(names(dir), std::vector<std::string>{});
}

// A kill at each step of the write (here a throw out of the rename, before or after it is done): before
// the rename no copy is there and the temporary file is neither a copy nor a name of another form of
// the queue, so no reading takes it (its writer answered nothing: the start sets it aside); after it the
// copy is whole and read once.
TEST(QueueTakeTest, AKillBeforeACopysRenameLeavesNoCopyAndOneAfterItAWholeCopyReadOnce) {
  for (const bool renamed : {false, true}) {
    SCOPED_TRACE(renamed ? "killed after the rename" : "killed before the rename");
    TempDir dir;
    const QueueSpec q = queueOf(dir, "Event.log");
    SteppedRenames renames;
    renames.each = [renamed](const fs::path& from, const fs::path& to) -> std::optional<Error> {
      if (renamed) {
        EXPECT_TRUE(systemQueueRenames().rename(from, to).ok());
      }
      throw Killed{};
    };
    QueueTakeState state;
    state.renames = &renames;
    EXPECT_THROW((void)writeQueueCopy(dir.path(), q, state, "mail event\r\n"), Killed);
    const std::string temp = queueCopyTempName("Event.log");
    EXPECT_EQ(temp, "Event.log.copying");
    EXPECT_EQ(names(dir), std::vector<std::string>{renamed ? "Event.log.taken-1-0" : temp});
    const auto entries = listQueue(dir.path(), q);
    ASSERT_TRUE(entries.ok());
    EXPECT_EQ(entries->copies.size(), renamed ? 1u : 0u);
    EXPECT_TRUE(entries->otherForms.empty()) << "the temporary name is no form of the queue";
    EXPECT_TRUE(entries->files.empty());
    Reader reader{dir, q, {}};
    EXPECT_EQ(reader.read(), renamed ? Lines{"mail event"} : Lines{});
    EXPECT_EQ(reader.read(), Lines{}) << "read once";
  }
}


// Appends `bytes` to the file as they stand, as a writer cut short leaves them.
void appendBytes(const TempDir& dir, const std::string& name, std::string_view bytes) {
  std::ofstream out(dir.file(name), std::ios::binary | std::ios::app);
  out << bytes;
}

// Whether the two names are one file.
bool sameFile(const TempDir& dir, const std::string& a, const std::string& b) {
  struct stat sa{}, sb{};
  return ::lstat(dir.file(a).c_str(), &sa) == 0 && ::lstat(dir.file(b).c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// While the writers' lock is held, the writer's appends go to one copy of its own, each synced, named once
// (one rename for the copy, none for the lines after it) and kept under a second name "<name>.copying"
// while it is appended to. A reading that ends at its bound before that copy leaves the appends there; one
// that begins on it ends them, reads what it holds, and the next append starts the next copy: so the
// copies count the readings, not the lines, and every line is read once, in order.
TEST(QueueTakeTest, AppendsWhileTheLockIsHeldGoToOneCopyUntilAReadingBeginsOnIt) {
  TempDir dir;
  const QueueSpec q = queueOf(dir, "SnmpMess.log");
  dir.write("SnmpMess.log.taken-4-0", "older-1\r\nolder-2\r\nolder-3\r\n");
  SteppedRenames renames;
  int renamed = 0;
  renames.each = [&renamed](const fs::path&, const fs::path&) -> std::optional<Error> {
    ++renamed;
    return std::nullopt;
  };
  Reader reader{dir, q, {}};
  reader.state.renames = &renames;
  const auto append = [&](const std::string& line) {
    auto copy = appendQueueCopy(dir.path(), q, reader.state, line + "\r\n");
    EXPECT_TRUE(copy.ok()) << copy.error().description;
    return copy.ok() ? copy->fileName() : std::string();
  };
  for (const std::string line : {"a", "b", "c"}) EXPECT_EQ(append(line), "SnmpMess.log.taken-5-0");
  EXPECT_EQ(renamed, 1) << "one rename for the copy, none for the lines appended to it";
  EXPECT_EQ(dir.read("SnmpMess.log.taken-5-0"), "a\r\nb\r\nc\r\n");
  EXPECT_TRUE(sameFile(dir, "SnmpMess.log.taken-5-0", "SnmpMess.log.copying"));

  EXPECT_EQ(reader.read(2), (Lines{"older-1", "older-2"})) << "the reading's bound ends it before the copy";
  EXPECT_EQ(append("d"), "SnmpMess.log.taken-5-0") << "no reading began on it: appended to";
  EXPECT_EQ(reader.read(3), (Lines{"older-3", "a", "b"})) << "a reading begins on the copy and ends its appends";
  EXPECT_FALSE(fs::exists(dir.path() / "SnmpMess.log.copying")) << "its second name goes with the appends";
  EXPECT_EQ(append("e"), "SnmpMess.log.taken-6-0");
  EXPECT_EQ(append("f"), "SnmpMess.log.taken-6-0");
  EXPECT_EQ(reader.read(), (Lines{"c", "d", "e", "f"}));
  EXPECT_EQ(append("g"), "SnmpMess.log.taken-7-0");
  endQueueCopyAppends(dir.path(), reader.state);  // as a stop ends them
  EXPECT_EQ(names(dir), std::vector<std::string>{"SnmpMess.log.taken-7-0"});
  EXPECT_EQ(reader.read(), Lines{"g"});
  EXPECT_EQ(reader.read(), Lines{}) << "read once";
  EXPECT_EQ(names(dir), std::vector<std::string>{});
}

// A copy that no longer has its name (a switch-on set it aside, a person moved it) is appended to no
// more: the next line starts a new copy, and nothing goes to the file under its old name.
TEST(QueueTakeTest, ACopyMovedAwayIsAppendedToNoMore) {
  TempDir dir;
  const QueueSpec q = queueOf(dir, "Event.log");
  QueueTakeState state;
  ASSERT_TRUE(appendQueueCopy(dir.path(), q, state, "a\r\n").ok());
  fs::create_directory(dir.path() / "Backup");
  fs::rename(dir.path() / "Event.log.taken-1-0", dir.path() / "Backup" / "Event.log.taken-1-0");
  auto copy = appendQueueCopy(dir.path(), q, state, "b\r\n");
  ASSERT_TRUE(copy.ok()) << copy.error().description;
  EXPECT_EQ(copy->fileName(), "Event.log.taken-2-0");
  EXPECT_EQ(dir.read("Backup/Event.log.taken-1-0"), "a\r\n");
  EXPECT_EQ(dir.read("Event.log.taken-2-0"), "b\r\n");
  EXPECT_TRUE(sameFile(dir, "Event.log.taken-2-0", "Event.log.copying"));
}

// An append that cannot be written whole (here the file size limit stops it in the middle of its line,
// as a full disk would) fails, and leaves nothing of it in the copy: the lines before it stay whole, and
// the next append starts a new copy.
TEST(QueueTakeTest, AnAppendThatFailsLeavesNothingOfItAndTheNextStartsANewCopy) {
  TempDir dir;
  const QueueSpec q = queueOf(dir, "SnmpMess.log");
  QueueTakeState state;
  ASSERT_TRUE(appendQueueCopy(dir.path(), q, state, "first\r\n").ok());
  struct rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limited = before;
  limited.rlim_cur = 10;  // "first\r\n" and three bytes of the next line
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  auto failed = appendQueueCopy(dir.path(), q, state, "second line\r\n");
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &before), 0);
  ::signal(SIGXFSZ, oldHandler);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().number, EFBIG) << failed.error().description;
  EXPECT_EQ(dir.read("SnmpMess.log.taken-1-0"), "first\r\n") << "cut off";
  auto next = appendQueueCopy(dir.path(), q, state, "third\r\n");
  ASSERT_TRUE(next.ok()) << next.error().description;
  EXPECT_EQ(next->fileName(), "SnmpMess.log.taken-2-0");
  Reader reader{dir, q, std::move(state)};
  EXPECT_EQ(reader.read(), (Lines{"first", "third"}));
}

// A last line without its end. In a queue only the server writes, every line it wrote is ended, so such
// a line is one an append cut short (a kill in the middle of its write; its sender was never answered): it
// is not read, the lines before it are read once, and it goes aside when the reading is recorded. In the
// drop file another program may leave its last line without its end: read once the copy is quiet, as
// ever, unless the copy is one the server appended to when a kill ended it (its second name
// "<name>.copying" found at the start), whose unended line the kill cut short.
TEST(QueueTakeTest, ALastLineThatAnAppendCutShortIsSetAsideNeverRead) {
  struct Case {
    const char* name;
    std::string queue;
    bool watched;
    bool killedWhileAppending;  // the copy is the server's own, left by a kill during an append
    Lines read;                 // the readings' lines, all of them
    bool setAside;              // the unended line goes to Backup/
  };
  const Case cases[] = {
      {"send requests, a copy taken of the file", "SnmpMess.log", false, false, {"one", "two"}, true},
      {"send requests, a copy of the server's own", "SnmpMess.log", false, true, {"one", "two"}, true},
      {"the drop file, a copy of the server's own", "Event.log", true, true, {"one", "two"}, true},
      {"the drop file, another program's last line", "Event.log", true, false, {"one", "two", "part of thr"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const QueueSpec q = queueOf(dir, c.queue, UINT64_MAX, c.watched);
    std::string copy;
    if (c.killedWhileAppending) {
      QueueTakeState run;
      ASSERT_TRUE(appendQueueCopy(dir.path(), q, run, "one\r\n").ok());
      ASSERT_TRUE(appendQueueCopy(dir.path(), q, run, "two\r\n").ok());
      copy = c.queue + ".taken-1-0";
      appendBytes(dir, copy, "part of thr");  // the kill came in the middle of the third append
      run.appending.reset();                   // the run ends, its second name left
    } else {
      copy = c.queue + ".taken-1-0";
      dir.write(copy, "one\r\ntwo\r\npart of thr");
    }
    Reader reader{dir, q, {}};  // the next run
    auto settled = settleQueueCopyLeftAppending(dir.path(), q, reader.state);
    ASSERT_TRUE(settled.ok()) << settled.error().description;
    EXPECT_EQ(*settled, c.killedWhileAppending);
    EXPECT_FALSE(fs::exists(dir.path() / (c.queue + ".copying")));

    QueueRead first;
    Lines all = reader.read(SIZE_MAX, &first);
    auto recorded = recordQueueRead(dir.path(), q, reader.state, kFolder, first);
    ASSERT_TRUE(recorded.ok()) << recorded.error().description;
    for (const auto& done : recorded->done) fs::remove(done);
    for (int i = 0; i < 3; ++i) {
      const Lines more = reader.read();
      all.insert(all.end(), more.begin(), more.end());
    }
    EXPECT_EQ(all, c.read);
    const fs::path aside = dir.path() / "Backup" / std::string(kFolder) / copy;
    EXPECT_EQ(fs::exists(aside), c.setAside);
    if (c.setAside) {
      EXPECT_EQ(TempDir::readFile(aside.string()), "part of thr");
      ASSERT_EQ(recorded->notes.size(), 1u);
      EXPECT_EQ(recorded->notes[0].kind, QueueNote::Kind::CutShort);
      EXPECT_EQ(recorded->notes[0].entry, copy);
    }
    EXPECT_FALSE(fs::exists(dir.path() / copy));
  }
}

// A start that keeps the copies for its checks sets aside the line a kill cut short at the end of a
// copy the server appended to, before the copy loses its second name "<name>.copying", the mark of
// that line: the part goes to Backup and is synced, then the copy is cut back to its whole lines, then
// the mark goes. A start that ends between those steps (a kill; here the step's callback ends it) leaves
// the mark for the next start, which finishes the work: no reading ever meets the cut line, in the
// watched drop file either (where a reading would take an unended last line once its copy is quiet),
// and the lines before it are read once. The line is set aside once, or twice (one in each start's
// folder) when the first start ended after writing it and before the cut; never lost.
TEST(QueueTakeTest, AStartSetsAsideTheLineAKillCutShortBeforeItsMarkGoesWhereverTheStartEnds) {
  struct StartEnded {};
  const std::string longLine(70'000, 'x');  // its start lies more than one block of the look back
  struct Case {
    const char* name;
    std::string queue;
    std::string tail;                      // what the kill left of the append under way
    std::optional<CutLineStep> firstEnds;  // the first start ends once that step is done
    int setAside;                          // the files under Backup that hold the tail
  };
  const Case cases[] = {
      {"the drop file, the first start runs through", "Event.log", "part of thr", std::nullopt, 1},
      {"the drop file, the first start ends once the line is set aside", "Event.log", "part of thr",
       CutLineStep::SetAside, 2},
      {"the drop file, the first start ends once the copy is cut back", "Event.log", "part of thr",
       CutLineStep::CutOff, 1},
      {"send requests, the first start ends once the line is set aside", "SnmpMess.log", "part of thr",
       CutLineStep::SetAside, 2},
      {"the drop file, a cut line longer than the look back's block", "Event.log", longLine, std::nullopt, 1},
      {"the drop file, the kill came between two appends", "Event.log", "", std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const QueueSpec q = queueOf(dir, c.queue, UINT64_MAX, c.queue == "Event.log");
    const std::string copy = c.queue + ".taken-1-0", mark = c.queue + ".copying";
    {
      QueueTakeState run;
      ASSERT_TRUE(appendQueueCopy(dir.path(), q, run, "one\r\n").ok());
      ASSERT_TRUE(appendQueueCopy(dir.path(), q, run, "two\r\n").ok());
      appendBytes(dir, copy, c.tail);  // the kill came in the middle of the third append
      run.appending.reset();           // the run ends, its mark left
    }
    ASSERT_TRUE(sameFile(dir, copy, mark));

    // The first start, which may end between its steps.
    try {
      SetAside aside;
      QueueTakeState state;
      const auto ended = [&c](CutLineStep step) {
        if (step == c.firstEnds) throw StartEnded{};
      };
      const auto first = setAsideLineLeftCutShort(dir.path(), q, "discarded-20261214-094000", aside, ended);
      ASSERT_TRUE(first.ok()) << first.error().description;
      ASSERT_TRUE(settleQueueCopyLeftAppending(dir.path(), q, state).ok());
    } catch (const StartEnded&) {
    }
    EXPECT_EQ(fs::exists(dir.path() / mark), c.firstEnds.has_value()) << "the mark stays until the line is aside";

    // The next start, then the checks.
    Reader reader{dir, q, {}};
    SetAside aside;
    auto note = setAsideLineLeftCutShort(dir.path(), q, kFolder, aside);
    ASSERT_TRUE(note.ok()) << note.error().description;
    EXPECT_EQ(note->has_value(), c.firstEnds == CutLineStep::SetAside) << "set aside again only where it was not cut";
    if (*note) {
      EXPECT_EQ((*note)->kind, QueueNote::Kind::CutShort);
      EXPECT_EQ((*note)->entry, copy);
      EXPECT_EQ((*note)->where, "Backup/" + std::string(kFolder));
    }
    ASSERT_TRUE(settleQueueCopyLeftAppending(dir.path(), q, reader.state).ok());
    EXPECT_FALSE(fs::exists(dir.path() / mark));
    EXPECT_EQ(dir.read(copy), "one\r\ntwo\r\n") << "whole lines only";
    Lines all;
    for (int i = 0; i < 4; ++i) {
      QueueRead read;
      const Lines lines = reader.read(SIZE_MAX, &read);
      all.insert(all.end(), lines.begin(), lines.end());
      auto recorded = recordQueueRead(dir.path(), q, reader.state, kFolder, read);
      ASSERT_TRUE(recorded.ok()) << recorded.error().description;
      EXPECT_TRUE(recorded->notes.empty()) << "no reading meets the cut line";
      for (const auto& done : recorded->done) fs::remove(done);
    }
    EXPECT_EQ(all, (Lines{"one", "two"}));
    EXPECT_FALSE(fs::exists(dir.path() / copy));

    int setAside = 0;
    if (fs::exists(dir.path() / "Backup"))
      for (const auto& e : fs::recursive_directory_iterator(dir.path() / "Backup")) {
        if (e.is_directory()) continue;
        EXPECT_EQ(e.path().filename().string(), copy);
        EXPECT_TRUE(TempDir::readFile(e.path().string()) == c.tail) << e.path() << " holds the cut line as it was";
        ++setAside;
      }
    EXPECT_EQ(setAside, c.setAside);
  }
}

// A writer of the server's own while another program holds the lock, as pending_lines appends: the text
// to a copy of its own.
struct OwnWriter {
  const TempDir& dir;
  QueueSpec q;
  QueueTakeState& state;
  std::optional<FileLock> held;  // another program's hold of the lock
  void hold() {
    auto lock = FileLock::acquire(q.lockPath, FileLock::Mode::Exclusive, 0ms);
    ASSERT_TRUE(lock.ok()) << lock.error().description;
    held.emplace(lock.take());
  }
  void release() { held.reset(); }
  // A line the server accepts: to the file when its lock is free, to a copy of its own while it is held.
  void accept(const std::string& line) {
    if (!held) {
      ASSERT_TRUE(QueueFile(dir.file(q.name), q.lockPath).appendLines({line}).ok());
      return;
    }
    auto copy = appendQueueCopy(dir.path(), q, state, line + "\r\n");
    ASSERT_TRUE(copy.ok()) << copy.error().description;
  }
  // Bytes the holder of the lock writes to the file itself.
  void holderWrites(std::string_view bytes) { appendBytes(dir, q.name, bytes); }
};

// Lines are made in the order they were accepted, wherever they wait: a copy of the server's own begun
// while another program held the lock comes after the lines the file held then, and before the lines that
// reached the file after it (the file taken to a copy of its own, read in two parts). Read whole, and a
// line a reading (readings of one line, recorded each time, as checks with little room), and by a reader
// that records its progress line by line: each line once, in order.
TEST(QueueTakeTest, LinesAreMadeInTheOrderTheyWereAccepted) {
  struct Case {
    const char* name;
    std::function<void(OwnWriter&)> accept;
    Lines made;
  };
  const Case kCases[] = {
      {"mail-1 in the file, mail-2 in a copy while the lock is held",
       [](OwnWriter& w) {
         w.accept("mail-1");
         w.hold();
         w.accept("mail-2");
       },
       {"mail-1", "mail-2"}},
      {"held, free, held",
       [](OwnWriter& w) {
         w.hold();
         w.accept("mail-1");
         w.release();
         w.accept("mail-2");
         w.hold();
         w.accept("mail-3");
       },
       {"mail-1", "mail-2", "mail-3"}},
      {"the holder writes to the file between two lines of the server's",
       [](OwnWriter& w) {
         w.accept("1");
         w.hold();
         w.accept("2");
         w.holderWrites("3\r\n");
         w.accept("4");
         w.holderWrites("5\r\n");
       },
       {"1", "2", "3", "4", "5"}},
      {"a line the holder was writing when the copy began follows it",
       [](OwnWriter& w) {
         w.accept("1");
         w.hold();
         w.holderWrites("3 begun");
         w.accept("2");
         w.holderWrites(" and ended\r\n");
       },
       {"1", "2", "3 begun and ended"}},
  };
  for (const Case& c : kCases) {
    for (const std::size_t room : {SIZE_MAX, std::size_t{1}}) {
      SCOPED_TRACE(std::string(c.name) + (room == 1 ? ", a line a reading" : ", read whole"));
      TempDir dir;
      Reader reader{dir, queueOf(dir, "SnmpMess.log"), {}};
      OwnWriter w{dir, reader.q, reader.state, {}};
      ASSERT_NO_FATAL_FAILURE(c.accept(w));
      w.release();
      Lines all;
      for (int i = 0; i < 10; ++i) {
        const Lines lines = reader.read(room);
        all.insert(all.end(), lines.begin(), lines.end());
      }
      EXPECT_EQ(all, c.made);
      EXPECT_EQ(names(dir), Lines{}) << "each copy read to its end goes";
    }
    SCOPED_TRACE(std::string(c.name) + ", recorded line by line");
    TempDir dir;
    QueueSpec q = queueOf(dir, "SnmpMess.log");
    QueueTakeState state;
    OwnWriter w{dir, q, state, {}};
    ASSERT_NO_FATAL_FAILURE(c.accept(w));
    w.release();
    Lines made;
    QueueRead read;
    std::vector<QueuePlace> ends;
    auto r = readQueue(dir.path(), q, state, kFolder, [&](std::string&& line, const QueuePlace& end) {
      made.push_back(std::move(line));
      ends.push_back(end);
      return LineUse::Used;
    });
    ASSERT_TRUE(r.ok()) << r.error().description;
    read = *r;
    for (const QueuePlace& end : ends) ASSERT_TRUE(recordQueueProgress(dir.path(), state, read, end).ok());
    EXPECT_EQ(made, c.made);
    // Killed before the whole reading is recorded: the next run reads nothing again.
    Reader next{dir, q, {}};
    EXPECT_EQ(next.read(), Lines{});
  }
}

// While the holder keeps the lock, the file a copy of the server's own follows cannot be taken: the
// reading makes what comes before the copy and stops there, the loop's tries take the file once the lock
// is free, and the next reading needs no lock. A holder that keeps the lock past the patience (two
// readings after the first that met it, and 10 s) lets the copy go first, noted with its lines, and so
// the copies that come while it keeps it; the file's lines follow once it is free.
TEST(QueueTakeTest, ACopyWaitsForTheFileItFollowsForThePatienceOnly) {
  struct Case {
    const char* name;
    std::chrono::seconds between;  // between the readings
    bool released;                 // the holder lets go after the second reading (and holds it again)
    Lines third, fourth;           // the third reading's lines, and the fourth's after a line more
    Lines all;                     // all the readings' lines
  };
  const Case kCases[] = {
      {"held for three readings 5 s apart: the copy goes first", 5s, false, {"2", "3"}, {"4"}, {"0", "2", "3", "4", "1"}},
      {"held for three readings 1 s apart: the patience lasts", 1s, false, {}, {}, {"0", "1", "2", "3", "4"}},
      {"let go between the readings: taken by the loop's try", 5s, true, {"1", "2", "3"}, {"4"},
       {"0", "1", "2", "3", "4"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ManualClock clock;
    dir.write("Event.log.taken-1-0", "0\r\n");
    Reader reader{dir, queueOf(dir, "Event.log"), {}};
    reader.state.clock = &clock;
    OwnWriter w{dir, reader.q, reader.state, {}};
    w.accept("1");
    w.hold();
    w.accept("2");
    w.accept("3");
    QueueRead first;
    EXPECT_EQ(reader.read(SIZE_MAX, &first), Lines{"0"}) << "what comes before the copy";
    reader.record(first);
    EXPECT_TRUE(first.waiting);
    EXPECT_TRUE(reader.state.waitHeld);
    ASSERT_EQ(first.notes.size(), 1u);
    EXPECT_EQ(first.notes[0].kind, QueueNote::Kind::LockBusy);
    auto tried = takeFollowedFile(dir.path(), reader.q, reader.state);
    ASSERT_TRUE(tried.ok()) << tried.error().description;
    EXPECT_FALSE(*tried) << "still held";
    clock.advance(c.between);
    QueueRead second;
    EXPECT_EQ(reader.read(SIZE_MAX, &second), Lines{});
    reader.record(second);
    EXPECT_TRUE(second.waiting);
    if (c.released) {
      w.release();
      tried = takeFollowedFile(dir.path(), reader.q, reader.state);
      ASSERT_TRUE(tried.ok()) << tried.error().description;
      EXPECT_TRUE(*tried);
      EXPECT_FALSE(reader.state.waitHeld);
      EXPECT_EQ(names(dir), (Lines{"Event.log.copying", "Event.log.taken-2-0", "Event.log.taken-3-0"}))
          << "the file taken; the copy, which no reading began on, still appended to";
      w.hold();  // held again: the next reading needs no lock
    }
    clock.advance(c.between);
    QueueRead third;
    EXPECT_EQ(reader.read(SIZE_MAX, &third), c.third);
    reader.record(third);
    const auto copiesFirst = std::find_if(third.notes.begin(), third.notes.end(),
                                          [](const QueueNote& n) { return n.kind == QueueNote::Kind::CopiesFirst; });
    const bool goneFirst = c.all[1] == "2";
    if (goneFirst) {
      ASSERT_NE(copiesFirst, third.notes.end());
      EXPECT_EQ(copiesFirst->recorded, 2u) << "the lines made ahead";
      EXPECT_EQ(copiesFirst->entry, "Event.log");
      EXPECT_EQ(copiesFirst->where, reader.q.lockPath);
    } else {
      EXPECT_EQ(copiesFirst, third.notes.end());
    }
    w.accept("4");
    clock.advance(c.between);
    QueueRead fourth;
    EXPECT_EQ(reader.read(SIZE_MAX, &fourth), c.fourth) << "a copy begun while the lock stays held";
    reader.record(fourth);
    if (goneFirst) {
      ASSERT_EQ(fourth.notes.size(), 1u);
      EXPECT_EQ(fourth.notes[0].kind, QueueNote::Kind::CopiesFirst);
      EXPECT_EQ(fourth.notes[0].recorded, 1u);
    }
    w.release();
    Lines all{"0"};
    for (const Lines& lines : {c.third, c.fourth}) all.insert(all.end(), lines.begin(), lines.end());
    for (int i = 0; i < 3; ++i) {
      const Lines lines = reader.read();
      all.insert(all.end(), lines.begin(), lines.end());
    }
    EXPECT_EQ(all, c.all) << "each line once";
    EXPECT_EQ(names(dir), Lines{});
  }
}

// The file's lock is free but the file cannot be taken (its rename fails, reading after reading): the
// copy that follows it waits for the patience only, as for a held lock, and then goes first.
TEST(QueueTakeTest, AFileThatCannotBeTakenKeepsACopyWaitingForThePatienceOnly) {
  TempDir dir;
  ManualClock clock;
  dir.write("Event.log.taken-1-0", "0\r\n");
  Reader reader{dir, queueOf(dir, "Event.log"), {}};
  reader.state.clock = &clock;
  OwnWriter w{dir, reader.q, reader.state, {}};
  w.accept("1");
  w.hold();
  w.accept("2");
  w.release();
  SteppedRenames renames;
  renames.each = [](const fs::path& from, const fs::path&) -> std::optional<Error> {
    if (from.filename() == "Event.log") return Error{EIO, "rename Event.log: Input/output error"};
    return std::nullopt;
  };
  reader.state.renames = &renames;
  Lines all;
  for (int reading = 1; reading <= 3; ++reading) {
    SCOPED_TRACE("reading " + std::to_string(reading));
    const Lines lines = reader.read();
    all.insert(all.end(), lines.begin(), lines.end());
    if (reading < 3) {
      EXPECT_TRUE(reader.state.waitHeld);
      EXPECT_FALSE(takeFollowedFile(dir.path(), reader.q, reader.state).ok()) << "the loop's try fails alike";
    }
    clock.advance(5s);
  }
  EXPECT_EQ(all, (Lines{"0", "2"})) << "the copy made once the patience is spent";
  reader.state.renames = nullptr;
  const Lines rest = reader.read();
  all.insert(all.end(), rest.begin(), rest.end());
  EXPECT_EQ(all, (Lines{"0", "2", "1"})) << "each line once";
}

// A kill at each point of a reading that makes a file's lines before the copy that follows them (the run's
// own knowledge of what follows what is lost with it): the next run reads each line once that the run
// before did not record, whatever was recorded.
TEST(QueueTakeTest, AKillAtEachPointOfAFollowedReadLeavesEachLineOnce) {
  for (int recordedLines = 0; recordedLines <= 3; ++recordedLines) {
    SCOPED_TRACE(std::to_string(recordedLines) + " lines recorded before the kill");
    TempDir dir;
    QueueSpec q = queueOf(dir, "Event.log");
    Reader first{dir, q, {}};
    OwnWriter w{dir, q, first.state, {}};
    w.accept("1");
    w.hold();
    w.accept("2");
    QueueRead waiting;
    EXPECT_EQ(first.read(SIZE_MAX, &waiting), Lines{});
    EXPECT_TRUE(waiting.waiting);
    w.release();
    auto taken = takeFollowedFile(dir.path(), q, first.state);  // as the loop takes it
    ASSERT_TRUE(taken.ok() && *taken);
    w.accept("3");
    Lines made;
    std::vector<QueuePlace> ends;
    auto r = readQueue(dir.path(), q, first.state, kFolder, [&](std::string&& line, const QueuePlace& end) {
      made.push_back(std::move(line));
      ends.push_back(end);
      return LineUse::Used;
    });
    ASSERT_TRUE(r.ok()) << r.error().description;
    ASSERT_EQ(made, (Lines{"1", "2", "3"}));
    for (int i = 0; i < recordedLines; ++i) ASSERT_TRUE(recordQueueProgress(dir.path(), first.state, *r, ends[i]).ok());
    first.state.appending.reset();  // killed: the next run knows nothing of this one
    Reader next{dir, q, {}};
    Lines again;
    for (int i = 0; i < 3; ++i) {
      const Lines lines = next.read();
      again.insert(again.end(), lines.begin(), lines.end());
    }
    std::sort(again.begin(), again.end());
    EXPECT_EQ(again, Lines(made.begin() + recordedLines, made.end()));
  }
}

// A record that fails on a copy read in two parts (the file a copy of the server's own follows), whether
// the reading is recorded whole or line by line: the run remembers how far both parts are made, so no line
// of it is made twice while the rename fails, and nothing after it is made until the rename works.
TEST(QueueTakeTest, ARecordThatFailsOnACopyReadInTwoPartsRemembersBoth) {
  for (const bool lineByLine : {false, true}) {
    SCOPED_TRACE(lineByLine ? "recorded line by line" : "recorded whole");
    TempDir dir;
    QueueSpec q = queueOf(dir, "SnmpMess.log");
    FailingQueueRenames renames;
    QueueTakeState state;
    state.renames = &renames;
    OwnWriter w{dir, q, state, {}};
    w.accept("1");
    w.hold();
    w.accept("2");
    w.release();
    w.accept("3");
    const auto readAll = [&] {
      Lines made;
      std::vector<QueuePlace> ends;
      auto r = readQueue(dir.path(), q, state, kFolder, [&](std::string&& line, const QueuePlace& end) {
        made.push_back(std::move(line));
        ends.push_back(end);
        return LineUse::Used;
      });
      EXPECT_TRUE(r.ok()) << r.error().description;
      return std::make_tuple(made, ends, r.ok() ? *r : QueueRead{});
    };
    auto [made, ends, read] = readAll();
    EXPECT_EQ(made, (Lines{"1", "2", "3"}));
    ASSERT_EQ(read.parts.size(), 3u) << "the file's copy, the copy of the server's own, the file's copy again";
    EXPECT_EQ(read.parts[0].copy.seq, read.parts[2].copy.seq);
    renames.failFrom = 1;
    renames.error = EPERM;
    if (lineByLine) EXPECT_FALSE(recordQueueProgress(dir.path(), state, read, ends[2]).ok());
    else EXPECT_FALSE(recordQueueRead(dir.path(), q, state, kFolder, read).ok());
    const std::uint64_t taken = read.parts[0].copy.seq;
    ASSERT_TRUE(state.unrecorded.contains(taken));
    EXPECT_EQ(state.unrecorded.at(taken), 6u) << "both parts of it made";
    w.accept("4");
    auto [again, againEnds, held] = readAll();
    EXPECT_TRUE(held.held);
    EXPECT_EQ(again, Lines{}) << "nothing twice, nothing after it";
    renames.failFrom = 0;
    for (int i = 0; i < 3 && again.empty(); ++i) {
      auto [more, moreEnds, next] = readAll();
      ASSERT_TRUE(recordQueueRead(dir.path(), q, state, kFolder, next).ok());
      again = more;
    }
    EXPECT_EQ(again, Lines{"4"});
  }
}

}  // namespace
}  // namespace kestrova

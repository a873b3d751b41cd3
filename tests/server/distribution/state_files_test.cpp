// Hold_Queue.log, ReqAck.log and ExecProg/reply.sms made something the server never reads (a named pipe
// no one writes, a link to an endless device or to another file, a folder), met through the real check
// by each procedure that reads them: the check returns, the entry is moved unread to
// Backup/discarded-... with one report naming it, and the check after reports nothing more.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "fakes/fake_process_runner.h"
#include "hourly_fixture.h"
#include "platform/queuefile.h"
#include "server/intake/drop_file.h"
#include "support/pipe_bound.h"

namespace kestrova::testing {
namespace {

namespace fs = std::filesystem;

// Starts no program: a start makes reply.sms as the test says, as a command program might, and the
// program has ended at once.
class ReplyMakingRunner final : public ProcessRunner {
 public:
  ReplyMakingRunner(const Clock& clock, std::function<void()> make) : inner_(clock), make_(std::move(make)) {
    inner_.next.runsFor = std::chrono::milliseconds(0);
  }
  Result<Pid> start(const SpawnRequest& request) override {
    make_();
    return inner_.start(request);
  }
  Result<std::optional<ExitStatus>> poll(Pid pid) override { return inner_.poll(pid); }
  bool kill(Pid pid) override { return inner_.kill(pid); }

 private:
  FakeProcessRunner inner_;
  std::function<void()> make_;
};

class StateFilesTest : public HourlyTest {
 protected:
  void SetUp() override {
    HourlyTest::SetUp();
    // Two correlating groups: Dup looks in the hold queue for a line like the event's before it holds an
    // event of a dup-* node, Hold holds those of hold-* nodes without a look.
    const Columns correlating{{"Correlation", v(true)},         {"HoldTimer", v(10)},
                              {"PrioritySearchUp", v("=")},     {"PriorityUp", v("5 - Normal")},
                              {"SendMessFirstDown", v(false)},  {"RecvName1", v("Anna")},
                              {"RecvType1", v("PhoneMO")}};
    Columns dup = correlating, hold = correlating;
    dup.insert(dup.end(), {{"NodeName", v("dup-*")}, {"SkipDupEvent", v(true)}});
    hold.insert(hold.end(), {{"NodeName", v("hold-*")}, {"SkipDupEvent", v(false)}});
    addGroup("Dup", dup);
    addGroup("Hold", hold);
    addReceiver(kRecvTypePhoneMO, "Anna");
    // SMS commands from SmsCmd.log: command 2 starts answer.sh and sends its reply through Anna's profile.
    setFirstRow("Event_SMS", {{"SIL", v(false)}, {"WaitForReply", v(true)}, {"WaitForReplyTime", v(6)},
                              {"ExecProg2", v("answer.sh")}});
    fs::create_directories(dir.path() / "ExecProg");
    std::ofstream(dir.path() / "ExecProg" / "answer.sh") << "#!/bin/sh\n";
    fs::permissions(dir.path() / "ExecProg" / "answer.sh", fs::perms(0755));
    s.ini.ReadSmsCmd = true;
    s.delivery.runner = &runner;
  }

  // The entries under Backup (their names, wherever they lie there), and of what type.
  std::vector<std::pair<std::string, fs::file_type>> setAside() const { return setAsideEntries(dir); }
  // The folder as each case begins: no queue file, nothing set aside, nothing reported.
  void clean() {
    for (const char* name : {"Backup", "Hold_Queue.log", "ReqAck.log", "Event.log", "SmsCmd.log", "ExecProg/reply.sms"})
      fs::remove_all(dir.path() / name);
    log.entries.clear();
    deliveredTo().clear();
  }

  std::function<void()> makeReply = [] {};
  ReplyMakingRunner runner{clock, [this] { makeReply(); }};
};

TEST_F(StateFilesTest, WhatIsNoFileOfTheServersIsSetAsideOnceByTheProcedureThatMeetsIt) {
  const auto pipe = [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); };
  const auto zeros = [](const fs::path& p) { fs::create_symlink("/dev/zero", p); };
  const auto elsewhere = [&](const fs::path& p) { fs::create_symlink(dir.path() / "elsewhere.log", p); };
  const auto folder = [](const fs::path& p) { fs::create_directories(p / "inside"); };
  dir.write("elsewhere.log",
            "Dup\t2026-12-14 10:30:00\t2026-12-14 10:00:00\t1 - Critical\tdup-9\tnot through a link\tFalse\r\n");
  const std::string ours = "not a file this server wrote", reply = "not a reply file";
  // How each procedure comes to read its file in a check.
  const auto nothing = [] {};
  const auto dupEvent = [&] {
    ASSERT_TRUE(appendToDropFile(dir.path(), {"2026-12-14 10:01:00", "1 - Critical", "dup-1", "link down"}).ok());
  };
  const auto holdEvent = [&] {
    ASSERT_TRUE(appendToDropFile(dir.path(), {"2026-12-14 10:01:00", "1 - Critical", "hold-1", "link down"}).ok());
  };
  const auto ack = [&] { dir.write("SmsCmd.log", "4670123\t901\r\n"); };
  const auto command = [&] { dir.write("SmsCmd.log", "4670123\t2 status\r\n"); };
  struct Case {
    const char* name;
    std::string entry;  // in the program folder
    std::function<void(const fs::path&)> make;
    std::string what;
    fs::file_type type;
    std::function<void()> meet;
    std::string procedure, isNot;
    std::string heldAfter;  // the node of the one line the hold queue holds after the check
  };
  const Case kCases[] = {
      {"Hold_Queue.log a named pipe, at the hold-queue run", "Hold_Queue.log", pipe, "a named pipe", fs::file_type::fifo,
       nothing, "SuppGroupCheck_Hq", ours, ""},
      {"Hold_Queue.log a link to /dev/zero, at the hold-queue run", "Hold_Queue.log", zeros, "a symbolic link",
       fs::file_type::symlink, nothing, "SuppGroupCheck_Hq", ours, ""},
      {"Hold_Queue.log a link to a file, at the hold-queue run", "Hold_Queue.log", elsewhere, "a symbolic link",
       fs::file_type::symlink, nothing, "SuppGroupCheck_Hq", ours, ""},
      {"Hold_Queue.log a folder, at the hold-queue run", "Hold_Queue.log", folder, "a folder",
       fs::file_type::directory, nothing, "SuppGroupCheck_Hq", ours, ""},
      {"Hold_Queue.log a named pipe, at the look for a duplicate", "Hold_Queue.log", pipe, "a named pipe",
       fs::file_type::fifo, dupEvent, "TestForDuplicate_Hq", ours, "dup-1"},
      {"Hold_Queue.log a link to a file, at the look for a duplicate", "Hold_Queue.log", elsewhere, "a symbolic link",
       fs::file_type::symlink, dupEvent, "TestForDuplicate_Hq", ours, "dup-1"},
      {"Hold_Queue.log a named pipe, where a held line is written", "Hold_Queue.log", pipe, "a named pipe",
       fs::file_type::fifo, holdEvent, "SuppGroupCheck", ours, "hold-1"},
      {"ReqAck.log a named pipe, at the reminders", "ReqAck.log", pipe, "a named pipe", fs::file_type::fifo, nothing,
       "ProcessReqAckLog", ours, ""},
      {"ReqAck.log a link to /dev/zero, at the reminders", "ReqAck.log", zeros, "a symbolic link",
       fs::file_type::symlink, nothing, "ProcessReqAckLog", ours, ""},
      {"ReqAck.log a link to a file, at the reminders", "ReqAck.log", elsewhere, "a symbolic link",
       fs::file_type::symlink, nothing, "ProcessReqAckLog", ours, ""},
      {"ReqAck.log a folder, at the reminders", "ReqAck.log", folder, "a folder", fs::file_type::directory, nothing,
       "ProcessReqAckLog", ours, ""},
      {"ReqAck.log a named pipe, at an acknowledgement by SMS", "ReqAck.log", pipe, "a named pipe",
       fs::file_type::fifo, ack, "ProcessReqAckClear", ours, ""},
      {"reply.sms a named pipe", "ExecProg/reply.sms", pipe, "a named pipe", fs::file_type::fifo, command,
       "ProcessSmsReply", reply, ""},
      {"reply.sms a link to /dev/zero", "ExecProg/reply.sms", zeros, "a symbolic link", fs::file_type::symlink,
       command, "ProcessSmsReply", reply, ""},
      {"reply.sms a link to a file", "ExecProg/reply.sms", elsewhere, "a symbolic link", fs::file_type::symlink,
       command, "ProcessSmsReply", reply, ""},
      {"reply.sms a folder", "ExecProg/reply.sms", folder, "a folder", fs::file_type::directory, command,
       "ProcessSmsReply", reply, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    clean();
    const fs::path entry = dir.path() / c.entry;
    const bool isReply = c.entry == "ExecProg/reply.sms";
    // The reply file is made by the program the command starts (the command removes one made before).
    makeReply = [&] { if (isReply) c.make(entry); };
    if (!isReply) c.make(entry);
    c.meet();
    startAt(2026, 12, 14, 10, 0, 0);
    {
      PipeBound bounded("the check", {entry});
      checkAt(2026, 12, 14, 10, 1, 3);
      ASSERT_FALSE(bounded.expired()) << "the check waited on the pipe";
    }
    const auto reported = errors();
    ASSERT_EQ(reported.size(), 1u) << ::testing::PrintToString(reported);
    EXPECT_TRUE(reported[0].starts_with("[75] " + c.entry + " is " + c.what + ", " + c.isNot +
                                        ": moved unread to Backup/discarded-20261214-"))
        << reported[0];
    EXPECT_TRUE(reported[0].ends_with(" (Module: " + c.procedure + ")")) << reported[0];
    EXPECT_EQ(setAside(), (std::vector<std::pair<std::string, fs::file_type>>{{entry.filename().string(), c.type}}));
    if (c.heldAfter.empty()) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(entry))) << "the name is free";
    } else {
      EXPECT_EQ(fs::symlink_status(entry).type(), fs::file_type::regular);
      const auto held = splitLines(dir.read(c.entry));
      ASSERT_EQ(held.size(), 1u) << "the held line is written";
      EXPECT_EQ(splitFields(held[0])[4], c.heldAfter);
    }
    if (isReply) EXPECT_EQ(deliveredTo(), std::vector<std::string>{"Anna:noReply"});
    EXPECT_EQ(dir.read("elsewhere.log"),
              "Dup\t2026-12-14 10:30:00\t2026-12-14 10:00:00\t1 - Critical\tdup-9\tnot through a link\tFalse\r\n");
    // The next check meets nothing of it again.
    checkAt(2026, 12, 14, 10, 2, 3);
    EXPECT_EQ(errors().size(), 1u) << ::testing::PrintToString(errors());
  }
}

}  // namespace
}  // namespace kestrova::testing

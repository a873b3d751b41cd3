/*
 * Checks a scripted serial peer at three levels: script text parsed into steps, a peer inside the
 * test process, and the standalone program run as a child. In the in-process tests the order is
 * fixed: the port writes, pumpAll lets the peer take the bytes and answer, and Input reads the
 * reply. The child runs at its own pace, so its test waits on conditions instead and learns the
 * device path from the child's standard output.
 */
#include "tools/sim/pty_peer.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "platform/serial.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "support/wait.h"

// POSIX leaves this declaration to the program; posix_spawn below hands it on, so the child gets
// the test's environment.
extern char** environ;

namespace kestrova::sim {
namespace {

TEST(ScriptTest, TextForm) {
  // Two steps come out of this: the comment and the blank line make none, and both reply lines
  // join the expect above them as its chunks. An escaped bar splits one line into two chunks. The
  // last line ends in a real CR LF, and that CR must not end up in the data.
  auto s = parseScript(
      "# a modem\n"
      "expect AT\\r\n"
      "reply OK\\r\\n\n"
      "reply \\x00\\xfF\\\\\\t\n"
      "\n"
      "send RI\\|NG\\r\\n\r\n");
  ASSERT_TRUE(s.ok()) << s.error().description;
  ASSERT_EQ(s->size(), 2u);
  EXPECT_EQ((*s)[0].kind, Step::Kind::Expect);
  EXPECT_EQ((*s)[0].expect, "AT\r");
  // The length is given because the text begins with a NUL byte, at which a plain C string would
  // end.
  const std::vector<std::string> reply = {"OK\r\n", std::string("\0\xff\\\t", 4)};
  EXPECT_EQ((*s)[0].chunks, reply);
  EXPECT_EQ((*s)[1].kind, Step::Kind::Send);
  const std::vector<std::string> send = {"RI", "NG\r\n"};
  EXPECT_EQ((*s)[1].chunks, send);
}

TEST(ScriptTest, UcpFrameWithItsLengthAndChecksum) {
  auto s = parseScript("expect \\x03\nreply \\r\\n\nucp 01 R/01/A//x\\x2F\n");
  ASSERT_TRUE(s.ok()) << s.error().description;
  ASSERT_EQ(s->size(), 1u);
  // The length 00021 counts the characters between STX and ETX, its own field and the checksum
  // included. The checksum is the sum of the characters before it, modulo 256: 1033 leaves 9,
  // written 09. The literal is split after \x02 since the hex escape would otherwise swallow the
  // digits 01.
  const std::vector<std::string> reply = {"\r\n", "\x02" "01/00021/R/01/A//x/09\x03"};
  EXPECT_EQ((*s)[0].chunks, reply);
}

TEST(ScriptTest, BadScriptsNameTheLine) {
  const char* bad[] = {
      "reply OK\n",                 // reply without expect
      "send OK\nwait 5\n",          // unknown step
      "send \\x4\n",                // one hex digit
      "send \\q\n",                 // unknown escape
      "expect AT\\\n",              // lone backslash
      "echo maybe\n",              // echo takes on or off
      "ucp 01 R/01/A//\n",         // ucp without expect
      "expect \\x03\nucp 01\n",     // ucp without fields
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    auto s = parseScript(text);
    ASSERT_FALSE(s.ok());
    // rfind from position 0 matches at the start alone, so the description has to begin with the
    // line.
    EXPECT_EQ(s.error().description.rfind("line ", 0), 0u) << s.error().description;
  }
}

TEST(PtyPeerTest, AnswersOnlyWhatItExpectsInOrder) {
  auto peer = PtyPeer::open();
  ASSERT_TRUE(peer.ok()) << peer.error().description;
  SerialPort port([&](int) { return peer->slavePath(); }, peer->lines().opener());
  ASSERT_TRUE(port.open().ok());
  auto script = parseScript("expect ATZ\\r\nreply OK\\r\\n\nexpect ATD\nreply CONNECT\\r\\n\n");
  ASSERT_TRUE(script.ok());
  peer->play(*script);

  ASSERT_TRUE(port.Output("ATD").ok());  // out of order: the peer still waits for ATZ
  ASSERT_TRUE(peer->pumpAll().ok());
  EXPECT_EQ(*port.Input(), "");
  ASSERT_TRUE(port.Output("ATZ\r").ok());
  ASSERT_TRUE(peer->pumpAll().ok());
  EXPECT_EQ(*port.Input(), "OK\r\n") << "the ATD sent before ATZ does not count for the second step";
  EXPECT_FALSE(peer->done());
  ASSERT_TRUE(port.Output("ATD").ok());
  ASSERT_TRUE(peer->pumpAll().ok());
  EXPECT_EQ(*port.Input(), "CONNECT\r\n");
  EXPECT_TRUE(peer->done());
  // The record keeps the ATD that matched no step, so it holds both of them around the ATZ.
  EXPECT_EQ(peer->received(), "ATDATZ\rATD");
}

TEST(PtyPeerTest, EchoesWhatArrivesBeforeItsReply) {
  auto peer = PtyPeer::open();
  ASSERT_TRUE(peer.ok()) << peer.error().description;
  SerialPort port([&](int) { return peer->slavePath(); }, peer->lines().opener());
  ASSERT_TRUE(port.open().ok());
  // The echo settings act at their place in the script: echo off does not reach back to the ATZ
  // step before it.
  auto script = parseScript("echo on\nexpect ATZ\\r\nreply \\r\\nOK\\r\\n\necho off\nexpect AT\\r\nreply OK\\r\\n\n");
  ASSERT_TRUE(script.ok()) << script.error().description;
  peer->play(*script);

  ASSERT_TRUE(port.Output("ATZ\r").ok());
  ASSERT_TRUE(peer->pumpAll().ok());
  // The first CR is the echoed end of ATZ, the second begins the reply.
  EXPECT_EQ(*port.Input(), "ATZ\r\r\nOK\r\n");
  ASSERT_TRUE(port.Output("AT\r").ok());
  ASSERT_TRUE(peer->pumpAll().ok());
  EXPECT_EQ(*port.Input(), "OK\r\n") << "no echo after echo off";
}

// The command line as the other programs take theirs: --help prints the usage on standard output and
// exits 0; what it does not take is named on standard error with status 2. Neither opens a peer (no
// path on standard output).
TEST(PtySimProgramTest, HelpAndRefusalsAsTheOtherPrograms) {
  TempDir dir;
  const std::string script = dir.file("modem.txt");
  std::ofstream(script) << "expect AT\\r\nreply OK\\r\n\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    std::string err;  // the whole standard error; empty for the usage
  };
  const std::string more = "Run kestrova-ptysim --help for the usage.\n";
  const Case cases[] = {
      {"--help", {"--help"}, 0, ""},
      {"-h after a script and its options", {script, "--gap-ms", "5", "-h"}, 0, ""},
      {"an unknown option is named", {script, "--bogus"}, 2, "kestrova-ptysim: unknown option: --bogus\n" + more},
      {"an unknown short option", {"-x", script}, 2, "kestrova-ptysim: unknown option: -x\n" + more},
      {"an option without its value", {script, "--received"}, 2,
       "kestrova-ptysim: option --received needs a value\n" + more},
      {"a gap that is no number", {script, "--gap-ms", "fast"}, 2,
       "kestrova-ptysim: --gap-ms takes a number of milliseconds from 1, not: fast\n" + more},
      {"a second script", {script, script}, 2,
       "kestrova-ptysim: unexpected argument: " + script + " (one SCRIPT only)\n" + more},
      {"a script beside --espa", {"--espa", "2", script}, 2,
       "kestrova-ptysim: a SCRIPT and --espa exclude each other: " + script + "\n" + more},
      {"nothing to play", {}, 2, "kestrova-ptysim: no SCRIPT given\n" + more},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramRun run = runProgram(testBinDir() + "/kestrova-ptysim", c.args, {}, dir.path().string());
    EXPECT_EQ(run.exitCode, c.exitCode);
    // The usage is checked by its beginning and one option line, so that other options can be
    // added without a change here; a refusal is compared whole.
    if (c.exitCode == 0) {
      EXPECT_TRUE(run.out.starts_with("usage: kestrova-ptysim SCRIPT [--received FILE]")) << run.out;
      EXPECT_NE(run.out.find("  -h, --help "), std::string::npos) << run.out;
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_EQ(run.err, c.err);
      EXPECT_EQ(run.out, "") << "no peer was opened";
    }
  }
}

// The standalone peer, for tests that run the server as another process.
TEST(PtySimProgramTest, PlaysAScriptAndWritesWhatItReceived) {
  // A writable array, since mkdtemp replaces the X characters in place.
  char dir[] = "/tmp/kestrova-ptysim-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string scriptPath = std::string(dir) + "/modem.txt";
  const std::string receivedPath = std::string(dir) + "/received.bin";
  // The bar splits the reply into O and K CR LF, so the reader below must be ready to get it in
  // pieces.
  std::ofstream(scriptPath) << "send HELLO\\r\\n\nexpect AT\\r\nreply O\\|K\\r\\n\n";

  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  // The child keeps just the write end, as its standard output. The parent closes its own copy
  // after the spawn; while that stayed open, a child that died early would never show as end of
  // file.
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const std::string program = testBinDir() + "/kestrova-ptysim";
  const std::string timelinePath = std::string(dir) + "/timeline.txt";
  std::vector<std::string> args = {program, scriptPath, "--received", receivedPath, "--timeline", timelinePath};
  // These pointers lead into the strings of args, which must stay unchanged until the spawn; the
  // null pointer ends the list.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);

  // The simulator ends with the test, whatever happens (SIGKILL, then reaped, when it is still running).
  int status = -1;
  // Has a side effect: the call that finds the child ended also reaps it and fills status. A
  // status other than -1 therefore means that there is nothing left to wait for.
  const auto ended = [&] { return ::waitpid(pid, &status, WNOHANG) == pid; };
  // The pointer to pid is not owned; it is merely non-null, so that the deleter runs on each way
  // out, a failed ASSERT included. It stands after pid and status because it uses both and must be
  // destroyed first.
  const std::unique_ptr<void, std::function<void(void*)>> reaper(&pid, [&](void*) {
    if (status == -1 && !ended()) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
  });

  // Its first line names the device; it comes at once, at the latest in 10 s.
  std::string path;
  char c = 0;
  waitUntil(
      [&] {
        // The poll of up to 100 ms is the pause, hence the empty `between`. Reading single bytes
        // stops exactly at the newline; end of file or an error also ends the wait, and the path
        // check then judges what came.
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, 100) == 0) return false;
        if (::read(out[0], &c, 1) != 1 || c == '\n') return true;
        path += c;
        return false;
      },
      kWaitLimit, [] {});
  ::close(out[0]);
  ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;

  Loop loop;  // outlives the port attached to it
  SerialPort port([&](int) { return path; }, openTtyModemLines);
  ASSERT_TRUE(port.open().ok());
  ASSERT_TRUE(port.Output("AT\r").ok());
  std::string got;
  // Appends, because the two chunks may arrive in separate calls; a failed read adds nothing.
  port.onReceived = [&] { got += port.Input().valueOr(""); };
  port.attach(loop);
  // The port is served by passes of the loop, so the wait itself must run them; sleeping here
  // would leave onReceived uncalled.
  waitUntil([&] { return got.find("OK\r\n") != std::string::npos; }, kWaitLimit, [&] { loop.runOnce(20); });
  // What the peer sent before the port opened was lost, as on a real line; the answer arrives.
  EXPECT_NE(got.find("OK\r\n"), std::string::npos) << got;

  ::kill(pid, SIGTERM);
  // Also the point from which the two output files can be read, as the child has finished writing.
  // With status set, the reaper has nothing left to do.
  waitUntil(ended, kWaitLimit);
  EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  std::stringstream received;
  received << std::ifstream(receivedPath, std::ios::binary).rdbuf();
  EXPECT_EQ(received.str(), "AT\r");
  std::stringstream timeline;
  timeline << std::ifstream(timelinePath, std::ios::binary).rdbuf();
  const std::string line = timeline.str();
  const std::size_t blank = line.find(' ');
  ASSERT_NE(blank, std::string::npos) << line;
  // Milliseconds since the peer started: 0 when the line arrived within its first millisecond.
  EXPECT_GE(std::stol(line.substr(0, blank)), 0) << line;
  // The CR is written as a backslash and the letter r, so a line looks like "37 AT\r" and the real
  // newline ends it.
  EXPECT_EQ(line.substr(blank), " AT\\r\n");
  // The files go first, since rmdir removes only an empty folder.
  std::remove(timelinePath.c_str());
  std::remove(scriptPath.c_str());
  std::remove(receivedPath.c_str());
  ::rmdir(dir);
}

}  // namespace
}  // namespace kestrova::sim

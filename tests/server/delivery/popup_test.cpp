// NetSend: popups to the terminals of a logged-in user (a pseudo-terminal named in login records the
// test writes), and the program mode.
#include "server/delivery/popup.h"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <signal.h>
#include <unistd.h>
#include <utmpx.h>
#include <paths.h>

#include <cstring>

#include "delivery_fixture.h"
#include "server/delivery/delivery.h"

namespace kestrova::testing {
namespace {

class PopupTest : public DeliveryTest {
 protected:
  void SetUp() override {
    DeliveryTest::SetUp();
    s.delivery.utmpFile = dir.file("utmp");
    dir.write("utmp", "");
  }
  void TearDown() override {
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
  }

  // Logs `user` in on a new pseudo-terminal (a login record of type user process).
  void loginOnPty(const std::string& user, mode_t mode = 0620) {
    char name[64] = {};
    ASSERT_EQ(::openpty(&master_, &slave_, name, nullptr, nullptr), 0);
    ::fchmod(slave_, mode);
    struct termios raw {};
    ::tcgetattr(slave_, &raw);
    ::cfmakeraw(&raw);  // what arrives is what was written
    ::tcsetattr(slave_, TCSANOW, &raw);
    ::fcntl(master_, F_SETFL, O_NONBLOCK);
    struct utmpx u {};
    u.ut_type = USER_PROCESS;
    u.ut_pid = ::getpid();
    std::strncpy(u.ut_user, user.c_str(), sizeof u.ut_user);
    std::strncpy(u.ut_line, name + 5, sizeof u.ut_line);  // "pts/N"
    std::strncpy(u.ut_id, name + 9, sizeof u.ut_id);
    utmpxname(s.delivery.utmpFile.c_str());
    setutxent();
    ASSERT_NE(pututxline(&u), nullptr);
    endutxent();
    utmpxname(_PATH_UTMPX);
  }
  std::string readTerminal() {
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(master_, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    return out;
  }

  struct Sent {
    SendStatus status{};
    std::string text, message;
  };
  Sent send(const std::string& name, const std::string& address, std::string message) {
    Recipient d{.Name = name, .Type = "PopupNetSend", .Addr = address, .Mess = std::move(message)};
    NetSend(s, d);
    return {d.SendStatusInt, d.SendStatus, d.Mess};
  }

  int master_{-1}, slave_{-1};
};

TEST_F(PopupTest, PopupReachesTheTerminalOfTheLoggedInUser) {
  loginOnPty("opsuser");
  std::string text = "Disk full>>Link down \x1B[2Jcleared";
  text += std::string(600, 'x');
  const Sent r = send("Duty room", "opsuser", text);
  EXPECT_EQ(r.status, SendStatus::Sent);
  EXPECT_EQ(r.text, "NET SEND: Message sent successfully.");
  EXPECT_EQ(r.message.size(), 512u);
  EXPECT_EQ(r.message.substr(0, 22), "Disk full\r\nLink down \x1B") << "CR LF first, then the cut";
  EXPECT_EQ(simulated(), 1000ms);
  EXPECT_EQ(s.cycle.ActivityText, "Sending message to opsuser");

  const std::string seen = readTerminal();
  EXPECT_NE(seen.find("Message from Kestrova at 2026-12-14 09:30:00"), std::string::npos) << seen;
  EXPECT_NE(seen.find("Disk full\r\nLink down ^[[2Jcleared"), std::string::npos)
      << "escape sequences are shown, not obeyed: " << seen;
  EXPECT_EQ(seen.find('\x1B'), std::string::npos);
}

TEST_F(PopupTest, FailuresGiveTheirResultTexts) {
  loginOnPty("quietuser", 0600);  // "mesg n"
  const struct {
    const char* name;
    std::string address, text;
  } cases[] = {
      {"a user who is not logged in", "nobody-here", "NET SEND: Error [The user name could not be found] when sending the message."},
      {"a user whose terminals refuse messages", "quietuser", "NET SEND: Error [Network error] when sending the message."},
      {"a name with a path in it", "../../etc/passwd", "NET SEND: Error [Invalid parameter] when sending the message."},
      {"an empty name", "", "NET SEND: Error [Invalid parameter] when sending the message."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Sent r = send("Duty room", c.address, "x");
    EXPECT_EQ(r.status, SendStatus::Failed);
    EXPECT_EQ(r.text, c.text);
  }
  EXPECT_EQ(readTerminal(), "");
}

TEST_F(PopupTest, SystemLoginRecordsKnowNoSuchUser) {
  s.delivery.utmpFile.clear();
  const Sent r = send("Duty room", "kestrova-not-logged-in", "x");
  EXPECT_EQ(r.status, SendStatus::Failed);
  EXPECT_EQ(r.text, "NET SEND: Error [The user name could not be found] when sending the message.");
}

TEST_F(PopupTest, RunprogStartsTheProgramWithTheAlarmTextAsLiteralArguments) {
  writeProgram("alarm.sh", "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > args.txt\n");
  const Sent r = send("RunProg alarm script", "alarm.sh", "Disk full; rm -rf \"/tmp/x\" 'y' $HOME `id`>>next");
  EXPECT_EQ(r.status, SendStatus::Sent);
  EXPECT_EQ(r.text, "NET SEND: Program executed successfully.");
  EXPECT_EQ(s.cycle.ActivityText, "Executing alarm.sh");
  EXPECT_EQ(TempDir::readFile(dir.file("ExecProg/args.txt")),
            "[Disk]\n[full;]\n[rm]\n[-rf]\n[\"/tmp/x\"]\n['y']\n[$HOME]\n[`id`\r\nnext]\n")
      << "run in ExecProg/ as working folder, no shell between";
  // Tested once a second (the first time after one second), then the one-second pause; a loaded
  // machine may need a further test before the script has ended.
  EXPECT_GE(simulated(), 2000ms);
  EXPECT_EQ(simulated() % 1000ms, 0ms);
  EXPECT_LT(simulated(), 11000ms);
  EXPECT_TRUE(log.entries.empty());
}

TEST_F(PopupTest, RunprogRefusesAProgramOutsideExecProg) {
  writeProgram("alarm.sh", "#!/bin/sh\ntouch ran.txt\n");
  for (const std::string_view program : {"missing.sh", "../ExecProg/alarm.sh", "/bin/sh", "ExecProg/alarm.sh"}) {
    SCOPED_TRACE(program);
    log.entries.clear();
    const Sent r = send("runprog", std::string(program), "x");
    EXPECT_EQ(r.status, SendStatus::Failed);
    EXPECT_EQ(r.text, "NET SEND: Error [0] when executing the program.");
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(log.entries[0].text, "[0] (Module: RunExecProg: " + std::string(program) + " could not be found)");
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "ExecProg" / "ran.txt"));
}

}  // namespace
}  // namespace kestrova::testing

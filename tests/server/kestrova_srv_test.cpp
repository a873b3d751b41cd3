// The real program on a temporary program folder: runs until SIGTERM, one instance per folder.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <linux/fs.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <filesystem>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <thread>

#include "platform/fd.h"
#include "platform/process.h"
#include "support/accounts.h"
#include "support/planted_entries.h"
#include "support/server_test.h"
#include "support/syslog_socket.h"
#include "support/test_paths.h"
#include "support/wait.h"

namespace kestrova {
namespace {

// The start and stop entries as the file copy and a terminal show them after the date and time of each
// line: with what they mean.
const std::string kStarted = "I [101] Kestrova Service started\n";
const std::string kStopped = "I [102] Kestrova Service stopped\n";

// The local date and time that begin each line of the copies ("2026-12-14 12:00:05 ").
const std::regex kLineDate(R"((^|\n)\d{4}-\d\d-\d\d \d\d:\d\d:\d\d )");
// The text without the date and time at the start of its lines.
std::string withoutDates(const std::string& text) { return std::regex_replace(text, kLineDate, "$1"); }
// The lines that begin with a date and time.
std::ptrdiff_t datedLines(const std::string& text) {
  return std::distance(std::sregex_iterator(text.begin(), text.end(), kLineDate), std::sregex_iterator());
}
// Whether every line of the text begins with a date and time.
bool everyLineDated(const std::string& text) { return datedLines(text) == std::count(text.begin(), text.end(), '\n'); }

class KestrovaSrvTest : public ::testing::Test {
 protected:
  // Syslog through a socket path where there is none: the machine's syslog is left alone, and what the
  // start says of it is the same on every machine.
  KestrovaSrvTest() {
    ::setenv("KESTROVA_HOME", home.path().c_str(), 1);
    ::setenv("KESTROVA_EVENTLOG_FILE", events.c_str(), 1);
    ::setenv("KESTROVA_SYSLOG_SOCKET", noSyslog.c_str(), 1);
  }
  ~KestrovaSrvTest() override {
    ::unsetenv("KESTROVA_HOME");
    ::unsetenv("KESTROVA_EVENTLOG_FILE");
    ::unsetenv("KESTROVA_SYSLOG_SOCKET");
  }
  // The first line of a run's standard error: where the event log goes, here the file alone.
  std::string whereTheLogGoes() const {
    return "KestrovaSrv: the event log goes to the file " + events + " (KESTROVA_EVENTLOG_FILE) only: syslog cannot "
           "be reached through " + noSyslog + " (No such file or directory).\n";
  }
  Result<Pid> start(std::vector<std::string> args = {}) {
    ++runs;
    return runner.start({program, std::move(args), "", work.file("out" + std::to_string(runs)),
                         work.file("err" + std::to_string(runs))});
  }
  std::string out() const { return work.read("out" + std::to_string(runs)); }
  // The line after a refusal for want of a database in the program folder.
  std::string hint() const {
    return "Hint: the program folder " + home.path().string() + " (KESTROVA_HOME) holds no Kestrova.mdb. Make one with "
           "\"KestrovaDb create " + home.path().string() + "\", or set KESTROVA_HOME to the folder that holds it.\n";
  }
  std::string err() const { return work.read("err" + std::to_string(runs)); }
  // Within the shared limit: a sanitizer build of the server on a loaded machine takes seconds to start
  // and stop.
  ExitStatus waitEnd(Pid pid) {
    const auto status = waitForExit(runner, pid, clock, kWaitMs);
    if (!status.ok() || !status->has_value()) {
      ADD_FAILURE() << "the program did not end";
      runner.kill(pid);
      return {};
    }
    return **status;
  }
  // Waits until the event-log copy holds the text (the start of a sanitizer build on a loaded machine
  // is slow).
  bool eventLogged(const std::string& text) const {
    return waitUntil([&] { return TempDir::readFile(events).find(text) != std::string::npos; }, kWaitLimit);
  }
  // The error entries of the event-log copy.
  int errorEntries() const {
    const std::string logged = withoutDates(TempDir::readFile(events));
    int n = logged.starts_with("E ") ? 1 : 0;
    for (std::size_t at = logged.find("\nE "); at != std::string::npos; at = logged.find("\nE ", at + 1)) ++n;
    return n;
  }

  TempDir home, work;
  std::string events = work.file("events.txt");
  std::string noSyslog = work.file("no-syslog");
  std::string program = testBinDir() + "/KestrovaSrv";
  SystemClock clock;
  RealProcessRunner runner{clock};
  int runs = 0;
};

TEST_F(KestrovaSrvTest, RunsUntilSigtermAndRefusesASecondInstance) {
  makeDatabase(home);
  // The agent (on by default) opens on loopback and a free port.
  sql(home, "UPDATE \"Settings_SNMP_Agent\" SET \"IpAddress\"='127.0.0.1', \"UdpPort\"=0");
  const auto server = start();
  ASSERT_TRUE(server.ok());
  ASSERT_TRUE(eventLogged(kStarted)) << TempDir::readFile(events);
  // No lock file that someone could delete: the lock is on the program folder.
  EXPECT_FALSE(std::filesystem::exists(home.path() / "KestrovaSrv.lock"));

  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"-install"}}) {
    const auto second = start(args);
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(waitEnd(*second).code, 1);
    EXPECT_EQ(err(), "The Kestrova Service is already running.\n") << "the test comes before the command line";
    EXPECT_EQ(out(), "") << "a refusal is an error";
  }

  ASSERT_EQ(::kill(*server, SIGTERM), 0);
  EXPECT_EQ(waitEnd(*server), (ExitStatus{0, 0}));
  const std::string logged = TempDir::readFile(events);
  EXPECT_EQ(withoutDates(logged), kStarted + kStopped);
  EXPECT_TRUE(everyLineDated(logged)) << logged;

  const auto invalid = start({"-start"});  // the folder is free again
  ASSERT_TRUE(invalid.ok());
  EXPECT_EQ(waitEnd(*invalid).code, 2);
  EXPECT_EQ(out(), "Invalid command option.\nNot an option of KestrovaSrv: \"-start\"\nRun KestrovaSrv --help for the options.\n");
}

TEST_F(KestrovaSrvTest, HelpAndAnUnknownOptionAreAnsweredEvenBesideARunningServer) {
  makeDatabase(home);
  sql(home, "UPDATE \"Settings_SNMP_Agent\" SET \"IpAddress\"='127.0.0.1', \"UdpPort\"=0");
  const auto server = start();
  ASSERT_TRUE(server.ok());
  ASSERT_TRUE(eventLogged(kStarted)) << TempDir::readFile(events);
  for (const char* option : {"-h", "--help"}) {
    const auto help = start({option});
    ASSERT_TRUE(help.ok());
    EXPECT_EQ(waitEnd(*help).code, 0) << option;
    EXPECT_TRUE(out().starts_with("usage: KestrovaSrv [-install | -install_noMsg | -uninstall | -h | --help]\n"))
        << option << ": " << out();
    EXPECT_NE(out().find("KestrovaDb create FOLDER"), std::string::npos) << out();
    EXPECT_NE(out().find("the folder data beside KestrovaSrv"), std::string::npos)
        << "where an installed server finds its data: " << out();
    EXPECT_EQ(err(), "") << option;
  }
  // An option that is none is named, with its three lines and status 2, not taken for a second server.
  const auto bogus = start({"--bogus"});
  ASSERT_TRUE(bogus.ok());
  EXPECT_EQ(waitEnd(*bogus).code, 2);
  EXPECT_EQ(out(), "Invalid command option.\nNot an option of KestrovaSrv: \"--bogus\"\nRun KestrovaSrv --help for the options.\n");
  EXPECT_EQ(err(), "");
  ASSERT_EQ(::kill(*server, SIGTERM), 0);
  EXPECT_EQ(waitEnd(*server), (ExitStatus{0, 0}));
}

TEST_F(KestrovaSrvTest, FailedStartEndsTheProcessWithAFailure) {
  const auto server = start();  // no database in the folder
  ASSERT_TRUE(server.ok());
  EXPECT_EQ(waitEnd(*server).code, 1);
  const std::string logged = TempDir::readFile(events);
  EXPECT_EQ(withoutDates(logged).rfind("E [106] [3024] ", 0), 0u) << logged;
  EXPECT_NE(logged.find(" (Module: dartSvc_State)\n"), std::string::npos) << logged;
  EXPECT_EQ(logged.find("[101]"), std::string::npos);
  EXPECT_EQ(err(), whereTheLogGoes() + "The Kestrova Service failed to start: [106] [3024] Could not find file '" +
                       home.path().string() + "/Kestrova.mdb'. (Module: dartSvc_State)\n" + hint())
      << "not a terminal: only the reason and the hint";
  EXPECT_EQ(errorEntries(), 1) << "the error once, not again for each input the stop would close\n" << logged;
}

// A run says once, first on its standard error, where the event log goes: syslog through its socket
// (and the file of KESTROVA_EVENTLOG_FILE beside it), the file alone when the socket cannot be reached,
// or standard error when neither takes the entries, which then go there. The entries go where the line
// says: the start entry is awaited there.
TEST_F(KestrovaSrvTest, SaysOnceAtTheStartWhereTheEventLogGoes) {
  makeDatabase(home);
  sql(home, "UPDATE \"Settings_SNMP_Agent\" SET \"IpAddress\"='127.0.0.1', \"UdpPort\"=0");
  const std::string socketPath = work.file("log"), lost = work.file("missing/events.txt");
  SyslogSocket daemon(socketPath);
  ASSERT_TRUE(daemon.bound());
  enum class Seen { Syslog, File, StandardError };
  struct Case {
    const char* name;
    std::string socket, file;  // $KESTROVA_SYSLOG_SOCKET, $KESTROVA_EVENTLOG_FILE (empty: unset)
    std::string line;
    Seen seen;  // where the start entry arrives
  };
  const std::string syslog = "syslog through " + socketPath + " (journalctl -t KestrovaSrv)";
  const std::string unreachable = "syslog cannot be reached through " + noSyslog + " (No such file or directory)";
  const std::string file = "the file " + events + " (KESTROVA_EVENTLOG_FILE)";
  const std::string lostFile = "the file " + lost + " (KESTROVA_EVENTLOG_FILE) cannot be written (No such file or directory)";
  const std::string goes = "KestrovaSrv: the event log goes to ";
  const Case cases[] = {
      {"syslog alone", socketPath, "", goes + syslog + ".", Seen::Syslog},
      {"syslog and the file", socketPath, events, goes + syslog + " and to " + file + ".", Seen::Syslog},
      {"syslog, and a file that cannot be written", socketPath, lost, goes + syslog + "; " + lostFile + ".", Seen::Syslog},
      {"no syslog socket: the file alone", noSyslog, events, goes + file + " only: " + unreachable + ".", Seen::File},
      {"neither: standard error", noSyslog, "", goes + "standard error only: " + unreachable +
           " and KESTROVA_EVENTLOG_FILE is not set.", Seen::StandardError},
      {"no syslog, and a file that cannot be written: standard error", noSyslog, lost,
       goes + "standard error only: " + unreachable + " and " + lostFile + ".", Seen::StandardError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(events);
    ::setenv("KESTROVA_SYSLOG_SOCKET", c.socket.c_str(), 1);
    if (c.file.empty()) ::unsetenv("KESTROVA_EVENTLOG_FILE");
    else ::setenv("KESTROVA_EVENTLOG_FILE", c.file.c_str(), 1);
    const std::size_t before = daemon.received().size();
    const auto server = start();
    ASSERT_TRUE(server.ok());
    const std::function<bool()> started[] = {
        [&] { return daemon.received().find("KestrovaSrv[" + std::to_string(*server) + "]: [101] Kestrova Service started\n",
                                            before) != std::string::npos; },
        [&] { return TempDir::readFile(events).find(kStarted) != std::string::npos; },
        [&] { return err().find(kStarted) != std::string::npos; },
    };
    EXPECT_TRUE(waitUntil(started[static_cast<int>(c.seen)], kWaitLimit)) << err();
    ASSERT_EQ(::kill(*server, SIGTERM), 0);
    EXPECT_EQ(waitEnd(*server), (ExitStatus{0, 0}));
    const std::string said = err();
    EXPECT_EQ(said.substr(0, said.find('\n')), c.line);
    EXPECT_EQ(said.find("the event log goes", said.find('\n')), std::string::npos) << "said once: " << said;
    EXPECT_EQ(said.find("I [101]") != std::string::npos, c.seen == Seen::StandardError) << said;
    EXPECT_EQ(std::filesystem::exists(events), c.file == events);
  }
  // As syslog(3) sends it: facility daemon, level info, the ident with the process, the entry's line,
  // which says what the entry means.
  EXPECT_TRUE(std::regex_search(daemon.received(),
                                std::regex(R"((^|\n)<30>[A-Z][a-z][a-z] [ 123]\d \d\d:\d\d:\d\d KestrovaSrv\[\d+\]: )"
                                           R"(\[102\] Kestrova Service stopped\n)")))
      << daemon.received();
  EXPECT_FALSE(std::filesystem::exists(lost));
}

// Makes a file one that KestrovaSrv can only read: mode 0440 and, for root (whom modes do not stop),
// the immutable flag; both undone at the end. ok() is false where the flag cannot be set.
class ReadOnlyFile {
 public:
  explicit ReadOnlyFile(std::string path) : path_(std::move(path)) {
    ::chmod(path_.c_str(), 0440);
    if (::geteuid() != 0) return;
    const Fd fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    int flags = 0;
    immutable_ = fd && ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) == 0 &&
                 (flags |= FS_IMMUTABLE_FL, ::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags) == 0);
  }
  ~ReadOnlyFile() {
    if (immutable_) {
      const Fd fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
      int flags = 0;
      if (fd && ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) == 0) {
        flags &= ~FS_IMMUTABLE_FL;
        ::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags);
      }
    }
    ::chmod(path_.c_str(), 0640);
  }
  bool ok() const { return ::geteuid() != 0 || immutable_; }

 private:
  std::string path_;
  bool immutable_{};
};

TEST_F(KestrovaSrvTest, DatabaseTheServerCannotWriteFailsTheStartWithTheReason) {
  makeDatabase(home);
  const ReadOnlyFile readOnly((home.path() / "Kestrova.mdb").string());
  if (!readOnly.ok()) GTEST_SKIP() << "root here cannot make a file read-only (no immutable flag)";
  const auto server = start();
  ASSERT_TRUE(server.ok());
  EXPECT_EQ(waitEnd(*server).code, 1);
  EXPECT_EQ(err(), whereTheLogGoes() + "The Kestrova Service failed to start: [106] [3027] Cannot update. Database or "
                   "object is read-only. ('" + (home.path() / "Kestrova.mdb").string() + "') (Module: dartSvc_State)\n");
  EXPECT_EQ(TempDir::readFile(events).find("[101]"), std::string::npos) << "never reported as started";
  EXPECT_EQ(errorEntries(), 1) << TempDir::readFile(events);
}

// A pseudo-terminal for the program's standard error.
class Terminal {
 public:
  Terminal() {
    if (master_ && ::grantpt(master_.get()) == 0 && ::unlockpt(master_.get()) == 0) slave_ = ::ptsname(master_.get());
  }
  const std::string& slave() const { return slave_; }
  // What the program wrote, once it has ended (line ends as written, without the terminal's CR).
  std::string drain() const {
    std::string text;
    for (int i = 0; i < 100; ++i) {  // ends when the closed terminal answers EIO, at the latest after 10 s
      pollfd p{master_.get(), POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::read(master_.get(), buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, static_cast<std::size_t>(n));
    }
    std::erase(text, '\r');
    return text;
  }

 private:
  Fd master_{::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)};
  std::string slave_;
};

TEST_F(KestrovaSrvTest, OnATerminalEveryEventLogEntryIsALineOfStandardError) {
  Terminal terminal;
  ASSERT_FALSE(terminal.slave().empty());
  const auto server = runner.start({program, {}, "", work.file("out"), terminal.slave()});  // no database
  ASSERT_TRUE(server.ok());
  EXPECT_EQ(waitEnd(*server).code, 1);
  const std::string logged = TempDir::readFile(events);
  ASSERT_TRUE(everyLineDated(logged)) << logged;
  const std::string entries = withoutDates(logged);
  ASSERT_EQ(entries.rfind("E [106] [3024] ", 0), 0u) << logged;
  const std::string error = entries.substr(0, entries.find('\n') + 1);
  ASSERT_EQ(entries, error + kStopped);
  const std::string said = terminal.drain();
  EXPECT_EQ(withoutDates(said), whereTheLogGoes() + error + kStopped + "The Kestrova Service "
                                    "failed to start: " + error.substr(2, error.size() - 3) + "\n" + hint());
  EXPECT_EQ(datedLines(said), 2) << "the entries dated as in the file, the program's own lines not: " << said;
}

// A server run by hand in the foreground whose terminal closes gets SIGHUP: it stops as at SIGTERM, with
// its stop entry. SIGUSR1, SIGUSR2, SIGALRM and SIGPIPE mean nothing to it and leave it running.
TEST_F(KestrovaSrvTest, AClosingTerminalStopsTheServerCleanlyAndStraySignalsAreIgnored) {
  makeDatabase(home);
  sql(home, "UPDATE \"Settings_SNMP_Agent\" SET \"IpAddress\"='127.0.0.1', \"UdpPort\"=0");
  Terminal terminal;
  ASSERT_FALSE(terminal.slave().empty());
  const auto server = runner.start({program, {}, "", work.file("out"), terminal.slave()});
  ASSERT_TRUE(server.ok());
  ASSERT_TRUE(eventLogged(kStarted)) << TempDir::readFile(events);
  // A signal whose action were to end the process would end it here, before the SIGHUP below.
  for (const int stray : {SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE}) ASSERT_EQ(::kill(*server, stray), 0);
  ASSERT_EQ(::kill(*server, SIGHUP), 0);
  EXPECT_EQ(waitEnd(*server), (ExitStatus{0, 0})) << "ended by its own stop, not by a signal";
  const std::string logged = TempDir::readFile(events);
  EXPECT_EQ(withoutDates(logged), kStarted + kStopped);
  EXPECT_TRUE(everyLineDated(logged)) << logged;
  const std::string said = terminal.drain();
  EXPECT_EQ(withoutDates(said), whereTheLogGoes() + kStarted + kStopped)
      << "at a terminal the start and stop entries say what they mean, as in the file";
  EXPECT_EQ(datedLines(said), 2) << said;
}


// ---- Root and the service's account ----

// A field of /proc/<pid>/status, or of one of its threads' (/proc/<pid>/task/<tid>/status).
std::string statusField(const std::string& statusFile, const std::string& field) {
  std::ifstream in(statusFile);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(field + ":")) {
      std::istringstream words(line.substr(field.size() + 1));
      std::string first, second;
      words >> first >> second;
      return field == "Uid" ? second : first;  // of the uids, the effective one
    }
  return {};
}

// Whether the user `uid` (with its group of the same number) may run `path`.
bool runnableBy(uid_t uid, const std::string& path) {
  const pid_t pid = ::fork();
  if (pid == 0)
    ::_exit(::setgroups(0, nullptr) == 0 && ::setresgid(uid, uid, uid) == 0 && ::setresuid(uid, uid, uid) == 0 &&
                    ::access(path.c_str(), R_OK | X_OK) == 0
                ? 0
                : 1);
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A UDP port from 600 to 999 on 127.0.0.1 that nothing holds now (0 when none is free); each process
// starts its search elsewhere.
int freeLowPort() {
  const int offset = static_cast<int>(::getpid() * 7919 % 400);
  for (int i = 0; i < 400; ++i) {
    const int port = 600 + (offset + i) % 400;
    const Fd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0) return port;
  }
  return 0;
}

// The owners of the entries of a folder and of the folder itself that are not `uid`'s ("Kestrova.mdb-wal
// 0:0"); empty when all are.
std::string notOwnedBy(const std::filesystem::path& top, uid_t uid) {
  std::string found;
  for (const auto& [name, record] : treeRecord(top)) {
    std::istringstream fields(record);  // mode, uid:gid, then the bytes of a file
    std::string mode, owner;
    fields >> mode >> owner;
    if (owner.substr(0, owner.find(':')) != std::to_string(uid)) found += name + " " + owner + "; ";
  }
  return found;
}

class KestrovaSrvAsTheAccountTest : public KestrovaSrvTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "gives the program folder to another account: needs root";
    makeDatabase(home);
    ASSERT_EQ(::chmod(home.path().c_str(), 0755), 0);
    ASSERT_TRUE(giveTree(home.path(), kAccount));
  }
};

// The service as the unit starts it: the account's uid and gid, CAP_NET_BIND_SERVICE inheritable and
// ambient (AmbientCapabilities=). The server clears its ambient set, so that no program it starts
// inherits the capability, and keeps it effective: its agent listens on a port below 1024.
TEST_F(KestrovaSrvAsTheAccountTest, AsTheUnitStartsItTheAmbientSetIsClearedAndTheLowPortsStayItsOwn) {
  const char* setpriv = "/usr/bin/setpriv";
  if (::access(setpriv, X_OK) != 0) GTEST_SKIP() << setpriv << " (util-linux) is missing";
  const int port = freeLowPort();
  ASSERT_NE(port, 0) << "no port below 1024 is free on 127.0.0.1";
  sql(home, "UPDATE \"Settings_SNMP_Agent\" SET \"IpAddress\"='127.0.0.1', \"UdpPort\"=" + std::to_string(port));
  ASSERT_TRUE(giveTree(home.path(), kAccount));
  // The program, its leak checker's suppressions and the event-log copy where the account reaches them.
  TempDir reach;
  ASSERT_EQ(::chmod(reach.path().c_str(), 0755), 0);
  std::string server = program;
  std::vector<std::string> env{"KESTROVA_EVENTLOG_FILE=" + reach.file("events.txt")};
  if (!runnableBy(kAccount, program)) {
    server = reach.file("KestrovaSrv");
    std::filesystem::copy_file(program, server);
    const std::string lsan = std::getenv("LSAN_OPTIONS") != nullptr ? std::getenv("LSAN_OPTIONS") : "";
    if (lsan.starts_with("suppressions=")) {
      const std::string supp = lsan.substr(13, lsan.find(':') - 13);
      std::filesystem::copy_file(supp, reach.file("lsan.supp"));
      env.push_back("LSAN_OPTIONS=suppressions=" + reach.file("lsan.supp") + ":print_suppressions=0");
    }
  }
  ASSERT_TRUE(giveTree(reach.path(), kAccount));
  const std::string account = std::to_string(kAccount);
  const auto started = runner.startWithEnvironment(
      {setpriv,
       {"--reuid=" + account, "--regid=" + account, "--clear-groups", "--inh-caps=+net_bind_service",
        "--ambient-caps=+net_bind_service", server},
       "", work.file("out"), work.file("err")},
      env);
  ASSERT_TRUE(started.ok()) << started.error().description;
  const std::string logged = reach.file("events.txt");
  ASSERT_TRUE(waitUntil([&] { return TempDir::readFile(logged).find(kStarted) != std::string::npos; }, kWaitLimit))
      << TempDir::readFile(logged) << work.read("err");
  const std::string status = "/proc/" + std::to_string(*started) + "/status";
  EXPECT_EQ(statusField(status, "Uid"), account) << "the service's account";
  EXPECT_EQ(statusField(status, "CapAmb"), "0000000000000000") << "nothing the server starts inherits a capability";
  const unsigned long long effective = std::stoull(statusField(status, "CapEff"), nullptr, 16);
  EXPECT_EQ(effective, 1ULL << 10) << "CAP_NET_BIND_SERVICE alone stays effective";
  // The agent holds the low port: nothing else may bind it now.
  const Fd probe(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  at.sin_port = htons(static_cast<std::uint16_t>(port));
  EXPECT_NE(::bind(probe.get(), reinterpret_cast<const sockaddr*>(&at), sizeof at), 0);
  EXPECT_EQ(errno, EADDRINUSE);
  EXPECT_EQ(TempDir::readFile(logged).find("E [106]"), std::string::npos) << TempDir::readFile(logged);
  ASSERT_EQ(::kill(*started, SIGTERM), 0);
  EXPECT_EQ(waitEnd(*started), (ExitStatus{0, 0}));
}

// "-install_noMsg" run by root on the account's folder, as scripts/install.sh and KestrovaUpg run it,
// held within its root step (the unit written, the service manager's first call under way): the
// database is closed by then (no -wal in the folder, none of its threads at work), no thread but the one
// that calls the service manager acts as root, and every entry of the folder is the account's, then and
// after the run.
TEST_F(KestrovaSrvAsTheAccountTest, InstallByRootWorksAsTheAccountWhileOneThreadHoldsRootForTheUnit) {
  const std::string units = work.file("units"), hold = work.file("hold");
  std::filesystem::create_directory(units);
  work.write("hold", "");
  const auto started = runner.startWithEnvironment(
      {program, {"-install_noMsg"}, "", work.file("out"), work.file("err")},
      {"KESTROVA_SYSTEMCTL=" + testSourceDir() + "/tools/fake-systemctl", "KESTROVA_UNIT_DIR=" + units,
       "FAKE_SYSTEMCTL_LOG=" + work.file("calls"), "FAKE_SYSTEMCTL_HOLD=" + hold});
  ASSERT_TRUE(started.ok()) << started.error().description;
  ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(hold + ".held"); }, kWaitLimit)) << work.read("err");
  const std::string tasks = "/proc/" + std::to_string(*started) + "/task";
  std::string rootThreads;
  for (const auto& task : std::filesystem::directory_iterator(tasks)) {
    const std::string tid = task.path().filename().string();
    if (statusField((task.path() / "status").string(), "Uid") == "0" && tid != std::to_string(*started))
      rootThreads += tid + " ";
  }
  EXPECT_EQ(statusField(tasks + "/" + std::to_string(*started) + "/status", "Uid"), "0")
      << "held within root's step";
  EXPECT_EQ(rootThreads, "") << "threads acting as root beside root's step";
  EXPECT_FALSE(std::filesystem::exists(home.path() / "Kestrova.mdb-wal")) << "the database is closed";
  EXPECT_EQ(notOwnedBy(home.path(), kAccount), "");
  std::filesystem::remove(hold);
  EXPECT_EQ(waitEnd(*started), (ExitStatus{0, 0})) << work.read("err");
  EXPECT_EQ(work.read("calls"), "daemon-reload\nenable kestrova.service\n");
  const std::string unit = TempDir::readFile(units + "/kestrova.service");
  EXPECT_NE(unit.find("\nUser=" + userNamed(kAccount) + "\n"), std::string::npos) << unit;
  EXPECT_EQ(notOwnedBy(home.path(), kAccount), "");
}

}  // namespace
}  // namespace kestrova

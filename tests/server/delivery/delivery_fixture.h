// A fresh program folder with a new database, a server on a loop in simulated time (each simulated
// 20 ms slice also lets 2 ms of real time pass, so started programs and peers make progress), a real
// process runner, and the mail server peer.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <variant>
#include <string>
#include <thread>
#include <vector>

#include "db/create.h"
#include "db/database.h"
#include "db/encodings.h"
#include "db/recordset.h"
#include "fakes/recording_event_log.h"
#include "platform/loop.h"
#include "platform/process.h"
#include "server/runtime/server.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace kestrova {
// A failed expectation shows a send status as its number.
inline void PrintTo(SendStatus status, std::ostream* os) { *os << statusCode(status); }
}  // namespace kestrova

namespace kestrova::testing {

using namespace std::chrono_literals;

// In a test body: the value of a Result, or a failure that ends the test.
#define DV(expr)                                                                                  \
  ({                                                                                              \
    auto&& dv_result_ = (expr);                                                                   \
    if (!dv_result_.ok()) {                                                                       \
      ADD_FAILURE() << #expr << ": [" << dv_result_.error().number << "] " << dv_result_.error().description; \
      return;                                                                                     \
    }                                                                                             \
    std::move(dv_result_).take();                                                                 \
  })

class DeliveryTest : public ::testing::Test {
 protected:
  DeliveryTest() {
    clock.setLocal(2026, 12, 14, 9, 30);
    s.settings.DateFormat = "YYYY-MM-DD";
    s.settings.DebugMode = "No Debug";
    s.delivery.runner = &runner;
  }
  void SetUp() override {
    auto made = createDatabase(home.path());
    ASSERT_TRUE(made.ok()) << made.error().description;
  }

  // Writes an executable file into ExecProg/.
  std::string writeProgram(const std::string& name, const std::string& text) {
    std::filesystem::create_directories(home.path() / "ExecProg");
    const auto path = home.path() / "ExecProg" / name;
    std::ofstream(path, std::ios::binary) << text;
    ::chmod(path.c_str(), 0755);
    return path.string();
  }

  // Time passed in the simulated loop since the fixture began.
  std::chrono::milliseconds simulated() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock.monotonic() - start_);
  }

  TempDir home;
  ManualClock clock;
  MonoTime start_ = clock.monotonic();
  RecordingEventLog log;
  std::function<void()> duringWait;  // runs in every slice the loop waits (a test makes it throw)
  Loop loop{clock, [this](std::chrono::milliseconds d) {
              clock.advance(d);
              std::this_thread::sleep_for(d / 10);
              if (duringWait) duringWait();
            }};
  SystemClock realClock;
  RealProcessRunner runner{realClock, 200ms};
  Server s{clock, log, home.path(), loop};
};

// Adds a row to a table: column -> text or number.
struct Cell {
  std::string column;
  std::variant<std::string, std::int64_t, bool> value;
};
inline Result<void> addRow(const std::filesystem::path& home, std::string_view table, const std::vector<Cell>& cells) {
  Db db = TRY(Db::open(home));
  Recordset rs = TRY(Recordset::open(db, table, LockMode::Optimistic));
  TRY(rs.addNew());
  for (const auto& c : cells) {
    if (const auto* t = std::get_if<std::string>(&c.value)) TRY(rs.setText(c.column, *t));
    else if (const auto* n = std::get_if<std::int64_t>(&c.value)) TRY(rs.setInteger(c.column, *n));
    else TRY(rs.setBoolean(c.column, std::get<bool>(c.value)));
  }
  TRY(rs.update());
  return {};
}

inline std::size_t rowCount(const std::filesystem::path& home, std::string_view table) {
  auto db = Db::open(home);
  if (!db.ok()) return 0;
  auto rs = Recordset::open(*db, table, LockMode::ReadOnly);
  return rs.ok() ? rs->recordCount() : 0;
}

// The mail server peer (tests/support/smtp_sink.py under Debian's python3), ended with the test.
class SmtpSink {
 public:
  struct Options {
    std::string account, password, reject;
  };
  SmtpSink(ProcessRunner& runner, const Clock& clock, Options o) : runner_(runner) {
    std::filesystem::create_directories(out_.path() / "mails");
    SpawnRequest r;
    r.program = "/usr/bin/python3";
    r.args = {testSourceDir() + "/tests/support/smtp_sink.py", "--out", dir()};
    if (!o.password.empty()) r.args.insert(r.args.end(), {"--account", o.account, "--password", o.password});
    if (!o.reject.empty()) r.args.insert(r.args.end(), {"--reject", o.reject});
    r.stdoutPath = out_.file("port.txt");
    r.stderrPath = out_.file("stderr.txt");
    auto pid = runner.start(r);
    if (!pid.ok()) return;
    pid_ = *pid;
    const auto deadline = clock.monotonic() + 10s;
    while (clock.monotonic() < deadline) {
      const std::string text = out_.read("port.txt");
      if (text.rfind("PORT ", 0) == 0 && text.find('\n') != std::string::npos) {
        port_ = std::stoi(text.substr(5));
        return;
      }
      std::this_thread::sleep_for(10ms);
    }
  }
  ~SmtpSink() {
    if (pid_) runner_.kill(*pid_);
  }
  int port() const { return port_; }
  std::string dir() const { return (out_.path() / "mails").string(); }
  std::string events() const { return TempDir::readFile(dir() + "/events.txt"); }
  std::string stderrText() const { return out_.read("stderr.txt"); }
  // The decoded fields of mail n (from 1); empty when it did not arrive.
  std::map<std::string, std::string> mail(int n) const {
    std::map<std::string, std::string> fields;
    std::ifstream in(dir() + "/mail-" + std::to_string(n) + ".txt");
    std::string line;
    while (std::getline(in, line)) {
      const auto tab = line.find('\t');
      if (tab == std::string::npos) continue;
      std::string value;
      for (std::size_t i = tab + 1; i < line.size(); ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) {
          const char e = line[++i];
          value += e == 'r' ? '\r' : e == 'n' ? '\n' : e == 't' ? '\t' : e;
        } else {
          value += line[i];
        }
      }
      fields[line.substr(0, tab)] = value;
    }
    return fields;
  }
  int count(const std::string& eventPrefix) const {
    int n = 0;
    std::istringstream in(events());
    std::string line;
    while (std::getline(in, line))
      if (line.rfind(eventPrefix, 0) == 0) ++n;
    return n;
  }

 private:
  ProcessRunner& runner_;
  TempDir out_;
  std::optional<Pid> pid_;
  int port_{0};
};


}  // namespace kestrova::testing

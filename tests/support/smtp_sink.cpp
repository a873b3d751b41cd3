#include "support/smtp_sink.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/test_paths.h"
#include "support/wait.h"

namespace kestrova {

SmtpSink::SmtpSink(ProcessRunner& runner, Options o) : runner_(runner) {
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
  waitUntil(
      [&] {
        const std::string text = out_.read("port.txt");
        if (text.rfind("PORT ", 0) != 0 || text.find('\n') == std::string::npos) return false;
        port_ = std::stoi(text.substr(5));
        return true;
      },
      std::chrono::seconds(10));
}

SmtpSink::~SmtpSink() {
  if (pid_) runner_.kill(*pid_);
}

std::map<std::string, std::string> SmtpSink::mail(int n) const {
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

int SmtpSink::count(const std::string& eventPrefix) const {
  int n = 0;
  std::istringstream in(events());
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(eventPrefix, 0) == 0) ++n;
  return n;
}

}  // namespace kestrova

/*
 * Turns the options into the script's command line, then reads its results from the mails folder
 * on each call, so a later call sees what has arrived since.
 */
#include "support/smtp_sink.h"

#include <filesystem>
#include <fstream>
#include <sstream>


namespace kestrova {

std::vector<std::string> SmtpSink::arguments(const TempDir& out, const Options& o) {
  std::filesystem::create_directories(out.path() / "mails");
  std::vector<std::string> args{"--out", (out.path() / "mails").string()};
  // An account without a password is not passed on.
  if (!o.password.empty()) args.insert(args.end(), {"--account", o.account, "--password", o.password});
  if (!o.reject.empty()) args.insert(args.end(), {"--reject", o.reject});
  if (o.port != 0) args.insert(args.end(), {"--port", std::to_string(o.port)});
  if (o.holdFrom != 0) args.insert(args.end(), {"--hold-from", std::to_string(o.holdFrom)});
  return args;
}

// out_ is declared before peer_, so it exists when the arguments are built and outlives the
// process.
SmtpSink::SmtpSink(ProcessRunner& runner, const Options& o)
    : peer_(runner, out_, "smtp_sink.py", arguments(out_, o)) {}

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
        // Backslash and n give a line feed, and a doubled backslash gives one; a single backslash
        // ending the line is kept as it is.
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

// VexaLog: appends one event line to the drop file Event.log of the Kestrova program folder, for
// network managers and scripts. The server reads the line at its next check. A folder without the
// database Kestrova.mdb is no program folder: no server reads a line there, so none is written. Run by
// root in a folder of the service's account, the files it makes there are that account's.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/database.h"
#include "db/vocabulary.h"
#include "platform/clock.h"
#include "platform/folder_files.h"
#include "platform/paths.h"
#include "platform/run_as.h"
#include "platform/text.h"
#include "shared/drop_file_line.h"

namespace kestrova {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;    // the line could not be written (no database in the folder among the reasons)
constexpr int kExitBadInput = 2;  // bad command line

constexpr std::string_view kUsage =
    "Usage: VexaLog --priority PRIORITY --node NAME --message TEXT [--date \"YYYY-MM-DD HH:MM:SS\"] [--home DIR]\n"
    "\n"
    "Appends one event to Event.log in the Kestrova program folder; the server takes it at its next check.\n"
    "Run it as the account that owns the program folder (the service's) or as root: files it makes there\n"
    "are that account's.\n"
    "\n"
    "  -p, --priority PRIORITY  \"1 - Critical\", \"2 - Major\", \"3 - Minor\", \"4 - Warning\" or \"5 - Normal\";\n"
    "                           1 to 5 or the word alone (Critical ... Normal) are accepted too\n"
    "  -n, --node NAME          the node the event is about (may be empty)\n"
    "  -m, --message TEXT       the event text; line breaks become \">>\"\n"
    "  -d, --date DATETIME      when the event happened (default: now)\n"
    "      --home DIR           the program folder, which holds the database Kestrova.mdb (default:\n"
    "                           $KESTROVA_HOME; else the folder data beside VexaLog, when there is one\n"
    "                           and the folder of VexaLog holds no Kestrova.mdb (on an installation:\n"
    "                           /opt/kestrova/data); else the folder of VexaLog)\n"
    "  -h, --help               this text\n"
    "\n"
    "Exit status: 0 written, 1 the line could not be written (a folder without Kestrova.mdb gets none),\n"
    "2 bad command line.\n";

struct Options {
  std::optional<std::string> priority, node, message, date, home;
  bool help{};
};

struct BadInput {
  std::string text;
};

int fail(int code, std::string_view text) {
  std::fprintf(stderr, "VexaLog: %.*s\n", static_cast<int>(text.size()), text.data());
  if (code == kExitBadInput) std::fputs("Run VexaLog --help for the options.\n", stderr);
  return code;
}

std::optional<BadInput> parseArguments(int argc, char** argv, Options& out) {
  struct Named {
    std::string_view shortName, longName;
    std::optional<std::string> Options::*field;
  };
  const Named named[] = {
      {"-p", "--priority", &Options::priority}, {"-n", "--node", &Options::node},
      {"-m", "--message", &Options::message},   {"-d", "--date", &Options::date},
      {"", "--home", &Options::home},
  };
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      out.help = true;
      continue;
    }
    std::optional<std::string_view> inlineValue;
    if (arg.starts_with("--")) {
      if (const auto eq = arg.find('='); eq != std::string_view::npos) {
        inlineValue = arg.substr(eq + 1);
        arg = arg.substr(0, eq);
      }
    }
    const Named* match = nullptr;
    for (const auto& n : named)
      if (arg == n.longName || (!n.shortName.empty() && arg == n.shortName)) match = &n;
    if (!match) return BadInput{"unknown argument \"" + std::string(argv[i]) + "\"."};
    std::string value;
    if (inlineValue) {
      value = std::string(*inlineValue);
    } else {
      if (i + 1 >= argc) return BadInput{"option " + std::string(arg) + " needs a value."};
      value = argv[++i];
    }
    if (out.*(match->field)) return BadInput{"option " + std::string(match->longName) + " is given twice."};
    out.*(match->field) = std::move(value);
  }
  return std::nullopt;
}

// The priority text for what the user typed: one of the five texts, its digit, or its word.
std::optional<std::string> priorityText(std::string_view given) {
  const std::string typed = trim(given);
  for (std::size_t i = 0; i < kSeverities.size(); ++i) {
    const std::string_view text = kSeverities[i];
    const std::string_view word = text.substr(4);  // after "n - "
    if (equalsNoCase(typed, text) || typed == text.substr(0, 1) || equalsNoCase(typed, word)) return std::string(text);
  }
  return std::nullopt;
}

bool isDigits(std::string_view s) {
  for (const char c : s)
    if (c < '0' || c > '9') return false;
  return !s.empty();
}

int number(std::string_view s) {
  int n = 0;
  for (const char c : s) n = n * 10 + (c - '0');
  return n;
}

bool isLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// "YYYY-MM-DD HH:MM:SS" naming a real moment of the calendar.
bool isValidDateTime(std::string_view s) {
  if (s.size() != 19 || s[4] != '-' || s[7] != '-' || s[10] != ' ' || s[13] != ':' || s[16] != ':') return false;
  const std::string_view parts[] = {s.substr(0, 4), s.substr(5, 2), s.substr(8, 2), s.substr(11, 2), s.substr(14, 2),
                                    s.substr(17, 2)};
  for (const auto p : parts)
    if (!isDigits(p)) return false;
  const int year = number(parts[0]), month = number(parts[1]), day = number(parts[2]);
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return false;
  const int days = kDays[month - 1] + (month == 2 && isLeapYear(year) ? 1 : 0);
  return day <= days && number(parts[3]) <= 23 && number(parts[4]) <= 59 && number(parts[5]) <= 59;
}

// Command-line text made safe for the line: UTF-8 (other bytes read as Windows-1252), line breaks as
// ">>" where they are kept, every other control character a blank.
std::string cleanText(std::string_view given, bool keepBreaks) {
  const std::string text = decodeOutside(given);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (keepBreaks && (c == '\r' || c == '\n')) {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += ">>";
    } else if (c < 0x20 || c == 0x7F) {
      out.push_back(' ');
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

int run(int argc, char** argv) {
  Options opt;
  if (auto bad = parseArguments(argc, argv, opt)) return fail(kExitBadInput, bad->text);
  if (opt.help) {
    std::fputs(kUsage.data(), stdout);
    return kExitOk;
  }
  if (!opt.priority) return fail(kExitBadInput, "--priority is missing.");
  if (!opt.node) return fail(kExitBadInput, "--node is missing (give --node \"\" for none).");
  if (!opt.message) return fail(kExitBadInput, "--message is missing.");

  DropFileLine line;
  const auto priority = priorityText(*opt.priority);
  if (!priority)
    return fail(kExitBadInput, "priority \"" + cleanText(*opt.priority, false) +
                                   "\" is none of \"1 - Critical\", \"2 - Major\", \"3 - Minor\", \"4 - Warning\", "
                                   "\"5 - Normal\" (or 1 to 5).");
  line.priority = *priority;
  line.nodeName = cleanText(*opt.node, false);
  line.message = cleanText(*opt.message, true);
  if (trim(line.message).empty()) return fail(kExitBadInput, "the message is empty.");
  if (opt.date) {
    if (!isValidDateTime(*opt.date))
      return fail(kExitBadInput, "date \"" + cleanText(*opt.date, false) + "\" is not a date and time \"YYYY-MM-DD HH:MM:SS\".");
    line.dateAndTime = *opt.date;
  } else {
    line.dateAndTime = formatDateTime(localNow(SystemClock()));
  }

  std::string home, from;
  if (opt.home) {
    home = *opt.home;
    from = "given with --home";
  } else {
    auto located = AppPaths::locate();
    if (!located) return fail(kExitFailed, "cannot find the program folder: " + located.error().description);
    home = located->home();
    const char* set = std::getenv("KESTROVA_HOME");
    // An installed VexaLog finds its data in the folder data beside it.
    std::error_code ec;
    const bool beside = std::filesystem::path(home).filename() == kDataFolderName &&
                        std::filesystem::path(home).parent_path() ==
                            std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
    from = set != nullptr && *set != '\0' ? "from KESTROVA_HOME"
           : beside ? "the folder data beside VexaLog, as neither --home nor KESTROVA_HOME is given"
                    : "the folder of VexaLog, as neither --home nor KESTROVA_HOME is given";
  }
  // Run by root on the folder of the service's account, it writes there as that account.
  if (const auto as = actAsFolderOwner(home, thisCommand(argc, argv)); !as.ok()) return fail(kExitFailed, as.error().description);
  const std::string pointer =
      "Give the program folder that holds " + std::string(kDatabaseFileName) + " with --home DIR or KESTROVA_HOME.";
  std::error_code ec;
  if (home.empty() || !std::filesystem::is_directory(home, ec))
    return fail(kExitFailed, "the program folder \"" + home + "\" (" + from + ") does not exist.\n" + pointer);
  if (!std::filesystem::is_regular_file(std::filesystem::path(home) / std::string(kDatabaseFileName), ec))
    return fail(kExitFailed, "no database " + std::string(kDatabaseFileName) + " in the folder " + home + " (" + from +
                                 "): no server reads a line there, so none was written.\n" + pointer);

  // A drop file or lock that an earlier writer left out of reach of the folder's owner (the service's
  // account: one made by root before files made here were given to it) keeps every line from the server:
  // none is written until it is mended.
  for (const auto& [file, write] : {std::pair{dropFileLockPath(home), true},
                                    std::pair{(std::filesystem::path(home) / std::string(kDropFileName)).string(), false}})
    if (const auto kept = keptFromFolderOwner(file, write))
      return fail(kExitFailed, *kept + "\nNo line was written: the server of the folder could not take it.");

  if (auto written = appendToDropFile(home, line); !written)
    return fail(kExitFailed, "cannot write " + (std::filesystem::path(home) / std::string(kDropFileName)).string() +
                                 ": " + written.error().description);
  return kExitOk;
}

}  // namespace
}  // namespace kestrova

int main(int argc, char** argv) { return kestrova::run(argc, argv); }

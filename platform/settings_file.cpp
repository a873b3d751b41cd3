#include "platform/settings_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <system_error>

#include "platform/text.h"

namespace kestrova {
namespace {

// A plain decimal number (" 1", "-1", "0.0", "2E3"): whether it is zero, or nothing when the text is
// not such a number. Zero exactly when every digit of the mantissa is 0.
std::optional<bool> decimalIsZero(std::string_view t) {
  const auto digit = [&](std::size_t i) { return i < t.size() && std::isdigit(static_cast<unsigned char>(t[i])); };
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  bool digits = false, zero = true;
  for (; digit(i); ++i) { digits = true; zero = zero && t[i] == '0'; }
  if (i < t.size() && t[i] == '.') {
    for (++i; digit(i); ++i) { digits = true; zero = zero && t[i] == '0'; }
  }
  if (!digits) return std::nullopt;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (!digit(i)) return std::nullopt;
    while (digit(i)) ++i;
  }
  if (i != t.size()) return std::nullopt;
  return zero;
}

Result<std::string> readWholeFile(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return makeError(75, "Path/File access error: " + path.string() + ": " + std::strerror(errno));
  std::string content;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return makeError(57, "Device I/O error: " + path.string() + ": " + std::strerror(err));
    }
    if (n == 0) break;
    content.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

// COMn (and COMnLINES with suffix "LINES"): n is 1 or more, written in decimal.
std::optional<int> commPortOfKey(std::string_view key, std::string_view suffix = {}) {
  if (key.size() < 4 + suffix.size() || key.substr(0, 3) != "COM") return std::nullopt;
  if (key.substr(key.size() - suffix.size()) != suffix) return std::nullopt;
  int n = 0;
  const auto digits = key.substr(3, key.size() - 3 - suffix.size());
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc{} || end != digits.data() + digits.size() || n < 1) return std::nullopt;
  return n;
}

}  // namespace

std::optional<bool> iniBoolean(std::string_view value) {
  if (equalsAsciiNoCase(value, "True")) return true;
  if (equalsAsciiNoCase(value, "False")) return false;
  if (const auto zero = decimalIsZero(value)) return !*zero;
  return std::nullopt;
}

// Names in the program folder are compared without regard to case.
std::optional<std::filesystem::path> findSettingsFile(const std::filesystem::path& folder) {
  std::error_code ec;
  const auto exact = folder / "Kestrova.ini";
  if (std::filesystem::exists(exact, ec)) return exact;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (equalsNoCase(it->path().filename().string(), "Kestrova.ini")) return it->path();
  return std::nullopt;
}

std::optional<SettingsFileProblem> readSettingsFile(const std::filesystem::path& folder, IniSettings& ini) {
  ini = IniSettings{};
  const auto path = findSettingsFile(folder);
  if (!path) return std::nullopt;
  auto content = readWholeFile(*path);
  if (!content.ok()) return SettingsFileProblem{content.error(), {}, {}};

  std::string_view rest(*content);
  while (!rest.empty()) {
    const auto lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    rest.remove_prefix(lf == std::string_view::npos ? rest.size() : lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() < 4 || line.front() == ';' || line.front() == '[') continue;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string key = toUpper(trimView(line.substr(0, eq), kBlanksAndTabs));
    const std::string_view value = trimView(line.substr(eq + 1), kBlanksAndTabs);

    bool* flag = nullptr;
    if (key == "READSMSCMD") flag = &ini.ReadSmsCmd;
    else if (key == "SMTPSERVERMULTIHOMED") flag = &ini.SmtpServerMultiHomed;
    else if (key == "PRIMARYSYSTEM") flag = &ini.PrimarySystem;

    if (flag) {
      const auto b = iniBoolean(value);
      if (!b) return SettingsFileProblem{std::nullopt, key, std::string(value)};  // later lines keep their defaults
      *flag = *b;
    } else if (key == "DBCONNSTRINGSQL") {
      ini.DbConnStringSql = std::string(value);
    } else if (key == "SNMPCEXPORT") {
      ini.SnmpcExport = std::string(value);
    } else if (const auto port = commPortOfKey(key)) {
      if (value.empty()) ini.CommDevices.erase(*port);
      else ini.CommDevices[*port] = std::string(value);
    } else if (const auto linesOf = commPortOfKey(key, "LINES")) {
      if (equalsNoCase(value, "none")) ini.CommPortsWithoutLines.insert(*linesOf);
      else ini.CommPortsWithoutLines.erase(*linesOf);
    }
  }
  return std::nullopt;
}

bool commPortHasLines(const IniSettings& ini, int n) { return ini.CommPortsWithoutLines.count(n) == 0; }

std::string commDevicePath(const IniSettings& ini, int n) {
  if (n < 1) return {};
  if (const auto it = ini.CommDevices.find(n); it != ini.CommDevices.end()) return it->second;
  return "/dev/ttyS" + std::to_string(n - 1);
}

}  // namespace kestrova

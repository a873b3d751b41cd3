#include "console/core/command_line.h"

#include <string_view>
#include <vector>

namespace kestrova {
namespace {

constexpr std::string_view kAdvice = "; run it in a desktop session or with ssh -X";

// "-name" and "--name" are the same option to Qt.
bool isOption(std::string_view arg, std::string_view name) {
  if (arg.starts_with("--")) arg.remove_prefix(1);
  return arg == name;
}

// The value after the last "-name VALUE" of the arguments, if any.
std::optional<std::string> optionValue(std::span<char* const> args, std::string_view name) {
  std::optional<std::string> value;
  for (std::size_t i = 0; i + 1 < args.size(); ++i)
    if (isOption(args[i], name)) value = args[i + 1];
  return value;
}

std::string nonEmpty(const char* text) { return text != nullptr ? text : ""; }

// Qt's own options, which it takes out of the arguments when it starts the window system: those with a
// value (the next argument, or "=value"), and those alone.
constexpr std::string_view kQtOptionsWithValue[] = {
    "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "qwindowicon", "qwindowtitle",
    "geometry", "title", "icon", "session", "display", "style", "stylesheet", "name", "visual", "ncols", "cmap",
    "qmljsdebugger"};
constexpr std::string_view kQtFlags[] = {"reverse", "widgetcount", "nograb", "dograb", "sync", "testability"};

bool oneOf(std::span<const std::string_view> names, std::string_view name) {
  for (const std::string_view n : names)
    if (n == name) return true;
  return false;
}

}  // namespace

const char* const kConsoleUsage =
    "usage: Kestrova [-h | --help] [Qt options such as -platform NAME or -display DISPLAY]\n"
    "  (none)      open the console window on the program folder (it needs a desktop session or ssh -X)\n"
    "  -h, --help  this text\n"
    "The program folder is $KESTROVA_HOME; else the folder data beside Kestrova, when there is one and\n"
    "the folder of Kestrova holds no Kestrova.mdb (on an installation: /opt/kestrova/data); else the\n"
    "folder of Kestrova. The console edits the configuration in its Kestrova.mdb (a new one: KestrovaDb\n"
    "create FOLDER) and shows the state of the KestrovaSrv of that folder through the server's SNMP\n"
    "agent; one console runs per folder. It writes there: run it as the folder's owner, or as root,\n"
    "which acts as that owner there.\n"
    "Exit status: 0 once the console has ended; 1 when it cannot start (no display, or a display or\n"
    "database it cannot open); 2 for an option or argument it does not know.\n";

bool usageAsked(std::span<char* const> args) {
  for (const char* arg : args)
    if (const std::string_view a = arg; a == "-h" || a == "--help") return true;
  return false;
}

bool WindowSystem::needsDisplay() const {
  std::string_view rest = platform;  // Qt's default when empty: xcb
  while (!rest.empty()) {
    const std::size_t end = rest.find(';');
    const std::string_view entry = rest.substr(0, end);
    if (const std::string_view name = entry.substr(0, entry.find(':')); name != "xcb" && !name.starts_with("wayland"))
      return false;
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  return true;
}

WindowSystem windowSystem(std::span<char* const> args, const char* qpaPlatform, const char* display,
                          const char* waylandDisplay) {
  WindowSystem system;
  system.platform = optionValue(args, "-platform").value_or(nonEmpty(qpaPlatform));
  system.display = optionValue(args, "-display").value_or(nonEmpty(display));
  if (system.display.empty()) system.display = nonEmpty(waylandDisplay);
  return system;
}

std::optional<std::string> noDisplayText(const WindowSystem& system) {
  if (!system.needsDisplay() || !system.display.empty()) return std::nullopt;
  return "Kestrova: no display (DISPLAY is not set)" + std::string(kAdvice);
}

std::string windowSystemFailedText(const WindowSystem& system) {
  if (system.needsDisplay()) return "Kestrova: the display " + system.display + " could not be opened" + std::string(kAdvice);
  return "Kestrova: the window system " + system.platform + " could not be started" + std::string(kAdvice);
}

std::optional<std::string> refusedWithoutWindowSystem(std::span<char* const> args) {
  std::vector<char*> left;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (const std::string_view arg = args[i]; arg.starts_with('-')) {
      const std::string_view option = arg.substr(arg.starts_with("--") ? 2 : 1);
      const std::size_t equals = option.find('=');
      const std::string_view name = option.substr(0, equals);
      if (oneOf(kQtFlags, name) && equals == std::string_view::npos) continue;
      if (oneOf(kQtOptionsWithValue, name)) {
        if (equals == std::string_view::npos) ++i;  // its value
        continue;
      }
    }
    left.push_back(args[i]);
  }
  return refusedArgumentText(left);
}

std::optional<std::string> refusedArgumentText(std::span<char* const> leftOver) {
  if (leftOver.empty()) return std::nullopt;
  const std::string arg = leftOver.front();
  const char* what = arg.starts_with('-') ? "unknown option" : "unexpected argument";
  return "Kestrova: " + std::string(what) + " \"" + arg + "\"; see Kestrova --help";
}

}  // namespace kestrova

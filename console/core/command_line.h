// The console's command line: its usage, the arguments it refuses (whatever Qt leaves over of its
// own options), and whether there is a window system to open the window on, which is decided before
// Qt is asked to open one (Qt ends the program when it cannot).
#pragma once

#include <optional>
#include <span>
#include <string>

namespace kestrova {

extern const char* const kConsoleUsage;

// The exit statuses of a console that does not start.
inline constexpr int kExitNoWindow = 1;  // no display, or one that cannot be opened
inline constexpr int kExitUsage = 2;     // an option or argument the console does not know

// -h or --help among the arguments (those after the program's name).
bool usageAsked(std::span<char* const> args);

// Where the console would open its window.
struct WindowSystem {
  std::string platform;  // -platform NAME, else $QT_QPA_PLATFORM; empty: Qt's default (xcb)
  std::string display;   // -display NAME, else $DISPLAY, else $WAYLAND_DISPLAY; empty: none
  // Every platform the list names ("xcb", "wayland;xcb", "xcb:option") needs an X or Wayland display.
  bool needsDisplay() const;
};
WindowSystem windowSystem(std::span<char* const> args, const char* qpaPlatform, const char* display,
                          const char* waylandDisplay);

// The line on standard error when the window needs a display and none is set; nothing otherwise.
std::optional<std::string> noDisplayText(const WindowSystem& system);
// The line on standard error when Qt could not open the window system.
std::string windowSystemFailedText(const WindowSystem& system);
// The line that refuses the first of the arguments Qt left over once it took its own; nothing when
// none is left.
std::optional<std::string> refusedArgumentText(std::span<char* const> leftOver);
// The same for the whole command line, decided without Qt, for a console that gets no window system (no
// display, or one that cannot be opened), where Qt takes nothing out: the options Qt would take (those of
// QGuiApplication, QApplication and the X platform, "-name" or "--name", with their values) are let pass,
// so that only what no Qt option accounts for is refused.
std::optional<std::string> refusedWithoutWindowSystem(std::span<char* const> args);

}  // namespace kestrova

// Whether a window program can open its window system here, asked before it makes its QApplication: Qt
// ends a program whose window system cannot be opened (abort, exit status 134, advising to reinstall it),
// as with a display whose ssh forwarding is gone or a WAYLAND_DISPLAY whose socket is not there; and a
// platform such as offscreen opens, but shows its windows to no one (a shell of tests or CI that exports
// QT_QPA_PLATFORM=offscreen), so a program that waits for an answer in a window would wait for ever. The
// window system is opened by a child process that ends at once, so the program itself can go on without
// windows or say why it cannot.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova {

// Set to 1, windows are shown also on a platform whose windows no one sees: the tests that drive a
// program's windows on the offscreen platform set it.
inline constexpr const char* kUnseenWindowsVariable = "KESTROVA_UNSEEN_WINDOWS";

// What the environment names of the window system, for a message: "DISPLAY=:77, WAYLAND_DISPLAY=wayland-1"
// (QT_QPA_PLATFORM too when set); "no DISPLAY or WAYLAND_DISPLAY" when none is.
std::string windowSystemNamed();

// True for Qt's platforms whose windows no one sees: offscreen, minimal, minimalegl, vnc.
bool showsWindowsToNoOne(std::string_view platformName);

// Nothing when the window system Qt chooses for these arguments and this environment opens and shows
// its windows (or $KESTROVA_UNSEEN_WINDOWS is 1); else why not ("could not be opened", "did not answer
// within 10 s", "shows no window to anyone"). Qt's own messages of the attempt are not shown. Waits at
// most `bound` (a display over a network that does not answer). When no child can be started the
// answer is nothing: the program then meets the window system itself.
std::optional<std::string> windowSystemProblem(int argc, char** argv, std::chrono::milliseconds bound);

}  // namespace kestrova

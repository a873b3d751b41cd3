// Whether a window program can open its window system here, asked before it makes its QApplication: Qt
// ends a program whose window system cannot be opened (abort, exit status 134, advising to reinstall it),
// as with a display whose ssh forwarding is gone or a WAYLAND_DISPLAY whose socket is not there. The
// window system is opened by a child process that ends at once, so the program itself can go on without
// windows or say why it cannot.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace kestrova {

// What the environment names of the window system, for a message: "DISPLAY=:77, WAYLAND_DISPLAY=wayland-1"
// (QT_QPA_PLATFORM too when set); "no DISPLAY or WAYLAND_DISPLAY" when none is.
std::string windowSystemNamed();

// Nothing when the window system Qt chooses for these arguments and this environment opens; else why
// not ("could not be opened", "did not answer within 10 s"). Qt's own messages of the attempt are not
// shown. Waits at most `bound` (a display over a network that does not answer). When no child can be
// started the answer is nothing: the program then meets the window system itself.
std::optional<std::string> windowSystemProblem(int argc, char** argv, std::chrono::milliseconds bound);

}  // namespace kestrova

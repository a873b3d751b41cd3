// The window of the console's fixed-border dialogs: a title bar with the close box only, never a
// minimise or maximise box (CustomizeWindowHint makes the window manager take the hints as given).
#pragma once

#include <Qt>

namespace kestrova {

inline Qt::WindowFlags fixedDialogFlags() {
  return Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
         Qt::MSWindowsFixedSizeDialogHint;
}

}  // namespace kestrova

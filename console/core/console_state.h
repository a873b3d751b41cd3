// The console's shared state, alive for the whole run: set by the start-up or by its one writer, read
// by the main window and the panes. Texts start empty, numbers 0, flags false.
#pragma once

#include <QString>
#include <array>
#include <cstdint>

namespace kestrova {

struct PaneDef;

// What the shell and every pane read.
struct ShellState {
  QString AppPath;           // the program folder
  QString ConnectionString;  // the database file, <AppPath>/Kestrova.mdb
  QString HelpFile;          // <AppPath>/Kestrova.chm
  QString DateFormat;        // Settings_General.UseDateFormat; the general settings pane sets it again
  QString ProgramVersion;    // Settings_General.Version as read at start-up
  const PaneDef* CurrentForm{};  // upper pane on display; written only by the pane display
  const PaneDef* EditForm{};     // editor that took the last edit snapshot
  bool SameItemSelected{};   // the folder just chosen is the one on display
  std::int16_t IdleSeconds{};  // 0 at every navigation, +5 at every poll tick
};

}  // namespace kestrova

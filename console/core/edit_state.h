// The edit state and the commit of the pane on display: the Undo command's dispatch to the editor that
// took the last snapshot, the Update command, the texts of a failed commit, and the console's wait in
// 10 ms slices. SetUndoUpdateEnabled and UpdateBeforeFormChange
// themselves are declared with the console (console.h), as every part of the console calls them.
#pragma once

#include <QString>
#include <QStringView>
#include <chrono>
#include <vector>
#include <string_view>

namespace kestrova {

class Console;

// ---- Undo and Update ----

// The editors the Undo command reaches (the panes whose descriptor says so), in load order.
std::vector<std::string_view> undoEditorNames();
// The Undo command (menu entry and toolbar button): calls the Undo of the editor named exactly
// (letter case counts) by EditFormName, when its descriptor lets Undo reach it; does nothing for any
// other name. Leaves the edit state to the editor.
void EditUndo(Console& c);
// The Update command: commits the pane on display and disables Undo and Update.
void EditUpdate(Console& c);

// Panel 1 while the server link has failed; no reload notice is sent then.
inline constexpr const char* kServerLinkFailedText = "Communication with Kestrova Service Failed";
// The box of a failed commit, without the status rows that follow it.
QString commitFailedText(const QString& module);

// ---- The console's wait ----

// One slice of the wait: a sleep, then the pending window and component events run. Tests count the
// slices instead of sleeping.
class WaitClock {
 public:
  virtual ~WaitClock() = default;
  virtual void sleep(std::chrono::milliseconds duration) = 0;
  virtual void letEventsRun() = 0;
};

// The real slices: a sleep of the thread, then the Qt events that are pending.
class SleepingWaitClock final : public WaitClock {
 public:
  void sleep(std::chrono::milliseconds duration) override;
  void letEventsRun() override;
};

inline constexpr int kConsoleWaitSliceMs = 10;
// Waits ms / 10 slices (the remainder dropped) of 10 ms each, letting pending events run after each;
// below 10 ms, negative values included, it returns at once. Values are 16-bit: above 32767 counts as
// 32767.
void WaitMs(Console& c, int ms);

}  // namespace kestrova

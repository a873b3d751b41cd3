// The edit state and the commit of the pane on display: the Undo command's dispatch to the editor that
// took the last snapshot, the Update command, the texts of a failed commit, and the length of the
// console's waits. SetUndoUpdateEnabled and UpdateBeforeFormChange
// themselves are declared with the console (console.h), as every part of the console calls them.
#pragma once

#include <QString>
#include <QStringView>
#include <chrono>

#include "platform/result.h"

namespace kestrova {

class Console;

// ---- Undo and Update ----

// The Undo command (menu entry and toolbar button): calls the Undo of the editor EditForm names, when
// its descriptor lets Undo reach it (and it is loaded); does nothing else. Leaves the edit state to the
// editor.
void EditUndo(Console& c);
// The Update command: commits the pane on display and disables Undo and Update; a refused commit
// leaves them as they were, so the operator can try again or undo.
void EditUpdate(Console& c);

// Panel 1 while the server link has failed; no reload notice is sent then.
inline constexpr const char* kServerLinkFailedText = "Communication with Kestrova Service Failed";
// The box of a commit that another writer's lock refused, without the status rows that follow it.
QString commitFailedText(const QString& module);
// The box of a refused commit: the lock's text above when another writer held the database, else
// what the database refused (a value too long for its column, a number out of range), so that no
// other refusal reads as a lock.
QString commitRefusedText(const QString& module, const Error& refusal);

// ---- The console's waits ----

// A wait runs on the event loop (a pause of a StepJob, console/core/step_job.h): the rest of the work
// follows after it, and nothing runs nested inside it.
inline constexpr int kConsoleWaitSliceMs = 10;
// How long a wait of `ms` lasts: whole 10 ms slices (the remainder dropped); below 10 ms, negative
// values included, none. Values are 16-bit: above 32767 counts as 32767.
std::chrono::milliseconds waitLength(int ms);
// The real delay of a wait of `length` in this console: itself, or what the console's StepTime makes
// of it in a test.
std::chrono::milliseconds realDelay(const Console& c, std::chrono::milliseconds length);

// The time the console's waits take: real time, unless a test passes them in simulated time.
class StepTime {
 public:
  virtual ~StepTime() = default;
  // The real delay before the rest of a wait of `wait` runs.
  virtual std::chrono::milliseconds realDelay(std::chrono::milliseconds wait) = 0;
};

}  // namespace kestrova

// The edit state and the commit of the pane on display: the Undo command's dispatch to the editor that
// took the last snapshot, the Update command and the texts of a failed commit. SetUndoUpdateEnabled
// and UpdateBeforeFormChange themselves are declared with the console (console.h), as every part of
// the console calls them.
#pragma once

#include <QString>
#include <QStringView>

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

// The box of a commit that another writer's lock refused, without the status rows that follow it.
QString commitFailedText(const QString& module);
// The box of a refused commit: the lock's text above when another writer held the database, else
// what the database refused (a value too long for its column, a number out of range), so that no
// other refusal reads as a lock.
QString commitRefusedText(const QString& module, const Error& refusal);

}  // namespace kestrova

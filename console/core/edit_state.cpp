#include "console/core/edit_state.h"

#include "console/core/binding.h"
#include "console/core/console.h"
#include "console/core/pane_display.h"
#include "console/core/panes.h"
#include "console/core/qtext.h"
#include "console/core/server_link.h"
#include "db/errors.h"

namespace kestrova {

// ---- Undo and Update ----

void EditUndo(Console& c) {
  const PaneDef* def = c.shell.EditForm;
  if (def == nullptr || !def->undoable()) return;
  if (PaneContract* editor = c.forms.find(def)) editor->Undo();
}

void EditUpdate(Console& c) {
  if (UpdateBeforeFormChange(c)) SetUndoUpdateEnabled(c, false);
}

// ---- The commit ----

QString commitFailedText(const QString& module) {
  return QStringLiteral("Error when updating the record.\n\nThe record was locked by\r\nanother user. Try again."
                        "\r\n\r\n\r\nModule: ") +
         module + QStringLiteral("\r\n\r\n");
}

QString commitRefusedText(const QString& module, const Error& refusal) {
  if (refusal.number == kErrRecordLocked) return commitFailedText(module);
  return QStringLiteral("Error when updating the record.\n\nThe record was not stored:\r\n") +
         toQString(refusal.description) + QStringLiteral("\r\n\r\n\r\nModule: ") + module +
         QStringLiteral("\r\n\r\n");
}

// The pending values of the pane on display are stored by the pane itself; a failure leaves them
// pending and the edit state as it was, and sends no notice. No notice goes to a server the link has
// lost contact with.
bool UpdateBeforeFormChange(Console& c) {
  if (const PaneDef* def = c.shell.CurrentForm) {
    if (PaneContract* pane = c.forms.find(def)) {
      if (auto committed = pane->commit(); !committed.ok()) {
        c.dialogs.message(
            DialogService::Icon::Critical, kConsoleTitle,
            commitRefusedText(QStringLiteral("modGeneral_UpdateBeforeFormChange"), committed.error()) +
                statusRowsText(c));
        return false;
      }
    }
    if (def->reloadNotice() && c.serverLink.state().contact != LinkContact::Lost) c.serverLink.InformServerAboutDbUpdate();
  }
  SetUndoUpdateEnabled(c, false);
  return true;
}

}  // namespace kestrova

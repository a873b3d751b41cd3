// The name prompt frmRecvAdd: the small modal dialog in which the list editors (receivers, support
// groups, mail servers, node-status collections) ask for the name of a new record. Its answer is the
// typed name, exactly as typed, or the empty text when it was cancelled or closed. It
// refuses only a name that shows nothing; its callers check the rest (duplicates, limits) and store.
#pragma once

#include <QDialog>

#include "console/core/console.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace kestrova {

inline constexpr int kNameMaxLength = 50;
inline constexpr const char* kNameBlankText = "The name must contain at least one visible character.";

class NamePrompt final : public QDialog {
 public:
  // `form` names the prompt for its tool tips ("frmOperAdd"); empty: frmRecvAdd.
  explicit NamePrompt(Console& c, QWidget* parent = nullptr, const QString& form = {});

  // Form_Activate: the captions by CurrentForm ("Add Group" / "Support Group" for the group pane,
  // "Add Mail Server", "Add Collection", else "Add Receiver" / "Receiver"), and the answer emptied.
  void Form_Activate();
  // OK: the answer is the typed text. A name without a visible character ("   ") is refused with a
  // box and the prompt stays open; no record can be added under a name that shows as an empty line.
  // Cancel, Escape and the close box: the answer empty.
  void cmdOK_Click();
  void reject() override;
  const QString& answer() const { return answer_; }

  QGroupBox* fraRec{};
  QLabel* lblName{};
  QLineEdit* txtName{};
  QPushButton* cmdOK{};
  QPushButton* cmdCancel{};

 protected:
  void showEvent(QShowEvent* event) override;
  // Form_GotFocus: Undo and Update off, as in every console form.
  void focusInEvent(QFocusEvent* event) override;

 private:
  Console& c_;
  QString answer_;
};

// Shows the prompt modally over `parent` and returns its answer once it has closed: the name of the
// new record, or the empty text when nothing is to be added.
QString askNewName(Console& c, QWidget* parent, const QString& form = {});

}  // namespace kestrova

// The list editor of the panes that edit a table one name at a time (the receivers, the support
// groups, the operators, mail servers and collections): the sorted list of the names, the row the
// bound table holds, the move to the row of a chosen name with its commit, Add with the name prompt,
// the limit and the case-blind check against the listed names, and Remove after the question. The
// list's selection and the table's current row never part: a move whose commit fails leaves the
// entry of the row still shown selected, and every action takes its name from shownName().
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "console/core/binding.h"

class QListWidget;
class QWidget;

namespace kestrova {

class Console;

class ListEditor final : public QObject {
  Q_OBJECT
 public:
  // `procedurePrefix` names the pane's procedures in its error boxes ("frmRecvPhoneDA_"); `clickName`
  // the list's ("lbxReceiver").
  ListEditor(Console& c, QWidget& pane, QListWidget& list, BoundTable& table, QString procedurePrefix,
             QString clickName);

  // The name of the row the table holds and the pane shows; empty when none is shown.
  const QString& shownName() const { return shown_; }
  QStringList names() const;
  int count() const;

  // Lists the `Name` of every row of the (refreshed) table; false, with the module's box, when they
  // cannot be read.
  bool fill(const QString& procedure);
  // Selects the entry and shows its row, also when it is the selected one already.
  void select(int row);
  // Empties the list; nothing is shown any more.
  void clear();
  // The list's Click: the pending values go to the row shown so far, then the chosen name's row is
  // shown (rowShown). A commit that fails is reported and the entry of the row shown stays selected;
  // a name the table no longer holds shows nothing (nothingShown).
  void move();

  struct AddRules {
    int limit{};
    QString limitText;
    // A refusal of the typed name before anything is stored ("holds a control character"); nothing
    // when the name may be added.
    std::function<std::optional<QString>(const QString& name)> refuse;
    // Writes the new row (the table's addNew); the pending edit of the row shown is stored before.
    std::function<Result<void>(const QString& name)> write;
    // The name prompt's form name (its tool tips); empty for frmRecvAdd.
    QString promptForm;
  };
  // Add: refuses the entry past the limit before asking for the name; asks with the name prompt;
  // stores the pending edit; refuses a name listed already in any letter case (then shows the first
  // entry); writes the row and shows it. True when a row was added.
  bool add(const AddRules& rules);

  struct RemoveSteps {
    // Stores what has to be stored before (the group pane commits its pending edit); false stops.
    std::function<bool()> before;
    // Deletes the shown row and what belongs to it, all or nothing; on a failure it reports it, shows
    // the table as it stands and answers false.
    std::function<bool(const QString& name)> removeRows;
    // After the row is gone and before the list is refilled (the queue files of a group).
    std::function<void(const QString& name)> afterRemoved;
  };
  // Remove, after the question: the shown row goes, the list is refilled and its first entry shown
  // (or nothing). True when removed.
  bool remove(const RemoveSteps& steps);

 signals:
  // The row of `name` is now the table's current row and the pane's to show.
  void rowShown(const QString& name);
  // No row is shown: the table is empty or the chosen name has gone.
  void nothingShown();

 private:
  void reselectShown();
  bool refillFromFirst(const QString& procedure);

  Console& c_;
  QWidget& pane_;
  QListWidget& list_;
  BoundTable& table_;
  QString prefix_, clickName_;
  QString shown_;
};

}  // namespace kestrova

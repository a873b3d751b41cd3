// The pane frame: what every pane form offers the console (its start-up, its Undo, its commit), the
// forms built for the run by descriptor (each the first time it is shown), and the handlers of the
// navigation bar's notifications that commit the pane left, show and start the pane chosen, set the
// help topic and the main window's width, and record the pane on display in CurrentForm.
#pragma once

#include <QHash>
#include <QString>
#include <functional>

#include "console/core/layout.h"
#include "console/core/panes.h"
#include "platform/result.h"

namespace kestrova {

class Console;

// The contract of a pane form as the frame uses it. The shell's PaneForm implements it; an editor
// overrides what it has.
class PaneContract {
 public:
  virtual ~PaneContract() = default;
  // FormStartUp_<form>: run each time the pane is displayed anew; reads the pane's data again and
  // reports its own errors.
  virtual void FormStartUp() {}
  // The editor's public Undo (reached only for the editors of the Undo command's list).
  virtual void Undo() {}
  // The pane's commit: stores the edits pending in it (the rows its lists show, its settings row).
  // Nothing pending, or nothing to store, is success; a refusal of the database is returned.
  virtual Result<void> commit() { return {}; }
  // The main window's width in twips while the pane is shown in the normal state; 0 leaves the width
  // as it is. Every pane takes the console's width unless its own layout asks for another.
  virtual int windowWidth() const { return kMainWindowWidth; }
};

// The pane forms loaded for the run, by descriptor. A form is built the first time it is shown (by the
// builder the window sets), adds itself when built and leaves when unloaded; a pane never shown is not
// loaded, so it has nothing to commit, undo or start.
class LoadedPanes {
 public:
  // Builds the pane form of `def` (with its lower pane); nullptr for a pane it does not build.
  using Builder = std::function<PaneContract*(const PaneDef& def)>;

  void add(const PaneDef& def, PaneContract& pane) { forms_.insert(&def, &pane); }
  void remove(const PaneDef& def, const PaneContract& pane);
  // The loaded form, or nullptr when it has not been built (or has been unloaded) or `def` is nullptr.
  PaneContract* find(const PaneDef* def) const;
  // The form about to be shown: the loaded one, else the one the builder makes now; nullptr without
  // a builder or for a pane it does not build.
  PaneContract* load(const PaneDef& def);
  void setBuilder(Builder builder) { builder_ = std::move(builder); }

 private:
  QHash<const PaneDef*, PaneContract*> forms_;
  Builder builder_;
};

// The main window's width for a pane whose calendar sets it, by the calendar's width in twips:
// the console's 9600 without one, the width as it is with one up to 2500 twips wide, 10100 with a wider.
inline constexpr int kDutyListCalendarLimit = 2500;
int calendarWindowWidth(int calendarTwips);

// ---- The navigation bar's notifications ----

// Another group was opened: its default folder gets its tab collection and panes again and is
// selected. Commits nothing and starts nothing; the display that follows does.
void outLookBar_AfterGroupChange(Console& c, const GroupDef& group);
// Another folder is about to be chosen: the folder of the pane on display only sets SameItemSelected;
// any other commits the pane on display, and when that fails the bar stays on it with the edits pending.
void outLookBar_BeforeItemChange(Console& c, const FolderDef& folder);
// The result pane is about to be shown for the folder and its current tab: unless the folder on
// display was chosen again, its pane (the current tab's, or the folder's only one) is placed, started,
// and its help id set. The group that shows the folder does not enter into it.
void outLookBar_BeforeDisplayResultPane(Console& c, const FolderDef& folder);
// The two further notifications (another group is about to open, another tab to be chosen): the pane
// on display is left without another folder being chosen, so SameItemSelected is cleared and the pane
// committed; when that fails the bar stays where it is.
void leavePaneOnDisplay(Console& c);

// Connects the handlers to c.bar's notifications (the console does it once, when it is made).
void connectPaneDisplay(Console& c);

}  // namespace kestrova

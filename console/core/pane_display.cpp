#include "console/core/pane_display.h"

#include "console/core/console.h"
#include "console/core/layout.h"
#include "console/core/panes.h"
#include "console/core/qtext.h"

namespace kestrova {
namespace {

// An upper pane of the pane table (lower panes have no start-up, help id or folder of their own).
const PaneDef* upperPane(QStringView name) {
  const PaneDef* def = findPane(name);
  return def != nullptr && !def->isLower() ? def : nullptr;
}

// The row of the folder's current tab.
const TabRow* rowOfCurrentTab(NavBar& bar, const NavFolder& folder) {
  const NavTabs* tabs = bar.folderTabs(folder);
  if (tabs == nullptr) return nullptr;
  const NavTab* tab = NavBar::currentTab(*tabs);
  return tab != nullptr ? findTabRow(tabs->key, tab->caption) : nullptr;
}

// The pane row for a folder of a group, as the group's caption decides.
const TabRow* rowToDisplay(NavBar& bar, QStringView group, const NavFolder& folder) {
  const bool hasTabs = bar.folderTabs(folder) != nullptr;
  if (group == u"Receivers" || group == u"Settings") return hasTabs ? rowOfCurrentTab(bar, folder) : nullptr;
  if (group == u"Support Groups") return hasTabs ? nullptr : findTabRow(folder.key, u"");
  if (group == u"Event Sources") return hasTabs ? rowOfCurrentTab(bar, folder) : findTabRow(u"Event_CheckInterval", u"");
  if (group == u"Log Files") return hasTabs ? rowOfCurrentTab(bar, folder) : findTabRow(u"LogFiles_Action", u"");
  return nullptr;
}

// The main window's width for the pane: 9600 twips in the normal state; the pane with a calendar (the
// duty list) 10100 only with a calendar wider than 2500 twips, its entry frame and first receiver box
// following the calendar, and else its width stays. A window the operator has sized keeps the size given.
void applyWidthRule(Console& c, const QString& pane) {
  if (c.window == nullptr || c.window->formState() != WindowState::Normal || c.window->sizedByOperator()) return;
  PaneContract* shown = c.forms.find(pane);
  const int calendar = shown != nullptr ? shown->calViewWidth() : 0;
  if (calendar == 0) {
    c.window->setWidthTwips(kMainWindowWidth);
    return;
  }
  if (calendar <= kDutyListCalendarLimit) return;
  c.window->setWidthTwips(kDutyListWindowWidth);
  shown->setJourEntryWidths(calendar + 525, calendar - 825);
}

}  // namespace

void LoadedPanes::remove(const QString& name, const PaneContract& pane) {
  if (auto it = forms_.find(name); it != forms_.end() && *it == &pane) forms_.erase(it);
}

PaneContract* LoadedPanes::find(QStringView name) const { return forms_.value(name.toString(), nullptr); }

PaneContract* LoadedPanes::load(QStringView name) {
  if (PaneContract* loaded = find(name)) return loaded;
  return builder_ ? builder_(name) : nullptr;
}

// The group opens with its first folder, that folder's tab collection attached again and the pane of
// its first tab (with that pane's lower pane).
void outLookBar_AfterGroupChange(Console& c, const QString& group) {
  c.shell.IdleSeconds = 0;
  NavGroup* g = c.bar.group(group);
  if (g == nullptr || g->folders.empty()) return;
  NavFolder& folder = g->folders.front();
  if (NavTabs* tabs = c.bar.tabs(folder.key)) c.bar.setFolderTabs(folder, tabs);
  for (const TabRow& row : tabRows()) {
    if (toQString(row.folder) != folder.key) continue;
    const PaneDef* def = findPane(toQString(row.upper));
    c.bar.setUpperPane(folder, toQString(row.upper));
    c.bar.setLowerPane(folder, def != nullptr ? toQString(def->lower) : QString());
    break;
  }
  c.bar.selectFolder(folder);
}

void outLookBar_BeforeItemChange(Console& c, const QString& folder) {
  c.shell.SameItemSelected = false;
  const PaneDef* shown = upperPane(c.shell.CurrentFormName);
  const NavFolder* chosen = c.bar.folder(folder);
  if (shown != nullptr && chosen != nullptr && chosen->caption == toQString(shown->folder)) {
    c.shell.SameItemSelected = true;
    return;
  }
  if (!UpdateBeforeFormChange(c)) c.bar.refuseChange();
}

void outLookBar_BeforeDisplayResultPane(Console& c, const QString& group, const QString& folderKey) {
  c.shell.IdleSeconds = 0;
  if (c.shell.SameItemSelected) return;
  NavFolder* folder = c.bar.folder(folderKey);
  if (const TabRow* row = folder != nullptr ? rowToDisplay(c.bar, group, *folder) : nullptr) {
    const QString upper = toQString(row->upper);
    const PaneDef* def = findPane(upper);
    (void)c.forms.load(upper);  // built now when first shown, its lower pane with it
    c.bar.setUpperPane(*folder, upper);
    c.bar.setLowerPane(*folder, def != nullptr ? toQString(def->lower) : QString());
    applyWidthRule(c, upper);
    c.shell.CurrentFormName = upper;
  }
  SetUndoUpdateEnabled(c, false);
  // With no row found, the pane already on display is started again.
  const PaneDef* shown = upperPane(c.shell.CurrentFormName);
  if (shown == nullptr) return;
  if (PaneContract* pane = c.forms.load(c.shell.CurrentFormName)) pane->FormStartUp();
  c.helpContextId = shown->helpId;
}

void leavePaneOnDisplay(Console& c) {
  c.shell.SameItemSelected = false;
  if (!UpdateBeforeFormChange(c)) c.bar.refuseChange();
}

void connectPaneDisplay(Console& c) {
  QObject::connect(&c.bar, &NavBar::BeforeGroupChange, &c, [&c] { leavePaneOnDisplay(c); });
  QObject::connect(&c.bar, &NavBar::AfterGroupChange, &c,
                   [&c](const QString& group) { outLookBar_AfterGroupChange(c, group); });
  QObject::connect(&c.bar, &NavBar::BeforeItemChange, &c,
                   [&c](const QString& folder) { outLookBar_BeforeItemChange(c, folder); });
  QObject::connect(&c.bar, &NavBar::BeforeTabChange, &c, [&c] { leavePaneOnDisplay(c); });
  QObject::connect(&c.bar, &NavBar::BeforeDisplayResultPane, &c,
                   [&c](const QString& group, const QString& folder) {
                     outLookBar_BeforeDisplayResultPane(c, group, folder);
                   });
}

}  // namespace kestrova

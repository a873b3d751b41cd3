#include "console/core/pane_display.h"

#include "console/core/console.h"
#include "console/core/layout.h"

namespace kestrova {
namespace {

// The pane a folder shows: its current tab's; a folder without tabs its own pane (the one without a tab).
const PaneDef* paneToDisplay(NavBar& bar, const NavFolder& folder) {
  if (const NavTabs* tabs = NavBar::folderTabs(folder)) {
    const NavTab* tab = NavBar::currentTab(*tabs);
    return tab != nullptr ? tab->pane : nullptr;
  }
  for (const PaneDef* def : bar.panes())
    if (def->folder == folder.def && def->tab.empty()) return def;
  return nullptr;
}

// The main window's width for the pane in the normal state: the width the pane asks for (the console's
// 9600 twips unless its layout asks for another). A window the operator has sized keeps the size given.
void applyWidthRule(Console& c, const PaneDef& pane) {
  if (c.window == nullptr || c.window->formState() != WindowState::Normal || c.window->sizedByOperator()) return;
  const PaneContract* shown = c.forms.find(&pane);
  const int width = shown != nullptr ? shown->windowWidth() : kMainWindowWidth;
  if (width > 0) c.window->setWidthTwips(width);
}

}  // namespace

int calendarWindowWidth(int calendarTwips) {
  if (calendarTwips == 0) return kMainWindowWidth;
  return calendarTwips <= kDutyListCalendarLimit ? 0 : kDutyListWindowWidth;
}

void LoadedPanes::remove(const PaneDef& def, const PaneContract& pane) {
  if (auto it = forms_.find(&def); it != forms_.end() && *it == &pane) forms_.erase(it);
}

PaneContract* LoadedPanes::find(const PaneDef* def) const { return forms_.value(def, nullptr); }

PaneContract* LoadedPanes::load(const PaneDef& def) {
  if (PaneContract* loaded = find(&def)) return loaded;
  return builder_ ? builder_(def) : nullptr;
}

// The group opens with its first folder, that folder's tab collection attached again and the pane of
// its first tab (with that pane's lower pane).
void outLookBar_AfterGroupChange(Console& c, const GroupDef& group) {
  c.shell.IdleSeconds = 0;
  NavGroup* g = c.bar.group(group);
  if (g == nullptr || g->folders.empty()) return;
  NavFolder& folder = g->folders.front();
  if (NavTabs* tabs = c.bar.tabs(*folder.def)) c.bar.setFolderTabs(folder, tabs);
  if (const PaneDef* def = firstPane(c.bar.panes(), *folder.def)) {
    c.bar.setUpperPane(folder, def);
    c.bar.setLowerPane(folder, def->lower);
  }
  c.bar.selectFolder(folder);
}

void outLookBar_BeforeItemChange(Console& c, const FolderDef& folder) {
  c.shell.SameItemSelected = false;
  const PaneDef* shown = c.shell.CurrentForm;
  if (shown != nullptr && shown->folder == &folder) {
    c.shell.SameItemSelected = true;
    return;
  }
  if (!UpdateBeforeFormChange(c)) c.bar.refuseChange();
}

void outLookBar_BeforeDisplayResultPane(Console& c, const FolderDef& folderDef) {
  c.shell.IdleSeconds = 0;
  if (c.shell.SameItemSelected) return;
  NavFolder* folder = c.bar.folder(folderDef);
  if (const PaneDef* def = folder != nullptr ? paneToDisplay(c.bar, *folder) : nullptr) {
    (void)c.forms.load(*def);  // built now when first shown, its lower pane with it
    c.bar.setUpperPane(*folder, def);
    c.bar.setLowerPane(*folder, def->lower);
    applyWidthRule(c, *def);
    c.shell.CurrentForm = def;
  }
  SetUndoUpdateEnabled(c, false);
  // With no pane found, the pane already on display is started again.
  const PaneDef* shown = c.shell.CurrentForm;
  if (shown == nullptr) return;
  if (PaneContract* pane = c.forms.load(*shown)) pane->FormStartUp();
  c.helpContextId = shown->helpId;
}

void leavePaneOnDisplay(Console& c) {
  c.shell.SameItemSelected = false;
  if (!UpdateBeforeFormChange(c)) c.bar.refuseChange();
}

void connectPaneDisplay(Console& c) {
  QObject::connect(&c.bar, &NavBar::BeforeGroupChange, &c, [&c] { leavePaneOnDisplay(c); });
  QObject::connect(&c.bar, &NavBar::AfterGroupChange, &c,
                   [&c](const GroupDef* group) { outLookBar_AfterGroupChange(c, *group); });
  QObject::connect(&c.bar, &NavBar::BeforeItemChange, &c,
                   [&c](const FolderDef* folder) { outLookBar_BeforeItemChange(c, *folder); });
  QObject::connect(&c.bar, &NavBar::BeforeTabChange, &c, [&c] { leavePaneOnDisplay(c); });
  QObject::connect(&c.bar, &NavBar::BeforeDisplayResultPane, &c,
                   [&c](const GroupDef*, const FolderDef* folder) { outLookBar_BeforeDisplayResultPane(c, *folder); });
}

}  // namespace kestrova

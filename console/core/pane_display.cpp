#include "console/core/pane_display.h"

#include "console/core/console.h"
#include "console/core/layout.h"
#include "console/core/qtext.h"

namespace kestrova {
namespace {

// The upper pane of the folder's current tab.
const PaneDef* paneOfCurrentTab(NavBar& bar, const NavFolder& folder) {
  const NavTabs* tabs = bar.folderTabs(folder);
  if (tabs == nullptr) return nullptr;
  const NavTab* tab = NavBar::currentTab(*tabs);
  return tab != nullptr ? tab->pane : nullptr;
}

// The pane for a folder of a group, as the group's caption decides.
const PaneDef* paneToDisplay(NavBar& bar, QStringView group, const NavFolder& folder) {
  const bool hasTabs = bar.folderTabs(folder) != nullptr;
  if (group == u"Receivers" || group == u"Settings") return hasTabs ? paneOfCurrentTab(bar, folder) : nullptr;
  if (group == u"Support Groups") return hasTabs ? nullptr : tabPane(bar.panes(), folder.key, u"");
  if (group == u"Event Sources")
    return hasTabs ? paneOfCurrentTab(bar, folder) : tabPane(bar.panes(), toQString(Event_CheckInterval.key), u"");
  if (group == u"Log Files")
    return hasTabs ? paneOfCurrentTab(bar, folder) : tabPane(bar.panes(), toQString(LogFiles_Action.key), u"");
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
void outLookBar_AfterGroupChange(Console& c, const QString& group) {
  c.shell.IdleSeconds = 0;
  NavGroup* g = c.bar.group(group);
  if (g == nullptr || g->folders.empty()) return;
  NavFolder& folder = g->folders.front();
  if (NavTabs* tabs = c.bar.tabs(folder.key)) c.bar.setFolderTabs(folder, tabs);
  if (const PaneDef* def = firstPane(c.bar.panes(), folder.key)) {
    c.bar.setUpperPane(folder, def);
    c.bar.setLowerPane(folder, def->lower);
  }
  c.bar.selectFolder(folder);
}

void outLookBar_BeforeItemChange(Console& c, const QString& folder) {
  c.shell.SameItemSelected = false;
  const PaneDef* shown = c.shell.CurrentForm;
  const NavFolder* chosen = c.bar.folder(folder);
  if (shown != nullptr && chosen != nullptr && chosen->caption == toQString(shown->folder->caption)) {
    c.shell.SameItemSelected = true;
    return;
  }
  if (!UpdateBeforeFormChange(c)) c.bar.refuseChange();
}

void outLookBar_BeforeDisplayResultPane(Console& c, const QString& group, const QString& folderKey) {
  c.shell.IdleSeconds = 0;
  if (c.shell.SameItemSelected) return;
  NavFolder* folder = c.bar.folder(folderKey);
  if (const PaneDef* def = folder != nullptr ? paneToDisplay(c.bar, group, *folder) : nullptr) {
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

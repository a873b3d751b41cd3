#include "console/core/navigation.h"

#include <vector>

#include "console/core/qtext.h"

namespace kestrova {
namespace {

constexpr const FolderDef* kFolders[] = {
    &Receivers_Phone,     &Receivers_Pager,          &Receivers_Mail,       &Receivers_Popup,
    &Support_Groups_Permanent, &Support_Groups_Jour, &Event_CheckInterval,  &Event_LogFile,
    &Event_SNMP,          &Event_CommPort,           &Event_SysLog,         &Event_SMTP,
    &Event_SMS,           &Event_SNMPc,              &Settings_Tele_Operator, &Settings_Mail_Server,
    &Settings_Modem,      &Settings_SNMP_Agent,      &Settings_General,     &LogFiles_Event,
    &LogFiles_Alarm,      &LogFiles_Action,          &LogFiles_WebLayout,
};

}  // namespace

std::span<const FolderDef* const> navFolders() { return kFolders; }

// ---- NavBar ----

NavGroup& NavBar::addGroup(const GroupDef& def) {
  groups_.push_back(NavGroup{&def, {}});
  emit changed();
  return groups_.back();
}

NavGroup* NavBar::group(const GroupDef& def) {
  for (NavGroup& g : groups_)
    if (g.def == &def) return &g;
  return nullptr;
}

NavFolder& NavBar::addFolder(NavGroup& group, const FolderDef& def) {
  group.folders.push_back(NavFolder{&def, nullptr, nullptr, nullptr});
  emit changed();
  return group.folders.back();
}

NavFolder* NavBar::findFolder(NavGroup& group, const FolderDef& def) {
  for (NavFolder& f : group.folders)
    if (f.def == &def) return &f;
  return nullptr;
}

NavFolder* NavBar::folder(const FolderDef& def) {
  for (NavGroup& g : groups_)
    if (NavFolder* f = findFolder(g, def)) return f;
  return nullptr;
}

NavGroup* NavBar::groupOf(const NavFolder& folder) {
  for (NavGroup& g : groups_)
    for (const NavFolder& f : g.folders)
      if (&f == &folder) return &g;
  return nullptr;
}

NavTabs& NavBar::addTabs(const FolderDef& folder) {
  tabs_.push_back(NavTabs{&folder, ImageList::None, {}, 0});
  return tabs_.back();
}

NavTabs* NavBar::tabs(const FolderDef& folder) {
  for (NavTabs& t : tabs_)
    if (t.folder == &folder) return &t;
  return nullptr;
}

void NavBar::addTab(NavTabs& tabs, const QString& caption, int picture, const PaneDef* pane) {
  tabs.tabs.push_back(NavTab{caption, picture, pane});
}

const NavTab* NavBar::currentTab(const NavTabs& tabs) {
  if (tabs.current < 0 || tabs.current >= static_cast<int>(tabs.tabs.size())) return nullptr;
  return &tabs.tabs[static_cast<std::size_t>(tabs.current)];
}

void NavBar::setFolderTabs(NavFolder& folder, NavTabs* tabs) {
  folder.tabs = tabs;
  emit changed();
}

void NavBar::setUpperPane(NavFolder& folder, const PaneDef* pane) {
  folder.upperPane = pane;
  emit changed();
}

void NavBar::setLowerPane(NavFolder& folder, const PaneDef* pane) {
  folder.lowerPane = pane;
  emit changed();
}

void NavBar::selectFolder(NavFolder& folder) {
  currentFolder_ = &folder;
  currentGroup_ = groupOf(folder);
  emit changed();
}

void NavBar::openGroup(const GroupDef& def) {
  NavGroup* g = group(def);
  if (g == nullptr || g == currentGroup_) return;
  refused_ = false;
  emit BeforeGroupChange(g->def);
  if (stayed()) return;
  currentGroup_ = g;
  currentFolder_ = g->folders.empty() ? nullptr : &g->folders.front();
  emit AfterGroupChange(g->def);
  displayResultPane();
}

void NavBar::chooseFolder(const FolderDef& def) {
  if (currentGroup_ == nullptr) return;
  NavFolder* f = findFolder(*currentGroup_, def);
  if (f == nullptr) return;
  refused_ = false;
  emit BeforeItemChange(f->def);
  if (stayed()) return;
  currentFolder_ = f;
  displayResultPane();
}

void NavBar::chooseTab(int index) {
  if (currentFolder_ == nullptr) return;
  NavTabs* t = folderTabs(*currentFolder_);
  if (t == nullptr || index < 0 || index >= static_cast<int>(t->tabs.size()) || index == t->current) return;
  refused_ = false;
  emit BeforeTabChange(t->folder, t->tabs[static_cast<std::size_t>(t->current)].pane,
                       t->tabs[static_cast<std::size_t>(index)].pane);
  if (stayed()) return;
  t->current = index;
  displayResultPane();
}

bool NavBar::stayed() {
  if (!refused_) return false;
  refused_ = false;
  emit changed();  // the widget shows the group, folder and tab it had chosen before
  return true;
}

void NavBar::displayResultPane() {
  if (currentGroup_ != nullptr && currentFolder_ != nullptr)
    emit BeforeDisplayResultPane(currentGroup_->def, currentFolder_->def);
  emit changed();
}

// ---- Contents ----

std::vector<const PaneDef*> barPanes(PaneList panes) {
  std::vector<const PaneDef*> out;
  for (const FolderDef* folder : kFolders)
    for (const PaneDef* def : panes)
      if (def->folder == folder) out.push_back(def);
  return out;
}

const PaneDef* firstPane(PaneList panes, const FolderDef& folder) {
  for (const PaneDef* def : barPanes(panes))
    if (def->folder == &folder) return def;
  return nullptr;
}

void InitTabCollections(NavBar& bar, PaneList panes) {
  bar.setPanes(panes);
  for (const PaneDef* def : barPanes(panes)) {
    if (def->tab.empty()) continue;
    NavTabs* tabs = bar.tabs(*def->folder);
    if (tabs == nullptr) {
      tabs = &bar.addTabs(*def->folder);
      if (def->folder->tabPictures) tabs->images = ImageList::Small;
    }
    NavBar::addTab(*tabs, toQString(def->tab), def->picture, def);
  }
}

void InitGroupsAndItems(NavBar& bar) {
  for (const FolderDef* row : kFolders) {
    NavGroup* group = bar.group(*row->group);
    if (group == nullptr) {
      group = &bar.addGroup(*row->group);
      if (bar.groups().size() == 1) {
        bar.setFolderImages(ImageList::Large);
        bar.setBackColour(BarColour::WindowBackground);
      }
    }
    NavFolder& folder = bar.addFolder(*group, *row);
    bar.setFolderTabs(folder, bar.tabs(*row));
    // The first tab's pane (or the folder's only one), with the lower pane that belongs to it.
    if (const PaneDef* pane = firstPane(bar.panes(), *row)) {
      bar.setUpperPane(folder, pane);
      bar.setLowerPane(folder, pane->lower);
    }
    if (bar.currentFolder() == nullptr) bar.selectFolder(folder);
  }
}

}  // namespace kestrova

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

bool same(QStringView a, std::string_view b) { return a == toQString(b); }

}  // namespace

std::span<const FolderDef* const> navFolders() { return kFolders; }

// ---- NavBar ----

NavGroup& NavBar::addGroup(const QString& caption) {
  groups_.push_back(NavGroup{caption, {}});
  emit changed();
  return groups_.back();
}

NavGroup* NavBar::group(QStringView caption) {
  for (NavGroup& g : groups_)
    if (g.caption == caption) return &g;
  return nullptr;
}

NavFolder& NavBar::addFolder(NavGroup& group, const QString& key, const QString& caption, int icon) {
  group.folders.push_back(NavFolder{key, caption, icon, {}, nullptr, nullptr});
  emit changed();
  return group.folders.back();
}

NavFolder* NavBar::findFolder(NavGroup& group, QStringView key) {
  for (NavFolder& f : group.folders)
    if (f.key == key) return &f;
  return nullptr;
}

NavFolder* NavBar::folder(QStringView key) {
  for (NavGroup& g : groups_)
    if (NavFolder* f = findFolder(g, key)) return f;
  return nullptr;
}

NavGroup* NavBar::groupOf(const NavFolder& folder) {
  for (NavGroup& g : groups_)
    for (const NavFolder& f : g.folders)
      if (&f == &folder) return &g;
  return nullptr;
}

NavTabs& NavBar::addTabs(const QString& key) {
  tabs_.push_back(NavTabs{key, ImageList::None, {}, 0});
  return tabs_.back();
}

NavTabs* NavBar::tabs(QStringView key) {
  for (NavTabs& t : tabs_)
    if (t.key == key) return &t;
  return nullptr;
}

void NavBar::addTab(NavTabs& tabs, const QString& key, const QString& caption, int picture, const PaneDef* pane) {
  tabs.tabs.push_back(NavTab{key, caption, picture, pane});
}

const NavTab* NavBar::currentTab(const NavTabs& tabs) {
  if (tabs.current < 0 || tabs.current >= static_cast<int>(tabs.tabs.size())) return nullptr;
  return &tabs.tabs[static_cast<std::size_t>(tabs.current)];
}

void NavBar::setFolderTabs(NavFolder& folder, const NavTabs* tabs) {
  folder.tabsKey = tabs != nullptr ? tabs->key : QString();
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

void NavBar::openGroup(QStringView caption) {
  NavGroup* g = group(caption);
  if (g == nullptr || g == currentGroup_) return;
  refused_ = false;
  emit BeforeGroupChange(g->caption);
  if (stayed()) return;
  currentGroup_ = g;
  currentFolder_ = g->folders.empty() ? nullptr : &g->folders.front();
  emit AfterGroupChange(g->caption);
  displayResultPane();
}

void NavBar::chooseFolder(QStringView key) {
  if (currentGroup_ == nullptr) return;
  NavFolder* f = findFolder(*currentGroup_, key);
  if (f == nullptr) return;
  refused_ = false;
  emit BeforeItemChange(f->key);
  if (stayed()) return;
  currentFolder_ = f;
  displayResultPane();
}

void NavBar::chooseTab(int index) {
  if (currentFolder_ == nullptr) return;
  NavTabs* t = folderTabs(*currentFolder_);
  if (t == nullptr || index < 0 || index >= static_cast<int>(t->tabs.size()) || index == t->current) return;
  refused_ = false;
  emit BeforeTabChange(t->key, t->tabs[static_cast<std::size_t>(t->current)].caption,
                       t->tabs[static_cast<std::size_t>(index)].caption);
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
    emit BeforeDisplayResultPane(currentGroup_->caption, currentFolder_->key);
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

const PaneDef* tabPane(PaneList panes, QStringView folderKey, QStringView tab) {
  for (const PaneDef* def : panes)
    if (!def->isLower() && same(folderKey, def->folder->key) && same(tab, def->tab)) return def;
  return nullptr;
}

const PaneDef* firstPane(PaneList panes, QStringView folderKey) {
  for (const PaneDef* def : barPanes(panes))
    if (same(folderKey, def->folder->key)) return def;
  return nullptr;
}

void InitTabCollections(NavBar& bar, PaneList panes) {
  bar.setPanes(panes);
  for (const PaneDef* def : barPanes(panes)) {
    if (def->tab.empty()) continue;
    const QString key = toQString(def->folder->key);
    NavTabs* tabs = bar.tabs(key);
    if (tabs == nullptr) {
      tabs = &bar.addTabs(key);
      if (def->folder->tabPictures) tabs->images = ImageList::Small;
    }
    const QString caption = toQString(def->tab);
    NavBar::addTab(*tabs, caption, caption, def->picture, def);
  }
}

void InitGroupsAndItems(NavBar& bar) {
  for (const FolderDef* row : kFolders) {
    NavGroup* group = bar.group(toQString(row->group));
    if (group == nullptr) {
      group = &bar.addGroup(toQString(row->group));
      if (bar.groups().size() == 1) {
        bar.setFolderImages(ImageList::Large);
        bar.setBackColour(BarColour::WindowBackground);
      }
    }
    NavFolder& folder = bar.addFolder(*group, toQString(row->key), toQString(row->caption), row->icon);
    bar.setFolderTabs(folder, bar.tabs(folder.key));
    // The first tab's pane (or the folder's only one), with the lower pane that belongs to it.
    if (const PaneDef* pane = firstPane(bar.panes(), folder.key)) {
      bar.setUpperPane(folder, pane);
      bar.setLowerPane(folder, pane->lower);
    }
    if (bar.currentFolder() == nullptr) bar.selectFolder(folder);
  }
}

}  // namespace kestrova

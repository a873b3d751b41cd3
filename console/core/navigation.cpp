#include "console/core/navigation.h"

#include <algorithm>
#include <vector>

#include "console/core/panes.h"
#include "console/core/qtext.h"

namespace kestrova {
namespace {

constexpr FolderRow kFolders[] = {
    {"Receivers", "Receivers_Phone", "Phone", 0},
    {"Receivers", "Receivers_Pager", "Pager", 1},
    {"Receivers", "Receivers_Mail", "Mail", 2},
    {"Receivers", "Receivers_Popup", "Popup", 3},
    {"Support Groups", "Support_Groups_Permanent", "Group", 4},
    {"Support Groups", "Support_Groups_Jour", "Duty List", 5},
    {"Event Sources", "Event_CheckInterval", "Check Interval", 9},
    {"Event Sources", "Event_LogFile", "Log File", 15},
    {"Event Sources", "Event_SNMP", "SNMP Trap", 6},
    {"Event Sources", "Event_CommPort", "Comm Port", 7},
    {"Event Sources", "Event_SysLog", "Syslog Message", 8},
    {"Event Sources", "Event_SMTP", "SMTP Server", 19},
    {"Event Sources", "Event_SMS", "SMS Server", 20},
    {"Event Sources", "Event_SNMPc", "SNMPc", 22},
    {"Settings", "Settings_Tele_Operator", "Tele Operator", 10},
    {"Settings", "Settings_Mail_Server", "Mail Server", 11},
    {"Settings", "Settings_Modem", "Modem", 12},
    {"Settings", "Settings_SNMP_Agent", "SNMP Agent", 13},
    {"Settings", "Settings_General", "General", 14},
    {"Log Files", "LogFiles_Event", "Event", 15},
    {"Log Files", "LogFiles_Alarm", "Alarm", 16},
    {"Log Files", "LogFiles_Action", "Action", 17},
    {"Log Files", "LogFiles_WebLayout", "Web", 21},
};

// The tabs of each folder in the order the bar shows them (an empty caption: the folder has no tabs),
// with the picture of each; the pane a tab shows names its place in its descriptor (panes.h).
struct TabPlace {
  std::string_view folder, tab;
  int picture{};
};
constexpr TabPlace kTabs[] = {
    {"Receivers_Phone", "Mobile Originated", 0},
    {"Receivers_Phone", "Dialup Access", 0},
    {"Receivers_Pager", "Alfa Numeric", 0},
    {"Receivers_Pager", "Beeper / Numeric", 0},
    {"Receivers_Mail", "SMTP", 0},
    {"Receivers_Popup", "NET SEND", 0},
    {"Support_Groups_Permanent", "", 0},
    {"Support_Groups_Jour", "", 0},
    {"Event_CheckInterval", "", 0},
    {"Event_LogFile", "Internal", 0},
    {"Event_SNMP", "Trap Server", 2},
    {"Event_SNMP", "MIB Compilation", 2},
    {"Event_SNMP", "Trap Action", 2},
    {"Event_CommPort", "RS-232", 2},
    {"Event_SysLog", "Syslog Server", 2},
    {"Event_SysLog", "Message Filter", 6},
    {"Event_SysLog", "Message Format", 6},
    {"Event_SMTP", "SMTP Server", 2},
    {"Event_SMS", "SMS Server", 2},
    {"Event_SNMPc", "SNMPc", 0},
    {"Settings_Tele_Operator", "Phone - Dialup Access", 0},
    {"Settings_Tele_Operator", "Phone - Mobile Originated", 0},
    {"Settings_Tele_Operator", "Pager - Alfa Numeric", 0},
    {"Settings_Mail_Server", "SMTP", 0},
    {"Settings_Modem", "Settings", 0},
    {"Settings_SNMP_Agent", "Settings", 2},
    {"Settings_General", "Settings", 0},
    {"LogFiles_Event", "Event Log", 0},
    {"LogFiles_Event", "Event Summary", 0},
    {"LogFiles_Alarm", "Alarm Log", 0},
    {"LogFiles_Alarm", "Alarm Distribution", 0},
    {"LogFiles_Action", "", 0},
    {"LogFiles_WebLayout", "Web Layout", 0},
    {"LogFiles_WebLayout", "Web Server", 0},
};

// The tab rows joined with the panes whose descriptor names their place.
const std::vector<TabRow>& joinedTabRows() {
  static const std::vector<TabRow> kRows = [] {
    std::vector<TabRow> out;
    for (const TabPlace& t : kTabs)
      for (const PaneDef& def : paneForms())
        if (def.folderKey == t.folder && def.tab == t.tab && !def.isLower()) out.push_back({t.folder, t.tab, t.picture, def.name});
    return out;
  }();
  return kRows;
}

constexpr std::string_view kSmallImageTabs[] = {"Event_SNMP", "Event_CommPort", "Event_SysLog",
                                                "Event_SMTP", "Event_SMS",      "Settings_SNMP_Agent"};

bool same(QStringView a, std::string_view b) { return a == toQString(b); }

}  // namespace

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
  group.folders.push_back(NavFolder{key, caption, icon, {}, {}, {}});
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

void NavBar::addTab(NavTabs& tabs, const QString& key, const QString& caption, int picture) {
  tabs.tabs.push_back(NavTab{key, caption, picture});
}

const NavTab* NavBar::currentTab(const NavTabs& tabs) {
  if (tabs.current < 0 || tabs.current >= static_cast<int>(tabs.tabs.size())) return nullptr;
  return &tabs.tabs[static_cast<std::size_t>(tabs.current)];
}

void NavBar::setFolderTabs(NavFolder& folder, const NavTabs* tabs) {
  folder.tabsKey = tabs != nullptr ? tabs->key : QString();
  emit changed();
}

void NavBar::setUpperPane(NavFolder& folder, const QString& pane) {
  folder.upperPane = pane;
  emit changed();
}

void NavBar::setLowerPane(NavFolder& folder, const QString& pane) {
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

std::span<const FolderRow> folderRows() { return kFolders; }
std::span<const TabRow> tabRows() { return joinedTabRows(); }

bool tabsHaveSmallImages(std::string_view folderKey) {
  return std::find(std::begin(kSmallImageTabs), std::end(kSmallImageTabs), folderKey) != std::end(kSmallImageTabs);
}

const TabRow* findTabRow(QStringView folderKey, QStringView tab) {
  for (const TabRow& r : joinedTabRows())
    if (same(folderKey, r.folder) && same(tab, r.tab)) return &r;
  return nullptr;
}

void InitTabCollections(NavBar& bar) {
  for (const TabRow& r : joinedTabRows()) {
    if (r.tab.empty()) continue;
    const QString key = toQString(r.folder);
    NavTabs* tabs = bar.tabs(key);
    if (tabs == nullptr) {
      tabs = &bar.addTabs(key);
      if (tabsHaveSmallImages(r.folder)) tabs->images = ImageList::Small;
    }
    const QString caption = toQString(r.tab);
    NavBar::addTab(*tabs, caption, caption, r.picture);
  }
}

void InitGroupsAndItems(NavBar& bar) {
  for (const FolderRow& row : kFolders) {
    NavGroup* group = bar.group(toQString(row.group));
    if (group == nullptr) {
      group = &bar.addGroup(toQString(row.group));
      if (bar.groups().size() == 1) {
        bar.setFolderImages(ImageList::Large);
        bar.setBackColour(BarColour::WindowBackground);
      }
    }
    NavFolder& folder = bar.addFolder(*group, toQString(row.key), toQString(row.caption), row.icon);
    bar.setFolderTabs(folder, bar.tabs(folder.key));
    // The first tab's pane (or the folder's only one), with the lower pane that belongs to it.
    for (const TabRow& tab : joinedTabRows()) {
      if (tab.folder != row.key) continue;
      const PaneDef* pane = findPane(toQString(tab.upper));
      bar.setUpperPane(folder, toQString(tab.upper));
      bar.setLowerPane(folder, pane != nullptr ? toQString(pane->lower) : QString());
      break;
    }
    if (bar.currentFolder() == nullptr) bar.selectFolder(folder);
  }
}

}  // namespace kestrova

// The navigation bar without its widget: groups of folders, the tab collections shown over the result
// pane, the pane forms each folder shows, the operations the console builds and switches the bar with,
// and the notifications the bar raises when the operator navigates. The bar's contents are built once
// by InitTabCollections and InitGroupsAndItems.
#pragma once

#include <QObject>
#include <QString>
#include <deque>
#include <span>
#include <string_view>
#include <vector>

#include "console/core/panes.h"

namespace kestrova {

// Image lists of the main window: small pictures (toolbar, tabs) and large folder icons.
enum class ImageList { None, Small, Large };
// Colours the bar takes from the desktop.
enum class BarColour { Default, WindowBackground };

struct NavTab {
  QString key, caption;  // the same text
  int picture{};         // index in the small image list; shown only where the collection has that list
  const PaneDef* pane{};  // the upper pane it shows
};

// A row of tabs, kept by the bar under the key of the folder that shows it.
struct NavTabs {
  QString key;
  ImageList images{ImageList::None};
  std::vector<NavTab> tabs;
  int current{};  // index of the current tab
};

struct NavFolder {
  QString key, caption;
  int icon{};          // index in the large image list
  QString tabsKey;     // key of the attached tab collection; empty when none
  const PaneDef* upperPane{};  // pane forms shown in the result pane; lowerPane nullptr when none
  const PaneDef* lowerPane{};
};

struct NavGroup {
  QString caption;
  std::deque<NavFolder> folders;  // deque: folders keep their address while more are added
};

class NavBar : public QObject {
  Q_OBJECT
 public:
  // ---- Building ----
  NavGroup& addGroup(const QString& caption);
  NavGroup* group(QStringView caption);
  NavFolder& addFolder(NavGroup& group, const QString& key, const QString& caption, int icon);
  // The folder of `group` with this key, or nullptr.
  static NavFolder* findFolder(NavGroup& group, QStringView key);
  // The folder with this key in any group, or nullptr.
  NavFolder* folder(QStringView key);
  NavGroup* groupOf(const NavFolder& folder);
  NavTabs& addTabs(const QString& key);
  NavTabs* tabs(QStringView key);
  static void addTab(NavTabs& tabs, const QString& key, const QString& caption, int picture, const PaneDef* pane);
  // The collection attached to a folder, or nullptr.
  NavTabs* folderTabs(const NavFolder& folder) { return folder.tabsKey.isEmpty() ? nullptr : tabs(folder.tabsKey); }
  static const NavTab* currentTab(const NavTabs& tabs);
  void setFolderTabs(NavFolder& folder, const NavTabs* tabs);
  void setFolderKey(NavFolder& folder, const QString& key) { folder.key = key; }
  void setUpperPane(NavFolder& folder, const PaneDef* pane);
  void setLowerPane(NavFolder& folder, const PaneDef* pane);
  void setFolderImages(ImageList list) { folderImages_ = list; }
  void setBackColour(BarColour colour) { backColour_ = colour; }
  // Makes the folder the selected one (and its group the open one). Raises no notification.
  void selectFolder(NavFolder& folder);

  // ---- Reading ----
  // The panes the bar was built with (InitTabCollections).
  PaneList panes() const { return panes_; }
  void setPanes(PaneList panes) { panes_ = panes; }
  const std::deque<NavGroup>& groups() const { return groups_; }
  const std::deque<NavTabs>& tabCollections() const { return tabs_; }
  NavGroup* currentGroup() { return currentGroup_; }
  NavFolder* currentFolder() { return currentFolder_; }
  ImageList folderImages() const { return folderImages_; }
  BarColour backColour() const { return backColour_; }

  // ---- What the operator does (the widget calls these; each raises its notifications in order) ----
  // Another group: BeforeGroupChange, AfterGroupChange, then the display of its selected folder.
  void openGroup(QStringView caption);
  // A folder of the open group (also the one on display): BeforeItemChange, then the display.
  void chooseFolder(QStringView key);
  // Another tab of the selected folder: BeforeTabChange, then the display.
  void chooseTab(int index);
  // The first display of the selected folder, when the bar is first shown.
  void displayResultPane();
  // Called by a handler of BeforeGroupChange, BeforeItemChange or BeforeTabChange: the pane on display
  // cannot be left (its edits could not be stored), so the bar stays where it is and shows it again.
  void refuseChange() { refused_ = true; }

 signals:
  // The notifications. Groups are named by caption, folders by key (unique in the bar).
  void AfterGroupChange(const QString& group);
  void BeforeItemChange(const QString& folder);
  void BeforeDisplayResultPane(const QString& group, const QString& folder);
  // The two that leave the pane on display without choosing another folder: another group is about
  // to open (one object), another tab is about to be chosen (three objects: collection, from, to).
  void BeforeGroupChange(const QString& group);
  void BeforeTabChange(const QString& tabs, const QString& fromTab, const QString& toTab);
  // For the widget: what the bar shows has changed (contents, selection or panes).
  void changed();

 private:
  // After a Before... notification: true (and the widget told to show the old place) when refused.
  bool stayed();
  std::deque<NavGroup> groups_;
  std::deque<NavTabs> tabs_;
  PaneList panes_;
  NavGroup* currentGroup_{};
  NavFolder* currentFolder_{};
  ImageList folderImages_{ImageList::None};
  BarColour backColour_{BarColour::Default};
  bool refused_{};
};

// ---- The contents of the bar ----

// The upper panes in the bar's order: folder by folder (navFolders), each folder's tabs in the order
// of the list.
std::vector<const PaneDef*> barPanes(PaneList panes);
// The upper pane of a folder's tab (empty tab for a folder without tabs), compared exactly; or nullptr.
const PaneDef* tabPane(PaneList panes, QStringView folderKey, QStringView tab);
// The pane a folder shows first: its first tab's, or its only one; nullptr when it has none.
const PaneDef* firstPane(PaneList panes, QStringView folderKey);

// Creates the tab collections of the panes and their tabs, and keeps the panes for the bar.
void InitTabCollections(NavBar& bar, PaneList panes);
// Creates the groups and folders, attaches the tab collections and the initial panes, and selects
// the first folder ("Phone" of "Receivers").
void InitGroupsAndItems(NavBar& bar);

}  // namespace kestrova

// The navigation bar without its widget: groups of folders, the tab collections shown over the result
// pane, the pane forms each folder shows, the operations the console builds and switches the bar with,
// and the notifications the bar raises when the operator navigates. The bar's contents are built once
// by InitTabCollections and InitGroupsAndItems.
#pragma once

#include <QObject>
#include <QString>
#include <deque>
#include <span>
#include <vector>

#include "console/core/panes.h"
#include "console/core/qtext.h"

namespace kestrova {

// Image lists of the main window: small pictures (toolbar, tabs) and large folder icons.
enum class ImageList { None, Small, Large };
// Colours the bar takes from the desktop.
enum class BarColour { Default, WindowBackground };

struct NavTab {
  QString caption;
  int picture{};          // index in the small image list; shown only where the collection has that list
  const PaneDef* pane{};  // the upper pane it shows
};

// A row of tabs, kept by the bar for the folder that shows it.
struct NavTabs {
  const FolderDef* folder{};
  ImageList images{ImageList::None};
  std::vector<NavTab> tabs;
  int current{};  // index of the current tab
};

struct NavFolder {
  const FolderDef* def{};
  NavTabs* tabs{};             // the attached tab collection (kept by the bar); nullptr when none
  const PaneDef* upperPane{};  // pane forms shown in the result pane; lowerPane nullptr when none
  const PaneDef* lowerPane{};
  QString caption() const { return toQString(def->caption); }
};

struct NavGroup {
  const GroupDef* def{};
  std::deque<NavFolder> folders;  // deque: folders keep their address while more are added
  QString caption() const { return toQString(def->caption); }
};

class NavBar : public QObject {
  Q_OBJECT
 public:
  // ---- Building ----
  NavGroup& addGroup(const GroupDef& def);
  NavGroup* group(const GroupDef& def);
  NavFolder& addFolder(NavGroup& group, const FolderDef& def);
  // The folder of `group` with this descriptor, or nullptr.
  static NavFolder* findFolder(NavGroup& group, const FolderDef& def);
  // The folder with this descriptor in any group, or nullptr.
  NavFolder* folder(const FolderDef& def);
  NavGroup* groupOf(const NavFolder& folder);
  NavTabs& addTabs(const FolderDef& folder);
  // The tab collection made for a folder, or nullptr.
  NavTabs* tabs(const FolderDef& folder);
  static void addTab(NavTabs& tabs, const QString& caption, int picture, const PaneDef* pane);
  // The collection attached to a folder, or nullptr.
  static NavTabs* folderTabs(const NavFolder& folder) { return folder.tabs; }
  static const NavTab* currentTab(const NavTabs& tabs);
  void setFolderTabs(NavFolder& folder, NavTabs* tabs);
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
  void openGroup(const GroupDef& def);
  // A folder of the open group (also the one on display): BeforeItemChange, then the display.
  void chooseFolder(const FolderDef& def);
  // Another tab of the selected folder: BeforeTabChange, then the display.
  void chooseTab(int index);
  // The first display of the selected folder, when the bar is first shown.
  void displayResultPane();
  // Called by a handler of BeforeGroupChange, BeforeItemChange or BeforeTabChange: the pane on display
  // cannot be left (its edits could not be stored), so the bar stays where it is and shows it again.
  void refuseChange() { refused_ = true; }

 signals:
  // The notifications, naming groups, folders and panes by their descriptors.
  void AfterGroupChange(const GroupDef* group);
  void BeforeItemChange(const FolderDef* folder);
  void BeforeDisplayResultPane(const GroupDef* group, const FolderDef* folder);
  // The two that leave the pane on display without choosing another folder: another group is about
  // to open (one object), another tab is about to be chosen (three objects: the folder of the
  // collection, the pane of the tab left and of the tab chosen).
  void BeforeGroupChange(const GroupDef* group);
  void BeforeTabChange(const FolderDef* tabs, const PaneDef* fromTab, const PaneDef* toTab);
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
// The pane a folder shows first: its first tab's, or its only one; nullptr when it has none.
const PaneDef* firstPane(PaneList panes, const FolderDef& folder);

// Creates the tab collections of the panes and their tabs, and keeps the panes for the bar.
void InitTabCollections(NavBar& bar, PaneList panes);
// Creates the groups and folders, attaches the tab collections and the initial panes, and selects
// the first folder ("Phone" of "Receivers").
void InitGroupsAndItems(NavBar& bar);

}  // namespace kestrova

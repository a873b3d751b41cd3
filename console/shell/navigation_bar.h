// The navigation bar outLookBar as a widget over the console's NavBar: a column with the group buttons
// and the open group's folders as large icons, and the result pane with the folder's row of tabs and
// its upper and lower pane forms, with a splitter between them that the operator can drag. Clicks go to the NavBar, which raises the notifications; the widget
// shows whatever the NavBar holds afterwards. The keyboard reaches it too: Tab to the group buttons,
// the folder list and the tab row; the arrow keys in the folder list choose folders, tabs and groups,
// and Home, End and a caption's first letters the folder they move the highlight to.
#pragma once

#include <QList>
#include <QWidget>

#include "console/core/navigation.h"

class QListWidget;
class QListWidgetItem;
class QPushButton;
class QSplitter;
class QStackedWidget;
class QTabBar;
class QVBoxLayout;

namespace kestrova {

class PaneForm;

class NavigationBar : public QWidget {
 public:
  explicit NavigationBar(NavBar& bar, QWidget* parent = nullptr);

  // Puts a loaded pane form into the result pane (hidden until its folder shows it).
  void addPane(PaneForm* pane);
  // Width of the column of groups and folders, in pixels.
  void setColumnWidth(int pixels);
  // A key pressed in the folder list; true when it navigated (or would have, at an end of the bar).
  bool keyPressed(int key);

  // Parts of the bar: the column's group buttons in group order; the folder list, whose items hold the
  // folder key (Qt::UserRole) and icon number (Qt::UserRole + 1); the tab row, whose tabs hold their
  // picture number as tab data.
  QList<QPushButton*> groupButtons;
  QListWidget* lstFolders{};
  QTabBar* tabRow{};
  QStackedWidget* upperPane{};
  QStackedWidget* lowerPane{};
  QSplitter* resultSplitter{};  // upper over lower pane

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refresh();
  void showPane(QStackedWidget* stack, const PaneDef* def);
  // Chooses the folder an entry of the folder list shows.
  void chooseFolderOf(const QListWidgetItem* item);
  // The folder list's highlight on the folder the NavBar holds chosen.
  void highlightSelectedFolder();
  void fitUpperHeight();
  void placeSplitter();

  NavBar& bar_;
  QWidget* column_{};
  QVBoxLayout* columnLayout_{};
  const NavGroup* listedGroup_{};  // the group whose folders the list shows
  const NavTabs* listedTabs_{};    // the collection the tab row shows
  bool refreshing_{};
  bool displayed_{};
  bool dragged_{};  // the operator has moved the splitter since the upper form last asked for its height
};

}  // namespace kestrova

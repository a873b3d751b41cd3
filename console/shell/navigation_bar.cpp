#include "console/shell/navigation_bar.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QListWidget>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QTabBar>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>

#include "console/core/layout.h"
#include "console/shell/pane_form.h"
#include "console/shell/pictures.h"

namespace kestrova {
namespace {

constexpr int kFolderIconRole = Qt::UserRole + 1;

// The folder list: after a key of the list's own (Home, End, the first letters of a caption) has moved
// the highlight, `highlightMoved` is told the item it moved to.
class FolderList final : public QListWidget {
 public:
  using QListWidget::QListWidget;
  std::function<void(QListWidgetItem*)> highlightMoved;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    const QListWidgetItem* before = currentItem();
    QListWidget::keyPressEvent(event);
    if (currentItem() != nullptr && currentItem() != before && highlightMoved) highlightMoved(currentItem());
  }
};

}  // namespace

NavigationBar::NavigationBar(NavBar& bar, QWidget* parent) : QWidget(parent), bar_(bar) {
  setObjectName("outLookBar");

  column_ = new QWidget(this);
  column_->setObjectName("column");
  columnLayout_ = new QVBoxLayout(column_);
  columnLayout_->setContentsMargins(0, 0, 0, 0);
  columnLayout_->setSpacing(1);

  auto* folders = new FolderList(column_);
  lstFolders = folders;
  lstFolders->setObjectName("lstFolders");
  lstFolders->setViewMode(QListView::IconMode);
  lstFolders->setFlow(QListView::TopToBottom);
  lstFolders->setWrapping(false);
  lstFolders->setMovement(QListView::Static);
  lstFolders->setResizeMode(QListView::Adjust);
  lstFolders->setIconSize(QSize(32, 32));
  lstFolders->setWordWrap(true);
  lstFolders->setSpacing(2);
  lstFolders->setTextElideMode(Qt::ElideNone);
  lstFolders->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Folders are chosen by click (every click notifies), by the arrow keys (keyPressed) and by every
  // other key that moves the highlight: the highlight always names the folder on display.
  lstFolders->setFocusPolicy(Qt::StrongFocus);
  lstFolders->installEventFilter(this);
  connect(lstFolders, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { chooseFolderOf(item); });
  folders->highlightMoved = [this](QListWidgetItem* item) {
    chooseFolderOf(item);
    highlightSelectedFolder();
  };

  tabRow = new QTabBar(this);
  tabRow->setObjectName("tabRow");
  tabRow->setExpanding(false);
  tabRow->setDrawBase(true);
  tabRow->setFocusPolicy(Qt::TabFocus);
  connect(tabRow, &QTabBar::currentChanged, this, [this](int index) {
    if (!refreshing_) bar_.chooseTab(index);
  });

  // The upper pane takes what the window grows by; the lower keeps its height.
  resultSplitter = new QSplitter(Qt::Vertical, this);
  resultSplitter->setObjectName("resultSplitter");
  resultSplitter->setChildrenCollapsible(false);
  upperPane = new QStackedWidget(resultSplitter);
  upperPane->setObjectName("upperPane");
  lowerPane = new QStackedWidget(resultSplitter);
  lowerPane->setObjectName("lowerPane");
  resultSplitter->addWidget(upperPane);
  resultSplitter->addWidget(lowerPane);
  resultSplitter->setStretchFactor(0, 1);
  resultSplitter->setStretchFactor(1, 0);
  resultSplitter->installEventFilter(this);
  connect(resultSplitter, &QSplitter::splitterMoved, this, [this] { dragged_ = true; });

  auto* result = new QVBoxLayout;
  result->setContentsMargins(0, 0, 0, 0);
  result->setSpacing(0);
  result->addWidget(tabRow);
  result->addWidget(resultSplitter, 1);

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  layout->addWidget(column_);
  layout->addLayout(result, 1);

  connect(&bar_, &NavBar::changed, this, &NavigationBar::refresh);
  refresh();
}

void NavigationBar::addPane(PaneForm* pane) {
  (pane->def().isLower() ? lowerPane : upperPane)->addWidget(pane);
  if (!pane->def().isLower()) connect(pane, &PaneForm::formHeightChanged, this, &NavigationBar::fitUpperHeight);
  refresh();
}

void NavigationBar::setColumnWidth(int pixels) {
  column_->setFixedWidth(pixels);
  // Room for a vertical scroll bar, and for captions of two lines ("Syslog Message").
  const int scrollBar = lstFolders->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, lstFolders);
  lstFolders->setGridSize(QSize(pixels - 2 * lstFolders->frameWidth() - scrollBar - 2, 66));
  for (int row = 0; row < lstFolders->count(); ++row) lstFolders->item(row)->setSizeHint(lstFolders->gridSize());
}

// The folder list with the focus: Up and Down choose the folder before or after, Left and Right the tab
// before or after, Page Up and Page Down open the group before or after. Each goes through the
// NavBar like a click, so a pane that cannot be left keeps the bar where it is.
bool NavigationBar::keyPressed(int key) {
  NavGroup* open = bar_.currentGroup();
  NavFolder* selected = bar_.currentFolder();
  if (open == nullptr || selected == nullptr) return false;
  auto folderAt = [&](int step) -> const NavFolder* {
    for (std::size_t i = 0; i < open->folders.size(); ++i) {
      if (&open->folders[i] != selected) continue;
      const auto next = static_cast<std::ptrdiff_t>(i) + step;
      if (next < 0 || next >= static_cast<std::ptrdiff_t>(open->folders.size())) return nullptr;
      return &open->folders[static_cast<std::size_t>(next)];
    }
    return nullptr;
  };
  auto groupAt = [&](int step) -> const NavGroup* {
    const auto& groups = bar_.groups();
    for (std::size_t i = 0; i < groups.size(); ++i) {
      if (&groups[i] != open) continue;
      const auto next = static_cast<std::ptrdiff_t>(i) + step;
      if (next < 0 || next >= static_cast<std::ptrdiff_t>(groups.size())) return nullptr;
      return &groups[static_cast<std::size_t>(next)];
    }
    return nullptr;
  };
  switch (key) {
    case Qt::Key_Up:
    case Qt::Key_Down:
      if (const NavFolder* f = folderAt(key == Qt::Key_Up ? -1 : 1)) bar_.chooseFolder(*f->def);
      return true;
    case Qt::Key_Left:
    case Qt::Key_Right:
      if (const NavTabs* tabs = NavBar::folderTabs(*selected)) bar_.chooseTab(tabs->current + (key == Qt::Key_Left ? -1 : 1));
      return true;
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
      if (const NavGroup* g = groupAt(key == Qt::Key_PageUp ? -1 : 1)) bar_.openGroup(*g->def);
      return true;
    default:
      return false;
  }
}

bool NavigationBar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == resultSplitter && event->type() == QEvent::Resize && !dragged_) placeSplitter();
  if (watched == lstFolders && event->type() == QEvent::KeyPress &&
      keyPressed(static_cast<QKeyEvent*>(event)->key()))
    return true;
  return QWidget::eventFilter(watched, event);
}

void NavigationBar::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (displayed_) return;
  displayed_ = true;
  bar_.displayResultPane();
}

void NavigationBar::showPane(QStackedWidget* stack, const PaneDef* def) {
  QWidget* found = nullptr;
  for (int i = 0; i < stack->count() && found == nullptr; ++i)
    if (const auto* form = qobject_cast<const PaneForm*>(stack->widget(i)); form != nullptr && &form->def() == def)
      found = stack->widget(i);
  stack->setVisible(found != nullptr);
  if (found == nullptr) return;
  stack->setCurrentWidget(found);
  // The stack is as low as the form it shows allows, not as the tallest form built before it.
  stack->setMinimumHeight(std::max(1, found->minimumSizeHint().expandedTo(found->minimumSize()).height()));
}

void NavigationBar::refresh() {
  refreshing_ = true;
  NavGroup* open = bar_.currentGroup();
  NavFolder* selected = bar_.currentFolder();

  // Group buttons down to the open group, its folders, then the remaining group buttons.
  while (groupButtons.size() < static_cast<qsizetype>(bar_.groups().size())) {
    auto* button = new QPushButton(column_);
    button->setObjectName(QStringLiteral("group%1").arg(groupButtons.size()));
    button->setFocusPolicy(Qt::TabFocus);
    connect(button, &QPushButton::clicked, this, [this, index = groupButtons.size()] {
      bar_.openGroup(*bar_.groups()[static_cast<std::size_t>(index)].def);
    });
    groupButtons.append(button);
  }
  while (columnLayout_->count() > 0) columnLayout_->takeAt(0);
  qsizetype i = 0;
  for (const NavGroup& g : bar_.groups()) {
    QPushButton* button = groupButtons[i++];
    button->setText(g.caption());
    columnLayout_->addWidget(button);
    if (&g == open) columnLayout_->addWidget(lstFolders, 1);
  }
  if (open == nullptr) columnLayout_->addWidget(lstFolders, 1);

  // The list is rebuilt only when another group opens: a click must not delete the item it came from.
  const bool sameGroup = open == listedGroup_ && open != nullptr &&
                         lstFolders->count() == static_cast<int>(open->folders.size());
  if (!sameGroup) {
    lstFolders->clear();
    listedGroup_ = open;
    if (open != nullptr) {
      for (const NavFolder& f : open->folders) {
        auto* item = new QListWidgetItem(f.caption(), lstFolders);
        if (bar_.folderImages() == ImageList::Large) item->setIcon(largeImage(f.def->icon));
        item->setData(kFolderIconRole, f.def->icon);
        item->setTextAlignment(Qt::AlignHCenter);
        if (lstFolders->gridSize().isValid()) item->setSizeHint(lstFolders->gridSize());
      }
    }
  }
  highlightSelectedFolder();
  QPalette pal = column_->palette();
  if (bar_.backColour() == BarColour::WindowBackground) pal.setColor(QPalette::Window, palette().color(QPalette::Base));
  column_->setAutoFillBackground(bar_.backColour() == BarColour::WindowBackground);
  column_->setPalette(pal);

  // The selected folder's row of tabs and its panes.
  NavTabs* tabs = selected != nullptr ? NavBar::folderTabs(*selected) : nullptr;
  const bool sameTabs = tabs == listedTabs_ && (tabs == nullptr || tabRow->count() == static_cast<int>(tabs->tabs.size()));
  if (!sameTabs) {
    while (tabRow->count() > 0) tabRow->removeTab(0);
    listedTabs_ = tabs;
    if (tabs != nullptr) {
      for (const NavTab& t : tabs->tabs) {
        const int index = tabs->images == ImageList::Small ? tabRow->addTab(smallImage(t.picture), t.caption)
                                                           : tabRow->addTab(t.caption);
        tabRow->setTabData(index, t.picture);
      }
    }
  }
  if (tabs != nullptr) tabRow->setCurrentIndex(tabs->current);
  tabRow->setVisible(tabs != nullptr);
  showPane(upperPane, selected != nullptr ? selected->upperPane : nullptr);
  showPane(lowerPane, selected != nullptr ? selected->lowerPane : nullptr);
  resultSplitter->refresh();  // the panes shown get their room now, not at the next turn of the event loop
  fitUpperHeight();
  refreshing_ = false;
}

// The list shows the folders of the open group, row by row.
void NavigationBar::chooseFolderOf(const QListWidgetItem* item) {
  const NavGroup* open = bar_.currentGroup();
  const int row = lstFolders->row(item);
  if (open != nullptr && row >= 0 && row < static_cast<int>(open->folders.size()))
    bar_.chooseFolder(*open->folders[static_cast<std::size_t>(row)].def);
}

void NavigationBar::highlightSelectedFolder() {
  const NavGroup* open = bar_.currentGroup();
  const NavFolder* selected = bar_.currentFolder();
  if (open == nullptr || open != listedGroup_) return;
  for (std::size_t row = 0; row < open->folders.size(); ++row)
    if (&open->folders[row] == selected) lstFolders->setCurrentRow(static_cast<int>(row));
}

// The upper pane is as high as the form it shows asks (its Resize follows), and higher by what the
// window is taller than its default size; a form that asks for no height shares the room 3 to 2. A
// lone upper pane has all of it. The operator may drag the splitter between them; the form's next
// request places it again.
void NavigationBar::fitUpperHeight() {
  dragged_ = false;
  placeSplitter();
}

void NavigationBar::placeSplitter() {
  if (lowerPane->isHidden()) return;
  const auto* form = qobject_cast<const PaneForm*>(upperPane->currentWidget());
  const int twips = form != nullptr ? form->formHeight() : 0;
  const int room = resultSplitter->height() - resultSplitter->handleWidth();
  if (room <= 0) return;
  const int taller = std::max(0, window()->height() - toPixels(kMainWindowHeight));
  const int upper = std::clamp(twips > 0 ? toPixels(twips) + taller : room * 3 / 5, 0, room);
  resultSplitter->setSizes({upper, room - upper});
}

}  // namespace kestrova

// The main window frmMain "Kestrova Console": menus, the toolbar with its eight buttons dispatched by
// key, the navigation bar with the pane forms (each built the first time it is shown), the three-panel
// status bar and the link icons, placed by the layout rules; the start-up sequence and the end of the
// program.
#pragma once

#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <array>
#include <functional>

#include "console/core/console.h"
#include "console/core/layout.h"
#include "console/shell/pane_form.h"

class QAction;
class QFrame;
class QLabel;
class QMenu;
class QToolBar;

namespace kestrova {

class WheelHook;

class NavigationBar;

// Width of the bar's column of groups and folders, in twips.
inline constexpr int kNavigationColumnWidth = 1500;

class MainWindow : public QMainWindow, public ConsoleWindow {
 public:
  // `panes` are the pane forms the bar leads to (allPanes()); `end` replaces the end of the program
  // (leaving the event loop) in tests.
  MainWindow(Console& c, PaneList panes, std::function<void()> end = {}, QWidget* parent = nullptr);
  ~MainWindow() override;

  enum class StartUp { Run, AlreadyRunning, Failed };
  // Form_Load: the start-up sequence on the program folder. Run: show the window and run the event
  // loop; otherwise the program ends (its box has been shown).
  StartUp Form_Load(const QString& programFolder);

  // Runs the handler of the menu entry that a toolbar key stands for; other keys do nothing.
  void toolBar1_ButtonClick(const QString& key);
  // Places the bar, status bar, icons, rules and pane headers for the window's current size.
  void Form_Resize();
  FormSize formSize() const;
  MainLayout currentLayout() const { return layout_; }

  void UnLoadAllForms() override;
  void endProgram() override;
  void setHourglass(bool on) override;
  WindowState formState() const override;
  int widthTwips() const override;
  void setWidthTwips(int twips) override;
  bool sizedByOperator() const override { return sizedByOperator_; }

  // The pane forms built and not yet unloaded, in the order they were first shown.
  QList<PaneForm*> loadedPaneForms() const;

  QMenu* mnuFile{};
  QAction* mnuFileStart{};
  QAction* mnuFilePause{};
  QAction* mnuFileService{};
  QAction* mnuFileExit{};
  QMenu* mnuEdit{};
  QAction* mnuEditUndo{};
  QAction* mnuEditUpdate{};
  QMenu* mnuHelp{};
  QAction* mnuHelpTopics{};
  QAction* mnuHelpGettingStarted{};
  QAction* mnuHelpReleaseNotice{};
  QAction* mnuHelpWeb{};
  QAction* mnuHelpAbout{};

  QFrame* fraLine1{};
  QFrame* fraLine2{};
  QToolBar* toolBar1{};
  NavigationBar* outLookBar{};
  QLabel* imgSend{};
  QLabel* imgReSend{};
  QLabel* imgRecv{};
  QWidget* statusBar{};  // three panels
  std::array<QLabel*, 3> statusPanels{};
  WheelHook* wheelHook{};  // the log grids' mouse wheel, set up at the end of Form_Load

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;

 private:
  void buildMenus();
  void buildToolBar();
  void buildClientArea();
  void followConsole();
  // The pane form of `def` built by its factory into the result pane, with its lower pane; nullptr for
  // a descriptor without a factory, or once the forms are unloaded for the end.
  PaneForm* loadPane(const PaneDef& def);
  StartUp failed(const QString& file, const Error& error);
  void applyLayout();

  void mnuFileStart_Click();
  void mnuFilePause_Click();
  void mnuFileService_Click();
  void mnuFileExit_Click();
  void mnuEditUndo_Click();
  void mnuEditUpdate_Click();
  void mnuHelpTopics_Click();
  void mnuHelpGettingStarted_Click();
  void mnuHelpReleaseNotice_Click();
  void mnuHelpWeb_Click();
  void mnuHelpAbout_Click();

  Console& c_;
  PaneList panes_;
  std::function<void()> end_;
  QWidget* client_{};
  QList<QPointer<PaneForm>> forms_;
  MainLayout layout_;
  bool ending_{};
  bool unloaded_{};  // the forms were unloaded for the end: none is built again
  int requestedWidth_{};  // pixels: the width the console last gave the window
  bool sizedByOperator_{};
};

}  // namespace kestrova

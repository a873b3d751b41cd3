#include "console/shell/main_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QResizeEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>
#include <algorithm>

#include "console/core/product.h"
#include "console/core/qtext.h"
#include "console/core/server_link.h"
#include "console/core/startup.h"
#include "console/shell/about_box.h"
#include "console/shell/menu_return.h"
#include "console/shell/navigation_bar.h"
#include "console/shell/pictures.h"
#include "console/shell/service_dialog.h"
#include "console/shell/startup_message.h"
#include "console/shell/wheel_scroll.h"

namespace kestrova {
namespace {

QFrame* rule(QWidget* parent, const char* name) {
  auto* line = new QFrame(parent);
  line->setObjectName(name);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  return line;
}

}  // namespace

MainWindow::MainWindow(Console& c, PaneList panes, std::function<void()> end, QWidget* parent)
    : QMainWindow(parent), c_(c), panes_(panes), end_(std::move(end)), layout_(initialLayout()) {
  setObjectName("frmMain");
  setWindowTitle(kMainWindowCaption);
  setMinimumSize(1, 1);
  buildMenus();
  buildClientArea();
  buildToolBar();
  followConsole();
  requestedWidth_ = toPixels(kMainWindowWidth);
  resize(requestedWidth_, toPixels(kMainWindowHeight));
  c_.window = this;
  c_.forms.setBuilder([this](const PaneDef& def) -> PaneContract* { return loadPane(def); });
}

MainWindow::~MainWindow() {
  if (c_.window != this) return;
  c_.window = nullptr;
  c_.forms.setBuilder({});
}

// ---- Building ----

void MainWindow::buildMenus() {
  auto add = [this](QMenu* menu, const char* name, const QString& caption, void (MainWindow::*handler)()) {
    QAction* a = menu->addAction(caption);
    a->setObjectName(name);
    connect(a, &QAction::triggered, this, handler);
    return a;
  };
  mnuFile = menuBar()->addMenu(QStringLiteral("&File"));
  mnuFile->setObjectName("mnuFile");
  mnuFileStart = add(mnuFile, "mnuFileStart", QStringLiteral("&Start"), &MainWindow::mnuFileStart_Click);
  mnuFilePause = add(mnuFile, "mnuFilePause", QStringLiteral("&Pause"), &MainWindow::mnuFilePause_Click);
  mnuFile->addSeparator()->setObjectName("mnuFileSep1");
  mnuFileService =
      add(mnuFile, "mnuFileService", QStringLiteral("Service &Control..."), &MainWindow::mnuFileService_Click);
  mnuFile->addSeparator()->setObjectName("mnuFileSep2");
  mnuFileExit = add(mnuFile, "mnuFileExit", QStringLiteral("&Exit"), &MainWindow::mnuFileExit_Click);

  mnuEdit = menuBar()->addMenu(QStringLiteral("&Edit"));
  mnuEdit->setObjectName("mnuEdit");
  mnuEditUndo = add(mnuEdit, "mnuEditUndo", QStringLiteral("&Undo"), &MainWindow::mnuEditUndo_Click);
  mnuEditUpdate = add(mnuEdit, "mnuEditUpdate", QStringLiteral("U&pdate"), &MainWindow::mnuEditUpdate_Click);

  mnuHelp = menuBar()->addMenu(QStringLiteral("&Help"));
  mnuHelp->setObjectName("mnuHelp");
  mnuHelpTopics = add(mnuHelp, "mnuHelpTopics", QStringLiteral("&Help Topics..."), &MainWindow::mnuHelpTopics_Click);
  mnuHelpTopics->setShortcut(QKeySequence(Qt::Key_F1));
  mnuHelpGettingStarted = add(mnuHelp, "mnuHelpGettingStarted", QStringLiteral("&Getting Started..."),
                              &MainWindow::mnuHelpGettingStarted_Click);
  mnuHelpReleaseNotice = add(mnuHelp, "mnuHelpReleaseNotice", QStringLiteral("&Release Notice..."),
                             &MainWindow::mnuHelpReleaseNotice_Click);
  mnuHelp->addSeparator()->setObjectName("mnuHelpSep1");
  mnuHelpWeb = add(mnuHelp, "mnuHelpWeb", toQString(kMakerName) + QStringLiteral(" on the Web"),
                   &MainWindow::mnuHelpWeb_Click);
  mnuHelp->addSeparator()->setObjectName("mnuHelpSep2");
  mnuHelpAbout = add(mnuHelp, "mnuHelpAbout", QStringLiteral("&About Kestrova..."), &MainWindow::mnuHelpAbout_Click);
  new MenuReturn(this);  // every menu of the console, these and the panes' own
}

void MainWindow::buildToolBar() {
  toolBar1 = new QToolBar(client_);
  toolBar1->setObjectName("toolBar1");
  toolBar1->setIconSize(QSize(16, 16));
  toolBar1->setMovable(false);
  toolBar1->setFloatable(false);
  auto button = [this](const char* key, const char* tip, ToolPicture picture) {
    QAction* a = toolBar1->addAction(toolPicture(picture), tip);
    a->setData(QString::fromLatin1(key));
    a->setToolTip(tip);
  };
  button("Start", "Start", ToolPicture::Start);
  button("Pause", "Pause", ToolPicture::Pause);
  button("Service", "Service Control", ToolPicture::Service);
  toolBar1->addSeparator();
  button("Undo", "Undo", ToolPicture::Undo);
  button("Update", "Update", ToolPicture::Update);
  toolBar1->addSeparator();
  button("Help", "Help", ToolPicture::Help);
  connect(toolBar1, &QToolBar::actionTriggered, this,
          [this](QAction* a) { toolBar1_ButtonClick(a->data().toString()); });
  toolBar1->setGeometry(toPixels(40), toPixels(60), toPixels(4000), toPixels(400));
}

void MainWindow::buildClientArea() {
  client_ = new QWidget(this);
  client_->setObjectName("client");
  setCentralWidget(client_);
  client_->installEventFilter(this);

  fraLine1 = rule(client_, "fraLine1");
  fraLine2 = rule(client_, "fraLine2");
  outLookBar = new NavigationBar(c_.bar, client_);

  auto icon = [this](const char* name, LinkPicture picture) {
    auto* label = new QLabel(client_);
    label->setObjectName(name);
    label->setPixmap(linkPicture(picture));
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setContentsMargins(8, 2, 0, 0);
    label->hide();
    return label;
  };
  imgSend = icon("imgSend", LinkPicture::Send);
  imgReSend = icon("imgReSend", LinkPicture::ReSend);
  imgRecv = icon("imgRecv", LinkPicture::Recv);

  statusBar = new QWidget(client_);
  statusBar->setObjectName("statusBar");
  auto* panels = new QHBoxLayout(statusBar);
  panels->setContentsMargins(0, 0, 0, 0);
  panels->setSpacing(2);
  for (std::size_t i = 0; i < statusPanels.size(); ++i) {
    auto* panel = new QLabel(statusBar);
    panel->setObjectName(QStringLiteral("panel%1").arg(i + 1));
    panel->setFrameShape(QFrame::Panel);
    panel->setFrameShadow(QFrame::Sunken);
    panel->setContentsMargins(3, 0, 3, 0);
    statusPanels[i] = panel;
  }
  // Panels 2 and 3 keep their design widths and widen for a longer text; panel 1 takes the rest.
  statusPanels[1]->setMinimumWidth(toPixels(2400));
  statusPanels[2]->setMinimumWidth(toPixels(750));
  for (QLabel* panel : {statusPanels[1], statusPanels[2]}) panel->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
  statusPanels[0]->setMinimumWidth(0);
  statusPanels[0]->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  statusPanels[2]->setAlignment(Qt::AlignCenter);
  panels->addWidget(statusPanels[0], 1);
  panels->addWidget(statusPanels[1]);
  panels->addWidget(statusPanels[2]);
  applyLayout();
}

// The widgets show the console's state: panel texts, enabled commands and the link icons.
void MainWindow::followConsole() {
  for (int panel = 1; panel <= 3; ++panel) statusPanels[static_cast<std::size_t>(panel - 1)]->setText(c_.statusText(panel));
  connect(&c_, &Console::statusTextChanged, this, [this](int panel, const QString& text) {
    statusPanels[static_cast<std::size_t>(panel - 1)]->setText(text);
  });

  auto keyed = [this](const QString& key) -> QAction* {
    for (QAction* a : toolBar1->actions())
      if (a->data().toString() == key) return a;
    return nullptr;
  };
  const std::array<std::pair<QAction*, QAction*>, 4> commands = {{
      {mnuFileStart, keyed("Start")},
      {mnuFilePause, keyed("Pause")},
      {mnuEditUndo, keyed("Undo")},
      {mnuEditUpdate, keyed("Update")},
  }};
  auto follow = [commands](Console::Command command, bool enabled) {
    const auto& [menu, button] = commands[static_cast<std::size_t>(command)];
    menu->setEnabled(enabled);
    button->setEnabled(enabled);
  };
  for (Console::Command command :
       {Console::Command::Start, Console::Command::Pause, Console::Command::Undo, Console::Command::Update})
    follow(command, c_.commandEnabled(command));
  connect(&c_, &Console::commandEnabledChanged, this, follow);

  const std::array<QLabel*, 3> images = {imgSend, imgReSend, imgRecv};
  connect(&c_, &Console::linkImageChanged, this, [images](Console::LinkImage image, bool visible) {
    images[static_cast<std::size_t>(image)]->setVisible(visible);
  });
}

PaneForm* MainWindow::loadPane(const PaneDef& def) {
  if (unloaded_ || def.make == nullptr) return nullptr;
  for (const QPointer<PaneForm>& f : forms_)
    if (f && &f->def() == &def) return f.data();
  PaneForm* form = def.make(c_, def, outLookBar);
  if (form == nullptr) return nullptr;
  forms_.append(form);
  if (form->txtHeader != nullptr)
    form->txtHeader->resize(std::max(0, toPixels(layout_.headerWidth)), form->txtHeader->height());
  if (def.lower != nullptr) (void)loadPane(*def.lower);
  outLookBar->addPane(form);
  return form;
}

// ---- Start-up ----

MainWindow::StartUp MainWindow::Form_Load(const QString& programFolder) {
  // The program folder, and one console for it. A folder without a database is left untouched.
  c_.shell.AppPath = QDir(programFolder).absolutePath();
  if (auto present = requireDatabaseFile(c_); !present.ok()) return failed(databaseFile(c_), present.error());
  const Result<bool> alone = lockConsoleInstance(c_);
  if (!alone.ok()) return failed(consoleLockFile(c_), alone.error());
  if (!*alone) {
    c_.dialogs.message(DialogService::Icon::Information, kConsoleTitle, kAlreadyRunningText);
    return StartUp::AlreadyRunning;
  }
  c_.shell.HelpFile = installedFile(c_, QStringLiteral("Kestrova.chm"));

  if (formState() == WindowState::Normal) setWidthTwips(kMainWindowWidth);
  InitTabCollections(c_.bar, panes_);
  InitGroupsAndItems(c_.bar);
  outLookBar->setColumnWidth(toPixels(kNavigationColumnWidth));
  SetUndoUpdateEnabled(c_, false);
  c_.setCommandEnabled(Console::Command::Start, false);
  c_.setCommandEnabled(Console::Command::Pause, false);

  const Result<GeneralAtStart> general = openDatabase(c_);
  if (!general.ok()) return failed(databaseFile(c_), general.error());
  c_.toolTips.SetToolTipTexts(general->ToolTipText);
  if (general->StartupMessage) {
    StartupMessage message(c_, this);
    c_.dialogs.showModal(message);
  }
  const Result<LinkSettings> agent = readAgentSettings(c_);
  if (!agent.ok()) return failed(databaseFile(c_), agent.error());

  c_.setStatusText(1, kStatusEstablishing);
  if (auto opened = c_.serverLink.open(*agent); !opened.ok()) return failed({}, opened.error());
  QCoreApplication::processEvents();
  c_.serverLink.GetServerInfo();
  c_.serverLink.startTimer();
  Form_Resize();
  // The last step: the log grids scroll with the mouse wheel (once, however often the window starts).
  if (wheelHook == nullptr) wheelHook = new WheelHook(c_, this);
  return StartUp::Run;
}

MainWindow::StartUp MainWindow::failed(const QString& file, const Error& error) {
  c_.dialogs.message(DialogService::Icon::Information, kConsoleTitle, startUpErrorText(file, error));
  return StartUp::Failed;
}

// ---- Layout ----

FormSize MainWindow::formSize() const {
  FormSize s;
  s.ScaleWidth = toTwips(client_->width());
  s.ScaleHeight = toTwips(client_->height());
  s.Width = toTwips(frameGeometry().width());
  s.Height = toTwips(frameGeometry().height());
  s.state = formState();
  return s;
}

WindowState MainWindow::formState() const {
  return isMinimized() ? WindowState::Minimized : isMaximized() ? WindowState::Maximized : WindowState::Normal;
}

int MainWindow::widthTwips() const { return toTwips(width()); }

void MainWindow::setWidthTwips(int twips) {
  requestedWidth_ = toPixels(twips);
  resize(requestedWidth_, height());
}

// A width in the normal state that the console did not ask for is the operator's.
void MainWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  if (formState() == WindowState::Normal && !isFullScreen() && event->size().width() != requestedWidth_)
    sizedByOperator_ = true;
}

void MainWindow::Form_Resize() {
  layout_ = kestrova::Form_Resize(formSize(), layout_);
  applyLayout();
}

void MainWindow::applyLayout() {
  outLookBar->setGeometry(pixelRect(layout_.bar));
  statusBar->setGeometry(pixelRect(layout_.statusBar));
  for (QLabel* image : {imgSend, imgReSend, imgRecv}) image->setGeometry(pixelRect(layout_.linkIcons));
  fraLine1->setGeometry(pixelRect(layout_.line1));
  fraLine2->setGeometry(pixelRect(layout_.line2));
  for (PaneForm* form : loadedPaneForms())
    if (form->txtHeader != nullptr)
      form->txtHeader->resize(std::max(0, toPixels(layout_.headerWidth)), form->txtHeader->height());
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == client_ && event->type() == QEvent::Resize) Form_Resize();
  return QMainWindow::eventFilter(watched, event);
}

void MainWindow::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange) Form_Resize();
}

void MainWindow::focusInEvent(QFocusEvent* event) {
  SetUndoUpdateEnabled(c_, false);
  QMainWindow::focusInEvent(event);
}

// ---- End ----

// Closing the window commits and ends like File > Exit: it stays open only when the pane's edits could
// not be stored and the operator keeps them.
void MainWindow::closeEvent(QCloseEvent* event) {
  if (ending_ || EndConsole(c_, Ending::AfterCommit)) event->accept();
  else event->ignore();
}

QList<PaneForm*> MainWindow::loadedPaneForms() const {
  QList<PaneForm*> out;
  for (const QPointer<PaneForm>& f : forms_)
    if (f) out.append(f.data());
  return out;
}

void MainWindow::UnLoadAllForms() {
  unloaded_ = true;
  for (QPointer<PaneForm>& f : forms_) delete f.data();
  forms_.clear();
}

void MainWindow::setHourglass(bool on) {
  if (on) setCursor(Qt::WaitCursor);
  else unsetCursor();
}

void MainWindow::endProgram() {
  ending_ = true;
  if (end_) end_();
  else QCoreApplication::exit(0);
}

// ---- Commands ----

void MainWindow::toolBar1_ButtonClick(const QString& key) {
  if (key == u"Start") mnuFileStart_Click();
  else if (key == u"Pause") mnuFilePause_Click();
  else if (key == u"Service") mnuFileService_Click();
  else if (key == u"Undo") mnuEditUndo_Click();
  else if (key == u"Update") mnuEditUpdate_Click();
  else if (key == u"Help") mnuHelpTopics_Click();
}

void MainWindow::mnuFileStart_Click() { c_.serverLink.Start(); }

void MainWindow::mnuFilePause_Click() { c_.serverLink.Pause(); }

void MainWindow::mnuFileService_Click() {
  (void)UpdateBeforeFormChange(c_);  // a failure has said so; the edits stay pending on the pane
  ServiceDialog service(c_, this);
  c_.dialogs.showModal(service);
}

void MainWindow::mnuFileExit_Click() { (void)EndConsole(c_, Ending::AfterCommit); }

void MainWindow::mnuEditUndo_Click() { EditUndo(c_); }

void MainWindow::mnuEditUpdate_Click() { EditUpdate(c_); }

void MainWindow::mnuHelpTopics_Click() { openInstalledDocument(c_, QStringLiteral("kestrova.chm")); }

void MainWindow::mnuHelpGettingStarted_Click() { openInstalledDocument(c_, QString::fromLatin1(kGettingStartedFile)); }

void MainWindow::mnuHelpReleaseNotice_Click() { openInstalledDocument(c_, QStringLiteral("readme.txt")); }

void MainWindow::mnuHelpWeb_Click() { c_.dialogs.openExternally(toQString(kWebAddress)); }

void MainWindow::mnuHelpAbout_Click() {
  AboutBox about(c_, this);
  c_.dialogs.showModal(about);
}

}  // namespace kestrova

/*
 * Builds the two web settings forms and applies the rules between their boxes and the stored row.
 * The controls come from the field tables of web_settings.cpp through RecordFormPane; each
 * constructor adds its buttons, wires the signals and then calls layOut, which places the controls
 * by name. On the layout pane, text that is no whole number is put back when the focus leaves its
 * box, before a commit and before sample pages are written. On the server pane, applyEnableRule
 * alone decides the user-name box and the test button, and it runs again whenever the switches,
 * the editing state or an upload may have changed the answer.
 */
#include "console/web/web_panes.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <utility>

#include "console/core/layout.h"
#include "console/core/qtext.h"
#include "console/web/web_settings.h"

namespace kestrova {
namespace {

constexpr int kButtonWidth = 1215;  // twips
constexpr TwipPoint kFirstControlAt{360, 720};

// The spans point into constexpr tables in web_settings.cpp, so this record is sound whichever of
// the two files is initialised first.
const RecordPaneDef kLayoutRecord{.table = "LogFiles_WebLayout", .dataControl = "adcWebLayout", .fields = webLayoutFields()};
const RecordPaneDef kServerRecord{.table = "LogFiles_WebServer", .dataControl = "adcWebServer", .fields = webServerFields()};

QLabel* label(QWidget* parent, const char* text) { return new QLabel(QString::fromLatin1(text), parent); }

// Constructing the grid with the frame as parent installs it there, so controls added to it later
// become children of the frame.
QGridLayout* frameGrid(QGroupBox* frame) {
  auto* grid = new QGridLayout(frame);
  grid->setContentsMargins(toPixels(120), toPixels(60), toPixels(120), toPixels(60));
  grid->setVerticalSpacing(toPixels(45));
  grid->setHorizontalSpacing(toPixels(120));
  return grid;
}

QGroupBox* frame(QWidget* parent, const char* name, const char* caption) {
  auto* f = new QGroupBox(QString::fromLatin1(caption), parent);
  f->setObjectName(QString::fromLatin1(name));
  return f;
}

QPushButton* button(QWidget* parent, const char* name, const char* caption) {
  auto* b = new QPushButton(QString::fromLatin1(caption), parent);
  b->setObjectName(QString::fromLatin1(name));
  fitButton(b, kButtonWidth);
  return b;
}

}  // namespace

// ---- The layout pane ----

WebLayoutPane::WebLayoutPane(Console& c, const PaneDef& def, QWidget* parent)
    : RecordFormPane(c, def, kLayoutRecord, parent, OwnLayout{}) {
  // Only the text boxes are watched; the cast gives null for the three lists, whose values are
  // picked rather than typed.
  for (const FieldDef& f : webLayoutFields())
    if (auto* box = qobject_cast<QLineEdit*>(control(f.control))) box->installEventFilter(this);
  widget(kLockedLayoutBox).setReadOnly(true);
  // The buttons have to exist before layOut, which puts them in a row and in the reading order.
  cmdDefault = button(this, "cmdDefault", "&Default");
  cmdViewSample = button(this, "cmdViewSample", "&View Sample");
  connect(cmdDefault, &QPushButton::clicked, this, &WebLayoutPane::cmdDefault_Click);
  connect(cmdViewSample, &QPushButton::clicked, this, &WebLayoutPane::cmdViewSample_Click);
  layOut();
}

// The entry counts by log and page, the field properties by field, the fonts; the buttons under them.
void WebLayoutPane::layOut() {
  // Collects the controls in the order they are placed. The reading order at the end cuts this
  // list by position, so a control added or moved here shifts the indexes used there.
  QList<QWidget*> order;
  auto place = [&](QGridLayout* grid, std::string_view name, int row, int column) {
    QWidget* w = control(name);
    grid->addWidget(w, row, column);
    order << w;
  };

  fraEntries = frame(this, "fraEntries", "Number of Log Entries To Be Shown");
  QGridLayout* entries = frameGrid(fraEntries);
  entries->addWidget(label(fraEntries, "First Page"), 0, 1);
  entries->addWidget(label(fraEntries, "Log Page"), 0, 2);
  const char* logs[] = {"Event", "Alarm", "Action"};
  for (int i = 0; i < 3; ++i) {
    entries->addWidget(label(fraEntries, (std::string(logs[i]) + " Log:").c_str()), i + 1, 0);
    // The name is put together from parts, for example "txt" + "Event" + "EntriesFirst", and must
    // match a control in kLayoutFields. The temporary string lives until the call returns, which
    // is long enough for the string_view parameter.
    place(entries, "txt" + std::string(logs[i]) + "EntriesFirst", i + 1, 1);
    place(entries, "txt" + std::string(logs[i]) + "EntriesLog", i + 1, 2);
  }

  fraFields = frame(this, "fraFields", "Field Properties");
  QGridLayout* fields = frameGrid(fraFields);
  fields->addWidget(label(fraFields, "Width"), 0, 1);
  fields->addWidget(label(fraFields, "Format/Max Char"), 0, 2);
  const std::pair<const char*, const char*> rows[] = {{"Time", "cboTimeFormat"},     {"ID", "txtIdMaxChar"},
                                                      {"Source", "txtSourceMaxChar"}, {"Receiver", "txtReceiverMaxChar"},
                                                      {"Message", "txtMessageMaxChar"}, {"Status", "txtStatusMaxChar"}};
  int row = 1;
  for (const auto& [field, format] : rows) {
    fields->addWidget(label(fraFields, (std::string(field) + ":").c_str()), row, 0);
    // The row is captioned "ID" but its control is spelt txtIdWidth, hence the exchange. Comparing
    // with a string_view compares the characters, not the pointers.
    place(fields, "txt" + std::string(field == std::string_view("ID") ? "Id" : field) + "Width", row, 1);
    place(fields, format, row, 2);
    ++row;
  }

  fraFonts = frame(this, "fraFonts", "Fonts");
  auto* fonts = new QHBoxLayout(fraFonts);
  fonts->setContentsMargins(toPixels(120), toPixels(60), toPixels(120), toPixels(60));
  for (std::string_view name : {"cboFontName", "cboFontSize"}) {
    // The two font lists have captions in the field table, so the form supplies their labels; the
    // other layout fields have none and get row and column headings made here.
    fonts->addWidget(form->label(name));
    fonts->addWidget(control(name));
    order << control(name);
  }
  fonts->addStretch(1);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(cmdDefault);
  buttons->addWidget(cmdViewSample);
  buttons->addStretch(1);
  order << cmdDefault << cmdViewSample;

  auto* left = new QVBoxLayout;
  left->setSpacing(toPixels(120));
  left->addWidget(fraEntries);
  left->addWidget(fraFonts);
  left->addStretch(1);
  auto* columns = new QHBoxLayout;
  columns->setSpacing(toPixels(240));
  columns->addLayout(left);
  columns->addWidget(fraFields, 0, Qt::AlignTop);
  columns->addStretch(1);
  auto* pane = new QVBoxLayout;
  pane->setSpacing(toPixels(240));
  pane->addLayout(columns);
  pane->addLayout(buttons);
  pane->addStretch(1);
  setPaneLayout(pane, kFirstControlAt);
  // Reading order: the entry counts, the fonts under them, the field properties beside, the buttons.
  QList<QWidget*> reading = order.mid(0, 6);
  // Positions in order: 0 to 5 the entry counts, 6 to 17 the field properties (six rows of two),
  // 18 and 19 the fonts, 20 and 21 the buttons.
  reading << order.mid(18, 2) << order.mid(6, 12) << cmdDefault << cmdViewSample;
  setReadingOrder(reading);
}

// The locked box is disabled after the base call, so it stays off whatever the base did to the
// fields for this editing state.
void WebLayoutPane::setEditing(bool on) {
  RecordFormPane::setEditing(on);
  widget(kLockedLayoutBox).setEnabled(false);
}

QString WebLayoutPane::valueOf(std::string_view control) const {
  const BoundField* f = field(control);
  return f != nullptr ? valueText(f->value()) : QString();
}

// Lists are skipped because the cast gives null, and so are boxes whose text layoutNumber accepts.
// An empty box counts as bad: it gets the message and then the value from the form's snapshot.
// Several bad boxes give one message each, in table order.
void WebLayoutPane::repairNumbers(QLineEdit* only) {
  for (const FieldDef& def : webLayoutFields()) {
    auto* box = qobject_cast<QLineEdit*>(control(def.control));
    if (box == nullptr || (only != nullptr && box != only) || layoutNumber(box->text())) continue;
    c_.dialogs.message(DialogService::Icon::Warning, kConsoleTitle, QString::fromLatin1(kLayoutNumberText));
    if (BoundField* f = field(def.control)) f->setValue(form->snapshot.saved(*f));
  }
}

// LostFocus of a layout box, as the focus moves within the console.
bool WebLayoutPane::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusOut) {
    const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
    auto* box = qobject_cast<QLineEdit*>(watched);
    // Switching to another window, a message box included, or opening a popup also takes the focus
    // from the box. Those two reasons are left out, so a half-typed number is not rejected while
    // the operator is only looking elsewhere.
    if (box != nullptr && reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) repairNumbers(box);
  }
  // The event goes on to the base class, so the box still handles its own loss of focus unless the
  // base filters it.
  return RecordFormPane::eventFilter(watched, event);
}

// All boxes are checked here, because the one being typed in may still have the focus and so has
// not been through eventFilter yet.
Result<void> WebLayoutPane::commit() {
  repairNumbers();
  return RecordFormPane::commit();
}

// Defaults go in as text for numbers and lists alike, since the fields hold texts; a column
// without a text or number default in the schema becomes empty.
void WebLayoutPane::cmdDefault_Click() {
  for (const FieldDef& def : webLayoutFields())
    if (BoundField* f = field(def.control)) f->setValue(Value{toStdString(layoutDefault(def.column))});
}

void WebLayoutPane::cmdViewSample_Click() {
  repairNumbers();
  // The reader asks by column while the form knows controls, so the lambda translates: "FontName"
  // leads to cboFontName and its value on screen. An unknown column gives an empty text.
  const LayoutRead read = layoutFromTexts([this](std::string_view column) {
    for (const FieldDef& def : webLayoutFields())
      if (def.column == column) return valueOf(def.control);
    return QString();
  });
  // Even after the repair a number can be bad, when the saved value put back is itself no whole
  // number. In that case no page is written and one error stands for all the writers.
  if (!read.badColumn.isEmpty()) {
    ShowModuleError(c_, QStringLiteral("modGeneral_WebLogs"));
  } else {
    for (const QString& writer : writeSamplePages(c_.db, c_.shell.AppPath, read.layout))
      ShowModuleError(c_, QStringLiteral("modGeneral_") + writer);
  }
  c_.dialogs.openExternally(samplePageAddress(c_.shell.AppPath));
}

// ---- The FTP pane ----

WebServerPane::WebServerPane(Console& c, const PaneDef& def, QWidget* parent)
    : RecordFormPane(c, def, kServerRecord, parent, OwnLayout{}) {
  cmdFtpTest = button(this, "cmdFtpTest", "FTP Test");
  // The pane is the dialog's parent and so deletes it. It must exist before the first
  // applyEnableRule, which asks it whether an upload is going on.
  ftpTestDialog = new FtpTestDialog(c, this);
  QCheckBox* transfer = &widget(kTransferBox);
  QCheckBox* anonymous = &widget(kAnonymousBox);
  QCheckBox* hide = &widget(kHidePasswordBox);
  QLineEdit* password = &widget(kPasswordBox);
  // toggled also fires when code changes the box, so loading a row or undoing brings the enabled
  // states along.
  connect(transfer, &QCheckBox::toggled, this, &WebServerPane::applyEnableRule);
  connect(anonymous, &QCheckBox::toggled, this, &WebServerPane::applyEnableRule);
  // Only the operator's click fills in the login; Undo's restore of the box leaves it as restored.
  connect(anonymous, &QCheckBox::clicked, this, &WebServerPane::chkAnonymous_Click);
  connect(hide, &QCheckBox::toggled, password,
          [password](bool on) { password->setEchoMode(on ? QLineEdit::Password : QLineEdit::Normal); });
  connect(cmdFtpTest, &QPushButton::clicked, this, &WebServerPane::cmdFtpTest_Click);
  connect(ftpTestDialog, &FtpTestDialog::uploadRunning, this, &WebServerPane::uploadRunning);
  layOut();
}

// The switch over the settings, each box with its label beside it; the test button under them.
void WebServerPane::layOut() {
  QList<QWidget*> order;
  auto* grid = new QGridLayout;
  grid->setVerticalSpacing(toPixels(60));
  grid->setHorizontalSpacing(toPixels(120));
  // A label takes the column given and moves its control one to the right: the port, put at column
  // 2, has its label in 2 and its box in 3. Without a label the control takes the column itself.
  auto put = [&](std::string_view name, int row, int column, int span = 1) {
    if (QLabel* l = form->label(name)) grid->addWidget(l, row, column++);
    grid->addWidget(control(name), row, column, 1, span, Qt::AlignLeft);
    order << control(name);
  };
  grid->addWidget(&widget(kTransferBox), 0, 0, 1, 2);
  order << &widget(kTransferBox);
  put("txtFtpServer", 1, 0);
  put("txtFtpPort", 1, 2);
  put("txtUserName", 2, 0);
  put("chkAnonymous", 2, 3);
  put("txtPassword2", 3, 0);
  put("chkHidePassword", 3, 3);
  put("txtRemoteDir", 4, 0);
  put("cboTransferMode", 5, 0);
  put("cboTimeOut", 6, 0);
  put("cboRetries", 7, 0);
  put("chkPassiveTransfer", 8, 1);
  grid->addWidget(cmdFtpTest, 9, 1, Qt::AlignLeft);
  order << cmdFtpTest;
  // The empty fifth column takes the spare width, so the boxes stay next to their labels when the
  // pane is widened.
  grid->setColumnStretch(4, 1);
  auto* pane = new QVBoxLayout;
  pane->addLayout(grid);
  pane->addStretch(1);
  setPaneLayout(pane, kFirstControlAt);
  setReadingOrder(order);
}

// The box has no column, so no stored value sets it. Ticking it before the base fills in the row
// means the password is already masked when it arrives.
void WebServerPane::showRow() {
  widget(kHidePasswordBox).setChecked(true);
  RecordFormPane::showRow();
}

void WebServerPane::setEditing(bool on) {
  RecordFormPane::setEditing(on);
  applyEnableRule();
}

// The user name can be edited only with the transfer on and Anonymous off. Its grey background
// follows Anonymous alone: with both off, the box is disabled but keeps the normal base colour.
// The test button needs the transfer on and no upload running.
void WebServerPane::applyEnableRule() {
  const bool transfer = widget(kTransferBox).isChecked();
  const bool anonymous = widget(kAnonymousBox).isChecked();
  QLineEdit& user = widget(kUserNameBox);
  user.setEnabled(transfer && !anonymous);
  QPalette colours = user.palette();
  colours.setColor(QPalette::Base, palette().color(anonymous ? QPalette::Button : QPalette::Base));
  user.setPalette(colours);
  cmdFtpTest->setEnabled(transfer && !ftpTestDialog->uploading());
}

void WebServerPane::uploadRunning(bool running) {
  QWidget* const top = window();
  if (running) {
    // This must be read before applyEnableRule: disabling the button moves the focus away, and the
    // next lines record where it went.
    focusBack_ = top->focusWidget() == cmdFtpTest;
    applyEnableRule();
    focusDuringTest_ = top->focusWidget();
    return;
  }
  // The rule asks uploading(), so the dialog has to change that flag before it emits the signal;
  // otherwise the button would stay disabled here.
  applyEnableRule();
  // exchange clears the flag whatever the other tests say, so a focus not given back now is not
  // given back after a later test. The button can still be disabled here, if the transfer was
  // switched off during the upload.
  if (std::exchange(focusBack_, false) && cmdFtpTest->isEnabled() && isVisible() && top->focusWidget() == focusDuringTest_)
    cmdFtpTest->setFocus(Qt::OtherFocusReason);
}

// Ticking replaces the user name but fills in the password only when it is empty, so one already
// typed survives. Unticking empties the user name and leaves the password alone.
void WebServerPane::chkAnonymous_Click() {
  const bool anonymous = widget(kAnonymousBox).isChecked();
  BoundField& user = field(kUserNameBox);
  BoundField& password = field(kPasswordBox);
  if (anonymous) {
    user.setValue(Value{std::string(kAnonymousUser)});
    if (valueText(password.value()).isEmpty()) password.setValue(Value{toStdString(defaultAnonymousPassword())});
  } else {
    user.setValue(Value{std::string()});
  }
  applyEnableRule();
  SetUndoUpdateEnabled(c_, true);
}

void WebServerPane::Undo() {
  RecordFormPane::Undo();
  // Boxes restored to the state they already had emit no toggled, so the rule is applied here in
  // any case.
  applyEnableRule();
}

// Reads the fields rather than the stored row, so edits not yet committed are tested too. The
// lambda is generic because text boxes and lists have different reference types.
FtpTestValues WebServerPane::values() const {
  auto text = [this](auto box) { return valueText(field(box).value()); };
  FtpTestValues v;
  v.server = text(kFtpServerBox);
  v.port = text(kFtpPortBox);
  v.user = text(kUserNameBox);
  v.password = text(kPasswordBox);
  v.passive = widget(kPassiveTransferBox).isChecked();
  v.transferMode = text(kTransferModeBox);
  v.timeOut = text(kTimeOutBox);
  v.retries = text(kRetriesBox);
  v.remoteDir = text(kRemoteDirBox);
  return v;
}

void WebServerPane::cmdFtpTest_Click() { ftpTestDialog->start(values()); }

// The extern declaration in web_panes.h gives this constant external linkage; without it a
// constexpr object would be private to this file.
constexpr PaneDef frmLogFilesWebLayout{.name = "frmLogFilesWebLayout", .title = "  Web - Layout",
                                       .make = makePane<WebLayoutPane>, .folder = &LogFiles_WebLayout,
                                       .tab = "Web Layout", .helpId = 5400, .traits = Undoable};
// Uses the same folder object as the layout pane, which puts both panes under one folder.
constexpr PaneDef frmLogFilesWebServer{.name = "frmLogFilesWebServer", .title = "  Web - Server",
                                       .make = makePane<WebServerPane>, .folder = &LogFiles_WebLayout,
                                       .tab = "Web Server", .helpId = 5500, .traits = Undoable};

PaneList webPanes() {
  // Static, so a list that merely refers to the array stays valid after the return.
  static constexpr const PaneDef* kPanes[] = {&frmLogFilesWebLayout, &frmLogFilesWebServer};
  return kPanes;
}

}  // namespace kestrova

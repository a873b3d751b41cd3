#include "console/receivers/receiver_pane.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <array>

#include "console/core/layout.h"
#include "console/core/product.h"
#include "console/core/qtext.h"
#include "console/core/server_link.h"
#include "console/receivers/receiver_rules.h"
#include "console/shell/duty_hour_grid.h"
#include "console/shell/list_editor.h"
#include "db/vocabulary.h"

namespace kestrova {
namespace {

// The design's places, in twips: the pane's first control, the grid's frame, the test button.
constexpr TwipPoint kReceiverLabelAt{360, 720};
constexpr TwipPoint kDutyFrameAt{3720, 840};
constexpr int kListRight = 360 + 3015;
constexpr int kSendTestWidth = 2415;

}  // namespace

ReceiverPane::ReceiverPane(Console& c, const PaneDef& pane, const ReceiverFieldsDef& receiver, QWidget* parent)
    : RecordFormPane(c, pane, receiver, parent, OwnLayout{}), adcReceiver(table), receiver_(receiver) {
  lblReceiver = lblList;
  lbxReceiver = list;
  cmdSendTestMessage = new QPushButton(QStringLiteral("&Send Test Message"), this);
  cmdSendTestMessage->setObjectName("cmdSendTestMessage");
  fitButton(cmdSendTestMessage, kSendTestWidth);
  connect(cmdSendTestMessage, &QPushButton::clicked, this, [this] { cmdSendTestMessage_Click(); });
  grid = new DutyHourGrid(c_, this);
  for (HiddenField* box : grid->boxes()) adcReceiver.bind(*box);  // the grid's own clicks track the edit
  layOut();
}

// Two columns as the design groups them: the list with its buttons and the receiver's boxes, then the
// grid with what belongs to the duty hours. Tab order follows the same reading order.
void ReceiverPane::layOut() {
  QList<QWidget*> order;
  QBoxLayout* left = listColumn(order, &widget(kReceiverEnableBox));
  form->addRows(*left, FieldColumn::Main, order, {kReceiverEnableBox.control()});
  left->addSpacing(toPixels(120));
  left->addWidget(cmdSendTestMessage, 0, Qt::AlignLeft);
  order << cmdSendTestMessage << grid << grid->lblSelectAll << grid->lblClearAll;

  auto* right = new QVBoxLayout;
  right->setSpacing(kColumnSpacing);
  right->addSpacing(toPixels(kDutyFrameAt.y - kReceiverLabelAt.y));
  right->addWidget(grid);
  form->addRows(*right, FieldColumn::Side, order);
  right->addStretch(1);

  setColumns(left, right, order, {.gap = kDutyFrameAt.x - kListRight, .firstControlAt = kReceiverLabelAt});
}

// ---- The selection ----

void ReceiverPane::showRow() {
  grid->ShowDutyTime();
  RecordFormPane::showRow();
}

std::vector<BoundField*> ReceiverPane::snapshotFields() const {
  std::vector<BoundField*> fields = form->fields();
  for (HiddenField* box : grid->boxes()) fields.push_back(box);
  return fields;
}

void ReceiverPane::setEditing(bool on) {
  RecordFormPane::setEditing(on);
  grid->EnableDutyTime(on);
  cmdSendTestMessage->setEnabled(on);
}

void ReceiverPane::showEmpty() {
  setEditing(false);
  grid->BlankDutyTime();
}

// ---- Add and Remove ----

// A mobile-phone receiver starts with the operator of the receiver shown before.
Result<void> ReceiverPane::writeNewRow(const QString& newName) {
  QString moOperator;
  if (receiver_.typeWord == "PhoneMO" && !shownName().isEmpty())
    moOperator = valueText(TRY(adcReceiver.current("Operator")));
  return adcReceiver.addNew(newReceiverRow(receiver_.typeWord, newName, moOperator));
}

QWidget* ReceiverPane::focusAfterAdd() const { return &widget(receiver_.address); }

// The slots and the row go together: when either fails, neither is removed.
bool ReceiverPane::removeRows(const QString& receiver) {
  Result<void> removed{};
  {
    std::optional<Transaction> tx = RemoveFromSuppGrp(c_, receiver, toQString(receiver_.typeWord));
    if (!tx) return false;
    removed = adcReceiver.deleteCurrent();
    if (removed.ok()) removed = tx->commit();
  }
  if (removed.ok()) return true;
  ShowModuleError(c_, name() + QStringLiteral("_cmdRemove_Click"));
  FormStartUp();  // the table as it stands after the rollback
  return false;
}

// ---- The test message ----

ShownControls ReceiverPane::shownControls() const {
  return {[this](std::string_view control) -> QString {
            const QWidget* w = this->control(control);
            if (const auto* box = qobject_cast<const QLineEdit*>(w)) return box->text();
            if (const auto* combo = qobject_cast<const QComboBox*>(w)) return combo->currentText();
            return {};
          },
          [this](std::string_view control) {
            const auto* box = qobject_cast<const QCheckBox*>(this->control(control));
            return box != nullptr && box->isChecked();
          }};
}

void ReceiverPane::cmdSendTestMessage_Click() {
  const ShownControls shown = shownControls();
  if (const auto missing = testMessageMissing(receiver_.typeWord, shown)) {
    c_.dialogs.message(DialogService::Icon::Warning, kConsoleTitle, *missing);
    return;
  }
  const QString receiver = shownName();
  if (receiver.isEmpty()) return;
  if (!queueTestMessage(c_.db, testMessageRow(receiver_.typeWord, receiver, shown)).ok()) {
    ShowModuleError(c_, name() + QStringLiteral("_cmdSendTestMessage_Click"));
    return;
  }
  (void)UpdateBeforeFormChange(c_);  // a failure has said so; the request goes all the same
  SetUndoUpdateEnabled(c_, false);
  c_.serverLink.InformServerAboutDbUpdate();
  c_.dialogs.message(DialogService::Icon::Information, kConsoleTitle, QString::fromLatin1(kTestQueuedText));
}

namespace {

// Each pane is built on the field table its descriptor names.
template <const ReceiverFieldsDef& Receiver>
PaneForm* makeReceiverPane(Console& c, const PaneDef& def, QWidget* parent) {
  return new ReceiverPane(c, def, Receiver, parent);
}

// The example tool tips of the panes' input fields.
constexpr FieldTip kPhoneDATips[] = {{"txtPhoneNumber", "Type only digits (ex. 0701234567)", ""}};
constexpr FieldTip kPhoneMOTips[] = {{"txtPhoneNumber", "Begin with Country Code (ex. 46701234567)", ""}};
constexpr FieldTip kPagerAlfaTips[] = {{"txtPagerNumber", "Type only digits (ex. 0746123456)", ""}};
constexpr FieldTip kPagerNumTips[] = {{"txtPagerNumber", "Type only digits (ex. 074012345)", ""},
                                      {"txtSendCode", "ex. ,,,,111#", ""}};
constexpr FieldTip kMailTips[] = {{"txtMailAddress", "Receiver's Mail Address", ""},
                                  {"cboMailServer1", "Primary SMTP Server", ""}};
constexpr FieldTip kPopupTips[] = {{"txtWinAddress", "", kExampleUserName}};

}  // namespace

constexpr PaneDef frmRecvPhoneDA{.name = "frmRecvPhoneDA", .title = "  Phone - Dialup Access",
                                 .make = makeReceiverPane<kPhoneDAReceiver>, .folder = &Receivers_Phone,
                                 .tab = "Dialup Access", .helpId = 1100, .traits = Undoable, .tips = kPhoneDATips};
constexpr PaneDef frmRecvPhoneMO{.name = "frmRecvPhoneMO", .title = "  Phone - Mobile Originated",
                                 .make = makeReceiverPane<kPhoneMOReceiver>, .folder = &Receivers_Phone,
                                 .tab = "Mobile Originated", .helpId = 1120, .traits = Undoable, .tips = kPhoneMOTips};
constexpr PaneDef frmRecvPagerAlfa{.name = "frmRecvPagerAlfa", .title = "  Pager - Alfa Numeric",
                                   .make = makeReceiverPane<kPagerAlfaReceiver>, .folder = &Receivers_Pager,
                                   .tab = "Alfa Numeric", .helpId = 1200, .traits = Undoable, .tips = kPagerAlfaTips};
constexpr PaneDef frmRecvPagerNum{.name = "frmRecvPagerNum", .title = "  Pager - Beeper / Numeric",
                                  .make = makeReceiverPane<kPagerNumReceiver>, .folder = &Receivers_Pager,
                                  .tab = "Beeper / Numeric", .helpId = 1220, .traits = Undoable, .tips = kPagerNumTips};
constexpr PaneDef frmRecvMailSMTP{.name = "frmRecvMailSMTP", .title = "  Mail - SMTP",
                                  .make = makeReceiverPane<kMailSMTPReceiver>, .folder = &Receivers_Mail,
                                  .tab = "SMTP", .helpId = 1300, .traits = Undoable, .tips = kMailTips};
constexpr PaneDef frmRecvPopupNetSend{.name = "frmRecvPopupNetSend", .title = "  Popup - NET SEND",
                                      .make = makeReceiverPane<kPopupNetSendReceiver>, .folder = &Receivers_Popup,
                                      .tab = "NET SEND", .helpId = 1400, .traits = Undoable, .tips = kPopupTips};

namespace {

// Each folder's tabs in the bar's order: one pane for each row of kReceiverTypes, each built on a field
// table of its own (checked below: a type added there fails the build until its pane is here).
constexpr std::array<const PaneDef*, kReceiverTypes.size()> kReceiverPanes{
    &frmRecvPhoneMO, &frmRecvPhoneDA, &frmRecvPagerAlfa, &frmRecvPagerNum, &frmRecvMailSMTP, &frmRecvPopupNetSend};

constexpr bool onePanePerType() {
  for (std::size_t i = 0; i < kReceiverPanes.size(); ++i) {
    if (kReceiverPanes[i] == nullptr) return false;
    for (std::size_t j = 0; j < i; ++j)
      if (kReceiverPanes[j]->make == kReceiverPanes[i]->make) return false;
  }
  return true;
}
static_assert(onePanePerType(), "every receiver type has its pane, each on its own fields");

}  // namespace

PaneList receiverPanes() { return kReceiverPanes; }

}  // namespace kestrova

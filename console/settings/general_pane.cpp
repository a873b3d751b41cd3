#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <initializer_list>

#include "console/core/layout.h"
#include "console/core/qtext.h"
#include "console/settings/settings_panes.h"
#include "console/shell/network_fields.h"
#include "db/vocabulary.h"

namespace kestrova {
namespace {

using K = FieldKind;

constexpr std::string_view kHours[] = {"0",  "1",  "2",  "3",  "4",  "5",  "6",  "7",  "8",  "9",  "10", "11",
                                       "12", "13", "14", "15", "16", "17", "18", "19", "20", "21", "22", "23"};
constexpr std::string_view kLogDays[] = {"5", "10", "15", "20", "25", "30"};

constexpr FieldDef list(std::string_view control, std::string_view column, std::string_view label,
                        std::span<const std::string_view> items, int width, std::string_view enabledBy = {}) {
  return {.control = control,
          .kind = K::List,
          .column = column,
          .caption = label,
          .labelBeside = true,
          .width = width,
          .enabledBy = enabledBy,
          .items = items};
}
constexpr FieldDef check(std::string_view control, std::string_view column, std::string_view caption) {
  return {.control = control, .kind = K::Check, .column = column, .caption = caption};
}
constexpr FieldDef text(std::string_view control, std::string_view column, std::string_view label, int maxLength,
                        std::string_view enabledBy) {
  return {.control = control,
          .kind = K::Text,
          .column = column,
          .caption = label,
          .labelBeside = true,
          .width = 2535,
          .maxLength = maxLength,
          .enabledBy = enabledBy};
}

constexpr FieldDef kFields[] = {
    // The pane acts on a picked format itself (the console's date format and the log counts).
    {.control = "cboDateFormat",
     .kind = K::List,
     .column = "UseDateFormat",
     .width = 1935,
     .items = kDateFormats,
     .track = Track::None},
    check("chkBackupKestrova", "BackupKestrova", "Enable Scheduled Backup"),
    list("cboBackupHour", "BackupHour", "Backup at Hour:", kHours, 735, "chkBackupKestrova"),
    {.control = "cboDelOldLogDays",
     .kind = K::List,
     .column = "DelOldLogDays",
     .caption = "Older Than:",
     .labelBeside = true,
     .width = 735,
     .unit = "Days",
     .items = kLogDays},
    {.control = "cboDebugMode", .kind = K::List, .column = "DebugMode", .width = 2535, .items = kDebugModes},
    check("chkBufferAllMessOffDuty", "BufferAllMessOffDuty", "Buffer All Messages"),
    check("chkToolTipText", "ToolTipText", "Enable Display Tool Tip Text"),
    check("chkRemoteBackup", "RemoteBackup", "Enable Backup Service"),
    addressField<"192.168.10.1">(text("txtPrimaryAddress", "PrimaryAddress", "Primary Address:", 15, "chkRemoteBackup"),
                                 AddressKeys::Any),
    addressField<"192.168.10.2">(text("txtBackupAddress", "BackupAddress", "Backup Address:", 15, "chkRemoteBackup"),
                                 AddressKeys::Any),
    check("chkTestUse", "TestUse", "Send Every Day at:"),
    list("cboTestSendTime", "TestSendTime", "", kHours, 735, "chkTestUse"),
    list("cboTestSeverity", "TestSeverity", "Severity:", kSeverities, 1935, "chkTestUse"),
    text("txtTestSource", "TestSource", "Source:", 100, "chkTestUse"),
    text("txtTestMessage", "TestMessage", "Message:", 250, "chkTestUse"),
};

constexpr ListBoxRef kDateFormatBox = listBoxIn(kFields, "cboDateFormat");
constexpr CheckBoxRef kToolTipBox = checkBoxIn(kFields, "chkToolTipText");

}  // namespace

const RecordPaneDef kGeneralRecord{.table = "Settings_General", .dataControl = "adcGeneral", .fields = kFields};

GeneralPane::GeneralPane(Console& c, const PaneDef& pane, QWidget* parent)
    : RecordFormPane(c, pane, kGeneralRecord, parent, OwnLayout{}) {
  // A pick of the format shown already changes no value, yet makes it the console's all the same.
  connect(&field(kDateFormatBox), &BoundField::changed, this, [this] { dateFormatChanged(); });
  connect(&widget(kDateFormatBox), &QComboBox::activated, this, [this] { dateFormatChanged(); });
  QCheckBox* tips = &widget(kToolTipBox);
  tips->setToolTip(QString::fromLatin1(kToolTipBoxTip));
  connect(&field(kToolTipBox), &BoundField::changed, this,
          [this, tips] { c_.toolTips.SetToolTipTexts(tips->isChecked()); });
  layOutPane();
}

void GeneralPane::dateFormatChanged() {
  const BoundField& format = field(kDateFormatBox);
  // The log views compare the date format of their last load with this one, so each reads its table
  // again at its next showing.
  if (form->snapshot.differs(format)) SetUndoUpdateEnabled(c_, true);
  c_.shell.DateFormat = valueText(format.value());
}

// The fields in their frames: date format, backup, log deletion, debug mode and off-duty buffering on
// the left; tool tips, the remote backup service and the test message on the right.
void GeneralPane::layOutPane() {
  QList<QWidget*> order;
  struct Row {
    std::initializer_list<std::string_view> controls;
  };
  // A frame's rows: a box with its label beside it has the label in the first column, so that the
  // boxes of one frame start on one line; a row of several controls, or of one without a label, takes
  // the whole width.
  const auto frame = [&](const char* title, const char* name, std::initializer_list<Row> rows) {
    auto* box = new QGroupBox(QString::fromLatin1(title), this);
    box->setObjectName(QString::fromLatin1(name));
    auto* grid = new QGridLayout(box);
    grid->setHorizontalSpacing(kRowSpacing);
    grid->setVerticalSpacing(kColumnSpacing);
    grid->setContentsMargins(6, 2, 6, 4);  // the nine frames fit the default window height
    grid->setColumnStretch(1, 1);
    int row = 0;
    for (const Row& r : rows) {
      auto* line = new QHBoxLayout;
      line->setSpacing(kRowSpacing);
      QLabel* beside = nullptr;
      for (std::string_view control : r.controls) {
        if (QLabel* label = form->label(control)) {
          if (r.controls.size() == 1) beside = label;
          else line->addWidget(label);
        }
        QWidget* widget = form->control(control);
        widget->setParent(box);
        line->addWidget(widget);
        order << widget;
        if (auto* unit = findChild<QLabel*>(QStringLiteral("lbl") + toQString(control).mid(3) + QStringLiteral("Unit")))
          line->addWidget(unit);
      }
      line->addStretch(1);
      if (beside != nullptr) {
        grid->addWidget(beside, row, 0);
        grid->addLayout(line, row++, 1);
      } else {
        grid->addLayout(line, row++, 0, 1, 2);
      }
    }
    return box;
  };
  auto* left = new QVBoxLayout;
  left->setSpacing(kColumnSpacing);
  left->addWidget(frame("Date Format", "fraDateFormat", {{{"cboDateFormat"}}}));
  left->addWidget(frame("Scheduled Backup", "fraBackup", {{{"chkBackupKestrova"}}, {{"cboBackupHour"}}}));
  left->addWidget(frame("Delete Log Entries", "fraDelOldLog", {{{"cboDelOldLogDays"}}}));
  left->addWidget(frame("Debug Mode", "fraDebugMode", {{{"cboDebugMode"}}}));
  left->addWidget(frame("Messages Off Duty Time", "fraOffDuty", {{{"chkBufferAllMessOffDuty"}}}));
  left->addStretch(1);
  auto* right = new QVBoxLayout;
  right->setSpacing(kColumnSpacing);
  right->addWidget(frame("Tool Tip Text", "fraToolTip", {{{"chkToolTipText"}}}));
  right->addWidget(frame("Remote Backup Service", "fraRemoteBackup",
                         {{{"chkRemoteBackup"}}, {{"txtPrimaryAddress"}}, {{"txtBackupAddress"}}}));
  right->addWidget(frame("Test Message", "fraTestMessage",
                         {{{"chkTestUse", "cboTestSendTime"}},
                          {{"cboTestSeverity"}},
                          {{"txtTestSource"}},
                          {{"txtTestMessage"}}}));
  right->addStretch(1);
  setColumns(left, right, order, {.gap = 240});
}

}  // namespace kestrova

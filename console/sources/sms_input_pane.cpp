#include "console/sources/sms_input_pane.h"

#include <QGroupBox>
#include <QVBoxLayout>

#include "console/core/field_table.h"
#include "console/core/layout.h"
#include "console/core/qtext.h"
#include "console/shell/record_form_pane.h"
#include "platform/paths.h"

namespace kestrova {
namespace {

constexpr std::string_view kStorages[] = {"Phone", "SIM Card"};
constexpr std::string_view kProtocols[] = {"ETSI 07.05-PDU SCA", "ETSI 07.05-PDU"};

// The seconds to wait: below 1 becomes 1, then above 60 becomes 60.
constexpr TextRule kWaitSeconds = thenRule<numberInRange<1, kNoLimit, "1">, atMost<60>>;

constexpr FieldDef execProg(std::string_view control, std::string_view column, std::string_view caption) {
  return {.control = control,
          .kind = FieldKind::Text,
          .column = column,
          .caption = caption,
          .labelBeside = true,
          .maxLength = 100,
          .warn = execProgWarning,
          .place = FieldColumn::Side};
}

constexpr FieldDef kSmsFields[] = {
    {.control = "cboPms", .kind = FieldKind::List, .column = "PMS", .caption = "Preferred Message Storage:", .items = kStorages},
    {.control = "cboProtocol", .kind = FieldKind::List, .column = "Protocol", .caption = "Paging Protocol:", .items = kProtocols},
    {.control = "chkSil", .kind = FieldKind::Check, .column = "SIL", .caption = "Sender Identification"},
    {.control = "chkWaitForReply", .kind = FieldKind::Check, .column = "WaitForReply", .caption = "Wait For Reply"},
    {.control = "txtWaitForReplyTime",
     .kind = FieldKind::Text,
     .column = "WaitForReplyTime",
     .width = 375,
     .maxLength = 2,
     .keys = FilterNumericKey,
     .fix = kWaitSeconds,
     .enabledBy = "chkWaitForReply",
     .unit = "secs"},
    execProg("txtExecProg1", "ExecProg1", "1:"),
    execProg("txtExecProg2", "ExecProg2", "2:"),
    execProg("txtExecProg3", "ExecProg3", "3:"),
    execProg("txtExecProg4", "ExecProg4", "4:"),
    execProg("txtExecProg5", "ExecProg5", "5:"),
    {.control = "chkEnable", .kind = FieldKind::Check, .column = "Enabled", .caption = "Enabled"},
    {.control = "txtStatus", .kind = FieldKind::Notes, .column = "Status", .caption = "Status:"},
};

constexpr RecordPaneDef kSmsRecord{.table = "Event_SMS", .dataControl = "adcSmsSrv", .fields = kSmsFields};

}  // namespace

// The settings in the main column; the five programs in their frame beside them.
SmsInputPane::SmsInputPane(Console& c, const PaneDef& def, QWidget* parent)
    : RecordFormPane(c, def, kSmsRecord, parent, OwnLayout{}) {
  QList<QWidget*> order;
  auto* main = new QVBoxLayout;
  main->setSpacing(kColumnSpacing);
  form->addRows(*main, FieldColumn::Main, order);
  main->addStretch(1);
  fraExecProg = new QGroupBox(QStringLiteral("Exec Program"), this);
  fraExecProg->setObjectName("fraExecProg");
  auto* programs = new QVBoxLayout(fraExecProg);
  programs->setSpacing(kColumnSpacing);
  form->addRows(*programs, FieldColumn::Side, order);
  auto* side = new QVBoxLayout;
  side->addWidget(fraExecProg);
  side->addStretch(1);
  setColumns(main, side, order);
}

std::optional<QString> execProgWarning(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  const std::string name = toStdString(text);
  if (isBareFileName(name) && name.front() != '.') return std::nullopt;
  return QStringLiteral("The program must be a file name in the folder ExecProg.");
}

constexpr PaneDef frmEventSmsSrv{.name = "frmEventSmsSrv", .title = "  SMS Server", .make = makePane<SmsInputPane>,
                                 .folder = &Event_SMS, .tab = "SMS Server", .picture = 2, .helpId = 3700,
                                 .traits = Undoable};

}  // namespace kestrova

#include "console/sources/smtp_listener_pane.h"

#include "console/core/field_table.h"
#include "console/shell/network_fields.h"
#include "console/shell/record_form_pane.h"
#include "db/vocabulary.h"

namespace kestrova {
namespace {

constexpr std::string_view kSendingSystems[] = {"Check Point Mobile Access", "SafeWord", "SkyTel", "SMS Gateway - Body",
                                                "SMS Gateway - Subject"};

constexpr FieldDef kSmtpFields[] = {
    addressField<"1.1.1.1">({.control = "txtHostAddress", .column = "IpAddress", .caption = "Bind To Address:"}),
    portField<"25">({.control = "txtListeningPort", .column = "TcpPort", .caption = "Listening Port:", .width = 855}),
    {.control = "txtAccessListIp",
     .kind = FieldKind::Text,
     .column = "AccessListIp",
     .caption = "Access List (IP Host):",
     .maxLength = 50,
     .fix = emptyBecomes<"*">},
    {.control = "txtAccessListFrom",
     .kind = FieldKind::Text,
     .column = "AccessListFrom",
     .caption = "Access List (From):",
     .maxLength = 100,
     .fix = emptyBecomes<"*">},
    {.control = "cboSendingSystem",
     .kind = FieldKind::List,
     .column = "SendingSystem",
     .caption = "Sending System:",
     .items = kSendingSystems},
    {.control = "chkUseEventFilter",
     .kind = FieldKind::Check,
     .column = "UseEventFilter",
     .caption = "Use Event Filter",
     .unit = "(Support Groups)"},
    {.control = "chkEnable", .kind = FieldKind::Check, .column = "Enabled", .caption = "Enabled"},
    {.control = "chkUseHcodedSource",
     .kind = FieldKind::Check,
     .column = "UseHcodedSource",
     .caption = "Hardcoded Source:",
     .place = FieldColumn::Side},
    {.control = "txtHcodedSource",
     .kind = FieldKind::Text,
     .column = "HcodedSource",
     .maxLength = 100,
     .enabledBy = "chkUseHcodedSource",
     .place = FieldColumn::Side},
    {.control = "chkUseHcodedPriority",
     .kind = FieldKind::Check,
     .column = "UseHcodedPriority",
     .caption = "Hardcoded Severity:",
     .place = FieldColumn::Side},
    {.control = "cboHcodedPriority",
     .kind = FieldKind::List,
     .column = "HcodedPriority",
     .enabledBy = "chkUseHcodedPriority",
     .items = kSeverities,
     .place = FieldColumn::Side},
    {.control = "cboPhoneMoOper",
     .kind = FieldKind::List,
     .column = "PhoneMoOper",
     .caption = "Tele Operator (SMS Gateway)",
     .itemsFrom = "Settings_Oper_Phone_MO",
     .place = FieldColumn::Side},
    {.control = "txtStatus", .kind = FieldKind::Notes, .column = "Status", .caption = "Status:", .place = FieldColumn::Side},
};

constexpr RecordPaneDef kSmtpRecord{.table = "Event_SMTP", .dataControl = "adcSmtpMailSrv", .fields = kSmtpFields};

}  // namespace

namespace {

PaneForm* makeSmtpListenerPane(Console& c, const PaneDef& def, QWidget* parent) {
  return new RecordFormPane(c, def, kSmtpRecord, parent);
}

}  // namespace

constexpr PaneDef frmEventSmtpMailSrv{.name = "frmEventSmtpMailSrv", .title = "  SMTP - Mail Server",
                                      .make = makeSmtpListenerPane, .folder = &Event_SMTP, .tab = "SMTP Server",
                                      .picture = 2, .helpId = 3600, .traits = Undoable};

}  // namespace kestrova

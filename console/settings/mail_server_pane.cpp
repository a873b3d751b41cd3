#include <QListWidget>

#include "console/core/qtext.h"
#include "console/core/text_rules.h"
#include "console/settings/settings_panes.h"
#include "console/settings/settings_rows.h"
#include "console/shell/network_fields.h"

namespace kestrova {
namespace {

using K = FieldKind;

constexpr int kBoxWidth = 3015, kListWidth = 1935;

constexpr std::string_view kAuthModes[] = {"AUTH LOGIN", "CRAM-MD5"};
constexpr std::string_view kSubjects[] = {"Kestrova Alarm", "The Message (max 100 chr)"};
constexpr std::string_view kImportances[] = {"High", "Normal", "Low"};
constexpr std::string_view kMaxChars[] = {"500", "1000", "1500", "2000", "2500"};
constexpr std::string_view kCharSets[] = {"ISO-8859-1",  "ISO-8859-2",  "ISO-8859-3",  "ISO-8859-4",  "ISO-8859-5",
                                          "ISO-8859-6",  "ISO-8859-7",  "ISO-8859-8",  "ISO-8859-9",  "ISO-8859-10",
                                          "ISO-8859-11", "ISO-8859-13", "ISO-8859-14", "ISO-8859-15", "ISO-8859-16",
                                          "ISO-2022-JP", "US-ASCII"};
constexpr std::string_view kTimeOuts[] = {"10", "20", "30"};
constexpr std::string_view kRetries[] = {"1", "2", "3"};

constexpr const char* kInformation = "Encoding scheme=MIME, CharSet=US-ASCII, ISO-8859-*, ISO-2022-JP";

// A short box of the connection fields, its label left of it (the column keeps the list's width).
constexpr FieldDef box(std::string_view control, K kind, std::string_view column, std::string_view label,
                       int maxLength, std::string_view enabledBy = {}) {
  return {.control = control,
          .kind = kind,
          .column = column,
          .caption = label,
          .labelBeside = true,
          .width = kListWidth,
          .maxLength = maxLength,
          .enabledBy = enabledBy};
}
constexpr FieldDef kFields[] = {
    addressField<"192.168.10.1">(
        {.control = "txtHostAddress", .column = "HostAddress", .caption = "Host Address:", .width = kBoxWidth},
        AddressKeys::Any),
    portField<"25">(
        {.control = "txtMailPort", .column = "MailPort", .caption = "Mail Port:", .labelBeside = true, .width = 855}),
    {.control = "chkUseAuth", .kind = K::Check, .column = "UseAuth", .caption = "Server Requires Authentication"},
    {.control = "cboAuthMode",
     .kind = K::List,
     .column = "AuthMode",
     .caption = "Auth Mode:",
     .labelBeside = true,
     .width = kListWidth,
     .enabledBy = "chkUseAuth",
     .items = kAuthModes},
    box("txtAccount", K::Text, "Account", "Account:", 25, "chkUseAuth"),
    box("txtPassw", K::Password, "Passw", "Password:", 25, "chkUseAuth"),
    {.control = "txtSenderAddress",
     .kind = K::Text,
     .column = "SenderAddress",
     .caption = "Sender Mail Address:",
     .width = kBoxWidth,
     .maxLength = 50,
     .warn = mailAddressWarning},
    // Typing a subject enables nothing (it is stored all the same); the box takes 25 characters. Its
    // label stands above it, so that the whole of its longer item shows beside the list column.
    {.control = "cboMailSubject",
     .kind = K::EditList,
     .column = "MailSubject",
     .caption = "Mail Subject:",
     .width = kListWidth,
     .maxLength = 25,
     .items = kSubjects,
     .place = FieldColumn::Side,
     .track = Track::ChoiceAgainstSnapshot},
    sideList("cboImportance", "Importance", "Importance:", kImportances, kListWidth),
    sideList("cboMaxChar", "MaxChar", "Max Characters:", kMaxChars, kListWidth),
    sideList("cboCharSet", "CharSet", "Character Set:", kCharSets, kListWidth),
    sideList("cboTimeOut", "TimeOut", "Time Out (sec):", kTimeOuts, kListWidth),
    sideList("cboRetries", "Retries", "Send Retries:", kRetries, kListWidth),
    {.control = "txtInformation",
     .kind = K::Notes,
     .column = "Information",
     .caption = "Information:",
     .place = FieldColumn::Side},
};

std::vector<std::pair<std::string_view, Value>> newMailServer(const QString& name) {
  const auto text = [](std::string_view t) { return Value{std::string(t)}; };
  const auto number = [](std::int64_t n) { return Value{n}; };
  return {{"Name", Value{toStdString(name)}}, {"HostAddress", text("")},
          {"MailPort", number(25)},           {"UseAuth", number(0)},
          {"AuthMode", text("AUTH LOGIN")},   {"Account", text("")},
          {"Passw", text("")},                {"SenderAddress", text("")},
          {"MailSubject", text("Kestrova Alarm")}, {"Importance", text("High")},
          {"MaxChar", number(2000)},          {"CharSet", text("ISO-8859-1")},
          {"TimeOut", number(20)},            {"Retries", number(2)},
          {"Information", text(kInformation)}};
}

}  // namespace

const RecordPaneDef kMailServerRecord{.table = "Settings_Mail_SMTP",
                                      .dataControl = "adcMailServer",
                                      .fields = kFields,
                                      .list = "lbxMailServer",
                                      .listCaption = "Mail Server:",
                                      .limit = kNoLimit,
                                      .limitText = "",
                                      .newRow = newMailServer};

MailServerPane::MailServerPane(Console& c, const PaneDef& pane, QWidget* parent)
    : RecordFormPane(c, pane, kMailServerRecord, parent) {}

void MailServerPane::cmdRemove_Click() {
  if (list->count() == 1) {
    c_.dialogs.message(DialogService::Icon::Information, kConsoleTitle, QString::fromLatin1(kLastMailServerText));
    return;
  }
  RecordFormPane::cmdRemove_Click();
}

std::vector<BoundField*> MailServerPane::snapshotFields() const { return editedFields(*form); }

}  // namespace kestrova

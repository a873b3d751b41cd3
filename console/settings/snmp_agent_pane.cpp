#include <QCheckBox>
#include <QLineEdit>

#include "console/settings/settings_panes.h"
#include "console/settings/settings_rows.h"
#include "console/shell/network_fields.h"
#include "db/vocabulary.h"

namespace kestrova {
namespace {

using K = FieldKind;

constexpr int kBoxWidth = 3015;

constexpr FieldDef community(std::string_view control, std::string_view column, std::string_view label) {
  return communityField({.control = control, .column = column, .caption = label, .width = kBoxWidth},
                        CommunityEcho::Masked);
}
constexpr FieldDef watched(FieldDef def) {
  def.enabledBy = "chkPollMe";
  def.place = FieldColumn::Side;
  return def;
}

// An emptied bind address becomes "0.0.0.0" (every local address): the server binds its agent there,
// and the console sends its requests, with both communities, to the address stored here.
constexpr FieldDef kFields[] = {
    addressField<"0.0.0.0">(
        {.control = "txtHostAddress", .column = "IpAddress", .caption = "Bind To Address:", .width = kBoxWidth}),
    portField<"1616">({.control = "txtListeningPort", .column = "UdpPort", .caption = "Listening Port:", .width = 855}),
    community("txtGetCommunity", "GetComm", "Get Community Name:"),
    community("txtSetCommunity", "SetComm", "Set Community Name:"),
    {.control = "chkHidePasswords", .kind = K::Check, .caption = "Hide Community Names"},
    {.control = "chkEnable", .kind = K::Check, .column = "Enabled", .caption = "Enabled"},
    {.control = "txtStatus", .kind = K::Notes, .column = "Status", .caption = "Status:", .width = kBoxWidth},
    {.control = "chkPollMe",
     .kind = K::Check,
     .column = "PollMe",
     .caption = "NMS Polls Me Every",
     .place = FieldColumn::Side},
    watched({.control = "txtPollMeTimeout",
             .kind = K::Text,
             .column = "PollMeTimeOut",
             .width = 855,
             .maxLength = 5,
             .keys = FilterNumericKey,
             .fix = numberInRange<1, 32000, "32000">,
             .unit = "secs"}),
    // Another severity alone enables nothing; it is stored with the next commit all the same.
    watched({.control = "cboPollMeSeverity",
             .kind = K::List,
             .column = "PollMeSeverity",
             .caption = "Severity:",
             .width = 1935,
             .items = kSeverities,
             .track = Track::None}),
    watched({.control = "txtPollMeSource",
             .kind = K::Text,
             .column = "PollMeSource",
             .caption = "Source:",
             .width = kBoxWidth,
             .maxLength = 100}),
    watched({.control = "txtPollMeMessage",
             .kind = K::Text,
             .column = "PollMeMessage",
             .caption = "Message:",
             .width = kBoxWidth,
             .maxLength = 250}),
};

constexpr CheckBoxRef kHidePasswordsBox = checkBoxIn(kFields, "chkHidePasswords");
constexpr TextBoxRef kCommunityBoxes[] = {textBoxIn(kFields, "txtGetCommunity"), textBoxIn(kFields, "txtSetCommunity")};

}  // namespace

const RecordPaneDef kSnmpAgentRecord{.table = "Settings_SNMP_Agent", .dataControl = "adcSnmpAgent", .fields = kFields};

SnmpAgentPane::SnmpAgentPane(Console& c, const PaneDef& pane, QWidget* parent)
    : RecordFormPane(c, pane, kSnmpAgentRecord, parent) {
  chkHidePasswords = &widget(kHidePasswordsBox);
  for (TextBoxRef community : kCommunityBoxes) {
    QLineEdit* box = &widget(community);
    connect(chkHidePasswords, &QCheckBox::toggled, box,
            [box](bool hide) { box->setEchoMode(hide ? QLineEdit::Password : QLineEdit::Normal); });
  }
  chkHidePasswords->setChecked(true);
}

void SnmpAgentPane::showRow() {
  RecordFormPane::showRow();
  chkHidePasswords->setChecked(true);
}

std::vector<BoundField*> SnmpAgentPane::snapshotFields() const { return editedFields(*form); }

}  // namespace kestrova

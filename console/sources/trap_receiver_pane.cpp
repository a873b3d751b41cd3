#include "console/sources/trap_receiver_pane.h"

#include <QCheckBox>
#include <QLineEdit>

#include "console/shell/network_fields.h"

namespace kestrova {
namespace {

using K = FieldKind;

constexpr int kBoxWidth = 2655;

constexpr FieldDef kFields[] = {
    addressField<"1.1.1.1">(
        {.control = "txtHostAddress", .column = "IpAddress", .caption = "Bind To Address:", .width = kBoxWidth}),
    portField<"162">({.control = "txtListeningPort", .column = "UdpPort", .caption = "Listening Port:", .width = 855}),
    communityField<"public">(
        {.control = "txtCommunityName", .column = "Community", .caption = "Community Name:", .width = kBoxWidth},
        CommunityEcho::Masked),
    {.control = "chkHidePasswords", .kind = K::Check, .caption = "Hide Community Name"},
    {.control = "chkEnable", .kind = K::Check, .column = "Enabled", .caption = "Enabled"},
    {.control = "txtStatus", .kind = K::Notes, .column = "Status", .caption = "Status:", .width = 4935},
};

constexpr RecordPaneDef kRecord{.table = "Event_SNMP_TrapServer", .dataControl = "adcSnmpTrpSrv", .fields = kFields};

constexpr TextBoxRef kHostAddress = textBoxIn(kFields, "txtHostAddress");
constexpr TextBoxRef kListeningPort = textBoxIn(kFields, "txtListeningPort");
constexpr TextBoxRef kCommunityName = textBoxIn(kFields, "txtCommunityName");
constexpr CheckBoxRef kHidePasswords = checkBoxIn(kFields, "chkHidePasswords");
constexpr CheckBoxRef kEnable = checkBoxIn(kFields, "chkEnable");

}  // namespace

TrapReceiverPane::TrapReceiverPane(Console& c, const PaneDef& def, QWidget* parent)
    : RecordFormPane(c, def, kRecord, parent) {
  chkHidePasswords = &widget(kHidePasswords);
  txtCommunityName = &widget(kCommunityName);
  connect(chkHidePasswords, &QCheckBox::toggled, this, [this](bool hide) {
    txtCommunityName->setEchoMode(hide ? QLineEdit::Password : QLineEdit::Normal);
  });
}

void TrapReceiverPane::showRow() {
  chkHidePasswords->setChecked(true);
  RecordFormPane::showRow();
}

std::vector<BoundField*> TrapReceiverPane::snapshotFields() const {
  return {&field(kEnable), &field(kHostAddress), &field(kListeningPort), &field(kCommunityName)};
}

namespace {

constexpr FieldTip kTrapServerTips[] = {{"txtHostAddress", "IPv4 address (a.b.c.d)", ""},
                                        {"txtListeningPort", "Normally 162", ""},
                                        {"txtCommunityName", "Normally public", ""},
                                        {"chkEnable", "Requires a restart of the Service", ""}};

}  // namespace

constexpr PaneDef frmEventSnmpTrpSrv{.name = "frmEventSnmpTrpSrv", .title = "  SNMP - Trap Server",
                                     .make = makePane<TrapReceiverPane>, .folder = &Event_SNMP, .tab = "Trap Server",
                                     .picture = 2, .helpId = 3100, .traits = Undoable, .tips = kTrapServerTips};

}  // namespace kestrova

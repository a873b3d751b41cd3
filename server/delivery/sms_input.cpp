#include "server/delivery/sms_input.h"

#include <string>

#include "db/recordset.h"
#include "server/delivery/sms_read.h"
#include "server/runtime/listeners.h"
#include "server/runtime/server.h"

namespace kestrova {
namespace {

Result<std::string> openSmsInput(Server& s, Recordset& row) {
  const bool enabled = TRY(row.boolean("Enabled"));
  if (!enabled) {
    s.listeners.SmsServerState = 2;
    return std::string(kNotStarted);
  }
  const std::string pms = TRY(row.text("PMS"));
  const std::string protocol = TRY(row.text("Protocol"));
  SmsInputState& sms = s.sms;
  sms.SmsEnabled = true;
  sms.SmsStorage = pms == "Phone" ? "ME" : "SM";
  sms.SmsProtocol = protocol;
  // Messages already in the store are read and deleted unread: only those arriving from now on count.
  ReadSms(s, true);
  s.listeners.SmsServerState = 1;
  return statusLines({statusTimeStamp(s), "SMS Server Started", ""});
}

}  // namespace

const InputDescription& smsInput() {
  static constexpr InputDescription kInput{
      .name = "smsServer",
      .table = "Event_SMS",
      .statusColumn = "Status",
      .closedText = kNotStarted,
      .stateFlag = &ListenerState::SmsServerState,
      .open = openSmsInput,
  };
  return kInput;
}

}  // namespace kestrova

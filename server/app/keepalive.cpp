/*
 * Builds one internal event from the first row of the agent's settings, read anew on each call,
 * and appends it to the event list.
 */
#include "server/app/keepalive.h"

#include <string>

#include "db/database.h"
#include "db/recordset.h"
#include "server/intake/event_list.h"
#include "server/runtime/errors.h"

namespace kestrova {

void WriteNmsPollAlarmToEventList(Server& s) {
  guarded(s, "WriteNmsPollAlarmToEventList", [&]() -> Result<void> {
    Db& db = TRY(serverDb(s));
    Recordset row = TRY(Recordset::openFirstRow(db, "Settings_SNMP_Agent"));
    Event alarm;
    alarm.InEventsDateAndTime = formatDateTime(localNow(s.clock));
    // A column that cannot be read leaves the lambda here, before appendEvent, so no half-filled
    // event is added.
    alarm.InEventsPriority = TRY(row.text("PollMeSeverity"));
    alarm.InEventsName = TRY(row.text("PollMeSource"));
    alarm.InEventsMessage = TRY(row.text("PollMeMessage"));
    alarm.InEventsEventSource = std::string(kSourceInternal);
    appendEvent(s, std::move(alarm));
    return {};
  });
}

}  // namespace kestrova

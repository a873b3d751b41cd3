// Support-group matching: which enabled, on-duty groups an event of this check concerns (priority,
// node-name and message filters), duplicate suppression and holding of down events for correlating
// groups, and the alarm text of each group, gathered into the support-group list.
#pragma once

#include <string>
#include <string_view>

#include "db/database.h"
#include "platform/result.h"
#include "server/state/distribution_lists.h"
#include "server/runtime/server.h"

namespace kestrova {

// The alarm-text layout of Event_CheckInterval: which event fields a text carries, and how much of
// the node name and the message.
struct EventLayout {
  bool SendDate{}, SendTime{}, SendNodeName{}, SendPriority{}, SendMessage{};
  int SendNodeNameMaxChar{}, SendMessageMaxChar{};
};
// Reads the first row of Event_CheckInterval (an empty table is an error), once per check.
Result<EventLayout> readEventLayout(Server& s);

// ">>" and the text of one event: date, time, node name, priority, message as the layout switches
// choose, joined by ", ".
std::string eventTextPiece(std::string_view dateAndTime, std::string_view priority, std::string_view nodeName,
                           std::string_view message, const EventLayout& layout);
// Appends the event's piece (the text no longer ends in ", " when a field was added).
void AppendEventText(std::string& text, std::string_view dateAndTime, std::string_view priority,
                     std::string_view nodeName, std::string_view message, const EventLayout& layout);
void AppendEventText(SharedText& text, std::string_view dateAndTime, std::string_view priority,
                     std::string_view nodeName, std::string_view message, const EventLayout& layout);

// The combined-filter rule: "=" splits at "<OR>" and passes when a part matches; "!=" splits at
// "<AND>" and passes when no part matches; any other operator splits at "<AND>" and passes when a part
// matches. Parts are wildcard patterns, compared case-sensitively when caseSensitive; a filter without a
// non-empty part never passes.
bool combinedFilterPasses(Server& s, std::string_view text, std::string_view filter, std::string_view op,
                          bool caseSensitive);

// Matches the events 1 .. InEventsCount against every support group and fills the support-group list.
void SuppGroupCheck(Server& s);

// The duty-hours column of today (Sunday selects DutyTimeSun).
std::string_view todaysDutyColumn(const Server& s);

}  // namespace kestrova

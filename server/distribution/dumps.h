// The debug dumps of the distribution lists: a time-stamped header, then one "Column(n)=value" line
// per column of every row in use, rows separated by empty lines.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "server/state/distribution_lists.h"

namespace kestrova {

inline constexpr std::string_view kDumpSupportGroups = " ***** Support Groups *****";
inline constexpr std::string_view kDumpSupportGroupsHq = " ***** Support Groups - Hold Queue *****";
inline constexpr std::string_view kDumpSendList = " ***** Send List *****";
inline constexpr std::string_view kDumpSendListHq = " ***** Send List - Hold Queue *****";
inline constexpr std::string_view kDumpBufferList = " ***** Buffer Messages List (Off Duty) *****";
inline constexpr std::string_view kDumpNotSent = " ***** Receivers Not Sent To *****";
inline constexpr std::string_view kDumpNotSentHq = " ***** Receivers Not Sent To - Hold Queue *****";

// Why the look-up of a receiver slot gave it no send-list row.
enum class NotSentReason {
  LookUpFailed,        // an error, reported as " (Module: GetSendParameters)"
  NotFound,            // no receiver of the name in the table of its type
  Disabled,            // "Enabled" not ticked
  OffDuty,             // off duty in this hour, its messages not kept
  OffDutyKept,         // off duty, the message put into the off-duty buffer list
  OffDutyOneWaits,     // off duty, not kept: an earlier message of the receiver waits in the buffer list
  OffDutyBufferFull,   // off duty, not kept: the buffer list is full
};

// A receiver slot of a group that passed the events but got no send-list row; `row` is the number the
// slot counted in the send list (the row that stays empty).
struct NotSentSlot {
  int row{};
  std::string name;
  std::string type;
  std::string group;
  NotSentReason reason{};
};

// The dump's lines (without line ends). `prefix` is "SuppGrp" or "HqSuppGrp".
std::vector<std::string> dumpSuppGroups(const SuppGroupList& list, std::string_view prefix, std::string_view now,
                                        std::string_view header);
std::vector<std::string> dumpSendList(const SendListTable& list, std::string_view now, std::string_view header);
std::vector<std::string> dumpBufferList(const BufferListTable& list, std::string_view now);
// One "RecvNotSent(row)=name (type), group G: why" line per slot; nothing at all when no slot is left out.
std::vector<std::string> dumpNotSent(const std::vector<NotSentSlot>& slots, std::string_view now,
                                     std::string_view header);

// Writes a dump to Filter_Process.txt (appended) or, for the buffer list, BuffMess_List.txt (rewritten)
// when DebugMode asks for it.
void traceSuppGroups(Server& s, const SuppGroupList& list, bool holdQueue);
void traceSendList(Server& s, bool holdQueue);
// After the send list's dump: the receivers of passing groups that got nothing, and why.
void traceNotSent(Server& s, const std::vector<NotSentSlot>& slots, bool holdQueue);
void traceBufferList(Server& s);

}  // namespace kestrova

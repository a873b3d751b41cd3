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

// The dump's lines (without line ends). `prefix` is "SuppGrp" or "HqSuppGrp".
std::vector<std::string> dumpSuppGroups(const SuppGroupList& list, std::string_view prefix, std::string_view now,
                                        std::string_view header);
std::vector<std::string> dumpSendList(const SendListTable& list, std::string_view now, std::string_view header);
std::vector<std::string> dumpBufferList(const BufferListTable& list, std::string_view now);

// Writes a dump to Filter_Process.txt (appended) or, for the buffer list, BuffMess_List.txt (rewritten)
// when DebugMode asks for it.
void traceSuppGroups(Server& s, const SuppGroupList& list, bool holdQueue);
void traceSendList(Server& s, bool holdQueue);
void traceBufferList(Server& s);

}  // namespace kestrova

#include "server/distribution/dumps.h"

#include <optional>

#include "server/runtime/server.h"
#include "server/runtime/trace.h"

namespace kestrova {
namespace {

const char* boolText(bool b) { return b ? "True" : "False"; }

void line(std::vector<std::string>& out, std::string_view column, int n, std::string_view value) {
  std::string l(column);
  l += '(';
  l += std::to_string(n);
  l += ")=";
  l += value;
  out.push_back(std::move(l));
}

// The columns of a recipient, each name made of `prefix` and the column. The send list's RecvBuffMess
// goes between the text and the pager settings; the results are not dumped.
void recipientLines(std::vector<std::string>& out, std::string_view prefix, int n, const Recipient& r,
                    std::optional<bool> buffMess) {
  const auto put = [&](std::string_view column, std::string_view value) {
    line(out, std::string(prefix) + std::string(column), n, value);
  };
  put("Name", r.Name);
  put("Type", r.Type);
  put("Addr", r.Addr);
  put("Oper", r.Oper);
  put("Mess", r.Mess);
  if (buffMess) put("BuffMess", boolText(*buffMess));
  put("PagerNumMoCall", boolText(r.PagerNumMoCall));
  put("PagerNumCode", r.PagerNumCode);
  put("PagerNumDelay", std::to_string(r.PagerNumDelay));
}

std::string_view reasonText(NotSentReason reason) {
  switch (reason) {
    case NotSentReason::LookUpFailed: return "its look-up failed (the event log has the error)";
    case NotSentReason::NotFound: return "no receiver of this name and type";
    case NotSentReason::Disabled: return "disabled";
    case NotSentReason::OffDuty: return "off duty at this hour; nothing is kept for later";
    case NotSentReason::OffDutyKept: return "off duty at this hour; kept in the off-duty buffer list for its next hour on duty";
    case NotSentReason::OffDutyOneWaits:
      return "off duty at this hour; not kept, an earlier message waits for it in the off-duty buffer list";
    case NotSentReason::OffDutyBufferFull: return "off duty at this hour; not kept, the off-duty buffer list is full";
  }
  return "";
}

std::vector<std::string> start(std::string_view now, std::string_view header) {
  std::vector<std::string> out;
  out.push_back(std::string(now) + std::string(header));
  out.emplace_back();
  return out;
}

}  // namespace

std::string_view listKindName(ListKind kind) {
  switch (kind) {
    case ListKind::SendList: return "SendList";
    case ListKind::BufferList: return "BufferList";
    case ListKind::TestMessage: return "TestMessage";
  }
  return "";
}

std::vector<std::string> dumpSuppGroups(const SuppGroupList& list, std::string_view prefix, std::string_view now,
                                        std::string_view header) {
  auto out = start(now, header);
  const std::string p(prefix);
  for (int n = 1; n <= list.size(); ++n) {
    const SuppGroupRow& r = list(n);
    if (!r.inUse()) continue;
    line(out, p + "Name", n, r.Name);
    line(out, p + "Mess", n, r.Mess);
    for (int slot = 0; slot < kReceiverSlots; ++slot) {
      const std::string digit = std::to_string(slot + 1);
      line(out, p + "RecvName" + digit, n, r.RecvName[slot]);
      line(out, p + "RecvType" + digit, n, r.RecvType[slot]);
    }
    out.emplace_back();
  }
  out.emplace_back();
  return out;
}

std::vector<std::string> dumpSendList(const SendListTable& list, std::string_view now, std::string_view header) {
  auto out = start(now, header);
  for (int n = 1; n <= list.size(); ++n) {
    const SendRow& r = list(n);
    if (!r.inUse()) continue;
    recipientLines(out, "Recv", n, r.Recv, r.RecvBuffMess);
    out.emplace_back();
  }
  out.emplace_back();
  return out;
}

std::vector<std::string> dumpBufferList(const BufferListTable& list, std::string_view now) {
  static constexpr std::string_view kDays[7] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  auto out = start(now, kDumpBufferList);
  for (int n = 1; n <= list.size(); ++n) {
    const BufferRow& r = list(n);
    if (!r.inUse()) continue;
    recipientLines(out, "BufferRecv", n, r.BufferRecv, std::nullopt);
    for (int d = 0; d < 7; ++d)
      line(out, std::string("BufferRecvDutyTime") + std::string(kDays[d]), n, std::to_string(r.BufferRecvDutyTime[d]));
    line(out, "BufferRecvDateAdded", n, formatDateTime(r.BufferRecvDateAdded));
    out.emplace_back();
  }
  out.emplace_back();
  return out;
}

std::vector<std::string> dumpNotSent(const std::vector<NotSentSlot>& slots, std::string_view now,
                                     std::string_view header) {
  if (slots.empty()) return {};
  auto out = start(now, header);
  for (const NotSentSlot& slot : slots) {
    std::string why = slot.name;
    why += " (";
    why += slot.type;
    why += "), group ";
    why += slot.group;
    why += ": ";
    why += reasonText(slot.reason);
    line(out, "RecvNotSent", slot.row, why);
  }
  out.emplace_back();
  out.emplace_back();
  return out;
}

void traceSuppGroups(Server& s, const SuppGroupList& list, bool holdQueue) {
  if (!traceOn(s, Trace::FilterProcess)) return;
  const auto lines = dumpSuppGroups(list, holdQueue ? "HqSuppGrp" : "SuppGrp", formatDateTime(localNow(s.clock)),
                                    holdQueue ? kDumpSupportGroupsHq : kDumpSupportGroups);
  traceLines(s, Trace::FilterProcess, lines);
}

void traceSendList(Server& s, bool holdQueue) {
  if (!traceOn(s, Trace::FilterProcess)) return;
  const auto lines = dumpSendList(s.distribution.Send, formatDateTime(localNow(s.clock)),
                                  holdQueue ? kDumpSendListHq : kDumpSendList);
  traceLines(s, Trace::FilterProcess, lines);
}

void traceNotSent(Server& s, const std::vector<NotSentSlot>& slots, bool holdQueue) {
  if (slots.empty() || !traceOn(s, Trace::FilterProcess)) return;
  const auto lines = dumpNotSent(slots, formatDateTime(localNow(s.clock)), holdQueue ? kDumpNotSentHq : kDumpNotSent);
  traceLines(s, Trace::FilterProcess, lines);
}

void traceBufferList(Server& s) {
  if (!traceOn(s, Trace::BuffMessList)) return;
  const auto lines = dumpBufferList(s.distribution.Buffer, formatDateTime(localNow(s.clock)));
  traceLines(s, Trace::BuffMessList, lines, TraceWrite::Replace);
}

}  // namespace kestrova

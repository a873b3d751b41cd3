/*
 * Turns the receiver slots of the groups in use into numbered send-list rows. makeSendList looks
 * up each receiver through getSendParameters, blanks repeated deliveries, fills
 * s.distribution.Send and leaves the overflow in laterRounds, from which NextSendRound refills the
 * list. A look-up is more than a read: it can put the message of an off-duty receiver into the
 * buffer list. Both kinds of list share the same tables in s.distribution, so building one
 * replaces the other and its waiting rounds.
 */
#include "server/distribution/send_list.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <tuple>

#include "db/vocabulary.h"
#include "db/recordset.h"
#include "platform/text.h"
#include "server/delivery/delivery.h"
#include "server/distribution/dumps.h"
#include "server/distribution/matching.h"
#include "server/logs/alarm_log.h"
#include "server/runtime/errors.h"
#include "server/runtime/group_match.h"

namespace kestrova {
namespace {

inline constexpr std::string_view kBufferFullDrop = "Off-duty buffer list full (50 messages)";

// What became of the message, for the trace.
NotSentReason bufferMessage(Server& s, const Recipient& recv, const std::array<std::int32_t, 7>& duty) {
  BufferListTable& list = s.distribution.Buffer;
  int free = 0;
  // The walk goes on after a free row is found, because a later row may already hold a message for
  // this receiver; free keeps the lowest one.
  for (int n = 1; n <= list.size(); ++n) {
    const BufferRow& r = list(n);
    if (!r.inUse()) {
      if (free == 0) free = n;
      continue;
    }
    if (!s.settings.BufferAllMessOffDuty && r.BufferRecv.Name == recv.Name && r.BufferRecv.Type == recv.Type)
      return NotSentReason::OffDutyOneWaits;
  }
  if (free == 0) {
    countDrop(s, kBufferFullDrop);
    return NotSentReason::OffDutyBufferFull;
  }
  BufferRow& r = list(free);
  r.BufferRecv = recv;
  r.BufferRecvDutyTime = duty;
  LocalTime now = localNow(s.clock);
  now.millisecond = 0;
  r.BufferRecvDateAdded = now;
  return NotSentReason::OffDutyKept;
}

// The receiver tables of one send list, each read at its first look-up, with the place of the first
// row of each name (a walk from the first row would find that row; later rows of the name never).
class ReceiverTables {
 public:
  // The table of the receiver's type with the receiver's row current; nullptr when no row has the name.
  Result<Recordset*> find(Server& s, std::string_view table, std::string_view name) {
    // The pointer returned is to the recordset shared by the look-ups in this table: the next find
    // there can move it to another row. Map nodes stay put, so reading further tables does not
    // invalidate it.
    Table& t = TRY(open(s, table));
    const auto at = t.firstRowOf.find(name);
    if (at == t.firstRowOf.end()) return nullptr;
    t.rows.moveToBookmark(at->second);
    return &t.rows;
  }

 private:
  struct Table {
    Recordset rows;
    std::map<std::string, int, std::less<>> firstRowOf;
  };

  Result<std::reference_wrapper<Table>> open(Server& s, std::string_view table) {
    if (const auto it = read_.find(table); it != read_.end()) return std::ref(it->second);
    Db& db = TRY(serverDb(s));
    // Stored only once read to the end, so a table that failed is tried again at the next look-up.
    Table t{TRY(Recordset::open(db, table)), {}};
    for (t.rows.moveFirst(); !t.rows.eof(); t.rows.moveNext()) {
      const Value name = TRY(t.rows.value("Name"));
      if (const auto* text = std::get_if<std::string>(&name)) t.firstRowOf.emplace(*text, t.rows.bookmark());
    }
    return std::ref(read_.emplace(std::string(table), std::move(t)).first->second);
  }

  std::map<std::string, Table, std::less<>> read_;
};

Result<void> lookUp(Server& s, SendParameters& p, ReceiverTables& tables) {
  Recipient& r = p.recv;
  const std::string& name = r.Name;
  const std::string& type = r.Type;
  const DeliveryKind* kind = deliveryKind(type);
  if (kind == nullptr) return makeError(91, "No receiver table for the receiver type \"" + type + "\"");
  Recordset* row = TRY(tables.find(s, kind->type->table, name));
  // The default reason NotFound stays. The table was opened before this test, so an unreadable
  // table is an error even for an empty name.
  if (name.empty() || row == nullptr) return {};
  Recordset& rs = *row;

  TRY(readRecipient(*kind, rs, r));
  if (kind->type->buffersOffDuty) p.bufferMessages = TRY(rs.boolean("BufferMessages"));
  const bool enabled = TRY(rs.boolean("Enabled"));
  const std::string_view todayColumn = todaysDutyColumn(s);
  const std::int32_t today = TRY(requiredInteger(rs, todayColumn));
  std::array<std::int32_t, 7> duty{};
  for (std::size_t d = 0; d < duty.size(); ++d) duty[d] = TRY(readInt32(rs, kDutyColumns[d]));
  // Tested before the duty time, so nothing is buffered for a disabled receiver.
  if (!enabled) {
    p.notSent = NotSentReason::Disabled;
    return {};
  }
  if (DutyTimeCheck(s, today)) p.sendNow = true;
  else p.notSent = p.bufferMessages ? bufferMessage(s, r, duty) : NotSentReason::OffDuty;
  return {};
}

SendParameters getSendParameters(Server& s, const SharedText& message, const std::string& name,
                                 const std::string& type, ReceiverTables& tables) {
  letEventsRun(s.loop);
  SendParameters p;
  p.recv.Name = name;
  p.recv.Type = type;
  p.recv.Mess = message;
  // lookUp sets sendNow as its last step, so a look-up that failed has it false and gives no
  // delivery.
  if (!guarded(s, "GetSendParameters", [&] { return lookUp(s, p, tables); })) p.notSent = NotSentReason::LookUpFailed;
  traceBufferList(s);
  return p;
}

void makeSendList(Server& s, const SuppGroupList& groups, bool holdQueue) {
  SendListTable& send = s.distribution.Send;
  // Cleared ahead of the guarded work: a failure there does not leave the rows of the previous
  // list to be sent again.
  send.clear();
  s.distribution.laterRounds.clear();
  s.distribution.laterRoundsHq = holdQueue;
  guarded(s, holdQueue ? "MakeSendList_Hq" : "MakeSendList", [&]() -> Result<void> {
    ReceiverTables tables;
    std::vector<SendRow> rows;  // row n of the whole list at n - 1
    std::vector<NotSentSlot> notSent;
    for (int g = 1; g <= groups.size(); ++g) {
      const SuppGroupRow& group = groups(g);
      if (!group.inUse()) continue;
      for (int slot = 0; slot < kReceiverSlots; ++slot) {
        const std::string& name = group.RecvName[slot];
        if (name == kNoReceiver) continue;
        SendParameters p = getSendParameters(s, group.Mess, name, group.RecvType[slot], tables);
        // The row is added before it is known whether it will be filled, so numbers follow the
        // slots: with the first receiver off duty and the second on duty, row 1 stays blank and
        // the second gets row 2.
        rows.emplace_back();
        if (p.sendNow)
          rows.back() = sendRowFor(std::move(p));
        else
          notSent.push_back({static_cast<int>(rows.size()), name, group.RecvType[slot], group.Name, p.notSent});
      }
    }
    // The same text to the same receiver goes out once: the lowest row stays.
    std::set<std::tuple<std::string_view, std::string_view, std::string_view>> first;
    for (std::size_t j = 0; j < rows.size(); ++j) {
      SendRow& row = rows[j];
      if (!row.inUse()) continue;
      // The keys are views into the rows' own strings, so rows must not grow or move while the set
      // is in use. A repeat is blanked, not erased, to keep the later row numbers; its own views
      // never entered the set.
      if (!first.emplace(row.Recv.Type, row.Recv.Name, row.Recv.Mess).second) {
        row.Recv.Name.clear();
        row.Recv.Type.clear();
      }
      if (j < static_cast<std::size_t>(kSendListRows)) letEventsRun(s.loop);
    }
    for (std::size_t j = 0; j < rows.size(); ++j) {
      if (j < static_cast<std::size_t>(kSendListRows))
        send(static_cast<int>(j) + 1) = std::move(rows[j]);
      else
        s.distribution.laterRounds.push_back(std::move(rows[j]));
    }
    traceSendList(s, holdQueue);
    traceNotSent(s, notSent, holdQueue);
    return {};
  });
}

}  // namespace

// Reads the receiver table anew at each call, whereas a list build shares one ReceiverTables over
// its look-ups.
SendParameters GetSendParameters(Server& s, const SharedText& message, const std::string& name,
                                 const std::string& type) {
  ReceiverTables tables;
  return getSendParameters(s, message, name, type, tables);
}

bool NextSendRound(Server& s) {
  std::vector<SendRow>& waiting = s.distribution.laterRounds;
  if (waiting.empty()) return false;
  SendListTable& send = s.distribution.Send;
  // Needed because the last round may be shorter: 230 rows go out as 100, 100 and 30, and old rows
  // would otherwise stay behind the 30. Blank rows count too, so a round can hold nothing to
  // deliver.
  send.clear();
  const std::size_t n = std::min(waiting.size(), static_cast<std::size_t>(kSendListRows));
  for (std::size_t j = 0; j < n; ++j) send(static_cast<int>(j) + 1) = std::move(waiting[j]);
  waiting.erase(waiting.begin(), waiting.begin() + static_cast<std::ptrdiff_t>(n));
  traceSendList(s, s.distribution.laterRoundsHq);
  return true;
}

SendRow sendRowFor(SendParameters p) { return SendRow{.Recv = std::move(p.recv), .RecvBuffMess = p.bufferMessages}; }

void MakeSendList(Server& s) { makeSendList(s, s.distribution.SuppGrp, false); }
void MakeSendList_Hq(Server& s) { makeSendList(s, s.distribution.HqSuppGrp, true); }

}  // namespace kestrova

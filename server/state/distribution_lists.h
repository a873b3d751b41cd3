// The four lists that carry an alarm through one check (support groups, hold-queue results, send list,
// off-duty buffer), the test-message result, the list kinds that locate a result, and the state the
// distribution keeps between checks. Header only: the server object holds it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "db/vocabulary.h"
#include "platform/clock.h"
#include "platform/socket.h"
#include "server/state/recipient.h"

namespace kestrova {

struct Server;
class Recordset;
struct GroupFilters;

inline constexpr int kSuppGroupListRows = 255;
inline constexpr int kSendListRows = 100;
inline constexpr int kBufferListRows = 50;
inline constexpr int kReceiverSlots = 5;

// A list of fixed size whose rows are numbered from 1, as the procedures pass them to each other.
template <class Row, int N>
struct NumberedList {
  std::array<Row, N> rows{};
  static constexpr int size() { return N; }
  Row& operator()(int n) { return rows.at(static_cast<std::size_t>(n - 1)); }
  const Row& operator()(int n) const { return rows.at(static_cast<std::size_t>(n - 1)); }
  void clear() { rows.fill(Row{}); }
};

// One support group with an alarm text and its five receiver slots ("None" marks an empty slot).
// The same row serves the support-group list (SuppGrp... columns) and the hold-queue result list
// (HqSuppGrp... columns).
struct SuppGroupRow {
  std::string Name;  // empty: row not in use
  SharedText Mess;
  std::array<std::string, kReceiverSlots> RecvName{};
  std::array<std::string, kReceiverSlots> RecvType{};
  bool inUse() const { return !Name.empty(); }
};
using SuppGroupList = NumberedList<SuppGroupRow, kSuppGroupListRows>;

// One delivery: receiver, text and, once delivered, its result.
struct SendRow {
  Recipient Recv;       // RecvName, RecvType, ...; no name: row not in use
  bool RecvBuffMess{};  // for the dump only
  bool inUse() const { return !Recv.Name.empty(); }
};
using SendListTable = NumberedList<SendRow, kSendListRows>;

// A message kept for a receiver who is off duty.
struct BufferRow {
  Recipient BufferRecv;  // BufferRecvName, BufferRecvType, ...; no name: free row
  // Duty-hour masks Mon .. Sun (index 0 Monday, 6 Sunday), copied from the receiver row.
  std::array<std::int32_t, 7> BufferRecvDutyTime{};
  LocalTime BufferRecvDateAdded{};
  bool inUse() const { return !BufferRecv.Name.empty(); }
};
using BufferListTable = NumberedList<BufferRow, kBufferListRows>;

// The last test message sent (its status code kept as decimal text).
struct TestMessageResult {
  std::string TestRecvName, TestRecvMess, TestRecvType, TestRecvSendStatusInt, TestRecvSendStatus;
};

// Where UpdateAlarmLog and ForwardSendStatus find the result they log or forward.
enum class ListKind { SendList, BufferList, TestMessage };
std::string_view listKindName(ListKind kind);

// State of the distribution, kept from check to check and lost when the service stops.
struct DistributionState {
  SuppGroupList SuppGrp;    // SuppGrpName, SuppGrpMess, SuppGrpRecvName1..5, SuppGrpRecvType1..5
  SuppGroupList HqSuppGrp;  // HqSuppGrpName, ...
  SendListTable Send;            // RecvName, ...
  BufferListTable Buffer;        // BufferRecvName, ...
  TestMessageResult Test;   // TestRecvName, ...

  // Result traps leave from the SNMP agent's socket while it is open, else from a socket of their own
  // on an ephemeral port. Informs always use their own socket, so that the answer comes back to the
  // waiting sender and not to the agent's request handler.
  std::optional<UdpSocket> ownTrapSocket;
  std::optional<UdpSocket> informSocket;
  std::int32_t nextRequestId{1};
  int informTimeoutMs{1000};  // per attempt; two attempts

  // Send-list rows beyond the first 100 of this check's list, for the rounds that follow (row 101
  // first), and whether they come from the hold-queue results (for the trace).
  std::vector<SendRow> laterRounds;
  bool laterRoundsHq{};

  // The support groups' filters, compiled at the first check that uses them.
  std::shared_ptr<GroupFilters> groupFilters;

  // The row of Event_CheckInterval as the current check read it (checkIntervalRow), and that check.
  std::shared_ptr<Recordset> checkInterval;
  std::uint64_t checkIntervalOfCheck{};
};

}  // namespace kestrova

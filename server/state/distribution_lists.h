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

#include "db/encodings.h"
#include "platform/clock.h"
#include "platform/socket.h"

namespace kestrova {

struct Server;
class Recordset;
struct GroupFilters;
class AlarmRows;

inline constexpr int kSuppGroupListRows = 255;
inline constexpr int kSendListRows = 100;
inline constexpr int kBufferListRows = 50;
inline constexpr int kReceiverSlots = 5;

// An alarm text that the rows of one check share: a group's text, and every send-list and buffer row
// made from it, hold the same characters. Reading never copies; assigning a new text or edit() gives
// this holder a text of its own and leaves the others as they were.
class SharedText {
 public:
  SharedText() = default;
  SharedText(std::string text)  // NOLINT(google-explicit-constructor): a text is assigned like a string
      : text_(text.empty() ? nullptr : std::make_shared<std::string>(std::move(text))) {}
  SharedText(const char* text) : SharedText(std::string(text)) {}  // NOLINT(google-explicit-constructor)

  const std::string& str() const { return text_ ? *text_ : noText(); }
  operator const std::string&() const { return str(); }  // NOLINT(google-explicit-constructor)
  operator std::string_view() const { return str(); }     // NOLINT(google-explicit-constructor)
  std::size_t size() const { return str().size(); }
  bool empty() const { return str().empty(); }
  bool starts_with(std::string_view prefix) const { return str().starts_with(prefix); }
  // The text to change in place: copied first when another row shares it.
  std::string& edit() {
    if (!text_) text_ = std::make_shared<std::string>();
    else if (text_.use_count() > 1) text_ = std::make_shared<std::string>(*text_);
    return *text_;
  }
  void erase(std::size_t pos, std::size_t n) { edit().erase(pos, n); }

  friend bool operator==(const SharedText& a, const SharedText& b) {
    return a.text_ == b.text_ || a.str() == b.str();
  }
  friend bool operator==(const SharedText& a, std::string_view b) { return a.str() == b; }
  friend bool operator==(const SharedText& a, const std::string& b) { return a.str() == b; }
  friend bool operator==(const SharedText& a, const char* b) { return a.str() == b; }
  friend std::ostream& operator<<(std::ostream& out, const SharedText& t) { return out << t.str(); }

 private:
  static const std::string& noText() {
    static const std::string none;
    return none;
  }
  std::shared_ptr<std::string> text_;
};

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

// A receiver with the text for it and, once delivered, the result: what a send-list row (Recv...) and
// a buffered message (BufferRecv...) both hold, so that one becomes the other by one assignment.
struct Recipient {
  std::string Name;  // empty: no receiver
  std::string Type;
  std::string Addr;
  std::string Oper;  // operator profile; mail servers joined by ";"; empty for the others
  SharedText Mess;
  bool PagerNumMoCall{};
  std::string PagerNumCode;
  std::int16_t PagerNumDelay{};
  kestrova::SendStatus SendStatusInt{};  // qualified: the next member takes the type's name
  std::string SendStatus;
};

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

  // Result traps: the socket they leave from (the SNMP agent's, once it is open); when none is set
  // they use a socket of their own on an ephemeral port. Informs always use their own socket, so that
  // the answer comes back to the waiting sender and not to the agent's request handler.
  UdpSocket* agentSocket{};
  std::optional<UdpSocket> ownTrapSocket;
  std::optional<UdpSocket> informSocket;
  std::int32_t nextRequestId{1};
  int informTimeoutMs{1000};  // per attempt; two attempts

  // Send-list rows beyond the first 100 of this check's list, for the rounds that follow (row 101
  // first), and whether they come from the hold-queue results (for the trace).
  std::vector<SendRow> laterRounds;
  bool laterRoundsHq{};
  // The alarm-log rows of the rounds delivered so far, written together after the last round.
  std::shared_ptr<AlarmRows> roundAlarmRows;

  // The support groups' filters, compiled at the first check that uses them.
  std::shared_ptr<GroupFilters> groupFilters;

  // The row of Event_CheckInterval as the current check read it (checkIntervalRow), and that check.
  std::shared_ptr<Recordset> checkInterval;
  std::uint64_t checkIntervalOfCheck{};
};

}  // namespace kestrova

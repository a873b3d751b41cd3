// The trap receiver's state in one struct: the socket once opened, the settings kept at opening, the
// trap buffer of 300 slots with its counter InTrapNext, and the trap definitions of 200 entries.
#pragma once

#include <array>
#include <atomic>
#include <cassert>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/clock.h"
#include "platform/resolver.h"
#include "platform/socket.h"
#include "server/state/receive_errors.h"

namespace kestrova {

inline constexpr int kMaxReverseLookups = 4;

// Type codes of trap variables (varType), shared by the receiver and the conversion.
enum class TrapVarType : int {
  Null = 0,
  Integer = 1,
  OctetString = 2,
  ObjectId = 3,
  IpAddress = 4,
  Counter32 = 5,
  Gauge32 = 6,
  TimeTicks = 7,
  Opaque = 8,
  NsapAddress = 9,
  UInteger32 = 10,
  Counter64 = 11,
};

// One variable of a buffered trap. Entries that the trap does not fill are "".
struct TrapVar {
  std::string varOid;    // dotted decimal
  std::string varValue;  // the value as text (an OCTET STRING decoded as outside text)
  std::string varType;   // the type code in decimal ("1" for INTEGER)
  std::string octets;    // an OCTET STRING's bytes as received (DateAndTime reads them)
};

// Up to 20 variables, counted from 1 as the trap definitions number them.
struct TrapVarBinds {
  static constexpr int kEntries = 20;
  std::array<TrapVar, kEntries> entries;
  TrapVar& operator()(int k) {
    assert(k >= 1 && k <= kEntries);
    return entries[static_cast<std::size_t>(k - 1)];
  }
  const TrapVar& operator()(int k) const {
    assert(k >= 1 && k <= kEntries);
    return entries[static_cast<std::size_t>(k - 1)];
  }
};

// One slot of the trap buffer.
struct TrapSlot {
  std::string InTrapOid;            // "" when a send request gave its slot up
  std::string InTrapSourceNetwork;  // sender of the datagram
  std::string InTrapSourceAgent;    // v1 agent-addr; v2c snmpTrapAddress or "0.0.0.0"
  std::string InTrapTime;           // local arrival time "YYYY-MM-DD HH:MM:SS"
  std::string InTrapCommunityName;
  std::string InTrapSysUpTime;      // v1 time stamp; v2c value of the first variable
  TrapVarBinds InTrapVarList;
};

// The description of one trap variable in a definition.
struct TrapVarDef {
  std::string varOid, varName, varType;  // varType: the syntax ("up(1),down(2)", "DateAndTime")
};

// One trap definition ("" SnmpTrapOid: entry not filled).
struct TrapDefinition {
  std::string SnmpTrapOid;
  std::string SnmpTrapName;
  std::array<TrapVarDef, TrapVarBinds::kEntries> SnmpTrapVarList;
  bool SnmpTrapLogEvent{};
  std::string SnmpTrapPriority;
  std::string SnmpTrapNodeName;
  std::string SnmpTrapMessage;

  const TrapVarDef& var(int k) const { return SnmpTrapVarList[static_cast<std::size_t>(k - 1)]; }
  TrapVarDef& var(int k) { return SnmpTrapVarList[static_cast<std::size_t>(k - 1)]; }
};

// The reverse look-ups' answers by address, kept a while so that a storm of traps from one sender costs
// one look-up, and what a check may still wait for them.
struct ReverseNames {
  static constexpr std::chrono::minutes kNameKept{5};    // a name found
  static constexpr std::chrono::minutes kNoNameKept{1};  // no name, or the resolver failed
  static constexpr std::size_t kMaxKept = 1000;          // addresses kept at most (the oldest answer goes)

  struct Kept {
    std::optional<std::string> name;  // none: the address is the name
    MonoTime until;                   // kept until then (monotonic clock)
  };
  std::map<std::string, Kept, std::less<>> kept;
  // Look-ups that a caller gave up while they still run, by address: until one answers, its address is
  // the name at once; its answer is kept once it has come.
  std::map<std::string, NameLookup, std::less<>> unanswered;
  // The check whose budget budgetLeft is (none before the first wait).
  std::optional<std::uint64_t> budgetCheck;
  std::chrono::milliseconds budgetLeft{};
};

// The operator's name list (mibfiles/defaultfilter/ip2name.txt) as last read, kept parsed while the file
// stays the same one with the same contents: its device and inode, size, and times of change (contents
// and status, with nanoseconds).
struct NameList {
  struct Identity {
    std::uint64_t device{}, inode{}, size{};
    std::int64_t modifiedSec{}, modifiedNsec{}, changedSec{}, changedNsec{};
    bool operator==(const Identity&) const = default;
  };
  struct Parsed {
    std::string text;  // the list's bytes
    // Each token of a line that is no comment (a run of letters, digits, '.' and ':') and the first such
    // line that holds it; views into `text`.
    std::unordered_map<std::string_view, std::string_view> firstLine;
  };
  std::optional<Identity> identity;       // of the file `parsed` was read from; none: nothing kept
  std::shared_ptr<const Parsed> parsed;   // shared: its views stay valid wherever the state moves
  std::uint64_t readings{};               // how often the list was read whole
};

struct TrapReceiver {
  static constexpr int kSlots = 300;
  static constexpr int kDefinitions = 200;

  // ---- The socket "snmpManager": traps and informs in, inform replies out ----
  UdpSocket snmpManager;
  ReceiveErrors receiveErrors;  // reported once a check as snmpManager_Error

  // ---- Kept from Event_SNMP_TrapServer when the receiver is opened ----
  std::string TrapServerCommunity;  // from Community: the community every trap must carry
  bool SkipTrapsNotDef{};
  int ManagerTimeoutMs{};           // 30000 once opened: how long an inform reply may take

  // The trap buffer: slots 1 to InTrapNext - 1 hold traps; InTrapNext above 300 means full, 0 that
  // the receiver has not been opened (the start sequence sets it to 1 when the receiver is open).
  std::int16_t InTrapNext{};
  std::vector<TrapSlot> slots = std::vector<TrapSlot>(kSlots);
  TrapSlot& slot(int n) {
    assert(n >= 1 && n <= kSlots);
    return slots[static_cast<std::size_t>(n - 1)];
  }

  // The definition table, filled once at start by ReadDb_Trap.
  std::vector<TrapDefinition> definitions = std::vector<TrapDefinition>(kDefinitions);
  TrapDefinition& definition(int i) {
    assert(i >= 1 && i <= kDefinitions);
    return definitions[static_cast<std::size_t>(i - 1)];
  }

  // The first definition whose identifier is `oid` (the search ends at the first empty entry).
  const TrapDefinition* definitionFor(const std::string& oid) const {
    for (const TrapDefinition& d : definitions)
      if (d.SnmpTrapOid.empty() || d.SnmpTrapOid == oid) return d.SnmpTrapOid.empty() ? nullptr : &d;
    return nullptr;
  }

  // Reverse look-ups: how long a check may wait for them in all, the look-ups themselves, of which at
  // most kMaxReverseLookups (those given up and still running included) run before new ones are
  // answered with the address at once, and their answers.
  int ReverseLookupBudgetMs{1500};
  NameLookups reverseLookups{kMaxReverseLookups};
  ReverseNames reverseNames;
  NameList nameList;
};

}  // namespace kestrova

#include "server/intake/trap_events.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "platform/clock.h"
#include "platform/loop.h"
#include "platform/text.h"
#include "server/intake/event_list.h"
#include "server/intake/ip2name.h"
#include "server/runtime/errors.h"
#include "server/runtime/listeners.h"
#include "server/runtime/server.h"
#include "server/runtime/trace.h"

namespace kestrova {
namespace {

// Labels of the type codes 0 to 11 in event texts.
constexpr std::array<std::string_view, 12> kTypeLabels{
    "(Null): ",    "(Integer): ",   "(OctetString): ", "(ObjectID): ",    "(IpAddress): ",  "(Counter32): ",
    "(Gauge32): ", "(TimeTicks): ", "(Opaque): ",      "(NSAPAddress): ", "(UInteger32): ", "(Counter64): ",
};

std::string twoDigits(unsigned v) {
  std::string out = std::to_string(v);
  if (out.size() < 2) out.insert(out.begin(), '0');
  return out;
}

// "$1" .. "$20" as a whole text: the number, else nothing.
std::optional<int> variablePlaceholder(std::string_view text) {
  if (text.size() < 2 || text.size() > 3 || text[0] != '$') return std::nullopt;
  int n = 0;
  for (const char c : text.substr(1)) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (text[1] == '0' || n < 1 || n > TrapVarBinds::kEntries) return std::nullopt;
  return n;
}

bool present(const TrapVar& v) { return !v.varOid.empty(); }
bool hasType(const TrapVar& v, TrapVarType type) {
  return present(v) && v.varType == std::to_string(static_cast<int>(type));
}

// Variable n's value with the label rule for INTEGERs (and, for messages, the date rule).
std::string labelledValue(const TrapSlot& t, const TrapDefinition& d, int n, bool dates) {
  const TrapVar& v = t.InTrapVarList(n);
  if (!present(v)) return {};
  if (hasType(v, TrapVarType::Integer)) return labelOf(v.varValue, d.var(n).varType);
  if (dates && hasType(v, TrapVarType::OctetString) && d.var(n).varType == "DateAndTime") {
    std::string value = v.octets;
    ConvToDateTime(value);
    return value;
  }
  return v.varValue;
}

std::string shortOid(const std::string& oid) {
  for (const auto& [prefix, name] : {std::pair<std::string_view, std::string_view>{"1.3.6.1.2.1", "mib-2"},
                                     std::pair<std::string_view, std::string_view>{"1.3.6.1.4.1", "enterprises"}}) {
    // Only a whole prefix: 1.3.6.1.2.10 is not under mib-2.
    if (oid.starts_with(prefix) && (oid.size() == prefix.size() || oid[prefix.size()] == '.'))
      return std::string(name) + oid.substr(prefix.size());
  }
  return oid;
}

// Of several rows with the same priority, node name and message after an "SNMP Trap" row, only the
// first stays; the list closes up.
void removeRepeatedTrapEvents(Server& s) {
  EventList& list = s.events;
  const int count = list.InEventsCount;
  std::vector<bool> removed(static_cast<std::size_t>(count) + 1, false);
  for (int i = 1; i <= count; ++i) {
    if (removed[static_cast<std::size_t>(i)]) continue;
    const Event& a = list.row(i);
    if (a.InEventsEventSource != kSourceSnmpTrap) continue;
    for (int j = i + 1; j <= count; ++j) {
      const Event& b = list.row(j);
      if (!removed[static_cast<std::size_t>(j)] && b.InEventsName == a.InEventsName &&
          b.InEventsMessage == a.InEventsMessage && b.InEventsPriority == a.InEventsPriority)
        removed[static_cast<std::size_t>(j)] = true;
    }
    letEventsRun(s.loop);
  }
  int kept = 0;
  for (int i = 1; i <= count; ++i) {
    if (removed[static_cast<std::size_t>(i)]) continue;
    ++kept;
    if (kept != i) list.row(kept) = std::move(list.row(i));
  }
  for (int i = kept + 1; i <= count; ++i) list.row(i) = Event{};
  list.InEventsCount = kept;
}

void traceTrapEvents(Server& s) {
  if (s.events.InEventsCount > 0) traceEventList(s, "SNMP Traps", kSourceSnmpTrap);
}

// The first definition whose identifier is the trap's; the search ends at the first empty entry.
const TrapDefinition* definitionOf(Server& s, const std::string& oid) {
  for (const TrapDefinition& d : s.traps.definitions) {
    if (d.SnmpTrapOid.empty()) return nullptr;
    if (d.SnmpTrapOid == oid) return &d;
  }
  return nullptr;
}

void convertTraps(Server& s, int m) {
  for (int n = 1; n <= m; ++n) {
    const TrapSlot& t = s.traps.slot(n);
    const TrapDefinition* d = definitionOf(s, t.InTrapOid);
    if (d != nullptr) {
      if (!d->SnmpTrapLogEvent) continue;
      if (s.events.full()) {
        countDrop(s, kEventListDropKind);
        continue;
      }
      Event e;
      e.InEventsDateAndTime = t.InTrapTime;
      e.InEventsEventSource = kSourceSnmpTrap;
      e.InEventsPriority = trapPriority(t, *d);
      e.InEventsName = trapNodeName(s, t, *d);
      e.InEventsMessage = trapMessage(s, t, *d);
      replaceAll(e.InEventsMessage, "\t", " ");
      appendEvent(s, std::move(e));
    } else if (!s.traps.SkipTrapsNotDef) {
      appendEvent(s, Event{t.InTrapTime, "5 - Normal", t.InTrapSourceNetwork, unknownTrapMessage(t),
                           std::string(kSourceSnmpTrap)});
    }
  }
}

}  // namespace

void ConvToDateTime(std::string& value) {
  if (value.size() < 7) {
    value = "2000-01-01 00:00:00";
    return;
  }
  auto octet = [&](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(value[i])); };
  value = std::to_string(256 * octet(0) + octet(1)) + "-" + twoDigits(octet(2)) + "-" + twoDigits(octet(3)) + " " +
          twoDigits(octet(4)) + ":" + twoDigits(octet(5)) + ":" + twoDigits(octet(6));
}

std::string labelOf(std::string_view value, std::string_view syntax) {
  std::string key(1, '(');
  key += value;
  key += ')';
  const std::size_t open = syntax.find(key);
  if (open == std::string_view::npos) return std::string(value);
  const std::size_t comma = syntax.rfind(',', open);
  const std::size_t start = comma == std::string_view::npos ? 0 : comma + 1;
  return std::string(syntax.substr(start, open - start));
}

std::string priorityOfKeyword(std::string_view keyword) {
  const std::string k = toUpper(trim(keyword));
  if (k == "1" || k == "CRITICAL") return "1 - Critical";
  if (k == "2" || k == "MAJOR") return "2 - Major";
  if (k == "0" || k == "3" || k == "MINOR" || k == "INDETERMINATE") return "3 - Minor";
  if (k == "4" || k == "WARNING") return "4 - Warning";
  return "5 - Normal";
}

std::string trapPriority(const TrapSlot& t, const TrapDefinition& d) {
  const std::string& p = d.SnmpTrapPriority;
  for (const std::string_view fixed : kSeverities)
    if (p == fixed) return p;
  if (const auto n = variablePlaceholder(p)) return priorityOfKeyword(labelledValue(t, d, *n, false));
  return "5 - Normal";
}

std::string trapNodeName(Server& s, const TrapSlot& t, const TrapDefinition& d) {
  const std::string& template_ = d.SnmpTrapNodeName;
  std::string name;
  if (template_ == "$A") return t.InTrapSourceAgent;
  if (template_ == "$R") return t.InTrapSourceNetwork;
  if (template_ == "$a") MapIp2Name(s, t.InTrapSourceAgent, name);
  else if (template_ == "$r") MapIp2Name(s, t.InTrapSourceNetwork, name);
  else if (template_ == "$d") ReverseDnsLookup(s, t.InTrapSourceAgent, name);
  else if (template_ == "$e") ReverseDnsLookup(s, t.InTrapSourceNetwork, name);
  else if (const auto n = variablePlaceholder(template_)) name = t.InTrapVarList(*n).varValue;
  else name = template_;
  return name;
}

std::string trapMessage(Server& s, const TrapSlot& t, const TrapDefinition& d) {
  // One pass over the template: text a placeholder brings in is never read as a placeholder again.
  const std::string& m = d.SnmpTrapMessage;
  std::string out;
  auto mapped = [&](const std::string& address) {
    std::string name;
    MapIp2Name(s, address, name);
    return name;
  };
  std::size_t i = 0;
  while (i < m.size() && out.size() < kTrapMessageMaxChars * 4) {
    if (m[i] != '$' || i + 1 == m.size()) {
      out += m[i++];
      continue;
    }
    const char c = m[i + 1];
    std::size_t used = 2;
    switch (c) {
      case 'A': out += t.InTrapSourceAgent; break;
      case 'a': out += mapped(t.InTrapSourceAgent); break;
      case 'R': out += t.InTrapSourceNetwork; break;
      case 'r': out += mapped(t.InTrapSourceNetwork); break;
      case 'O': out += d.SnmpTrapName; break;
      case 'o': out += d.SnmpTrapOid; break;
      case 'T': out += t.InTrapCommunityName; break;
      case 'X': out += t.InTrapTime; break;
      case 'U': out += t.InTrapSysUpTime; break;
      default: {
        // "$1" .. "$20": two digits when they make a number up to 20 ("$21" is variable 2, then "1").
        int n = c >= '1' && c <= '9' ? c - '0' : 0;
        if (n != 0 && i + 2 < m.size() && m[i + 2] >= '0' && m[i + 2] <= '9' &&
            n * 10 + (m[i + 2] - '0') <= TrapVarBinds::kEntries) {
          n = n * 10 + (m[i + 2] - '0');
          used = 3;
        }
        if (n == 0) {
          out += '$';  // not a placeholder: stays as written
          used = 1;
        } else {
          out += labelledValue(t, d, n, true);
        }
      }
    }
    i += used;
  }
  return leftChars(out, kTrapMessageMaxChars);
}

std::string unknownTrapMessage(const TrapSlot& t) {
  std::string m = shortOid(t.InTrapOid);
  for (int k = 1; k <= TrapVarBinds::kEntries; ++k) {
    const TrapVar& v = t.InTrapVarList(k);
    if (v.varOid.empty()) continue;
    m += ", [" + std::to_string(k) + "]" + v.varOid;
    for (std::size_t code = 0; code < kTypeLabels.size(); ++code)
      if (v.varType == std::to_string(code)) m += kTypeLabels[code];
    m += v.varValue;
    m += ' ';
  }
  return m;
}

void WriteSnmpTrapEventsToEventList(Server& s) {
  lookUpTrapSenderNames(s);
  letEventsRun(s.loop);
  takeWaitingAtCheck(s, s.traps.snmpManager);
  const int m = std::clamp<int>(s.traps.InTrapNext - 1, 0, TrapReceiver::kSlots);
  guarded(s, "WriteSnmpTrapEventsToEventList", [&]() -> Result<void> {
    convertTraps(s, m);
    return {};
  });
  // The buffer is emptied whatever happened, so a trap that failed is not converted again and again.
  s.traps.InTrapNext = 1;
  guarded(s, "WriteSnmpTrapEventsToEventList", [&]() -> Result<void> {
    removeRepeatedTrapEvents(s);
    traceTrapEvents(s);
    return {};
  });
}

}  // namespace kestrova

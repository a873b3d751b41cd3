// The trap-definition update after a compilation run: Event_SNMP_MibTrap and Event_SNMP_MibEnterprise
// brought in line with the compiled traps. A stored row whose key is still compiled stays exactly as
// stored (the operator's actions survive), a row no longer compiled is deleted, a new key is added
// with the defaults of the run.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "db/database.h"
#include "platform/result.h"

namespace kestrova {

// One trap of a compilation run. Texts are whole here; the update cuts them to the column widths.
struct CompiledTrap {
  std::string TrapOid;
  std::string EnterpriseOid;
  std::string EnterpriseName;
  std::string TrapName;
  std::string TrapNumber;
  std::string TrapDescription;
  std::array<std::string, 20> VarText;  // "oid name syntax" of variables 1 to 20, empty beyond the last
  bool LogEvent{true};
  std::string Priority;
  std::string NodeName;
  std::string Message;
};

// The most traps one compilation run takes.
inline constexpr std::size_t kCompiledTraps = 200;

// What AddTrapsToDatabase shows while it works: its status texts and the steps of the progress bar.
class TrapUpdateProgress {
 public:
  virtual ~TrapUpdateProgress() = default;
  virtual void status(std::string_view text) = 0;
  virtual void advance() = 0;
};

struct TrapUpdateCounts {
  int deleted{};
  int added{};
  int total{};  // rows the table holds afterwards
};

// The traps in use: from the first up to the first without TrapOid (that one excluded).
std::span<const CompiledTrap> trapsInUse(std::span<const CompiledTrap> traps);

// Both run inside the caller's transaction, so an error leaves both tables as they were. Keys are
// compared as whole texts, exactly; a key that occurs twice is added once, from its first trap.
Result<TrapUpdateCounts> AddTrapsToDatabase(Db& db, std::span<const CompiledTrap> traps, TrapUpdateProgress& progress);
Result<void> AddEnterprisesToDatabase(Db& db, std::span<const CompiledTrap> traps);

}  // namespace kestrova

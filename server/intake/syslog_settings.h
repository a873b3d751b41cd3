// The filter, format and forwarding settings of the syslog intake: the one row of Event_SysLog, read
// afresh at every use so a change made in the console applies from the next message on.
#pragma once

#include <cstdint>
#include <string>

#include "db/database.h"
#include "platform/result.h"

namespace kestrova {

struct SysLogFilterSettings {
  std::string FilterIpAddrSearch, FilterIpAddress;
  std::string FilterPriSearch, FilterPriority;
  std::string FilterFacSearch, FilterFacility;
  std::string FilterMessSearch, FilterMessage;
  bool FilterCaseSensitive{};
  bool ModParse3164{}, ModRemoveDAT{};
  std::int16_t ModMaxLen{};
  std::string ModDefFacility, ModDefPriority;
  std::string LogSourceAs, LogMessageAs;
};

struct SysLogForwardSettings {
  bool ForwardSysLogAsTrap{};
  std::string TrapIpAddress;
  std::uint16_t TrapUdpPort{};
  std::string TrapCommunity;
  std::string TrapProtocol;
};

// Read from the first row of Event_SysLog (kErrNoCurrentRecord when the table has no row).
Result<SysLogFilterSettings> readSysLogFilterSettings(Db& db);
Result<SysLogForwardSettings> readSysLogForwardSettings(Db& db);

}  // namespace kestrova

/*
 * Copies the columns of the first Event_SysLog row into a settings struct, one reader for filter
 * and format and one for forwarding. The first column that cannot be read ends the reader with its
 * error, so a caller gets a complete struct or none.
 */
#include "server/intake/syslog_settings.h"

#include "db/recordset.h"

namespace kestrova {

Result<SysLogFilterSettings> readSysLogFilterSettings(Db& db) {
  auto rs = TRY(Recordset::openFirstRow(db, "Event_SysLog"));
  SysLogFilterSettings f;
  f.FilterIpAddrSearch = TRY(rs.text("FilterIpAddrSearch"));
  f.FilterIpAddress = TRY(rs.text("FilterIpAddress"));
  f.FilterPriSearch = TRY(rs.text("FilterPriSearch"));
  f.FilterPriority = TRY(rs.text("FilterPriority"));
  f.FilterFacSearch = TRY(rs.text("FilterFacSearch"));
  f.FilterFacility = TRY(rs.text("FilterFacility"));
  f.FilterMessSearch = TRY(rs.text("FilterMessSearch"));
  f.FilterMessage = TRY(rs.text("FilterMessage"));
  f.FilterCaseSensitive = TRY(rs.boolean("FilterCaseSensitive"));
  f.ModParse3164 = TRY(rs.boolean("ModParse3164"));
  f.ModRemoveDAT = TRY(rs.boolean("ModRemoveDAT"));
  f.ModMaxLen = TRY(readInt16(rs, "ModMaxLen"));
  f.ModDefFacility = TRY(rs.text("ModDefFacility"));
  f.ModDefPriority = TRY(rs.text("ModDefPriority"));
  f.LogSourceAs = TRY(rs.text("LogSourceAs"));
  f.LogMessageAs = TRY(rs.text("LogMessageAs"));
  return f;
}

Result<SysLogForwardSettings> readSysLogForwardSettings(Db& db) {
  auto rs = TRY(Recordset::openFirstRow(db, "Event_SysLog"));
  SysLogForwardSettings f;
  f.ForwardSysLogAsTrap = TRY(rs.boolean("ForwardSysLogAsTrap"));
  // The destination columns are read even when the switch above is off, so one that cannot be read
  // is an error then too.
  f.TrapIpAddress = TRY(rs.text("TrapIpAddress"));
  f.TrapUdpPort = TRY(readPort(rs, "TrapUdpPort"));
  f.TrapCommunity = TRY(rs.text("TrapCommunity"));
  f.TrapProtocol = TRY(rs.text("TrapProtocol"));
  return f;
}

}  // namespace kestrova

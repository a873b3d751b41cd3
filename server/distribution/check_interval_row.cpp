#include "server/distribution/check_interval_row.h"

#include "db/recordset.h"

namespace kestrova {

Result<std::shared_ptr<Recordset>> checkIntervalRow(Server& s) {
  DistributionState& d = s.distribution;
  const bool inCheck = s.cycle.CheckRunning;
  if (inCheck && d.checkInterval && d.checkIntervalOfCheck == s.cycle.CheckNumber) return d.checkInterval;
  Db& db = TRY(serverDb(s));
  auto row = std::make_shared<Recordset>(TRY(Recordset::openFirstRow(db, "Event_CheckInterval")));
  if (!inCheck) return row;
  d.checkInterval = row;
  d.checkIntervalOfCheck = s.cycle.CheckNumber;
  return row;
}

}  // namespace kestrova

// The duty journal: scheduled hand-overs of a support group's first receiver, applied at the first
// check of their hour, with an optional notice to the incoming and the outgoing receiver.
#pragma once

#include "server/runtime/server.h"

namespace kestrova {

// Applies the rows of SuppGrp_Jour that are due this hour (their Date is today, read in the configured
// date format or as "YYYY-MM-DD", and their Time is in the current hour): the group's RecvName1 and
// RecvType1 become the row's, the row is deleted, and with NotifyDutyListOnOff the incoming receiver
// gets "<group>: On Duty List" and the outgoing one "<group>: Off Duty List" through the send list
// (delivered, logged and forwarded). Rows of earlier days are deleted unapplied; a Date that reads
// as no date stays. Errors go to the error tail (" (Module: ProcessJourList)").
void ProcessJourList(Server& s);

}  // namespace kestrova

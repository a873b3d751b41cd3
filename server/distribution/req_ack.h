// Alarms that ask for acknowledgement: the reminders that send a ReqAck.log alarm again to its group's
// current receivers until it is acknowledged or its reminders are used up (starting the group's
// no-acknowledgement program with the last one), and the acknowledgement received, which ends the
// reminders of its alarm, logs it in the action log and forwards it as a trap.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/state/distribution_lists.h"
#include "server/runtime/server.h"

namespace kestrova {

// ReqAck.log lines the acknowledgement processors read; lines beyond them are dropped at the rewrite.
inline constexpr int kReqAckEntries = 50;

// ---- reminders ----

// Sends every entry whose next reminder has passed (strictly, to the second) to the current receivers
// of its group (looked up by exact name; an entry of a group that is gone stays as it is), logs each
// delivery in the alarm log, counts the entry down and rewrites ReqAck.log (deleted when empty).
// With the group's ReqAckNoAck set, the reminder that leaves no further one also starts the
// no-acknowledgement program for each receiver and logs its outcome. Errors go to the error tail
// (" (Module: ProcessReqAckLog)") and leave the file as it was. The file's lock is only tried: while
// another program holds it the file waits for a later check, said once while it lasts.
void ProcessReqAckLog(Server& s);

// The no-acknowledgement program for one send-list row: the first blank-separated word of runProg is
// the program, the other words its arguments. In each argument "$N", "$A", "$O" and "$M" (in this
// order, case-sensitive) become the receiver's name, address, operator field and `message` without its
// nine-character identifier prefix. The substitution works inside each word, so a text with blanks
// stays one argument. An empty runProg gives an empty program.
struct ProgramCall {
  std::string program;
  std::vector<std::string> args;
};
ProgramCall noAckProgramCall(std::string_view runProg, const SendRow& row, std::string_view message);

// ---- acknowledgement received ----

// One acknowledgement as the SMS commands cut it. An alarm id that is no number does nothing.
// Otherwise every ReqAck.log entry of that id is removed (the file deleted when empty), the receiver
// is the Name of the first Recv_Phone_MO row whose PhoneNumber is the sender (else the sender), a
// status that is no 16-bit number becomes "1" and an empty info one blank (both changed in the
// caller), and the acknowledgement is logged (UpdateReqAckLog) and forwarded (ForwardReqAckStatus).
// Errors go to the error tail (" (Module: ProcessReqAckClear)"). While another program holds the file's
// lock, the entries of the id leave it at the next processing of the file (ProcessReqAckLog), which
// sends no reminder of them meanwhile.
void ProcessReqAckClear(Server& s, std::string& alarmId, std::string& sender, std::string& status, std::string& info);

}  // namespace kestrova

// SendToPhoneMO, the delivery routine of receivers of type "PhoneMO": the server's GSM or TETRA
// terminal on the modem port submits the alarm text as an SMS (or a TETRA short data message) to the
// receiver's number. Nothing is dialled: the terminal is initialised, the text formatted for the
// operator profile and handed to the profile's submission routine.
#pragma once

#include "server/runtime/server.h"

namespace kestrova {

struct Recipient;

// Delivers r.Mess to r.Addr through the terminal profile r.Oper (a Settings_Oper_Phone_MO row);
// r.Name appears only in the modem trace. r.SendStatusInt and r.SendStatus: those of the submission routine
// (sms_submit.h), or 3 and
//   "OPERATOR: <oper> not found in database."          no such profile (nothing traced)
//   "MO-SMS: Unknown protocol <word>."                  the profile's Protocol is none of the four
//   "MO-SMS: Invalid number."                           the address is not digits with an optional "+"
//   "COM: Failed to open COM<n>"
//   "MO-SMS: Error when sending <init><CR> to MS."      no "OK" to the init string, 1 + Retries times
//   "ERROR: Module SendToPhoneMO."                      an unexpected error
// The first three leave the port untouched; every other path closes it and drops DTR. No alarm-log row,
// no trap: the caller logs the result.
void SendToPhoneMO(Server& s, Recipient& r);

}  // namespace kestrova

// SendToPagerNum, the delivery routine of receivers of type "PagerNum": the server's modem calls the
// pager and gives it the numeric code, either in the dial string (fixed-line modem) or as touch tones
// of a voice call from a mobile terminal, holds the call for the receiver's delay and hangs up. Only
// "BUSY" and "NO DIALTONE" within the delay fail a call; nothing confirms it.
#pragma once

#include <string_view>

#include "server/runtime/server.h"

namespace kestrova {

struct Recipient;

// Calls the pager at r.Addr (from the mobile terminal when r.PagerNumMoCall) and sends the code
// r.PagerNumCode (digits, "*", "#"; each "," a pause), holding the call r.PagerNumDelay seconds.
// r.SendStatusInt and r.SendStatus: 1 and "PAGER NUM: <code from its first digit> sent to pager." (an empty
// code leaves the text as it was), or 3 with the reason. A number or code that is not safe for an AT
// command line fails with "PAGER NUM: Invalid number." before the port is touched.
void SendToPagerNum(Server& s, Recipient& r);

// A number for a dial string: digits with an optional leading "+".
bool isDialNumber(std::string_view number);
// A pager code: digits, "*", "#" and "," (possibly empty).
bool isPagerCode(std::string_view code);

}  // namespace kestrova

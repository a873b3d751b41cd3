// SendToPagerNum, the delivery routine of receivers of type "PagerNum": the server's modem calls the
// pager and gives it the numeric code, either in the dial string (fixed-line modem) or as touch tones
// of a voice call from a mobile terminal, holds the call for the receiver's delay and hangs up. Only
// "BUSY" and "NO DIALTONE" within the delay fail a call; nothing confirms it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "server/runtime/server.h"

namespace kestrova {

// Calls the pager at `address` and sends `code` (digits, "*", "#"; each "," a pause). status and
// statusText: 1 and "PAGER NUM: <code from its first digit> sent to pager." (an empty code leaves the
// text as it was), or 3 with the reason. A number or code that is not safe for an AT command line
// fails with "PAGER NUM: Invalid number." before the port is touched.
void SendToPagerNum(Server& s, const std::string& address, const std::string& name, bool mobileCall,
                    const std::string& code, std::int16_t delaySeconds, std::int16_t& status, std::string& statusText);

// A number for a dial string: digits with an optional leading "+".
bool isDialNumber(std::string_view number);
// A pager code: digits, "*", "#" and "," (possibly empty).
bool isPagerCode(std::string_view code);

}  // namespace kestrova

// Popup messages: NetSend, the delivery routine of receivers of type "PopupNetSend". A popup is
// written to the terminals of the logged-in local user named by the address, as write(1) does; a
// receiver whose name holds "RUNPROG" starts the program its address names instead.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "server/runtime/server.h"

namespace kestrova {

struct Recipient;

// Result numbers of a popup; the result texts follow from them.
inline constexpr long kPopupDelivered = 0;
inline constexpr long kPopupInvalidParameter = 87;  // not a user name
inline constexpr long kPopupNetworkError = 2136;    // no terminal of the user could be written
inline constexpr long kPopupUserNotFound = 2273;    // the user is not logged in

// Delivers one alarm text (r.Mess) to r.Addr; a r.Name with "RUNPROG" starts the program r.Addr
// names instead. r.Mess: ">>" becomes CR LF and the text is cut to 512 characters. r.SendStatusInt,
// r.SendStatus: always overwritten.
void NetSend(Server& s, Recipient& r);

// A user name as login records hold it: letters, digits, "_", ".", "-" (not first), at most 32.
bool isSafeUserName(std::string_view user);

// The popup layer: writes the heading and the text to every terminal of `user` that accepts messages
// (login records of type user process in `utmpFile`, empty: the system's). Control characters other
// than line breaks and TABs are shown as "^X", so the text cannot steer the terminal.
long writeToUserTerminals(const std::string& user, std::string_view heading, std::string_view text,
                          const std::string& utmpFile);

// The text as a terminal gets it: CR LF line ends, controls rendered visible.
std::string terminalText(std::string_view text);

}  // namespace kestrova

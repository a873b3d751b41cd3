// SendMessage_ESPA_444: the server's three transmissions on the serial line of an ESPA 4.4.4 paging
// system: the poll and select sequence, the paging data block with its block check character, and the
// end of transmission. It only writes; its caller waits for the paging system's ACK.
#pragma once

#include <string>
#include <string_view>

#include "server/runtime/server.h"

namespace kestrova {

// Commands of SendMessage_ESPA_444.
inline constexpr std::string_view kEspaInitPoll = "InitPoll";
inline constexpr std::string_view kEspaPagingBlock = "PagingBlock";
inline constexpr std::string_view kEspaQuit = "Quit";

// Empties both port buffers before every write, then by command:
//   "InitPoll"     EOT EOT EOT; two short delays; "1" ENQ; one short delay; the address ("2" when
//                  empty) and ENQ: three writes
//   "PagingBlock"  espaPagingBlock(callNumber, message) in one write
//   "Quit"         EOT
// Any other word writes nothing. A failure of the port is traced (" --> Error.") and reported by the
// error convention; the caller's wait for ACK then runs out.
void SendMessage_ESPA_444(Server& s, std::string_view command, std::string_view address, std::string_view callNumber,
                          std::string_view message);

// SOH, "1", STX, "1", US, call number, RS, "2", US, message, ETX, then the block check character: the
// exclusive OR of every byte after SOH up to ETX.
std::string espaPagingBlock(std::string_view callNumber, std::string_view message);

}  // namespace kestrova

// FormatMessage: one alarm text made into exactly what goes to a paging operator: a TAP block with its
// checksum, a UCP operation 01 or 30 frame with its checksum, or, for an ESPA 4.4.4 paging system, the
// converted text alone (the ESPA block is built by SendMessage_ESPA_444). The text is cleaned, cut to
// the operator's MaxChar characters and converted to the operator's character set first. No port I/O.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "server/runtime/server.h"

namespace kestrova {

// ---- Protocol and character-set words of the dial-up and pager operators (exact, case-sensitive) ----

inline constexpr std::string_view kProtocolTap = "TAP";
inline constexpr std::string_view kProtocolUcp01 = "UCP-01";
inline constexpr std::string_view kProtocolUcp01Pad = "UCP-01 via PAD";
inline constexpr std::string_view kProtocolUcp30 = "UCP-30";
inline constexpr std::string_view kProtocolEspa = "ESPA 4.4.4";

inline constexpr std::string_view kCharSetIa5International = "IA5 International";
inline constexpr std::string_view kCharSetIa5Swedish = "IA5 Swedish";
inline constexpr std::string_view kCharSetAnsiToAscii = "ANSI to ASCII";
inline constexpr std::string_view kCharSetTransparent = "Transparent";

// ---- The formatter ----

// Makes CodedMessage from the alarm text Message for the receiver's number PagerNumber:
//   "TAP"                 STX, number, CR, text, [")#*&(C" when ConfirmedDelivery], CR, ETX, 3 checksum
//                         characters ("0".."?"), CR
//   "UCP-01", "UCP-01 via PAD"  STX "01/" LEN "/O/01/" number "/" LogonID "/" LogonPassword "/3/" text "/"
//                         checksum ETX
//   "UCP-30"              STX "01/" LEN "/O/30/" number "/" LogonID "/" LogonPassword "/" ("1" when
//                         ConfirmedDelivery, else "0") "//////" text "/" checksum ETX
//   "ESPA 4.4.4"          the converted text
//   any other word        the converted text and CR
// The text: CRs removed; for TAP and ESPA every other control character but LF made a blank (so an alarm
// text cannot end a block or open a field); cut to MaxChar characters; converted by convertCharSet.
// With the modem trace on, it appends the text, the conversion and the coded message (the UCP
// authentication code as one "*" per character). False when it failed (reported by the error
// convention as "FormatMessage"; CodedMessage is then left as it was): nothing is to be sent.
[[nodiscard]] bool FormatMessage(Server& s, std::string_view Protocol, std::int16_t MaxChar,
                                 std::string_view CharSet, bool ConfirmedDelivery, std::string_view LogonID,
                                 std::string_view LogonPassword, std::string_view PagerNumber,
                                 std::string_view Message, std::string& CodedMessage);

// ---- Pieces ----

// The character conversion by character set and protocol: TAP always IA5 International, ESPA by the
// set (IA5 International, IA5 Swedish or code page 437), every UCP protocol the UCP hex form;
// "Transparent" the text's own Windows-1252 codes; an unknown set, or a known one with an unknown
// protocol, the empty text.
std::string convertCharSet(std::string_view Protocol, std::string_view CharSet, std::string_view text);
// The three checksum characters of a TAP block (STX to ETX): the 12 low bits of the byte sum, four
// bits a character, each 48 plus its value.
std::string tapChecksum(std::string_view block);
// The two upper-case hex digits of a UCP body: the byte sum modulo 256.
std::string ucpChecksum(std::string_view body);

}  // namespace kestrova

// SMS PDU coding for GSM terminals in PDU mode: the SMS-SUBMIT unit (3GPP 23.040) of one alarm text for
// one number, in the 7-bit default alphabet or in UCS-2, as upper-case hex digits; the service-centre
// address field put in front of it; and the pieces a reader of received messages decodes with.
// Plain functions: no state, no settings.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova {

// One SMS without a user-data header holds at most 160 septets or 70 UCS-2 characters.
inline constexpr std::size_t kMaxSeptets = 160;
inline constexpr std::size_t kMaxUcs2Units = 70;

// ---- SMS-SUBMIT units ----
// Both begin 01 00 (SMS-SUBMIT, no validity period, message reference 0), then the destination address
// (the count of digits, type 91, the digits as semi-octets), protocol identifier 00, the data coding
// scheme, the user-data length and the user data. A leading "+" of the number is dropped; the other
// characters are taken as digits (callers check the number first).

// Data coding scheme 00: `gsmCodes` are GSM 03.38 codes (a code above 7F loses its top bit), cut to
// 160 septets without splitting an escape pair; packed seven bits a character.
std::string CodeMessageToEtsiPduMode(std::string_view gsmCodes, std::string_view phoneNumber);
// Data coding scheme 08: the UTF-8 text as UTF-16 units, high octet first, cut to 70 units without
// splitting a surrogate pair.
std::string CodeMessageToUniCodePduMode(std::string_view text, std::string_view phoneNumber);
// Its user data alone: the UTF-16 units, high octet first, as hex (a text-mode body in UCS2).
std::string ucs2Hex(std::string_view text);

// ---- Pieces of the coding ----

// The first `septets` GSM codes; when the cut would split an escape pair (ESC and its code), the pair
// is left out, so the text never ends in a lone ESC.
std::string cutSeptets(std::string_view gsmCodes, std::size_t septets);
// Digits as semi-octets: each pair written second digit first, an odd last digit followed by F
// ("1234567" gives "214365F7").
std::string semiOctets(std::string_view digits);
// The service-centre address field of a PDU-mode body: its length octet (the octets after it), type 91
// and the number's digits as semi-octets, a leading "+" dropped ("+1234567" gives "0591214365F7"; an
// empty number "0191").
std::string serviceCentreField(std::string_view number);
// An octet as two upper-case hex digits.
std::string hexOctet(unsigned value);

// ---- Decoding received messages ----

// The bytes of a hex text (either case); nothing when a character is no hex digit or the count is odd.
std::optional<std::string> hexToBytes(std::string_view hex);
// `septets` GSM codes unpacked from 7-bit user data given as bytes (fewer when the data runs out).
std::string unpackSeptets(std::string_view userData, std::size_t septets);
// UTF-16 units, high octet first, as UTF-8; an unpaired surrogate or a last odd byte gives U+FFFD.
std::string ucs2ToText(std::string_view userData);
// The first `digits` semi-octet digits of address bytes ("214365F7" as bytes, 7, gives "1234567").
std::string semiOctetDigits(std::string_view addressBytes, std::size_t digits);

// ---- Conversions between hex digits, binary digits and numbers ----

// One or two hex digits (either case) as eight binary digits ("A" gives "00001010", "a3" "10100011");
// a character that is no hex digit gives no digits, characters after the second are ignored.
std::string HexToBin(std::string_view hex);
// The value of up to eight binary digits, left-padded with "0" ("101" gives 5); nothing with more
// than eight.
std::optional<int> BinToDec(std::string_view bits);
// The character whose code the first seven binary digits give ("1000001" gives "A"); a character
// other than "1" counts as 0.
char BinToChr(std::string_view bits);

}  // namespace kestrova

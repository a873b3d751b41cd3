// Character tables of the delivery: the alarm text (UTF-8, read character by character as Windows-1252
// codes) encoded for GSM terminals, TAP, ESPA 4.4.4 and UCP paging systems, and texts that come back
// from them decoded to UTF-8. Plain functions: no state, no settings, no length limit.
#pragma once

#include <string>
#include <string_view>

namespace kestrova {

// ---- Encoders: UTF-8 text in, the bytes for the line out ----
// A character outside Windows-1252 counts as an unmapped code 80-FF (a space, or "20" in the UCP form).

// GSM 03.38 default alphabet ("GSM 3.38 Default"); codes 00-7F.
std::string GSM338Default7Bit(std::string_view text);
// GSM 03.38 default alphabet with the escape extension ("GSM 3.38 Extended"), also taking the code
// page 437 letters ä å Ä Å ö Ö; an extension character becomes ESC and its code.
std::string GSM338Default7BitExt(std::string_view text);
// The paging protocol a text is for: some national positions of the IA5 tables are control codes
// that TAP or ESPA 4.4.4 frame their blocks with (è at EOT, ù at ACK, Ç at HT, ß at RS, É at US for
// TAP; £ at SOH, è at EOT, é at ENQ, ù at ACK, ß at RS, É at US for ESPA). For that protocol such a
// letter goes as its base letter (ß as s, É as E, Ç as C ...), a sign as a blank; every other code of
// the table stays.
enum class PagingFraming { None, Tap, Espa };
// IA5 with the national characters at their GSM 03.38 positions (TAP, ESPA "IA5 International").
std::string IA5IntTAP(std::string_view text);
std::string IA5IntTAP(std::string_view text, PagingFraming framing);
// IA5IntTAP also taking the code page 437 letters ä å Ä Å ö Ö (ESPA "IA5 Swedish").
std::string IA5SweTAP(std::string_view text);
std::string IA5SweTAP(std::string_view text, PagingFraming framing);
// The UCP form: two upper-case hex digits per character, in the UCP alphabet.
std::string IA5IntUCP(std::string_view text);
// PC code page 437 (ESPA "ANSI to ASCII"); codes 00-FF.
std::string ANSItoASCII(std::string_view text);
// The text itself as Windows-1252 codes, one byte per character ("Transparent"); a character outside
// Windows-1252 becomes a blank.
std::string windows1252Bytes(std::string_view text);

// ---- Decoders ----

// GSM 03.38 default alphabet (one byte one character; 7F is à) to UTF-8; ESC / gives a backslash, any other
// ESC is dropped and the next character converted by itself.
std::string IA5defIncom(std::string_view bytes);
// A TAP service centre's reply (IA5 with GSM-position national characters) to UTF-8; ACK and CR
// become blanks.
std::string IA5IntTAP_Rev(std::string_view bytes);
// UCP hex pairs to the hex pairs of the same characters in Windows-1252; upper-case pairs only, a
// last single digit is kept.
std::string IA5IntUCP_Rev(std::string_view hex);

}  // namespace kestrova

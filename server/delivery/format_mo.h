// Terminal message formatting: an alarm text prepared for a GSM or TETRA terminal profile (line
// breaks removed, cut, converted to the profile's character set, the prefix put in front) and, for
// PDU mode, coded into an SMS-SUBMIT unit. The modem trace records the three stages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "server/runtime/server.h"

namespace kestrova {

// ---- Profile words (Settings_Oper_Phone_MO) ----

inline constexpr std::string_view kProtocolPduSca = "ETSI 07.05-PDU SCA";
inline constexpr std::string_view kProtocolPdu = "ETSI 07.05-PDU";
inline constexpr std::string_view kProtocolText = "ETSI 07.05-TEXT";
inline constexpr std::string_view kProtocolTetra = "TETRA SDS4-TEXT";

inline constexpr std::string_view kCharSetGsmDefault = "GSM 3.38 Default";
inline constexpr std::string_view kCharSetGsmExtended = "GSM 3.38 Extended";
inline constexpr std::string_view kCharSetUniCode = "GSM 3.38 UniCode";
inline constexpr std::string_view kCharSetTetra8859 = "TETRA 8859-1";
inline constexpr std::string_view kCharSetTetraPccp437 = "TETRA PCCP437";

// True for the four protocol words.
bool isProtocolMO(std::string_view protocol);

// ---- Formatting ----

// Prepares `message` (UTF-8; ">>" between events goes as it stands) for the profile and sets `result`
// to what the submission routine sends: the PDU's hex digits for the two PDU protocols, the converted
// text (one byte a character) for the two text protocols, except that a "GSM 3.38 UniCode" text in
// "ETSI 07.05-TEXT" goes as hex UCS-2 (the terminal is in UCS2 mode); `result` stays as passed for
// another word.
//   - CRs removed (LFs too for the TETRA character sets), except with "GSM 3.38 UniCode"; Ctrl-Z and
//     ESC, which end or cancel a body on the terminal, become blanks; then cut to MaxChar characters.
//   - "GSM 3.38 Default" and "GSM 3.38 Extended": GSM 03.38 codes, at most MaxChar and at most 160
//     septets (an escape pair counts two and is never split); "GSM 3.38 UniCode": at most 70
//     characters; "TETRA 8859-1": Windows-1252 codes, "TETRA PCCP437": code page 437; any other word:
//     nothing.
//   - With MessagePrefix, PrefixText goes in front, converted like the text, and the whole is cut
//     again; a UCS-2 message goes without it.
// The phone number is used only by the PDU coders.
void FormatMessageMO(Server& s, std::string_view Protocol, std::int16_t MaxChar, std::string_view CharSet,
                     bool MessagePrefix, std::string_view PrefixText, std::string_view phoneNumber,
                     std::string_view message, std::string& result);

}  // namespace kestrova

// Text helpers: bytes from outside turned into UTF-8, cuts and lengths counted in characters, trimming,
// and the simple case folding that case-insensitive compares use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova {

// --- decoding ---

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool isValidUtf8(std::string_view bytes);
// Bytes from outside (SNMP, syslog, serial, mail, SMS, the drop file): kept when valid UTF-8,
// otherwise read as Windows-1252 (its five unassigned bytes map to the C1 controls of the same value).
std::string decodeOutside(std::string_view bytes);

// The Windows-1252 byte of a character, or -1 when the code page has none. Its five unassigned bytes
// stand for the C1 controls of the same value, as decodeOutside reads them.
int windows1252Code(char32_t c);
// The character of a Windows-1252 byte.
char32_t windows1252Char(unsigned char b);

// --- characters (the text must be UTF-8; a stray byte counts as one character) ---

// Decodes the character at `pos` and moves `pos` past it. A malformed byte gives U+FFFD, one byte long.
char32_t nextChar(std::string_view s, std::size_t& pos);
// Appends the UTF-8 form of `c`.
void appendChar(std::string& out, char32_t c);
std::u32string toCodePoints(std::string_view s);
std::string fromCodePoints(std::u32string_view s);

std::size_t charLength(std::string_view s);
// The first `n` characters (all of `s` when shorter); a character is never split.
std::string leftChars(std::string_view s, std::size_t n);
// The last `n` characters.
std::string rightChars(std::string_view s, std::size_t n);

// --- trimming ---

// Removes blanks (spaces) at both ends, as the design's "trimmed".
std::string trim(std::string_view s);
// Removes spaces, TABs, CRs and LFs at both ends.
std::string trimWhite(std::string_view s);

// --- numbers ---

// A text that reads as a number (blanks around it, a sign, digits with at most one decimal point),
// rounded half to even, as a 16-bit integer; nothing when it is no number or outside -32768..32767.
std::optional<std::int16_t> numberToInt16(std::string_view text);

// --- case ---
// Letter case of ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic capitals and small letters,
// one character to one character. Letters without a one-character partner (ß, ŉ, final sigma ς) and
// every other character stay as they are; İ lowers to i, ı stays ı. foldCase is toLower.

char32_t toLower(char32_t c);
char32_t toUpper(char32_t c);
inline char32_t foldCase(char32_t c) { return toLower(c); }
std::string toLower(std::string_view s);
std::string toUpper(std::string_view s);
inline std::string foldCase(std::string_view s) { return toLower(s); }

bool equalsNoCase(std::string_view a, std::string_view b);
// True when `needle` occurs in `haystack`, letters compared without regard to case. An empty
// needle is found everywhere.
bool containsNoCase(std::string_view haystack, std::string_view needle);

}  // namespace kestrova

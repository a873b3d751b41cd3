// The one text module: bytes from outside turned into UTF-8, the UTF-8 walker, cuts and lengths counted
// in characters, trimming, and the case folding behind every case-insensitive compare.
#pragma once

#include <cstddef>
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

// --- characters (the text must be UTF-8) ---

// One character of a UTF-8 text: its code point and its length in bytes. A byte that starts no
// well-formed sequence is a stray byte: it stands for itself as kStrayByte + byte, one byte long, so
// it equals only the same byte and never a character.
struct DecodedChar {
  char32_t cp;
  std::size_t len;
};
inline constexpr char32_t kStrayByte = 0x110000;
DecodedChar decodeUtf8At(std::string_view s, std::size_t pos);
// Decodes the character at `pos` and moves `pos` past it. A stray byte gives U+FFFD, one byte long.
char32_t nextChar(std::string_view s, std::size_t& pos);
// Appends the UTF-8 form of `c`.
void appendChar(std::string& out, char32_t c);
std::u32string toCodePoints(std::string_view s);
std::string fromCodePoints(std::u32string_view s);

// Counts, and cuts that never split a character (a stray byte counts as one character).
std::size_t charLength(std::string_view s);
// The first `n` characters (all of `s` when shorter).
std::string leftChars(std::string_view s, std::size_t n);
// The last `n` characters.
std::string rightChars(std::string_view s, std::size_t n);

// --- trimming ---

inline constexpr std::string_view kBlanks = " ";
inline constexpr std::string_view kBlanksAndTabs = " \t";
inline constexpr std::string_view kWhiteSpace = " \t\r\n";
// `s` without the characters of `chars` at both ends; the view borrows from `s`.
std::string_view trimView(std::string_view s, std::string_view chars = kBlanks);
// Removes blanks (spaces) at both ends.
std::string trim(std::string_view s);
// Removes spaces, TABs, CRs and LFs at both ends.
std::string trimWhite(std::string_view s);
// The text ending as a sentence does: a full stop added where it has none (nothing to an empty text).
std::string asSentence(const std::string& text);
// Code points (texts cut by character positions) without blanks at both ends.
std::u32string trimBlanks(std::u32string_view s);

// --- replacing ---

// Replaces every `from` in `text` by `to`, left to right (a replacement is not searched again); an
// empty `from` changes nothing.
void replaceAll(std::string& text, std::string_view from, std::string_view to);

// --- numbers ---

// A text that reads as a number (blanks around it, a sign, digits with at most one decimal point),
// rounded half to even, as a 16-bit integer; nothing when it is no number or outside -32768..32767.
std::optional<std::int16_t> numberToInt16(std::string_view text);
// Decimal digits only (no sign, no blank, at most 18 of them, so any fits): their number; nothing else.
std::optional<std::uint64_t> decimalNumber(std::string_view digits);

// --- case ---

// Unicode simple case folding (one character to one character; the C and S mappings of the Unicode
// 14 case folding data): letters that differ only in case fold to one form (A a -> a, Σ σ ς -> σ,
// Ά ά -> ά, ſ -> s, µ -> μ). Letters whose folding takes more than one character (ß, ŉ, İ), every
// other character and stray bytes stay as they are. Every no-case compare of the system uses it.
char32_t foldCase(char32_t c);
std::string foldCase(std::string_view s);

bool equalsNoCase(std::string_view a, std::string_view b);
// Where `needle` first occurs in `haystack` at or after byte `from`, characters compared folded:
// the byte position and byte length of the occurrence in `haystack` (which may differ from the
// needle's length). An empty needle is found at `from`.
struct TextSpan {
  std::size_t pos;
  std::size_t len;
};
std::optional<TextSpan> findNoCase(std::string_view haystack, std::string_view needle, std::size_t from = 0);
// True when `needle` occurs in `haystack`, compared folded. An empty needle is found everywhere.
bool containsNoCase(std::string_view haystack, std::string_view needle);
// Keywords ("True", "ASC"): ASCII letters compared without regard to case, every other byte exactly.
bool equalsAsciiNoCase(std::string_view a, std::string_view b);

// Letter case of ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic capitals and small letters
// (texts shown or compared with upper-case keywords): one character to one character; letters
// without a one-character partner (ß, ŉ, final sigma ς) and every other character stay as they are;
// İ lowers to i, ı stays ı.
char32_t toLower(char32_t c);
char32_t toUpper(char32_t c);
std::string toLower(std::string_view s);
std::string toUpper(std::string_view s);

}  // namespace kestrova

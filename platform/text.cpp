/*
 * Decodes UTF-8 into code points, encodes it back, and builds cutting, searching, case mapping and
 * number reading on top. Text walks start at a character boundary, ask decodeUtf8At for one
 * character and step on by the length it returns; appendChar is the way back to bytes. Comparing
 * and case mapping call decodeUtf8At directly, because its kStrayByte values keep broken bytes
 * apart from characters and from each other. Counting, cutting and toCodePoints go through
 * nextChar, which folds such bytes into U+FFFD. The module keeps no state besides its constant
 * tables, so no call depends on an earlier one.
 */
#include "platform/text.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace kestrova {

namespace {

// Windows-1252 bytes 0x80..0x9F; the unassigned ones keep their own value.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80..87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88..8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90..97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98..9F
};

constexpr char32_t kReplacement = 0xFFFD;

// Unicode 14 simple case folding as runs: the code points first, first + stride, ... last fold to
// themselves plus delta. Made from the C and S mappings of the Unicode case folding data.
struct FoldRun {
  char32_t first;
  char32_t last;
  // Signed, since some letters fold downwards: U+0178 with -121 gives U+00FF.
  std::int32_t delta;
  // 1 when the whole run folds, 2 when capitals and small letters alternate: in 0x0100..0x012E,
  // U+0100 folds to U+0101, while U+0101 lies at an odd distance and stays. Used as a divisor, so
  // it must not be 0.
  std::uint8_t stride;
};
// Must stay sorted by `first` and free of overlaps: foldCase does a binary search and looks at one
// run only, so a misplaced entry would hide letters.
constexpr FoldRun kFoldRuns[] = {
    {0x0041, 0x005A, 32, 1}, {0x00B5, 0x00B5, 775, 1}, {0x00C0, 0x00D6, 32, 1}, {0x00D8, 0x00DE, 32, 1},
    {0x0100, 0x012E, 1, 2}, {0x0132, 0x0136, 1, 2}, {0x0139, 0x0147, 1, 2}, {0x014A, 0x0176, 1, 2},
    {0x0178, 0x0178, -121, 1}, {0x0179, 0x017D, 1, 2}, {0x017F, 0x017F, -268, 1}, {0x0181, 0x0181, 210, 1},
    {0x0182, 0x0184, 1, 2}, {0x0186, 0x0186, 206, 1}, {0x0187, 0x0187, 1, 1}, {0x0189, 0x018A, 205, 1},
    {0x018B, 0x018B, 1, 1}, {0x018E, 0x018E, 79, 1}, {0x018F, 0x018F, 202, 1}, {0x0190, 0x0190, 203, 1},
    {0x0191, 0x0191, 1, 1}, {0x0193, 0x0193, 205, 1}, {0x0194, 0x0194, 207, 1}, {0x0196, 0x0196, 211, 1},
    {0x0197, 0x0197, 209, 1}, {0x0198, 0x0198, 1, 1}, {0x019C, 0x019C, 211, 1}, {0x019D, 0x019D, 213, 1},
    {0x019F, 0x019F, 214, 1}, {0x01A0, 0x01A4, 1, 2}, {0x01A6, 0x01A6, 218, 1}, {0x01A7, 0x01A7, 1, 1},
    {0x01A9, 0x01A9, 218, 1}, {0x01AC, 0x01AC, 1, 1}, {0x01AE, 0x01AE, 218, 1}, {0x01AF, 0x01AF, 1, 1},
    {0x01B1, 0x01B2, 217, 1}, {0x01B3, 0x01B5, 1, 2}, {0x01B7, 0x01B7, 219, 1}, {0x01B8, 0x01B8, 1, 1},
    {0x01BC, 0x01BC, 1, 1}, {0x01C4, 0x01C4, 2, 1}, {0x01C5, 0x01C5, 1, 1}, {0x01C7, 0x01C7, 2, 1},
    {0x01C8, 0x01C8, 1, 1}, {0x01CA, 0x01CA, 2, 1}, {0x01CB, 0x01DB, 1, 2}, {0x01DE, 0x01EE, 1, 2},
    {0x01F1, 0x01F1, 2, 1}, {0x01F2, 0x01F4, 1, 2}, {0x01F6, 0x01F6, -97, 1}, {0x01F7, 0x01F7, -56, 1},
    {0x01F8, 0x021E, 1, 2}, {0x0220, 0x0220, -130, 1}, {0x0222, 0x0232, 1, 2}, {0x023A, 0x023A, 10795, 1},
    {0x023B, 0x023B, 1, 1}, {0x023D, 0x023D, -163, 1}, {0x023E, 0x023E, 10792, 1}, {0x0241, 0x0241, 1, 1},
    {0x0243, 0x0243, -195, 1}, {0x0244, 0x0244, 69, 1}, {0x0245, 0x0245, 71, 1}, {0x0246, 0x024E, 1, 2},
    {0x0345, 0x0345, 116, 1}, {0x0370, 0x0372, 1, 2}, {0x0376, 0x0376, 1, 1}, {0x037F, 0x037F, 116, 1},
    {0x0386, 0x0386, 38, 1}, {0x0388, 0x038A, 37, 1}, {0x038C, 0x038C, 64, 1}, {0x038E, 0x038F, 63, 1},
    {0x0391, 0x03A1, 32, 1}, {0x03A3, 0x03AB, 32, 1}, {0x03C2, 0x03C2, 1, 1}, {0x03CF, 0x03CF, 8, 1},
    {0x03D0, 0x03D0, -30, 1}, {0x03D1, 0x03D1, -25, 1}, {0x03D5, 0x03D5, -15, 1}, {0x03D6, 0x03D6, -22, 1},
    {0x03D8, 0x03EE, 1, 2}, {0x03F0, 0x03F0, -54, 1}, {0x03F1, 0x03F1, -48, 1}, {0x03F4, 0x03F4, -60, 1},
    {0x03F5, 0x03F5, -64, 1}, {0x03F7, 0x03F7, 1, 1}, {0x03F9, 0x03F9, -7, 1}, {0x03FA, 0x03FA, 1, 1},
    {0x03FD, 0x03FF, -130, 1}, {0x0400, 0x040F, 80, 1}, {0x0410, 0x042F, 32, 1}, {0x0460, 0x0480, 1, 2},
    {0x048A, 0x04BE, 1, 2}, {0x04C0, 0x04C0, 15, 1}, {0x04C1, 0x04CD, 1, 2}, {0x04D0, 0x052E, 1, 2},
    {0x0531, 0x0556, 48, 1}, {0x10A0, 0x10C5, 7264, 1}, {0x10C7, 0x10C7, 7264, 1}, {0x10CD, 0x10CD, 7264, 1},
    {0x13F8, 0x13FD, -8, 1}, {0x1C80, 0x1C80, -6222, 1}, {0x1C81, 0x1C81, -6221, 1},
    {0x1C82, 0x1C82, -6212, 1}, {0x1C83, 0x1C84, -6210, 1}, {0x1C85, 0x1C85, -6211, 1},
    {0x1C86, 0x1C86, -6204, 1}, {0x1C87, 0x1C87, -6180, 1}, {0x1C88, 0x1C88, 35267, 1},
    {0x1C90, 0x1CBA, -3008, 1}, {0x1CBD, 0x1CBF, -3008, 1}, {0x1E00, 0x1E94, 1, 2}, {0x1E9B, 0x1E9B, -58, 1},
    {0x1E9E, 0x1E9E, -7615, 1}, {0x1EA0, 0x1EFE, 1, 2}, {0x1F08, 0x1F0F, -8, 1}, {0x1F18, 0x1F1D, -8, 1},
    {0x1F28, 0x1F2F, -8, 1}, {0x1F38, 0x1F3F, -8, 1}, {0x1F48, 0x1F4D, -8, 1}, {0x1F59, 0x1F5F, -8, 2},
    {0x1F68, 0x1F6F, -8, 1}, {0x1F88, 0x1F8F, -8, 1}, {0x1F98, 0x1F9F, -8, 1}, {0x1FA8, 0x1FAF, -8, 1},
    {0x1FB8, 0x1FB9, -8, 1}, {0x1FBA, 0x1FBB, -74, 1}, {0x1FBC, 0x1FBC, -9, 1}, {0x1FBE, 0x1FBE, -7173, 1},
    {0x1FC8, 0x1FCB, -86, 1}, {0x1FCC, 0x1FCC, -9, 1}, {0x1FD8, 0x1FD9, -8, 1}, {0x1FDA, 0x1FDB, -100, 1},
    {0x1FE8, 0x1FE9, -8, 1}, {0x1FEA, 0x1FEB, -112, 1}, {0x1FEC, 0x1FEC, -7, 1}, {0x1FF8, 0x1FF9, -128, 1},
    {0x1FFA, 0x1FFB, -126, 1}, {0x1FFC, 0x1FFC, -9, 1}, {0x2126, 0x2126, -7517, 1},
    {0x212A, 0x212A, -8383, 1}, {0x212B, 0x212B, -8262, 1}, {0x2132, 0x2132, 28, 1}, {0x2160, 0x216F, 16, 1},
    {0x2183, 0x2183, 1, 1}, {0x24B6, 0x24CF, 26, 1}, {0x2C00, 0x2C2F, 48, 1}, {0x2C60, 0x2C60, 1, 1},
    {0x2C62, 0x2C62, -10743, 1}, {0x2C63, 0x2C63, -3814, 1}, {0x2C64, 0x2C64, -10727, 1},
    {0x2C67, 0x2C6B, 1, 2}, {0x2C6D, 0x2C6D, -10780, 1}, {0x2C6E, 0x2C6E, -10749, 1},
    {0x2C6F, 0x2C6F, -10783, 1}, {0x2C70, 0x2C70, -10782, 1}, {0x2C72, 0x2C72, 1, 1}, {0x2C75, 0x2C75, 1, 1},
    {0x2C7E, 0x2C7F, -10815, 1}, {0x2C80, 0x2CE2, 1, 2}, {0x2CEB, 0x2CED, 1, 2}, {0x2CF2, 0x2CF2, 1, 1},
    {0xA640, 0xA66C, 1, 2}, {0xA680, 0xA69A, 1, 2}, {0xA722, 0xA72E, 1, 2}, {0xA732, 0xA76E, 1, 2},
    {0xA779, 0xA77B, 1, 2}, {0xA77D, 0xA77D, -35332, 1}, {0xA77E, 0xA786, 1, 2}, {0xA78B, 0xA78B, 1, 1},
    {0xA78D, 0xA78D, -42280, 1}, {0xA790, 0xA792, 1, 2}, {0xA796, 0xA7A8, 1, 2}, {0xA7AA, 0xA7AA, -42308, 1},
    {0xA7AB, 0xA7AB, -42319, 1}, {0xA7AC, 0xA7AC, -42315, 1}, {0xA7AD, 0xA7AD, -42305, 1},
    {0xA7AE, 0xA7AE, -42308, 1}, {0xA7B0, 0xA7B0, -42258, 1}, {0xA7B1, 0xA7B1, -42282, 1},
    {0xA7B2, 0xA7B2, -42261, 1}, {0xA7B3, 0xA7B3, 928, 1}, {0xA7B4, 0xA7C2, 1, 2}, {0xA7C4, 0xA7C4, -48, 1},
    {0xA7C5, 0xA7C5, -42307, 1}, {0xA7C6, 0xA7C6, -35384, 1}, {0xA7C7, 0xA7C9, 1, 2}, {0xA7D0, 0xA7D0, 1, 1},
    {0xA7D6, 0xA7D8, 1, 2}, {0xA7F5, 0xA7F5, 1, 1}, {0xAB70, 0xABBF, -38864, 1}, {0xFF21, 0xFF3A, 32, 1},
    {0x10400, 0x10427, 40, 1}, {0x104B0, 0x104D3, 40, 1}, {0x10570, 0x1057A, 39, 1},
    {0x1057C, 0x1058A, 39, 1}, {0x1058C, 0x10592, 39, 1}, {0x10594, 0x10595, 39, 1},
    {0x10C80, 0x10CB2, 64, 1}, {0x118A0, 0x118BF, 32, 1}, {0x16E40, 0x16E5F, 32, 1},
    {0x1E900, 0x1E921, 34, 1},
};

// Rebuilds the text with each code point passed through `map`. The map must return stray values
// (kStrayByte and up) unchanged; otherwise appendChar would write U+FFFD in place of the original
// byte.
template <class Map>
std::string mapChars(std::string_view s, Map map) {
  std::string out;
  // Only a starting size, as a mapped character can take more bytes: U+023A has two, its folded
  // form U+2C65 three.
  out.reserve(s.size());
  for (std::size_t pos = 0; pos < s.size();) {
    const DecodedChar d = decodeUtf8At(s, pos);
    const char32_t m = map(d.cp);
    if (m == d.cp)  // stray bytes too stay untouched
      out.append(s.substr(pos, d.len));
    else
      appendChar(out, m);
    pos += d.len;
  }
  return out;
}

}  // namespace

bool isValidUtf8(std::string_view bytes) {
  for (std::size_t pos = 0; pos < bytes.size();) {
    const DecodedChar d = decodeUtf8At(bytes, pos);
    // Real characters end at U+10FFFF, just below kStrayByte, so this one compare catches each
    // kind of malformed input. An empty text never gets here and counts as valid.
    if (d.cp >= kStrayByte) return false;
    pos += d.len;
  }
  return true;
}

// The choice is made for the whole text, not byte by byte: one malformed byte makes all of it
// Windows-1252. C3 A9 alone stays "é", but C3 A9 FF becomes "Ã©ÿ".
std::string decodeOutside(std::string_view bytes) {
  if (isValidUtf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  for (const char ch : bytes) {
    // Where char is signed, a byte such as 0xE9 would be negative, pass the ASCII test and be
    // copied raw, leaving the output malformed.
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x80)
      out.push_back(ch);
    else if (b < 0xA0)
      appendChar(out, kCp1252High[b - 0x80]);
    else
      appendChar(out, b);  // 0xA0..0xFF are Latin-1
  }
  return out;
}

int windows1252Code(char32_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<int>(c);
  // Reverse lookup in the decoding table: U+0152 sits at index 12 and gives 0x8C. U+0080 is not in
  // the table, because byte 0x80 means U+20AC, so it gives -1.
  for (int i = 0; i < 32; ++i)
    if (kCp1252High[i] == c) return 0x80 + i;
  return -1;
}

char32_t windows1252Char(unsigned char b) { return b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : b; }

// Needs pos < s.size(), since the lead byte is read unchecked. The lead fixes the length and its
// payload bits, then each continuation byte adds six more: E2 82 AC goes 0x2, 0x82, 0x20AC. Leads
// that can start nothing valid (80..C1, F5..FF) leave len at 0.
DecodedChar decodeUtf8At(std::string_view s, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) return {lead, 1};
  std::size_t len = 0;
  char32_t c = 0, min = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2, c = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3, c = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4, c = lead & 0x07, min = 0x10000;
  }
  // A failed sequence uses up just its first byte, so decoding resumes at the very next one: E2 41
  // gives a stray E2 and then "A", which is not swallowed.
  const DecodedChar stray{kStrayByte + lead, 1};
  // Checked before any continuation byte is read, so a sequence cut off at the end of the text is
  // never read past it.
  if (len == 0 || pos + len > s.size()) return stray;
  for (std::size_t i = 1; i < len; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) return stray;
    c = (c << 6) | (byte(pos + i) & 0x3F);
  }
  // Catches what the lead byte alone can't: E0 80 80 is an overlong 0, ED A0 80 a surrogate, and
  // F4 90 80 80 would give 0x110000, the same value as kStrayByte.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return stray;
  return {c, len};
}

// Which stray byte it was is lost here, so two different ones look alike; the compares below use
// decodeUtf8At for that reason.
char32_t nextChar(std::string_view s, std::size_t& pos) {
  const DecodedChar d = decodeUtf8At(s, pos);
  pos += d.len;
  return d.cp >= kStrayByte ? kReplacement : d.cp;
}

void appendChar(std::string& out, char32_t c) {
  // Keeps the output well-formed whatever comes in: surrogates and values above U+10FFFF, stray
  // values among them, are written as EF BF BD.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    // The lead byte takes the bits left over after six for each following byte: U+00E9 gives C3
    // (0xE9 >> 6 = 3) and A9 (0x29 in the low six bits).
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::u32string toCodePoints(std::string_view s) {
  std::u32string out;
  // An upper bound, as a code point uses up at least one byte. In fromCodePoints the same reserve
  // is a lower bound, and the string grows for anything beyond ASCII.
  out.reserve(s.size());
  for (std::size_t pos = 0; pos < s.size();) out.push_back(nextChar(s, pos));
  return out;
}

std::string fromCodePoints(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const char32_t c : s) appendChar(out, c);
  return out;
}

std::size_t charLength(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < s.size(); ++n) nextChar(s, pos);
  return n;
}

std::string leftChars(std::string_view s, std::size_t n) {
  if (n >= s.size()) return std::string(s);  // never more characters than bytes
  // A run of ASCII is one character a byte: skip it eight bytes at a time.
  std::size_t pos = 0;
  // While only ASCII has been passed, pos is both the byte and the character count. Because n <
  // s.size() here, pos + 8 <= n also keeps the eight-byte read inside the text; memcpy makes it
  // valid at any alignment.
  while (pos + 8 <= n) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + pos, 8);
    // Tests the top bit of all eight bytes at once, so byte order doesn't matter. A group holding
    // a non-ASCII byte is left whole to the loop below.
    if ((word & 0x8080808080808080ULL) != 0) break;
    pos += 8;
  }
  // Here i counts characters and pos bytes. For "abcdefghé!" and n = 9 the fast loop stops at 8,
  // one step over "é" moves pos to 10, and ten bytes are returned. The check on pos matters when
  // the text has fewer characters than n: "éé" with n = 3 ends after two steps.
  for (std::size_t i = pos; i < n && pos < s.size(); ++i) {
    if (static_cast<unsigned char>(s[pos]) < 0x80)
      ++pos;
    else
      nextChar(s, pos);
  }
  return std::string(s.substr(0, pos));
}

// Characters are counted from the front and the first len - n skipped, so the cut falls on the
// same boundaries as in every forward walk: "aéb" with n = 2 skips one character and returns "éb".
std::string rightChars(std::string_view s, std::size_t n) {
  const std::size_t len = charLength(s);
  if (n >= len) return std::string(s);
  std::size_t pos = 0;
  for (std::size_t i = 0; i < len - n; ++i) nextChar(s, pos);
  return std::string(s.substr(pos));
}

// Works on single bytes, so `chars` must be ASCII; bytes of a longer character in it could cut
// other characters apart. A text made up of `chars` alone gives an empty view that doesn't point
// into `s`.
std::string_view trimView(std::string_view s, std::string_view chars) {
  const std::size_t b = s.find_first_not_of(chars);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(chars) - b + 1);
}

std::string trim(std::string_view s) { return std::string(trimView(s, kBlanks)); }
std::string trimWhite(std::string_view s) { return std::string(trimView(s, kWhiteSpace)); }

std::string asSentence(const std::string& text) { return text.empty() || text.back() == '.' ? text : text + "."; }

std::u32string trimBlanks(std::u32string_view s) {
  const std::size_t b = s.find_first_not_of(U' ');
  if (b == std::u32string_view::npos) return {};
  return std::u32string(s.substr(b, s.find_last_not_of(U' ') - b + 1));
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  // An empty `from` is found at every position, so the loop below would insert without end.
  if (from.empty()) return;
  // Resuming behind the inserted text is what ends the loop when `to` contains `from`, as in "a"
  // to "aa". Neither view may point into `text`, which changes under them.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

char32_t foldCase(char32_t c) {
  // The last run that starts at or before c.
  const auto after = std::upper_bound(std::begin(kFoldRuns), std::end(kFoldRuns), c,
                                      [](char32_t v, const FoldRun& r) { return v < r.first; });
  if (after == std::begin(kFoldRuns)) return c;
  const FoldRun& r = *(after - 1);
  // Rejects gaps between runs and the small letters inside a stride of 2. Stray values lie beyond
  // the last run and return here unchanged.
  if (c > r.last || (c - r.first) % r.stride != 0) return c;
  return static_cast<char32_t>(static_cast<std::int32_t>(c) + r.delta);
}

// The lambda picks the overload for one character; the bare name foldCase would be ambiguous as a
// template argument.
std::string foldCase(std::string_view s) { return mapChars(s, [](char32_t c) { return foldCase(c); }); }

// Sizes can't be compared up front, because equal texts may differ in bytes: the Kelvin sign
// U+212A takes three and folds to the one-byte "k".
bool equalsNoCase(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const DecodedChar x = decodeUtf8At(a, i), y = decodeUtf8At(b, j);
    if (foldCase(x.cp) != foldCase(y.cp)) return false;
    i += x.len;
    j += y.len;
  }
  // Both texts must be used up, or "ab" would equal "abc".
  return i == a.size() && j == b.size();
}

// Folds the needle once, then tries it at each character of the haystack. `from` must be a
// character boundary, or the rest of a split character is read as stray bytes.
std::optional<TextSpan> findNoCase(std::string_view haystack, std::string_view needle, std::size_t from) {
  std::u32string want;
  for (std::size_t pos = 0; pos < needle.size();) {
    const DecodedChar d = decodeUtf8At(needle, pos);
    want.push_back(foldCase(d.cp));
    pos += d.len;
  }
  // With <= the end itself is a start too, so an empty needle is found there. A `from` beyond the
  // end finds nothing, even for an empty needle.
  for (std::size_t start = from; start <= haystack.size();) {
    std::size_t pos = start, k = 0;
    for (; k < want.size() && pos < haystack.size(); ++k) {
      const DecodedChar d = decodeUtf8At(haystack, pos);
      if (foldCase(d.cp) != want[k]) break;
      pos += d.len;
    }
    // The length is measured in the haystack: "ok" sought in "12 O" followed by the Kelvin sign
    // gives {3, 4}, although the needle has two bytes.
    if (k == want.size()) return TextSpan{start, pos - start};
    // Decoding at the end would break the precondition of decodeUtf8At.
    if (start == haystack.size()) break;
    start += decodeUtf8At(haystack, start).len;
  }
  return std::nullopt;
}

bool containsNoCase(std::string_view haystack, std::string_view needle) {
  return findNoCase(haystack, needle).has_value();
}

bool equalsAsciiNoCase(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  // The size test must come first: std::equal is given no end for `b` and relies on it being as
  // long as `a`.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// Covers fewer letters than foldCase, so it can't replace it in compares: U+0386 stays as it is
// here but folds to U+03AC there.
char32_t toLower(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;  // Latin-1 capitals (× excluded)
  if (c >= 0x100 && c <= 0x17F) {                           // Latin Extended-A
    if (c == 0x130) return U'i';
    if (c == 0x178) return 0xFF;
    // In these two stretches the capitals are odd: U+0141 goes to U+0142. In the others they are
    // even, as U+0104 to U+0105. U+0138, U+0149 and U+017F belong to neither and stay.
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c % 2 == 1) ? c + 1 : c;
    if ((c <= 0x137 && c != 0x131) || (c >= 0x14A && c <= 0x177)) return (c % 2 == 0) ? c + 1 : c;
    return c;
  }
  if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 0x20;  // Greek
  if (c >= 0x410 && c <= 0x42F) return c + 0x20;                // Cyrillic
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;
  return c;
}

char32_t toUpper(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 32 : c;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;
  if (c == 0xFF) return 0x178;
  if (c >= 0x100 && c <= 0x17F) {
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c % 2 == 0) ? c - 1 : c;
    // U+0131 must be left out: it is odd and would turn into U+0130, a different letter.
    if ((c <= 0x137 && c != 0x131 && c != 0x130) || (c >= 0x14A && c <= 0x177)) return (c % 2 == 1) ? c - 1 : c;
    return c;
  }
  // U+03C2, the final sigma, is skipped because 0x20 below it lies U+03A2, which is no letter.
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return c - 0x20;
  if (c >= 0x430 && c <= 0x44F) return c - 0x20;
  if (c >= 0x450 && c <= 0x45F) return c - 0x50;
  return c;
}

std::string toLower(std::string_view s) { return mapChars(s, [](char32_t c) { return toLower(c); }); }
std::string toUpper(std::string_view s) { return mapChars(s, [](char32_t c) { return toUpper(c); }); }

std::optional<std::uint64_t> decimalNumber(std::string_view digits) {
  // Leading zeros count towards the 18. The largest result, 18 nines, also fits a signed 64-bit
  // integer.
  if (digits.empty() || digits.size() > 18) return std::nullopt;
  std::uint64_t n = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

// Checks the form by hand first, because strtod alone would also take "1e5", "inf" or hexadecimal
// and would stop silently at trailing text. "5." and ".5" pass; "+ 5" and a text with a TAB don't,
// since trim removes only spaces at the ends.
std::optional<std::int16_t> numberToInt16(std::string_view raw) {
  const std::string text = trim(raw);
  std::size_t p = 0;
  if (p < text.size() && (text[p] == '+' || text[p] == '-')) ++p;
  std::size_t digits = 0;
  bool point = false;
  for (; p < text.size(); ++p) {
    if (text[p] >= '0' && text[p] <= '9') {
      ++digits;
    } else if (text[p] == '.' && !point) {
      point = true;
    } else {
      return std::nullopt;
    }
  }
  // A lone sign or point has no digits and is no number.
  if (digits == 0 || digits > 30) return std::nullopt;
  // In the default rounding mode 2.5 gives 2 and 3.5 gives 4.
  const double v = std::nearbyint(std::strtod(text.c_str(), nullptr));
  // Tested on the rounded double, before the cast, which is undefined for values out of range. So
  // 32767.4 is accepted as 32767, while 32767.5 rounds to 32768 and gives nothing.
  if (!(v >= -32768 && v <= 32767)) return std::nullopt;
  return static_cast<std::int16_t>(v);
}

}  // namespace kestrova

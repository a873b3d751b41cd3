#include "platform/wildcard.h"

#include "platform/text.h"

namespace kestrova {
namespace {

constexpr std::size_t npos = std::string_view::npos;

char32_t key(char32_t cp, CompareMode mode) { return mode == CompareMode::Text ? foldCase(cp) : cp; }

enum class TokenKind { Star, Any, Digit, Set, Literal };

struct Token {
  TokenKind kind;
  char32_t cp;         // Literal
  std::size_t body;    // Set: first byte of the list (after "!")
  std::size_t close;   // Set: position of the closing "]"
  bool negated;        // Set
  std::size_t next;    // first byte after the token
};

// Reads the token at pos of a pattern already checked by validate().
Token readToken(std::string_view pattern, std::size_t pos) {
  const char c = pattern[pos];
  if (c == '*') return {TokenKind::Star, 0, 0, 0, false, pos + 1};
  if (c == '?') return {TokenKind::Any, 0, 0, 0, false, pos + 1};
  if (c == '#') return {TokenKind::Digit, 0, 0, 0, false, pos + 1};
  if (c == '[') {
    std::size_t body = pos + 1;
    const bool negated = body < pattern.size() && pattern[body] == '!';
    if (negated) ++body;
    const std::size_t close = pattern.find(']', body);
    return {TokenKind::Set, 0, body, close, negated, close + 1};
  }
  const DecodedChar d = decodeUtf8At(pattern, pos);
  return {TokenKind::Literal, d.cp, 0, 0, false, pos + d.len};
}

// Walks the items of a list: calls f(lo, hi) for each single character (lo == hi) or range.
// Returns false as soon as f does.
template <class F>
bool forEachItem(std::string_view pattern, std::size_t body, std::size_t close, F&& f) {
  std::size_t i = body;
  while (i < close) {
    const DecodedChar lo = decodeUtf8At(pattern, i);
    i += lo.len;
    // "-" between two characters makes a range; at the start or the end of the list it is itself.
    if (i + 1 < close && pattern[i] == '-') {
      const DecodedChar hi = decodeUtf8At(pattern, i + 1);
      i += 1 + hi.len;
      if (!f(lo.cp, hi.cp)) return false;
    } else if (!f(lo.cp, lo.cp)) {
      return false;
    }
  }
  return true;
}

// Every "[" has its "]" and every range has its lower bound first.
bool validate(std::string_view pattern, CompareMode mode) {
  for (std::size_t pos = 0; pos < pattern.size();) {
    if (pattern[pos] != '[') {
      pos += decodeUtf8At(pattern, pos).len;
      continue;
    }
    std::size_t body = pos + 1;
    if (body < pattern.size() && pattern[body] == '!') ++body;
    const std::size_t close = pattern.find(']', body);
    if (close == npos) return false;
    const bool ordered = forEachItem(pattern, body, close, [&](char32_t lo, char32_t hi) {
      return key(lo, mode) <= key(hi, mode);
    });
    if (!ordered) return false;
    pos = close + 1;
  }
  return true;
}

bool inSet(std::string_view pattern, const Token& t, char32_t cp, CompareMode mode) {
  const char32_t k = key(cp, mode);
  bool found = false;
  forEachItem(pattern, t.body, t.close, [&](char32_t lo, char32_t hi) {
    found = key(lo, mode) <= k && k <= key(hi, mode);
    return !found;
  });
  return found != t.negated;
}

bool matches(std::string_view pattern, const Token& t, char32_t cp, CompareMode mode) {
  switch (t.kind) {
    case TokenKind::Any: return true;
    case TokenKind::Digit: return cp >= U'0' && cp <= U'9';
    case TokenKind::Set: return inSet(pattern, t, cp, mode);
    case TokenKind::Literal: return key(t.cp, mode) == key(cp, mode);
    case TokenKind::Star: break;
  }
  return false;
}

// The first position at or after pos whose character equals literal (in the mode's sense), else the
// end of the text: where a "*" followed by that literal can next resume.
std::size_t skipTo(std::string_view text, std::size_t pos, char32_t literal, CompareMode mode) {
  const char32_t want = key(literal, mode);
  while (pos < text.size()) {
    const auto b = static_cast<unsigned char>(text[pos]);
    if (b < 0x80) {
      if (key(b, mode) == want) return pos;
      ++pos;
    } else {
      const DecodedChar d = decodeUtf8At(text, pos);
      if (key(d.cp, mode) == want) return pos;
      pos += d.len;
    }
  }
  return pos;
}

}  // namespace

Error invalidPatternError() { return makeError(kInvalidPattern, "Invalid pattern string"); }

Result<bool> wildcardMatch(std::string_view text, std::string_view pattern, CompareMode mode) {
  if (!validate(pattern, mode)) return invalidPatternError();

  // One-pass match with a single resume point at the last "*": every other token takes exactly one
  // character, so on a mismatch it is enough to let the last "*" take one more character.
  std::size_t t = 0, p = 0;
  std::size_t starP = npos, starT = 0;
  char32_t starLiteral = 0;  // the literal right after the last "*", when there is one
  bool starHasLiteral = false;
  while (t < text.size()) {
    if (p < pattern.size()) {
      const Token tok = readToken(pattern, p);
      if (tok.kind == TokenKind::Star) {
        starP = tok.next;
        starT = t;
        p = tok.next;
        starHasLiteral = false;
        if (starP < pattern.size()) {
          const Token after = readToken(pattern, starP);
          starHasLiteral = after.kind == TokenKind::Literal;
          starLiteral = after.cp;
        }
        if (starHasLiteral) t = starT = skipTo(text, t, starLiteral, mode);
        continue;
      }
      const DecodedChar c = decodeUtf8At(text, t);
      if (matches(pattern, tok, c.cp, mode)) {
        t += c.len;
        p = tok.next;
        continue;
      }
    }
    if (starP == npos) return false;
    starT += decodeUtf8At(text, starT).len;
    if (starHasLiteral) starT = skipTo(text, starT, starLiteral, mode);
    t = starT;
    p = starP;
  }
  while (p < pattern.size()) {
    const Token tok = readToken(pattern, p);
    if (tok.kind != TokenKind::Star) return false;
    p = tok.next;
  }
  return true;
}

namespace {

std::uint16_t pairHash(char32_t a, char32_t b) {
  return static_cast<std::uint16_t>((a * 2654435761u ^ b * 40503u) % TextKeys::kPairBits);
}

}  // namespace

TextKeys textKeys(std::string_view text, CompareMode mode) {
  TextKeys out;
  out.keys.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const DecodedChar c = decodeUtf8At(text, pos);
    out.keys.push_back(key(c.cp, mode));
    pos += c.len;
  }
  for (std::size_t i = 1; i < out.keys.size(); ++i) {
    const std::uint16_t h = pairHash(out.keys[i - 1], out.keys[i]);
    out.pairs.set(h);
    out.pairList.push_back(h);
  }
  return out;
}

CompiledPattern compilePattern(std::string_view pattern, CompareMode mode) {
  using Kind = CompiledPattern::Kind;
  CompiledPattern out;
  out.valid = validate(pattern, mode);
  if (!out.valid) return out;
  for (std::size_t p = 0; p < pattern.size();) {
    const Token t = readToken(pattern, p);
    CompiledPattern::Token c;
    switch (t.kind) {
      case TokenKind::Star: c.kind = Kind::Star; break;
      case TokenKind::Any: c.kind = Kind::Any; break;
      case TokenKind::Digit: c.kind = Kind::Digit; break;
      case TokenKind::Literal:
        c.kind = Kind::Literal;
        c.key = key(t.cp, mode);
        break;
      case TokenKind::Set:
        c.kind = Kind::Set;
        c.negated = t.negated;
        c.first = static_cast<std::uint32_t>(out.ranges.size());
        forEachItem(pattern, t.body, t.close, [&](char32_t lo, char32_t hi) {
          out.ranges.emplace_back(key(lo, mode), key(hi, mode));
          return true;
        });
        c.count = static_cast<std::uint32_t>(out.ranges.size()) - c.first;
        break;
    }
    if (c.kind == Kind::Literal && !out.tokens.empty() && out.tokens.back().kind == Kind::Literal)
      out.pairs.push_back(pairHash(out.tokens.back().key, c.key));
    out.tokens.push_back(c);
    p = t.next;
  }
  return out;
}

// wildcardMatch's walk over keys: the same single resume point at the last "*".
bool matchCompiled(const CompiledPattern& pattern, const TextKeys& text) {
  using Kind = CompiledPattern::Kind;
  for (const std::uint16_t h : pattern.pairs)
    if (!text.pairs.test(h)) return false;
  const std::u32string& k = text.keys;
  const auto& tokens = pattern.tokens;
  const auto skipTo = [&](std::size_t pos, char32_t want) {
    while (pos < k.size() && k[pos] != want) ++pos;
    return pos;
  };
  const auto matches = [&](const CompiledPattern::Token& tok, char32_t c) {
    switch (tok.kind) {
      case Kind::Any: return true;
      case Kind::Digit: return c >= U'0' && c <= U'9';
      case Kind::Literal: return tok.key == c;
      case Kind::Set: {
        bool found = false;
        for (std::uint32_t i = tok.first; i < tok.first + tok.count && !found; ++i)
          found = pattern.ranges[i].first <= c && c <= pattern.ranges[i].second;
        return found != tok.negated;
      }
      case Kind::Star: break;
    }
    return false;
  };
  std::size_t t = 0, p = 0;
  std::size_t starP = npos, starT = 0;
  char32_t starLiteral = 0;
  bool starHasLiteral = false;
  while (t < k.size()) {
    if (p < tokens.size()) {
      const auto& tok = tokens[p];
      if (tok.kind == Kind::Star) {
        starP = p + 1;
        starT = t;
        p = starP;
        starHasLiteral = starP < tokens.size() && tokens[starP].kind == Kind::Literal;
        if (starHasLiteral) {
          starLiteral = tokens[starP].key;
          t = starT = skipTo(t, starLiteral);
        }
        continue;
      }
      if (matches(tok, k[t])) {
        ++t;
        ++p;
        continue;
      }
    }
    if (starP == npos) return false;
    ++starT;
    if (starHasLiteral) starT = skipTo(starT, starLiteral);
    t = starT;
    p = starP;
  }
  for (; p < tokens.size(); ++p)
    if (tokens[p].kind != Kind::Star) return false;
  return true;
}

}  // namespace kestrova

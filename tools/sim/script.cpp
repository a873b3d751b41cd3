/*
 * Turns script text into a list of steps, one line at a time. The first blank parts the step word
 * from its field, whose escapes are decoded into chunks. A reply or ucp line adds its chunks to
 * the expect step at the end of the list, while the other words append a step of their own. The
 * first bad line ends the parse with its number in the error.
 */
#include "tools/sim/script.h"

#include <cerrno>

#include "tools/sim/ucp_frame.h"

namespace kestrova::sim {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Result<std::vector<std::string>> unescapeChunks(std::string_view field) {
  // Starting with one chunk means an empty field gives one empty chunk, not an empty list.
  std::vector<std::string> chunks(1);
  for (size_t i = 0; i < field.size(); ++i) {
    const char c = field[i];
    if (c != '\\') {
      chunks.back() += c;
      continue;
    }
    if (++i >= field.size()) return Error{EINVAL, "script: a lone \\ at the end"};
    switch (field[i]) {
      case 'r': chunks.back() += '\r'; break;
      case 'n': chunks.back() += '\n'; break;
      case 't': chunks.back() += '\t'; break;
      case '\\': chunks.back() += '\\'; break;
      case '|': chunks.emplace_back(); break;
      case 'x': {
        // The bounds check makes a cut-off escape fail like a bad digit. For \x1A, hi is 1 and lo
        // is 10, which gives the byte 26.
        const int hi = i + 1 < field.size() ? hexValue(field[i + 1]) : -1;
        const int lo = i + 2 < field.size() ? hexValue(field[i + 2]) : -1;
        if (hi < 0 || lo < 0) return Error{EINVAL, "script: \\x needs two hex digits"};
        chunks.back() += static_cast<char>(hi * 16 + lo);
        i += 2;
        break;
      }
      default:
        return Error{EINVAL, std::string("script: unknown escape \\") + field[i]};
    }
  }
  return chunks;
}

Result<Script> parseScript(std::string_view text) {
  Script script;
  int lineNo = 0;
  while (!text.empty()) {
    const size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    // Counted before blank and comment lines are skipped, so errors name the line's real place in
    // the text.
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    const size_t blank = line.find(' ');
    const std::string_view word = line.substr(0, blank);
    const std::string_view field = blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
    // Decoded before the word is looked at, so a bad escape is reported ahead of an unknown step.
    auto chunks = unescapeChunks(field);
    if (!chunks.ok()) return Error{EINVAL, "line " + std::to_string(lineNo) + ": " + chunks.error().description};
    if (word == "expect") {
      // An expect is a single search string, so a \| inside it has no effect.
      std::string all;
      for (const auto& c : *chunks) all += c;
      script.push_back(Step{Step::Kind::Expect, std::move(all), {}});
    } else if (word == "reply") {
      // Replies extend the expect without adding a step, so back() is still that expect when
      // further reply or ucp lines follow.
      if (script.empty() || script.back().kind != Step::Kind::Expect) {
        return Error{EINVAL, "line " + std::to_string(lineNo) + ": reply without an expect before it"};
      }
      for (auto& c : *chunks) script.back().chunks.push_back(std::move(c));
    } else if (word == "ucp") {
      if (script.empty() || script.back().kind != Step::Kind::Expect) {
        return Error{EINVAL, "line " + std::to_string(lineNo) + ": ucp without an expect before it"};
      }
      const size_t gap = field.find(' ');
      if (gap == std::string_view::npos) return Error{EINVAL, "line " + std::to_string(lineNo) + ": ucp takes TRN FIELDS"};
      // Decodes only what follows the TRN: `01 R/01/A//x/` splits at 2 into "01" and "R/01/A//x/".
      // The pieces are joined below, so the frame becomes one chunk.
      auto fields = unescapeChunks(field.substr(gap + 1));
      if (!fields.ok()) return Error{EINVAL, "line " + std::to_string(lineNo) + ": " + fields.error().description};
      std::string all;
      for (const auto& c : *fields) all += c;
      script.back().chunks.push_back(ucpFrame(field.substr(0, gap), all));
    } else if (word == "echo") {
      if (field != "on" && field != "off") {
        return Error{EINVAL, "line " + std::to_string(lineNo) + ": echo takes on or off"};
      }
      Step step{Step::Kind::Echo, {}, {}};
      step.echo = field == "on";
      script.push_back(std::move(step));
    } else if (word == "send") {
      script.push_back(Step{Step::Kind::Send, {}, chunks.take()});
    } else {
      return Error{EINVAL, "line " + std::to_string(lineNo) + ": unknown step \"" + std::string(word) + "\""};
    }
  }
  return script;
}

}  // namespace kestrova::sim

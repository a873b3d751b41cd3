// Records as the three alarm panels send them, for the tests of the serial panel input.
#pragma once

#include <string>
#include <string_view>

namespace kestrova::testing {

// A Cerberus CS1140 record: 259 characters, the name field (node, blank, text) at positions 190 to 230.
inline std::string cerberusRecord(std::string_view nameField) {
  std::string r;
  for (int i = 0; r.size() < 189; ++i) r += static_cast<char>('0' + i % 10);
  r += std::string(nameField.substr(0, 41));
  r.resize(230, ' ');
  r += "*END-OF-RECORD*";
  r.resize(257, '=');
  r += "\r\n";
  return r;
}

// A Nokia NMS/10 record: CR LF, node at 3-31, text at 64-142, priority at 145-159, raise/clear at
// 160-169, CR LF ending at position 203.
inline std::string nokiaRecord(std::string_view node, std::string_view text, std::string_view priority,
                               std::string_view raisClea = "") {
  auto put = [](std::string& r, std::size_t from, std::size_t to, std::string_view v) {
    r.replace(from - 1, to - from + 1, std::string(v.substr(0, to - from + 1)) + std::string(to - from + 1 - std::min(v.size(), to - from + 1), ' '));
  };
  std::string r(204, ' ');
  r[0] = '\r';
  r[1] = '\n';
  put(r, 3, 31, node);
  put(r, 32, 63, "| 2024-03-15 10:00:00 |");
  put(r, 64, 142, text);
  put(r, 145, 159, priority);
  put(r, 160, 169, raisClea);
  put(r, 170, 202, "| NMS/10 |");
  r[202] = '\r';
  r[203] = '\n';
  return r;
}

// A Tecoma line: 22 characters of date, time and zone, the text, CR LF.
inline std::string tecomaLine(std::string_view text) { return "2024-03-15 10:00:00 Z1" + std::string(text) + "\r\n"; }

}  // namespace kestrova::testing

/*
 * Cuts panel records out of received bytes and reads their fixed columns. For Nokia and Tecoma the
 * caller's buffer carries the state: a cut function takes one piece off its front, and a partial
 * record stays there until more bytes arrive. Nokia records become rows through parseNokiaRecord,
 * and nokiaRowsToEvents takes the rows together because a clear can cancel a raise in another row.
 * Cerberus records and Tecoma lines are converted one at a time.
 */
#include "server/intake/panel_records.h"

#include <algorithm>

#include "platform/text.h"

namespace kestrova {
namespace {

// `length` bytes from 1-based `position`, cut short at the end of `s`; a position outside `s` gives "".
std::string_view mid(std::string_view s, std::size_t position, std::size_t length) {
  // substr shortens a length that runs past the end but throws on a start beyond it, so the
  // position is checked first.
  if (position < 1 || position > s.size()) return {};
  return s.substr(position - 1, length);
}

std::string field(std::string_view s, std::size_t from, std::size_t to) {
  return decodeOutside(trim(mid(s, from, to - from + 1)));
}

constexpr std::string_view kCleared = "Cleared";
constexpr std::string_view kInformational = "Informational";
constexpr std::string_view kFalseAlarm = "FalseAlarm";

}  // namespace

std::string tabsToBlanks(std::string text) {
  std::replace(text.begin(), text.end(), '\t', ' ');
  return text;
}

// ---- Cerberus CS1140

PanelEvent parseCerberusRecord(std::string_view record) {
  constexpr std::size_t kName = 190, kNameLength = 41, kLongestNode = 15;
  std::size_t nodeLength = kLongestNode;
  const std::size_t blank = record.size() >= kName ? record.find(' ', kName - 1) : std::string_view::npos;
  // `blank` counts from 0, positions from 1. A blank at position 196 is index 195 and gives a node
  // of 6 characters, leaving 35 for the message. Without a blank up to position 205 the node is
  // cut at 15.
  if (blank != std::string_view::npos && blank + 1 <= kName + kLongestNode) nodeLength = blank + 1 - kName;
  PanelEvent e;
  e.priority = "1 - Critical";
  e.nodeName = decodeOutside(mid(record, kName, nodeLength));
  e.message = tabsToBlanks(decodeOutside(trim(mid(record, kName + nodeLength, kNameLength - nodeLength))));
  return e;
}

// ---- Nokia NMS/10

std::optional<NokiaPiece> cutNokiaPiece(std::string& buffer) {
  if (buffer.empty()) return std::nullopt;
  if (buffer.starts_with("\r\n")) {
    const std::size_t end = buffer.find("\r\n", 184);  // the first CR LF at or after position 185
    if (end == std::string::npos) return std::nullopt;
    // With the closing CR LF at index 184 and one more byte buffered, the piece has 187 characters
    // and the buffer loses 186.
    NokiaPiece piece{NokiaPiece::Kind::Record, buffer.substr(0, end + 3)};
    buffer.erase(0, end + 2);  // the character after the LF stays: it begins the next record
    return piece;
  }
  // Not the start of a record: skip to the next CR LF (a CR at the very end may still begin one).
  std::size_t next = buffer.find("\r\n");
  if (next == std::string::npos) next = buffer.back() == '\r' ? buffer.size() - 1 : buffer.size();
  // Only a buffer holding a single CR gets here with 0. Each returned piece therefore shortens the
  // buffer, so a loop over it ends.
  if (next == 0) return std::nullopt;
  NokiaPiece piece{NokiaPiece::Kind::Garbage, buffer.substr(0, next)};
  buffer.erase(0, next);
  return piece;
}

NokiaRow parseNokiaRecord(std::string_view record) {
  NokiaRow r;
  r.NodeName = field(record, 3, 31);
  r.LarmText = field(record, 64, 142);
  r.Priority = field(record, 145, 159);
  r.RaisClea = field(record, 160, 169);
  return r;
}

std::string_view nokiaPriorityText(std::string_view word) {
  if (word == "Critical") return "1 - Critical";
  if (word == "Major") return "2 - Major";
  if (word == "Minor") return "3 - Minor";
  if (word == "Warning") return "4 - Warning";
  if (word == kInformational) return "5 - Normal";
  return "3 - Minor";
}

NokiaEvents nokiaRowsToEvents(std::vector<NokiaRow> rows) {
  // A clear cancels the first earlier raise of the same node and text.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Compares node and text as received, so it must run before the later passes change them.
    // Marked rows no longer match, so a clear cancels at most one raise: raise, raise, clear
    // leaves the second raise. A clear without an earlier raise stays.
    if (rows[i].RaisClea != kCleared) continue;
    for (std::size_t j = 0; j < i; ++j) {
      if (rows[j].LarmText == rows[i].LarmText && rows[j].NodeName == rows[i].NodeName && rows[j].RaisClea.empty()) {
        rows[j].NodeName = kFalseAlarm;
        rows[i].NodeName = kFalseAlarm;
        break;
      }
    }
  }
  NokiaEvents out;
  std::vector<bool> bad(rows.size(), false);
  // Rows of the manager itself name the node in their text, before a comma.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    NokiaRow& r = rows[i];
    if (!r.NodeName.starts_with("NMF001")) continue;
    const std::size_t comma = r.LarmText.find(',');
    if (comma == std::string::npos) {
      bad[i] = true;
      out.bad.push_back(r.NodeName);
      continue;
    }
    // Both parts are cut from a copy while the row's own text is replaced: "node7, link down"
    // gives node "node7" and text "link down".
    const std::string text = r.LarmText;
    r.NodeName = trim(std::string_view(text).substr(0, comma));
    r.LarmText = trim(std::string_view(text).substr(comma + 1));
  }
  for (NokiaRow& r : rows) {
    if (!r.NodeName.empty()) {
      // The first occurrence goes, together with the one character after it: "RTR1 link down" for
      // node "RTR1" becomes "link down".
      const std::size_t at = r.LarmText.find(r.NodeName);
      if (at != std::string::npos) {
        std::size_t after = at + r.NodeName.size();
        if (after < r.LarmText.size()) (void)nextChar(r.LarmText, after);
        r.LarmText.erase(at, after - at);
      }
    }
    // Has to come before the events are built: a clear gets "5 - Normal" and a message ending in
    // "Cleared", where a Major raise ends in "Major".
    if (r.RaisClea == kCleared) r.Priority = kInformational;
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const NokiaRow& r = rows[i];
    if (bad[i] || r.NodeName.empty() || r.NodeName == kFalseAlarm) continue;
    PanelEvent e;
    e.priority = nokiaPriorityText(r.Priority);
    e.nodeName = r.NodeName;
    e.message = tabsToBlanks(r.LarmText + "," + (r.Priority == kInformational ? r.RaisClea : r.Priority));
    out.events.push_back(std::move(e));
  }
  return out;
}

// ---- Tecoma

std::optional<std::string> cutTecomaLine(std::string& buffer) {
  const std::size_t lf = buffer.find('\n');
  if (lf == std::string::npos) return std::nullopt;
  std::string line = buffer.substr(0, lf + 1);
  buffer.erase(0, lf + 1);
  return line;
}

std::string convertTecomaText(std::string_view line) {
  constexpr std::size_t kTextStart = 23;
  const std::string raw = trim(line.size() >= kTextStart ? line.substr(kTextStart - 1) : std::string_view{});
  std::string text;
  if (isValidUtf8(raw)) {
    text = raw;
  } else {
    for (const char c : raw) {
      // char may be signed; without the cast a byte above 127 could be negative and miss its case.
      switch (static_cast<unsigned char>(c)) {
        case 153: text += "Ö"; break;
        case 148: text += "ö"; break;
        case 143: text += "Å"; break;
        case 134: text += "å"; break;
        case 142: text += "Ä"; break;
        case 132: text += "ä"; break;
        default: text += decodeOutside(std::string_view(&c, 1));
      }
    }
  }
  // Done before runs are shortened, so that an LF next to a blank does not leave two blanks.
  std::replace(text.begin(), text.end(), '\n', ' ');
  std::string out;
  for (const char c : text) {
    if (c == ' ' && !out.empty() && out.back() == ' ') continue;
    out += c;
  }
  return trim(out);
}

}  // namespace kestrova

// Record layouts of the serial alarm panels (Cerberus CS1140, Nokia NMS/10, Tecoma): cutting records
// out of received bytes and reading their fields, without any port or server, so every rule stands alone.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

// The panel formats, as Event_CommPort.System and CommPortSystem spell them.
inline constexpr std::string_view kCommPortCerberus = "Cerberus CS1140";
inline constexpr std::string_view kCommPortNokia = "Nokia NMS/10";
inline constexpr std::string_view kCommPortTecoma = "Tecoma";

// What one record gives the event list (date, time and source are the caller's).
struct PanelEvent {
  std::string priority;
  std::string nodeName;
  std::string message;
  bool operator==(const PanelEvent&) const = default;
};

// --- Cerberus CS1140: fixed records of 259 characters, no frame marker ---

inline constexpr std::size_t kCerberusRecordLength = 259;
// The name field (positions 190 to 230): its first word is the node, the rest the message.
PanelEvent parseCerberusRecord(std::string_view record);

// --- Nokia NMS/10: records framed by CR LF, fields at fixed columns ---

inline constexpr std::size_t kNokiaMinBuffer = 188;  // less than this buffered: nothing is cut
inline constexpr int kNokiaRowsPerCheck = 20;

struct NokiaRow {
  std::string NodeName, LarmText, Priority, RaisClea;
  bool operator==(const NokiaRow&) const = default;
};

// A piece cut from the front of the buffer: a record (CR LF, fields, CR LF at or after position 185,
// plus the next character, which the buffer keeps) or garbage (the bytes before the next CR LF).
struct NokiaPiece {
  enum class Kind { Record, Garbage };
  Kind kind{};
  std::string text;
};
// Cuts the next piece; nothing when no complete record waits at the front.
std::optional<NokiaPiece> cutNokiaPiece(std::string& buffer);

// The four fields of a record (position 1 = its leading CR), trimmed of blanks.
NokiaRow parseNokiaRecord(std::string_view record);

// "Critical" .. "Informational" to "1 - Critical" .. "5 - Normal"; any other word "3 - Minor".
std::string_view nokiaPriorityText(std::string_view word);

// The rows of one check to events: a raise and its clear in the same rows cancel, "NMF001" rows take
// node and text from the two sides of the comma in their text, the node name is taken out of the text.
// An "NMF001" row without a comma is bad: it makes no event and its node name is listed in `bad`.
struct NokiaEvents {
  std::vector<PanelEvent> events;
  std::vector<std::string> bad;
};
NokiaEvents nokiaRowsToEvents(std::vector<NokiaRow> rows);

// --- Tecoma: lines ended by LF; the text starts at character 23; CP437 letters ---

inline constexpr std::size_t kTecomaMinBuffer = 86;  // less than this buffered: nothing is cut
inline constexpr int kTecomaLinesPerCheck = 10;

// Cuts the first line (its LF included); nothing when no LF waits.
std::optional<std::string> cutTecomaLine(std::string& buffer);
// The line's text: from character 23, the CP437 letters Ö ö Å å Ä ä, LF as a blank, runs of blanks as
// one, trimmed. Lines that are not UTF-8 are read byte by byte (CP437 letters, else Windows-1252).
std::string convertTecomaText(std::string_view line);

// TAB as blank, as the event list stores panel messages.
std::string tabsToBlanks(std::string text);

}  // namespace kestrova

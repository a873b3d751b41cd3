#include "server/intake/comm_port_input.h"

#include <cerrno>
#include <memory>
#include <optional>
#include <chrono>
#include <string>
#include <vector>

#include "db/errors.h"
#include "db/recordset.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "server/intake/event_list.h"
#include "server/intake/panel_records.h"
#include "server/runtime/errors.h"
#include "server/runtime/listeners.h"
#include "server/runtime/server.h"
#include "server/runtime/settings_file.h"
#include "server/runtime/trace.h"

namespace kestrova {
namespace {

constexpr std::string_view kProcedure = "WriteCommPortEventsToEventList";
constexpr std::string_view kDashes = "--------------------------------------";
constexpr int kFinalWaitMs = 1000;
constexpr int kReadSliceMs = 20;

constexpr CommPortFormat kFormats[] = {
    {kCommPortCerberus, static_cast<int>(kCerberusRecordLength) * kCerberusRecordsPerCheck,
     static_cast<int>(kCerberusRecordLength)},
    {kCommPortNokia, 5000, 0},
    {kCommPortTecoma, 1000, 0},
};

std::string nowText(const Server& s) { return formatDateTime(localNow(s.clock)); }

// ---- port access

// Reads at most n bytes whatever read length the port has.
Result<std::string> readBytes(Server& s, SerialPort& port, int n) {
  const int previous = port.InputLen();
  TRY(port.setInputLen(n));
  Result<std::string> got = port.Input();
  (void)port.setInputLen(previous);
  if (got.ok()) s.commInput.bytesTaken += got->size();
  return got;
}

Result<void> readAllInto(Server& s, SerialPort& port, std::string& buffer) {
  const int waiting = TRY(port.InBufferCount());
  if (waiting <= 0) return {};
  const std::string got = TRY(readBytes(s, port, 0));
  buffer += got;
  if (buffer.size() > kPanelBufferLimit) {
    const std::size_t excess = buffer.size() - kPanelBufferLimit;
    buffer.erase(0, excess);
    countDrop(s, kDropCommPortBuffer, excess);
  }
  return {};
}

// Bytes the port lost to a full input buffer since the last look.
void countOverrun(Server& s, const SerialPort& port) {
  const std::uint64_t dropped = port.droppedBytes();
  if (dropped > s.commInput.overrunSeen) countDrop(s, kDropCommPortOverrun, dropped - s.commInput.overrunSeen);
  s.commInput.overrunSeen = dropped;
}

void appendPanelEvent(Server& s, PanelEvent e) {
  Event ev;
  ev.InEventsDateAndTime = nowText(s);
  ev.InEventsPriority = std::move(e.priority);
  ev.InEventsName = std::move(e.nodeName);
  ev.InEventsMessage = std::move(e.message);
  ev.InEventsEventSource = std::string(kSourceCommPort);
  (void)appendEvent(s, std::move(ev));
}

// ---- traces (Debug/Event_CommPort.txt); received bytes are written as text

void traceBlock(Server& s, std::vector<std::string> body) {
  if (!traceOn(s, Trace::EventCommPort)) return;
  std::vector<std::string> lines;
  lines.reserve(body.size() + 4);
  lines.emplace_back(kDashes);
  for (auto& l : body) lines.push_back(std::move(l));
  lines.emplace_back(kDashes);
  lines.emplace_back();
  lines.emplace_back();
  traceLines(s, Trace::EventCommPort, lines);
}

void traceBuffer(Server& s, std::string_view buffer) {
  if (!traceOn(s, Trace::EventCommPort)) return;
  traceBlock(s, {"Time: " + nowText(s), "Buffert: " + std::to_string(buffer.size()) + " chr", decodeOutside(buffer)});
}

void traceEventList(Server& s) { traceEventList(s, "Comm Port", kSourceCommPort); }

// ---- cutting records out of what was read, a check's worth at a time

// Up to ten whole records from the front of `records`, each an event.
void cutCerberusRecords(Server& s, std::string& records) {
  for (int pass = 1; pass <= kCerberusRecordsPerCheck && records.size() >= kCerberusRecordLength; ++pass) {
    const std::string rec = records.substr(0, kCerberusRecordLength);
    records.erase(0, kCerberusRecordLength);
    appendPanelEvent(s, parseCerberusRecord(rec));
    if (traceOn(s, Trace::EventCommPort)) {
      traceBlock(s, {"Message Nr: " + std::to_string(pass), "Full Message, 259 chr (starts on next line):",
                     decodeOutside(rec)});
    }
  }
}

// Up to twenty pieces from the front of the Nokia buffer; the records among them become events.
void cutNokiaRecords(Server& s, std::string& buffer) {
  traceBuffer(s, buffer);
  std::vector<NokiaRow> rows;
  for (int i = 1; i <= kNokiaRowsPerCheck; ++i) {
    std::optional<NokiaPiece> piece = cutNokiaPiece(buffer);
    if (!piece) break;
    if (piece->kind == NokiaPiece::Kind::Garbage) {
      if (traceOn(s, Trace::EventCommPort)) {
        traceBlock(s, {"Message Nr: " + std::to_string(i), "Garbage in Message; skipped up to the next CR LF:",
                       decodeOutside(piece->text)});
      }
      continue;
    }
    NokiaRow row = parseNokiaRecord(piece->text);
    if (traceOn(s, Trace::EventCommPort)) {
      traceBlock(s, {"Message Nr: " + std::to_string(i), "OK Message, " + std::to_string(piece->text.size()) + " chr:",
                     decodeOutside(piece->text), "", "NodeName=" + row.NodeName, "LarmText=" + row.LarmText,
                     "Priority=" + row.Priority, "RaisClea=" + row.RaisClea});
    }
    rows.push_back(std::move(row));
  }
  NokiaEvents made = nokiaRowsToEvents(std::move(rows));
  for (PanelEvent& e : made.events) appendPanelEvent(s, std::move(e));
  if (!made.bad.empty()) {
    LogProcError(s, kErrInvalidCall,
                 "Nokia NMS/10 record of " + made.bad.front() + " has no comma in its alarm text; " +
                     std::to_string(made.bad.size()) + " such record(s) skipped",
                 kProcedure);
  }
}

// Up to ten lines from the front of the Tecoma buffer, each an event.
void cutTecomaLines(Server& s, std::string& buffer) {
  traceBuffer(s, buffer);
  for (int pass = 1; pass <= kTecomaLinesPerCheck; ++pass) {
    std::optional<std::string> line = cutTecomaLine(buffer);
    if (!line) break;
    std::string text = convertTecomaText(*line);
    if (traceOn(s, Trace::EventCommPort)) {
      traceBlock(s, {"Message Nr: " + std::to_string(pass), "Orginal: " + std::to_string(line->size()) + " chr",
                     decodeOutside(*line), "Converted: " + std::to_string(charLength(text)) + " chr", text});
    }
    appendPanelEvent(s, PanelEvent{"5 - Normal", "Tecoma", tabsToBlanks(std::move(text))});
  }
}

// ---- the three formats; each returns whether it processed input (false: it ended for lack of it)

// Fixed records of 259 characters. Records are read while whole ones wait, at most ten a check (the
// rest waits in the port); a record on its way is waited for while it grows, and dropped once it has
// stood still for kCerberusQuietMs, so that the records after it are cut in the right place.
Result<bool> takeCerberus(Server& s, SerialPort& port, Loop& loop) {
  using std::chrono::milliseconds;
  const int record = static_cast<int>(kCerberusRecordLength);
  const Clock& clock = loop.clock();
  const MonoTime start = clock.monotonic();
  std::string local;
  int waiting = TRY(port.InBufferCount());
  int seen = waiting;
  MonoTime grew = start;
  while (local.size() < kCerberusRecordLength * kCerberusRecordsPerCheck && waiting > 0) {
    if (waiting >= record) {
      const std::string got = TRY(readBytes(s, port, record));
      local += got;
      grew = clock.monotonic();
      seen = waiting - record;
    } else {
      const MonoTime now = clock.monotonic();
      if (waiting != seen) {
        seen = waiting;
        grew = now;
      } else if (now - grew >= milliseconds(kCerberusQuietMs)) {
        const std::string broken = TRY(readBytes(s, port, waiting));
        countDrop(s, kDropCommPortIncomplete);
        if (traceOn(s, Trace::EventCommPort)) {
          traceBlock(s, {"Time: " + nowText(s), "Incomplete Message, " + std::to_string(broken.size()) + " chr, dropped:",
                         decodeOutside(broken)});
        }
        break;
      }
      if (now - start >= milliseconds(kCerberusReadMs)) break;
      WaitMs(loop, kReadSliceMs);
    }
    waiting = TRY(port.InBufferCount());
  }
  letEventsRun(loop);
  if (local.empty()) return false;
  cutCerberusRecords(s, local);
  return true;
}

// Records framed by CR LF, at most twenty a check. Bytes that do not begin a record are skipped up to
// the next CR LF; a bad row is left out alone.
Result<bool> takeNokia(Server& s, SerialPort& port, Loop& loop) {
  std::string& buffer = s.commInput.CommPortBufferNokia;
  TRY(readAllInto(s, port, buffer));
  letEventsRun(loop);
  if (buffer.size() < kNokiaMinBuffer) return false;
  cutNokiaRecords(s, buffer);
  return true;
}

// Lines ended by LF, at most ten a check. A line without text makes no event.
Result<bool> takeTecoma(Server& s, SerialPort& port, Loop& loop) {
  std::string& buffer = s.commInput.CommPortBufferTecoma;
  TRY(readAllInto(s, port, buffer));
  letEventsRun(loop);
  if (buffer.size() < kTecomaMinBuffer) return false;
  cutTecomaLines(s, buffer);
  return true;
}

}  // namespace

std::optional<CommPortFormat> commPortFormat(std::string_view system) {
  for (const auto& f : kFormats) {
    if (f.system == system) return f;
  }
  return std::nullopt;
}

Result<void> setCommPortFormat(Server& s, std::string_view system) {
  CommPortInput& in = s.commInput;
  if (!in.commPortIn) return Error{EINVAL, "setCommPortFormat: no serial port"};
  const std::optional<CommPortFormat> format = commPortFormat(system);
  if (!format) return {};
  TRY(in.commPortIn->setInBufferSize(format->inBufferSize));
  TRY(in.commPortIn->setInputLen(format->inputLen));
  in.CommPortSystem = std::string(format->system);
  in.overrunSeen = in.commPortIn->droppedBytes();
  return {};
}

bool commPortInputOpen(const Server& s) { return s.commInput.commPortIn && s.commInput.commPortIn->PortOpen(); }

namespace {

// The buffer in memory of the port's panel format; null for a format the check never reads.
std::string* heldBuffer(CommPortInput& in) {
  if (in.CommPortSystem == kCommPortCerberus) return &in.CommPortBufferCerberus;
  if (in.CommPortSystem == kCommPortNokia) return &in.CommPortBufferNokia;
  if (in.CommPortSystem == kCommPortTecoma) return &in.CommPortBufferTecoma;
  return nullptr;
}

// Blanks, CR and LF only: what is left between records, no part of one.
bool onlyLineEnds(std::string_view text) { return text.find_first_not_of(" \r\n") == std::string_view::npos; }

// The close: what the panel sent and no check has read goes from the port into the format's buffer in
// memory first, where the stop takes it.
void closeCommPort(Server& s) {
  CommPortInput& in = s.commInput;
  if (!in.commPortIn) return;
  if (std::string* buffer = heldBuffer(in); buffer != nullptr && in.commPortIn->PortOpen()) {
    if (auto held = readAllInto(s, *in.commPortIn, *buffer); !held) LogProcError(s, held.error(), kProcedure);
  }
  in.commPortIn->close();
}

}  // namespace

bool commPortInputHolds(const Server& s) {
  const CommPortInput& in = s.commInput;
  return !in.CommPortBufferCerberus.empty() || !in.CommPortBufferNokia.empty() || !in.CommPortBufferTecoma.empty();
}

bool WriteHeldCommPortEventsToEventList(Server& s) {
  bool more = false;
  guarded(s, kProcedure, [&]() -> Result<void> {
    CommPortInput& in = s.commInput;
    std::string* buffer = heldBuffer(in);
    if (buffer == nullptr || buffer->empty()) return {};
    const std::size_t before = buffer->size();
    if (buffer == &in.CommPortBufferCerberus) cutCerberusRecords(s, *buffer);
    else if (buffer == &in.CommPortBufferNokia) cutNokiaRecords(s, *buffer);
    else cutTecomaLines(s, *buffer);
    traceEventList(s);
    more = buffer->size() < before && !buffer->empty();
    // What makes no whole record now never will: the port is closed.
    if (!more && !onlyLineEnds(*buffer)) countDrop(s, kDropCommPortIncomplete);
    if (!more) buffer->clear();
    return {};
  });
  return more;
}

void WriteCommPortEventsToEventList(Server& s) {
  guarded(s, kProcedure, [&]() -> Result<void> {
    CommPortInput& in = s.commInput;
    if (!in.commPortIn) return Error{EBADF, "the serial input is not open"};
    SerialPort& port = *in.commPortIn;
    Loop& loop = s.loop;
    bool processed = true;
    if (in.CommPortSystem == kCommPortCerberus) {
      processed = TRY(takeCerberus(s, port, loop));
    } else if (in.CommPortSystem == kCommPortNokia) {
      processed = TRY(takeNokia(s, port, loop));
    } else if (in.CommPortSystem == kCommPortTecoma) {
      processed = TRY(takeTecoma(s, port, loop));
    }
    countOverrun(s, port);
    if (!processed) return {};
    WaitMs(loop, kFinalWaitMs);
    traceEventList(s);
    return {};
  });
}

// ---- opening ----

namespace {

std::optional<HandshakeMode> handshakingOf(std::string_view text) {
  if (text == "No Handshaking") return HandshakeMode::None;
  if (text == "XON/XOFF") return HandshakeMode::XonXoff;
  if (text == "RTS/CTS") return HandshakeMode::RtsCts;
  if (text == "XON/XOFF and RTS/CTS") return HandshakeMode::XonXoffRtsCts;
  return std::nullopt;
}

struct CommPortRow {
  std::int64_t commPort{};
  std::string settings, handshaking;
};

// Everything up to and including the open, on the port s.commInput.commPortIn.
Result<void> openSerialInput(Server& s, Recordset& row, CommPortRow& r) {
  SerialPort& port = *s.commInput.commPortIn;
  r.commPort = TRY(row.integer("CommPort"));
  if (r.commPort < 0 || r.commPort > SerialPort::kMaxCommPort)
    return Error{8002, "Invalid port number: " + std::to_string(r.commPort)};
  TRY(port.setCommPort(static_cast<int>(r.commPort)));
  r.settings = TRY(row.text("Settings"));
  TRY(port.setSettings(r.settings));
  r.handshaking = TRY(row.text("Handshaking"));
  if (const auto mode = handshakingOf(r.handshaking)) TRY(port.setHandshaking(*mode));
  const std::string system = TRY(row.text("System"));
  TRY(setCommPortFormat(s, system));
  TRY(port.open());
  return {};
}

Result<std::string> openCommPort(Server& s, Recordset& row) {
  std::unique_ptr<SerialPort>& port = s.commInput.commPortIn;
  const auto enabled = row.boolean("Enabled");
  if (enabled.ok() && !*enabled) {
    s.listeners.CommPortState = 2;
    return std::string(kNotOpened);
  }
  if (port && port->PortOpen()) {
    port->close();
    letEventsRun(s.loop);
  }
  // A port that the settings file gives no modem lines (COMnLINES=none) switches RTS without a failure.
  port = std::make_unique<SerialPort>([&s](int n) { return commDevicePath(s, n); },
                                      [&s](int fd) {
                                        const int n = s.commInput.commPortIn->CommPort();
                                        return modemLinesFor(commPortHasLines(s, n), fd, s.commInput.commPortLines);
                                      });
  if (!enabled.ok()) return enabled.error();
  CommPortRow r;
  TRY(openSerialInput(s, row, r));  // failed: the input stays closed and is not read
  // What arrives waits in the port's buffer for the check; a port that fails is no longer read, and
  // the failure is reported at the next check.
  port->onError = [&s](const Error& e) { s.commInput.receiveErrors.note(e); };
  port->attach(s.loop);
  const bool rtsOn = port->setRTSEnable(true).ok();  // "Failed to Set RTS": not reported, the port stays open
  letEventsRun(s.loop);
  s.listeners.CommPortState = 1;
  const std::string com = "COM" + std::to_string(r.commPort);
  const std::string text = rtsOn ? statusLines({statusTimeStamp(s), "Comm Port Opened", com, r.settings, r.handshaking})
                                 : statusLines({statusTimeStamp(s), "Comm Port Opened", "Failed to Set RTS", com,
                                                r.settings, r.handshaking});
  return leftChars(text, kStatusCut);
}

}  // namespace

const InputDescription& commPortInput() {
  static constexpr InputDescription kInput{
      .name = "commPort",
      .table = "Event_CommPort",
      .statusColumn = "Status",
      .startedWords = "Comm Port Opened",
      .closedText = kNotOpened,
      .stateFlag = &ListenerState::CommPortState,
      .failure = {.always = "Comm Port Error"},
      .open = openCommPort,
      .close = closeCommPort,
      .errors = [](Server& s) { return &s.commInput.receiveErrors; },
      .procedure = "commPortIn_Error",
  };
  return kInput;
}

}  // namespace kestrova

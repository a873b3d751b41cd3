// Serial alarm-panel input: the panel formats, the opening of the port for a format, and the check step
// that turns what the panel sent into events of the event list (its state is comm_port_state.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/loop.h"
#include "platform/result.h"
#include "platform/serial.h"
#include "server/state/comm_port_state.h"

namespace kestrova {

struct InputDescription;
struct Server;

// ---- Opening ----

// The input "commPort" (Event_CommPort): a port open before is closed, a new one set up from the row
// (port number, settings, handshaking, the panel format by setCommPortFormat),
// opened, watched and RTS switched on; any failure is reported as "Comm Port Error" with the status
// text "Failed to Open Port". A port that the settings file gives no modem lines (COMnLINES=none)
// switches RTS without a failure; a port that another user holds does not open (platform/serial.h).
const InputDescription& commPortInput();

// Input buffer size and read length of a panel format; nothing for any other System text.
struct CommPortFormat {
  std::string_view system;
  int inBufferSize;
  int inputLen;  // 0: a read returns all that waits
};
std::optional<CommPortFormat> commPortFormat(std::string_view system);

// Sets the port's input buffer and read length by `system` and CommPortSystem to it, for the three
// panel formats; any other text changes neither. The port must exist and be closed.
Result<void> setCommPortFormat(Server& s, std::string_view system);

// True when the serial input's port is open: the check then calls WriteCommPortEventsToEventList.
bool commPortInputOpen(const Server& s);

// ---- The check's step while the port is open ----

// Reads what the panel sent, cuts it into records by CommPortSystem and appends one event per record
// (source "Comm Port"). At most 10 Cerberus records, 20 Nokia records or 10 Tecoma lines a check;
// the rest waits in the port or the buffers for the next check. Reports its own failures.
void WriteCommPortEventsToEventList(Server& s);

// ---- At the stop, once the port is closed (its close keeps in memory what the port still held) ----

// True while a panel buffer holds bytes.
bool commPortInputHolds(const Server& s);
// Cuts what the panel format's buffer holds into events as a check does (at most 10 Cerberus records,
// 20 Nokia records or 10 Tecoma lines a call), without waiting for the fill a check waits for: nothing
// more arrives. True while more may be cut; once nothing more can be, the buffer is emptied (a part of
// a record is counted as kDropCommPortIncomplete).
bool WriteHeldCommPortEventsToEventList(Server& s);

// Limits of the reading.
inline constexpr int kCerberusRecordsPerCheck = 10;
inline constexpr int kCerberusArrivingAtLeast = 25;  // fewer waiting: no record is on its way
inline constexpr int kCerberusQuietMs = 2000;        // an incomplete record that stays this long is dropped
inline constexpr int kCerberusReadMs = 10000;        // longest a check spends reading records
inline constexpr std::size_t kPanelBufferLimit = 65536;  // Nokia and Tecoma buffers, oldest bytes go first

// Drop kinds counted for the check's report.
inline constexpr std::string_view kDropCommPortOverrun = "Comm Port input buffer";
inline constexpr std::string_view kDropCommPortIncomplete = "Comm Port incomplete records";
inline constexpr std::string_view kDropCommPortBuffer = "Comm Port panel buffer";

}  // namespace kestrova

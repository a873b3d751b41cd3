// The serial alarm-panel input's state held by the server: the port, the panel format, what the
// panel sent that is not cut into records yet, and the port's failures between checks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/serial.h"
#include "server/state/receive_errors.h"

namespace kestrova {

// Everything of the serial input, owned by the server.
struct CommPortInput {
  std::unique_ptr<SerialPort> commPortIn;  // made and opened by the listener opening; null until then
  std::string CommPortSystem;              // "Cerberus CS1140", "Nokia NMS/10", "Tecoma" or empty
  std::string CommPortBufferNokia;         // received, not yet cut into records
  std::string CommPortBufferTecoma;
  std::string CommPortBufferCerberus;      // records the port still held when it closed (for the stop)
  std::uint64_t bytesTaken{};              // bytes read from the port so far
  std::uint64_t overrunSeen{};             // port overrun bytes already counted as drops
  ReceiveErrors receiveErrors;             // the port failed while the loop read it (it is then no
                                           // longer read); reported once a check as commPortIn_Error
  ModemLinesOpener commPortLines = openTtyModemLines;  // the port's modem lines (tests put simulated lines in)
};

}  // namespace kestrova

// The serial alarm-panel input's state held by the server: the port, the panel format, and what the
// panel sent that is not cut into records yet.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/serial.h"

namespace kestrova {

// Everything of the serial input, owned by the server.
struct CommPortInput {
  std::unique_ptr<SerialPort> commPortIn;  // made and opened by the listener opening; null until then
  std::string CommPortSystem;              // "Cerberus CS1140", "Nokia NMS/10", "Tecoma" or empty
  std::string CommPortBufferNokia;         // received, not yet cut into records
  std::string CommPortBufferTecoma;
  std::uint64_t bytesTaken{};              // bytes read from the port so far
  std::uint64_t overrunSeen{};             // port overrun bytes already counted as drops
};

}  // namespace kestrova

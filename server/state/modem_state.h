// State of the delivery's serial port: the port commPortOut (made at first use) and the two delays
// that pace every step on it.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/serial.h"

namespace kestrova {

struct ModemState {
  // The port of the modem, GSM or TETRA terminal or ESPA paging line. It is polled, never watched by
  // the loop: nothing arrives on it that a delivery does not wait for.
  std::unique_ptr<SerialPort> commPortOut;
  // Milliseconds; 0 until GetModemParameters has read a delay class.
  std::int16_t CommDelayShort{};
  std::int16_t CommDelayLong{};
  // Set when PortSettings was refused: the port is not opened with older settings.
  bool settingsRefused{};
  // The port's input buffer: everything one reply can bring between two reads, a listing of the
  // terminal's whole message store included (50 messages are about 18 KB; a full store of a few hundred
  // stays far below this). Applied at each opening.
  int inBufferSize{256 * 1024};
  // The modem lines of a tty (tests put simulated lines in); a port whose COMnLINES is "none" has none.
  ModemLinesOpener ttyLines = openTtyModemLines;
};

}  // namespace kestrova

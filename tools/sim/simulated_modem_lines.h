// Modem lines for tests: DTR and RTS that the port sets and the peer reads (both go down when the port
// closes, as a tty with HUPCL drops them), carrier detect that the peer sets and the port reads.
// Records each call and can fail on call N.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/serial.h"

namespace kestrova::sim {

class SimulatedModemLines {
 public:
  SimulatedModemLines();

  // For SerialPort: each port opened gets a view onto these lines.
  ModemLinesOpener opener() const;

  // The peer's side.
  bool dtr() const;
  bool rts() const;
  void setCarrier(bool on);

  // Calls made by the port, such as "setRts(true)" or "carrier()".
  const std::vector<std::string>& calls() const;
  // The n-th call from now on (1 = the next) fails with EIO; 0 fails none.
  void failOnCall(int n);

  struct State;  // shared by the lines handed to ports

 private:
  std::shared_ptr<State> state_;
};

}  // namespace kestrova::sim

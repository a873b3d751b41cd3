// A server whose delivery port COM3 is a scripted GSM or TETRA terminal (tools/sim/mobile_terminal.h)
// on a pseudo-terminal, in simulated time: in each 20 ms slice the terminal answers what arrived.
#pragma once

#include <string>
#include <vector>

#include "modem_fixture.h"
#include "tools/sim/mobile_terminal.h"

namespace kestrova::testing {

class TerminalTest : public ModemTest {
 protected:
  void SetUp() override {
    ModemTest::SetUp();
    eachSlice = [this] { terminal.serve(*peer); };
  }
  // Lets the last bytes reach the terminal once the server is done with the port.
  void drain() {
    for (int i = 0; i < 5; ++i) {
      terminal.serve(*peer);
      (void)peer->pumpAll();
    }
  }
  // The message bodies the terminal took or refused.
  std::vector<std::string> bodies() const {
    std::vector<std::string> out;
    for (const auto& m : terminal.messages()) out.push_back(m.body);
    return out;
  }

  sim::MobileTerminal terminal;
};

}  // namespace kestrova::testing

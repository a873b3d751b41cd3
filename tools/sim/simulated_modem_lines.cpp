/*
 * Keeps simulated serial control lines in memory, in one state shared by the test object and the
 * views its opener creates. A port's call is recorded first, may then fail, and only on success
 * changes or reads a line. The peer's calls go straight to the state and leave no record. Shared
 * ownership lets a view outlive the test object.
 */
#include "tools/sim/simulated_modem_lines.h"

#include <cerrno>

namespace kestrova::sim {

struct SimulatedModemLines::State {
  bool dtr{};
  bool rts{};
  bool carrier{};
  std::vector<std::string> calls;
  int failAt{};  // index into calls (1-based) that fails; 0 none

  Result<void> record(std::string call) {
    // Recorded before the check, so a failing call is listed too and the new size is its 1-based
    // number.
    calls.push_back(std::move(call));
    if (failAt != 0 && static_cast<int>(calls.size()) == failAt) {
      return Error{EIO, calls.back() + ": simulated failure"};
    }
    return {};
  }
};

namespace {

class Lines : public ModemLines {
 public:
  explicit Lines(std::shared_ptr<SimulatedModemLines::State> s) : s_(std::move(s)) {}
  // The port's close: DTR and RTS go down, as a tty's last close with HUPCL drops them.
  ~Lines() override {
    s_->dtr = false;
    s_->rts = false;
  }
  Lines(const Lines&) = delete;
  Lines& operator=(const Lines&) = delete;
  Result<void> setDtr(bool on) override {
    // A simulated failure returns here, leaving the line at its old level.
    TRY(s_->record(std::string("setDtr(") + (on ? "true" : "false") + ")"));
    s_->dtr = on;
    return {};
  }
  Result<void> setRts(bool on) override {
    TRY(s_->record(std::string("setRts(") + (on ? "true" : "false") + ")"));
    s_->rts = on;
    return {};
  }
  Result<bool> carrier() override {
    TRY(s_->record("carrier()"));
    return s_->carrier;
  }

 private:
  std::shared_ptr<SimulatedModemLines::State> s_;
};

}  // namespace

SimulatedModemLines::SimulatedModemLines() : state_(std::make_shared<State>()) {}

ModemLinesOpener SimulatedModemLines::opener() const {
  return [s = state_](int) -> std::unique_ptr<ModemLines> { return std::make_unique<Lines>(s); };
}

bool SimulatedModemLines::dtr() const { return state_->dtr; }
bool SimulatedModemLines::rts() const { return state_->rts; }
void SimulatedModemLines::setCarrier(bool on) { state_->carrier = on; }
const std::vector<std::string>& SimulatedModemLines::calls() const { return state_->calls; }
void SimulatedModemLines::failOnCall(int n) {
  // Counts on from the calls already made: with 3 recorded, failOnCall(2) stores 5, so only the
  // fifth call fails.
  state_->failAt = n == 0 ? 0 : static_cast<int>(state_->calls.size()) + n;
}

}  // namespace kestrova::sim

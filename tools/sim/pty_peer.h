// A scripted peer on a pseudo-terminal: the port under test opens slavePath() as its COMn device;
// the peer records everything it receives and plays its script, one write per pump() call.
#pragma once

#include <deque>
#include <string>

#include "platform/fd.h"
#include "platform/result.h"
#include "tools/sim/script.h"
#include "tools/sim/simulated_modem_lines.h"

namespace kestrova::sim {

// A new pseudo-terminal pair: the master side (non-blocking) for a peer, and the slave side, raw and
// kept open, so that the port under test may open and close it freely.
struct PtyPair {
  Fd master;
  Fd slaveKeeper;
  std::string slavePath;
};
Result<PtyPair> openPtyPair();
// Everything the master side holds now (empty when nothing waits).
Result<std::string> readAvailable(const PtyPair& pty);
// Writes what the master side takes now; the bytes written are removed from `bytes`.
Result<void> writeSome(const PtyPair& pty, std::string& bytes);

class PtyPeer {
 public:
  // A new pty pair; the slave side is raw and stays open inside the peer, so the port under test
  // may open and close it freely.
  static Result<PtyPeer> open();

  const std::string& slavePath() const { return pty_.slavePath; }
  int fd() const { return pty_.master.get(); }  // the master side, for poll()

  // Script: steps run in order after those already given.
  void play(const Script& script);
  void expect(std::string bytes, std::vector<std::string> replyChunks);
  void send(std::vector<std::string> chunks);
  void send(std::string bytes) { send(std::vector<std::string>{std::move(bytes)}); }

  // Reads what arrived (echoing it when the script says so), advances the script, and writes at most
  // one chunk.
  Result<void> pump();
  // Pumps until the script waits for input and nothing is left to write (at most maxPumps calls).
  Result<void> pumpAll(int maxPumps = 1000);
  bool done() const { return steps_.empty() && out_.empty(); }

  const std::string& received() const { return received_; }
  void clearReceived();

  // The modem lines between the port and this peer.
  SimulatedModemLines& lines() { return lines_; }

 private:
  Result<void> readAll();
  void advance();

  PtyPair pty_;
  std::deque<Step> steps_;
  std::deque<std::string> out_;
  std::string received_;
  size_t matched_{};  // bytes of received_ already used by an expect
  bool echo_{};       // send back what arrives
  SimulatedModemLines lines_;
};

}  // namespace kestrova::sim

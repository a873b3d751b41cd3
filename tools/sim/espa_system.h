// An ESPA 4.4.4 paging system on a pseudo-terminal, the peer of the ESPA delivery: it takes the poll
// and select sequence (EOT, "1" ENQ, its address and ENQ) and acknowledges the select, checks every
// paging block (block check character, computed here; its records: exactly the call number and the
// message, neither holding a control code of the protocol) and answers ACK or NAK, and keeps the
// pages it took. Bytes out of sequence get NAK; a select of another address gets no answer.
#pragma once

#include <string>
#include <vector>

#include "platform/result.h"
#include "tools/sim/pty_peer.h"

namespace kestrova::sim {

class EspaSystem {
 public:
  struct Options {
    std::string address = "2";  // the select address it answers
    int refuseBlocks = 0;       // the first n correct blocks still get NAK (a busy system)
    bool silent = false;        // answers nothing at all (a system switched off)
  };
  struct Page {
    std::string callNumber, message;
    bool operator==(const Page&) const = default;
  };

  static Result<EspaSystem> open(Options options);

  const std::string& slavePath() const { return pty_.slavePath; }
  int fd() const { return pty_.master.get(); }

  // Reads what arrived, acts on every complete transmission, writes its answers.
  Result<void> pump();

  const std::string& received() const { return received_; }
  const std::vector<Page>& pages() const { return pages_; }
  // What it made of each transmission, in order: "EOT", "poll", "select 2: ACK", "select 7: not mine",
  // "block: ACK", "block: NAK (block check character)", "out of sequence: NAK" ...
  const std::vector<std::string>& events() const { return events_; }

 private:
  enum class State { Idle, Reset, Polled, Selected };

  // Acts on the head of pending_; false when it must wait for more bytes.
  bool step();
  bool takeBlock();
  void answer(char c, std::string event);

  PtyPair pty_;
  Options options_;
  State state_{State::Idle};
  std::string pending_;   // bytes not yet taken
  std::string received_;  // every byte received
  std::string out_;
  std::vector<Page> pages_;
  std::vector<std::string> events_;
};

// The block check character of an ESPA 4.4.4 block: the exclusive OR of the bytes after SOH up to and
// including ETX.
char espaBlockCheck(std::string_view afterSohToEtx);

}  // namespace kestrova::sim

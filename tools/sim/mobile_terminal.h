// A GSM or TETRA terminal for the tests of SMS and SDS delivery: it runs the AT command lines it is
// sent (echoing them while echo is on), answers "OK", the "> " prompt of AT+CMGS, "+CSQ:" and "+CMGS:"
// for each message body ended by Ctrl-Z, and keeps the command lines and messages it took. Faults are
// scripted: the next command (or body) of a given beginning gets another answer, or none.
//
// A GSM terminal refuses the TETRA commands (AT+CTSDS, AT+CTSP) and a TETRA terminal the GSM service
// centre commands (AT+CSCA, AT+CSMS, AT+CSMP) with "ERROR". In PDU mode (AT+CMGF=0, the GSM default)
// AT+CMGS takes the octet count of the unit and the body must be hex digits of that many octets, with
// or without a service-centre address field in front; otherwise "+CMS ERROR: 304". Bytes that arrive
// outside a body are command lines when they hold "AT" (or "at"): from there to the CR.
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.h"
#include "tools/sim/pty_peer.h"

namespace kestrova::sim {

class MobileTerminal {
 public:
  enum class Kind { Gsm, Tetra };
  struct Message {
    std::string destination;  // the argument of AT+CMGS, as sent
    std::string body;         // up to the Ctrl-Z
    bool taken{};             // answered with "+CMGS:" and "OK"
    bool operator==(const Message&) const = default;
  };

  explicit MobileTerminal(Kind kind = Kind::Gsm) : kind_(kind) {}

  void setEcho(bool on) { echo_ = on; }
  // What AT+CSQ answers after "+CSQ: " (default "17,99").
  void setSignal(std::string csq) { signal_ = std::move(csq); }
  // The next command line beginning with `prefix` ("body": the next message body) gets `reply` in place
  // of its usual answer; an empty reply is silence. Several answers of one prefix go in order.
  void answerNext(std::string prefix, std::string reply) { answers_.emplace_back(std::move(prefix), std::move(reply)); }

  // Bytes from the port in; what the terminal writes back, in order.
  std::string take(std::string_view bytes);
  // Takes what `peer` received since the last call and queues the answers on it.
  void serve(PtyPeer& peer);

  // Every command line it ran, from its "AT" up to the CR.
  const std::vector<std::string>& commands() const { return commands_; }
  const std::vector<Message>& messages() const { return messages_; }

 private:
  void runLine(std::string_view line);
  void endBody();
  // The scripted answer for `what`, when one waits.
  bool scripted(std::string_view what, std::string& out);
  std::string answerFor(std::string_view command);

  Kind kind_;
  bool echo_{true};
  std::string signal_ = "17,99";
  int messageFormat_{0};  // AT+CMGF
  int nextReference_{1};
  std::deque<std::pair<std::string, std::string>> answers_;

  bool inBody_{};
  bool swallowLf_{};  // an LF right after a command's CR belongs to its line end
  std::string line_;
  Message pending_;
  std::string out_;
  std::size_t served_{};

  std::vector<std::string> commands_;
  std::vector<Message> messages_;
};

// The script form of a terminal (one setting a line, '#' starts a comment line):
//   terminal gsm | terminal tetra     first; the kind
//   echo on | echo off                (default on)
//   csq 17,99                         the AT+CSQ answer
//   answer PREFIX [REPLY]             answerNext(PREFIX, REPLY); REPLY with the escapes of script.h
Result<MobileTerminal> parseTerminal(std::string_view text);
// True when the text's first setting is "terminal".
bool isTerminalScript(std::string_view text);

}  // namespace kestrova::sim

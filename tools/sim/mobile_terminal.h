// A GSM or TETRA terminal for the tests of SMS and SDS delivery: it runs the AT command lines it is
// sent (echoing them while echo is on), answers "OK", the "> " prompt of AT+CMGS, "+CSQ:" and "+CMGS:"
// for each message body ended by Ctrl-Z (ESC gives the body up), and keeps the command lines and
// messages it took. Faults are scripted: the next command (or body) of a given beginning gets another
// answer, or none.
//
// A GSM terminal refuses the TETRA commands (AT+CTSDS, AT+CTSP) and a TETRA terminal the GSM service
// centre commands (AT+CSCA, AT+CSMS, AT+CSMP) with "ERROR". In PDU mode (AT+CMGF=0, the GSM default)
// AT+CMGS takes the octet count of the unit and the body must be hex digits of that many octets, with
// or without a service-centre address field in front; otherwise "+CMS ERROR: 304". In text mode after
// AT+CSCS="UCS2" the body must be hex digits, four a UTF-16 unit (high octet first), which the terminal
// reads as the text; otherwise "+CMS ERROR: 305". Bytes that arrive
// outside a body are command lines when they hold "AT" (or "at"): from there to the CR.
//
// A GSM terminal also has a message store of received SMS-DELIVER units (hex, as a PDU-mode listing
// shows them): AT+CPMS selects it, AT+CMGL=<stat> lists it in PDU mode ("+CMGL: <index>,<stat>,,<length>"
// and the unit on the next line; the unread ones are read from then on), AT+CMGD=<index> deletes one
// ("+CMS ERROR: 321" for an empty index). A message may arrive only once the store has been listed a
// number of times. Answers go out in chunks of at most 64 bytes, one a turn, as a serial line paces them;
// a faster line takes larger chunks, and a terminal behind USB or a network bridge writes each answer
// in one burst.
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
    std::string text{};       // text mode: the body as read in the character set of AT+CSCS (UTF-8)
    bool operator==(const Message&) const = default;
  };

  explicit MobileTerminal(Kind kind = Kind::Gsm) : kind_(kind) {}

  void setEcho(bool on) { echo_ = on; }
  // What AT+CSQ answers after "+CSQ: " (default "17,99").
  void setSignal(std::string csq) { signal_ = std::move(csq); }
  // The next command line beginning with `prefix` ("body": the next message body) gets `reply` in place
  // of its usual answer; an empty reply is silence. Several answers of one prefix go in order.
  void answerNext(std::string prefix, std::string reply) { answers_.emplace_back(std::move(prefix), std::move(reply)); }

  // A received message that is stored once the store has been listed `afterListings` times, in the
  // lowest free index from 1. `unit` as the listing shows it (with the service-centre field in front
  // unless the terminal lists without one).
  void receive(std::string unit, int afterListings = 0);
  // Bytes of an answer written in one turn; 0 writes each answer in one piece.
  void setChunkBytes(std::size_t bytes) { chunkBytes_ = bytes; }
  // Whether the listing's length counts the octets after a service-centre field (default) or all.
  void setServiceCentreInListing(bool on) { serviceCentreInListing_ = on; }
  struct StoredMessage {
    int index{};
    int status{};  // 0 received unread, 1 received read
    std::string unit;
    bool operator==(const StoredMessage&) const = default;
  };
  const std::vector<StoredMessage>& store() const { return store_; }

  // Bytes from the port in; what the terminal writes back, in order.
  std::string take(std::string_view bytes);
  // Takes what `peer` received since the last call and queues the answers on it.
  void serve(PtyPeer& peer);

  // Every command line it ran, from its "AT" up to the CR.
  const std::vector<std::string>& commands() const { return commands_; }
  const std::vector<Message>& messages() const { return messages_; }
  // Bodies given up by ESC after their prompt (none of them is among messages()).
  int cancelled() const { return cancelled_; }

 private:
  void runLine(std::string_view line);
  void endBody();
  // ESC in a body: the message is given up and answered with OK.
  void cancelBody();
  // The scripted answer for `what`, when one waits.
  bool scripted(std::string_view what, std::string& out);
  std::string answerFor(std::string_view command);
  std::string storeAnswer(std::string_view command);
  std::string listing(int status);

  Kind kind_;
  bool echo_{true};
  std::string signal_ = "17,99";
  int messageFormat_{0};  // AT+CMGF
  std::string charSet_ = "GSM";  // AT+CSCS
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
  int cancelled_{};

  std::vector<StoredMessage> store_;
  std::vector<std::pair<int, std::string>> arriving_;  // (listings before it arrives, unit)
  int listings_{};
  bool serviceCentreInListing_{true};
  std::size_t chunkBytes_{64};
};

// The script form of a terminal (one setting a line, '#' starts a comment line):
//   terminal gsm | terminal tetra     first; the kind
//   echo on | echo off                (default on)
//   csq 17,99                         the AT+CSQ answer
//   answer PREFIX [REPLY]             answerNext(PREFIX, REPLY); REPLY with the escapes of script.h
//   sms HEX                           receive(HEX): stored from the start
//   sms after N HEX                   receive(HEX, N): stored once the store has been listed N times
//   sca off                           setServiceCentreInListing(false)
//   line burst | line BAUD            each answer in one write, or paced for a line of BAUD bits a
//                                     second at one turn each 20 ms (BAUD / 500 bytes a turn)
Result<MobileTerminal> parseTerminal(std::string_view text);
// True when the text's first setting is "terminal".
bool isTerminalScript(std::string_view text);

}  // namespace kestrova::sim

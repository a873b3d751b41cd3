#include "server/delivery/espa.h"

#include "server/delivery/modem.h"
#include "server/runtime/errors.h"

namespace kestrova {
namespace {

constexpr std::string_view kEspaProcedure = "SendMessage_ESPA_444";
constexpr char kSoh = '\x01';
constexpr char kStx = '\x02';
constexpr char kEtx = '\x03';
constexpr char kEot = '\x04';
constexpr char kEnq = '\x05';
constexpr char kRs = '\x1E';
constexpr char kUs = '\x1F';
constexpr std::string_view kDefaultAddress = "2";

// Empties what waits in both directions, then writes.
Result<void> write(Server& s, std::string_view bytes) {
  SerialPort& port = commPortOut(s);
  TRY(port.setOutBufferCount(0));
  TRY(port.setInBufferCount(0));
  return port.Output(bytes);
}

Result<void> initPoll(Server& s, std::string_view address) {
  TRY(write(s, std::string(3, kEot)));
  waitShort(s, 2);
  TRY(write(s, std::string("1") + kEnq));
  waitShort(s);
  return write(s, std::string(address) + kEnq);
}

}  // namespace

std::string espaPagingBlock(std::string_view callNumber, std::string_view message) {
  std::string checked;
  checked += '1';
  checked += kStx;
  checked += '1';
  checked += kUs;
  checked += callNumber;
  checked += kRs;
  checked += '2';
  checked += kUs;
  checked += message;
  checked += kEtx;
  unsigned char bcc = 0;
  for (const char c : checked) bcc ^= static_cast<unsigned char>(c);
  return kSoh + checked + static_cast<char>(bcc);
}

void SendMessage_ESPA_444(Server& s, std::string_view command, std::string_view address, std::string_view callNumber,
                          std::string_view message) {
  std::string traced;
  Result<void> r;
  if (command == kEspaInitPoll) {
    const std::string_view selected = address.empty() ? kDefaultAddress : address;
    r = initPoll(s, selected);
    traced = "    Sending:  <EOT><EOT><EOT>1<ENQ>" + std::string(selected) + "<ENQ>";
  } else if (command == kEspaPagingBlock) {
    const std::string block = espaPagingBlock(callNumber, message);
    r = write(s, block);
    traced = "    Sending:  " + TranslateControlCodes(block);
  } else if (command == kEspaQuit) {
    r = write(s, std::string(1, kEot));
    traced = "    Sending:  <EOT>";
  } else {
    modemTrace(s, {""});
    return;
  }
  modemTrace(s, {"", traced + (r.ok() ? " --> OK." : " --> Error.")});
  if (!r.ok()) LogProcError(s, r.error(), kEspaProcedure);
}

}  // namespace kestrova

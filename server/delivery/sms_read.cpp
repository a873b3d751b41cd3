#include "server/delivery/sms_read.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "db/vocabulary.h"
#include "db/errors.h"
#include "platform/loop.h"
#include "platform/text.h"
#include "server/delivery/char_tables.h"
#include "server/delivery/delivery.h"
#include "server/delivery/format_mo.h"
#include "server/delivery/modem.h"
#include "server/delivery/modem_replies.h"
#include "server/delivery/operator_settings.h"
#include "server/delivery/pdu.h"
#include "server/runtime/cycle_state.h"
#include "server/runtime/errors.h"
#include "server/runtime/pending_lines.h"

namespace kestrova {
namespace {

constexpr std::string_view kReadSmsProcedure = "ReadSms";
constexpr std::string_view kReadOkReply = "OK\r";
constexpr std::string_view kListHeader = "+CMGL:";
constexpr int kReadCommandWaitSeconds = 4;
constexpr int kListWaitSeconds = 8;
constexpr int kLineWaitMs = 40;

void traceHeader(Server& s, const ModemParameters& m) {
  if (modemTraceOn(s)) modemTraceHeader(s, modemParametersTrace(m));
}

// A failure of the reading: event 106 with " (Module: ReadSms)", counted as an internal error.
void report(Server& s, const std::string& text) { LogProcError(s, 0, text, kReadSmsProcedure); }

std::string sendFailure(std::string_view command) {
  return "MT-SMS: Error when sending " + std::string(command) + "<CR> to MS.";
}

// One step of the dialogue: the command, attempted once and repeated up to `retries` more times until
// the terminal answers "OK" CR within `timeoutSeconds`, then one long delay. `listing`, when given,
// receives the whole reply. False (reported) when every attempt went unanswered, or (not reported) once a
// stop was requested.
bool step(Server& s, int retries, const std::string& command, int timeoutSeconds, std::string* listing = nullptr) {
  const bool answered = attempts(s, retries, [&] {
    SendATtoModem(s, command);
    if (listing != nullptr) return WaitForResponseMGL(s, kReadOkReply, timeoutSeconds, *listing);
    return WaitForResponse(s, kReadOkReply, timeoutSeconds);
  });
  if (!answered) {
    // A stop request ends the reading without a fault: what is still stored is read at the next start.
    if (!s.loop.stopRequested()) report(s, sendFailure(command));
    return false;
  }
  waitLong(s);
  return true;
}

// One entry of a PDU-mode listing: the "+CMGL:" header's index and the unit on the line after it.
struct Listed {
  int index{};
  std::string unit;
};

bool isLineEnd(char c) { return c == '\r' || c == '\n'; }

// The next entry from `pos` on (which then stands past its unit); nothing when no header follows. The
// listing is read by its headers, whatever comes before the first one (the command's echo, when the
// terminal echoes, or nothing).
Result<std::optional<Listed>> nextListed(std::string_view listing, std::size_t& pos) {
  const std::size_t header = listing.find(kListHeader, pos);
  if (header == std::string_view::npos) return std::optional<Listed>();
  std::size_t at = header + kListHeader.size();
  const std::size_t comma = listing.find(',', at);
  std::size_t headerEnd = at;
  while (headerEnd < listing.size() && !isLineEnd(listing[headerEnd])) ++headerEnd;
  const auto shapeError = [&] {
    return Error{kErrInvalidCall, "Unexpected listing line \"" + TranslateControlCodes(listing.substr(header, headerEnd - header)) + "\""};
  };
  if (comma == std::string_view::npos || comma > headerEnd) return shapeError();
  const std::string_view indexText = trimView(listing.substr(at, comma - at));
  Listed entry;
  const auto [end, ec] = std::from_chars(indexText.data(), indexText.data() + indexText.size(), entry.index);
  if (ec != std::errc() || end != indexText.data() + indexText.size() || indexText.empty() || entry.index < 0 ||
      entry.index > 32767)
    return shapeError();
  at = headerEnd;
  while (at < listing.size() && isLineEnd(listing[at])) ++at;
  std::size_t unitEnd = at;
  while (unitEnd < listing.size() && !isLineEnd(listing[unitEnd])) ++unitEnd;
  entry.unit = std::string(listing.substr(at, unitEnd - at));
  // A header directly followed by the next one has no unit: the next header is read as a header.
  if (entry.unit.starts_with(kListHeader)) {
    entry.unit.clear();
    unitEnd = at;
  }
  pos = unitEnd;
  return std::optional<Listed>(std::move(entry));
}

// The unit without the service-centre address field the terminal puts in front.
Result<std::string_view> withoutServiceCentre(std::string_view unit) {
  const auto length = hexToBytes(unit.substr(0, 2));
  if (unit.size() < 2 || !length) return Error{kErrInvalidCall, "No service-centre length in \"" + std::string(unit.substr(0, 40)) + "\""};
  const std::size_t skip = 2 + 2 * static_cast<unsigned char>((*length)[0]);
  if (skip > unit.size()) return Error{kErrInvalidCall, "Service-centre field longer than the unit \"" + std::string(unit.substr(0, 40)) + "\""};
  return unit.substr(skip);
}

// Decodes one unit into its line of SmsCmd.log, then waits the line's pause. A unit that cannot be
// decoded gives no line (reported); false only when the line could not be written (reported).
bool decodeIntoFile(Server& s, std::string_view unit) {
  bool written = true;
  guarded(s, "DecodePduIncom", [&]() -> Result<void> {
    const IncomingSms sms = TRY(decodeDeliverUnit(unit));
    // To a copy of the server's own while another program holds the file's lock: on the disk either way.
    if (auto appended = appendOrKeep(s, smsCmdFile(s), {joinFields({sms.sender, sms.text})}); !appended) {
      written = false;
      return appended.error();
    }
    return {};
  });
  (void)WaitMsUnlessStopping(s.loop, kLineWaitMs);  // a stop does not wait: the line is written all the same
  return written;
}

// The line of a listed message, by the terminal's protocol (any other protocol: nothing is decoded).
// False when the line could not be written.
bool writeListed(Server& s, std::string_view unit) {
  const std::string& protocol = s.sms.SmsProtocol;
  if (protocol == kProtocolPdu) return decodeIntoFile(s, unit);
  if (protocol != kProtocolPduSca) return true;
  auto rest = withoutServiceCentre(unit);
  if (rest.ok()) return decodeIntoFile(s, *rest);
  LogProcError(s, rest.error(), "DecodePduIncom");
  return true;
}

// Takes the listed messages in order, at most 50: unless `discard`, each one's line is written first,
// then the message is deleted from the terminal. False when the reading ended early (the failure is
// reported; the message whose line or delete failed and those after it stay stored). A message whose line
// an earlier reading wrote and whose delete failed is only deleted.
bool takeListed(Server& s, int retries, std::string_view listing, bool discard) {
  const std::optional<SmsWrittenNotDeleted> writtenBefore = std::exchange(s.sms.writtenNotDeleted, std::nullopt);
  std::size_t pos = 0;
  for (std::size_t taken = 0; taken < kSmsReadingMessages; ++taken) {
    auto next = nextListed(listing, pos);
    if (!next.ok()) {
      LogProcError(s, next.error(), kReadSmsProcedure);
      return false;
    }
    if (!next->has_value()) return true;
    const Listed& entry = **next;
    const bool written = writtenBefore && writtenBefore->index == entry.index && writtenBefore->unit == entry.unit;
    if (!discard && !written && !writeListed(s, entry.unit)) return false;
    if (!step(s, retries, "AT+CMGD=" + std::to_string(entry.index), kReadCommandWaitSeconds)) {
      if (!discard) s.sms.writtenNotDeleted = SmsWrittenNotDeleted{entry.index, entry.unit};
      return false;
    }
  }
  return true;
}

// The dialogue on the opened port: false when it ended early.
bool readStore(Server& s, const ModemParameters& m, bool discard) {
  SetRTS(s, true);
  const int retries = m.Retries;
  if (!step(s, retries, m.ModemInitString, kReadCommandWaitSeconds)) return false;
  if (!step(s, retries, "AT+CMGF=0", kReadCommandWaitSeconds)) return false;
  if (!step(s, retries, "AT+CSMS=0", kReadCommandWaitSeconds)) return false;
  if (!step(s, retries, "AT+CPMS=\"" + s.sms.SmsStorage + "\"", kReadCommandWaitSeconds)) return false;
  setActivity(s, Activity::DeviceWork, "Reading/Clearing SMS from MS");
  std::string listing;
  const std::uint64_t droppedBefore = commPortOut(s).droppedBytes();
  const bool listed = step(s, retries, "AT+CMGL=4", kListWaitSeconds, &listing);
  // A listing that overran the input buffer may have lost any part of a header, its index included:
  // nothing of it is trusted, so no message is deleted on its word. The loss is reported also when it
  // took the "OK" with it.
  if (const std::uint64_t lost = commPortOut(s).droppedBytes() - droppedBefore; lost > 0) {
    countDrop(s, "Modem port input while listing SMS (" + std::to_string(commPortOut(s).InBufferSize()) + " bytes)", lost);
    report(s, "MT-SMS: The list of stored SMS lost " + std::to_string(lost) +
                  " characters (input buffer full); no SMS was taken.");
    return false;
  }
  return listed && takeListed(s, retries, listing, discard);
}

// The fields of an SMS-DELIVER unit (3GPP 23.040), as bytes.
class UnitReader {
 public:
  explicit UnitReader(std::string bytes) : bytes_(std::move(bytes)) {}
  Result<std::string_view> take(std::size_t n, std::string_view field) {
    if (n > bytes_.size() - pos_) return Error{kErrInvalidCall, "The unit ends before its " + std::string(field)};
    const std::string_view out = std::string_view(bytes_).substr(pos_, n);
    pos_ += n;
    return out;
  }
  Result<unsigned> octet(std::string_view field) { return static_cast<unsigned char>(TRY(take(1, field))[0]); }
  std::string_view rest() const { return std::string_view(bytes_).substr(pos_); }

 private:
  std::string bytes_;
  std::size_t pos_{};
};

// The alphabet of a data coding scheme (3GPP 23.038); reserved codings read as the 7-bit default.
enum class Alphabet { Gsm7, Octets, Ucs2 };
Alphabet alphabetOf(unsigned dcs) {
  const unsigned group = dcs >> 4;
  if (group <= 0x7) {  // general data coding, with or without automatic deletion
    if (dcs & 0x20) return Alphabet::Octets;  // compressed: passed on as it came
    switch ((dcs >> 2) & 0x3) {
      case 1: return Alphabet::Octets;
      case 2: return Alphabet::Ucs2;
      default: return Alphabet::Gsm7;
    }
  }
  if (group == 0xE) return Alphabet::Ucs2;  // message waiting, store, UCS-2
  if (group == 0xF) return (dcs & 0x04) ? Alphabet::Octets : Alphabet::Gsm7;  // data coding / message class
  return Alphabet::Gsm7;
}

constexpr unsigned kUserDataHeader = 0x40;  // TP-UDHI of the first octet
constexpr unsigned kAlphanumeric = 5;        // type of number of an address

std::string_view withoutHeader(std::string_view octets, std::size_t headerOctets) {
  return octets.substr(std::min(octets.size(), headerOctets));
}

bool allDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The sender of an originating address: a number's digits (the semi-octets without their F filler),
// or the text of an alphanumeric address (GSM 7-bit in the semi-octets the length counts). A text
// that reads as digits goes in double quotes, so that it is never taken for the number it shows.
std::string senderOf(unsigned typeOfAddress, unsigned semiOctets, std::string_view address) {
  std::string sender;
  if (((typeOfAddress >> 4) & 0x7) == kAlphanumeric) {
    sender = leftChars(trim(IA5defIncom(unpackSeptets(address, semiOctets * 4 / 7))), kSmsSenderChars);
    return allDigits(sender) ? "\"" + sender + "\"" : sender;
  }
  for (const char c : semiOctetDigits(address, std::min<std::size_t>(semiOctets, kSmsSenderChars)))
    if (c != 'F') sender += c;
  return sender;
}

}  // namespace

QueueFile smsCmdFile(const Server& s) { return QueueFile((s.AppPath / std::string(kSmsCmdFile)).string()); }

QueueSpec smsCommandQueue(const Server& s) {
  // A line is a sender and the text of one message, far below this.
  constexpr std::size_t kMaxLine = std::size_t{1} << 20;
  return QueueSpec{std::string(kSmsCmdFile), false, smsCmdFile(s).lockPath(), FileOwner::ServerAndGroup, kMaxLine,
                   kSmsCommandCheckBytes, false};
}

Result<IncomingSms> decodeDeliverUnit(std::string_view unit) {
  auto bytes = hexToBytes(unit);
  if (!bytes) return Error{kErrInvalidCall, "No hex unit \"" + std::string(unit.substr(0, 40)) + "\""};
  UnitReader r(std::move(*bytes));
  const unsigned first = TRY(r.octet("first octet"));
  const unsigned digits = TRY(r.octet("address length"));
  const unsigned typeOfAddress = TRY(r.octet("type of address"));
  const std::string_view address = TRY(r.take((digits + 1) / 2, "address"));
  TRY(r.octet("protocol identifier"));
  const unsigned dcs = TRY(r.octet("data coding scheme"));
  TRY(r.take(7, "time stamp"));
  const unsigned length = TRY(r.octet("user-data length"));
  const std::string_view data = r.rest();

  IncomingSms sms;
  sms.sender = senderOf(typeOfAddress, digits, address);
  // A user-data header (a part of a concatenated message, a port ...) comes first: it is no text.
  const std::size_t headerOctets =
      (first & kUserDataHeader) != 0 && !data.empty() ? 1 + static_cast<unsigned char>(data[0]) : 0;
  switch (alphabetOf(dcs)) {
    case Alphabet::Gsm7: {
      const std::string septets = unpackSeptets(data, length);
      // The header fills whole septets: its octets and the fill bits up to the next septet.
      const std::size_t skip = std::min(septets.size(), (headerOctets * 8 + 6) / 7);
      sms.text = IA5defIncom(std::string_view(septets).substr(skip));
      break;
    }
    case Alphabet::Ucs2:
      sms.text = ucs2ToText(withoutHeader(data.substr(0, length), headerOctets));
      break;
    case Alphabet::Octets:
      sms.text = decodeOutside(withoutHeader(data.substr(0, length), headerOctets));
      break;
  }
  return sms;
}

void DecodePduIncom(Server& s, std::string_view unit) { (void)decodeIntoFile(s, unit); }

void ReadSms(Server& s, bool discard) {
  guarded(s, kReadSmsProcedure, [&]() -> Result<void> {
    ModemParameters m;
    GetModemParameters(s, m);
    traceHeader(s, m);
    setActivity(s, Activity::DeviceWork, "Sending " + m.ModemInitString + " to MS");
    SetDTR(s, true);
    PortClose(s);
    PortSettings(s, m.ModemSpeed, m.ModemSettings, m.CommPort);
    if (!PortOpen(s)) {
      report(s, "COM: Failed to open COM" + std::to_string(m.CommPort));
      return {};
    }
    readStore(s, m, discard);
    closeDeliveryPort(s);
    return {};
  });
  // Whatever ended the reading, the port is not left open.
  if (commPortOut(s).PortOpen()) closeDeliveryPort(s);
}

}  // namespace kestrova

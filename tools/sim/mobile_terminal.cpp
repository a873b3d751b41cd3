/*
 * Simulates the AT command side of a GSM or TETRA terminal that sends short messages and, as GSM,
 * lists and deletes stored ones. serve() hands the new bytes of a peer to take(), which splits
 * them into command lines and message bodies. runLine() and endBody() first look for a scripted
 * answer and only then work one out from the settings, the store and the message being entered;
 * the replies gather in out_, which take() returns. parseTerminal() builds a terminal from a text
 * script.
 */
#include "tools/sim/mobile_terminal.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <optional>

#include "tools/sim/script.h"

namespace kestrova::sim {
namespace {

constexpr char kSub = 0x1A;
constexpr char kEsc = 0x1B;
constexpr std::string_view kBody = "body";
constexpr std::string_view kOk = "\r\nOK\r\n";
constexpr std::string_view kError = "\r\nERROR\r\n";
constexpr std::string_view kPduError = "\r\n+CMS ERROR: 304\r\n";
constexpr std::string_view kIndexError = "\r\n+CMS ERROR: 321\r\n";
constexpr std::string_view kTextError = "\r\n+CMS ERROR: 305\r\n";
// The line speed is turned into bytes a turn with this: 9600 / 10 / 50 = 19. A speed of 500 gives
// 1 byte; a lower one would give 0, which serve() takes as no splitting at all, so the script
// reader refuses it.
constexpr int kTurnsPerSecond = 50;  // kestrova-ptysim's turn of 20 ms
constexpr int kStoreSize = 255;

// Changes ASCII letters only, whatever the locale; other bytes of a command pass unchanged.
std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool isDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Where the command of a line begins: its first "AT" or "at".
std::optional<std::size_t> commandStart(std::string_view line) {
  for (std::size_t i = 0; i + 1 < line.size(); ++i)
    if ((line[i] == 'A' && line[i + 1] == 'T') || (line[i] == 'a' && line[i + 1] == 't')) return i;
  return std::nullopt;
}

// A PDU-mode body: hex digits of `count` octets, or of a service-centre field and `count` octets.
bool validPdu(std::string_view count, std::string_view body) {
  // An even, non-empty body makes sure that the first two digits read below are a whole octet, and
  // the digit test that std::stoul has a number to read.
  if (body.empty() || body.size() % 2 != 0 || !isDigits(count)) return false;
  if (!std::all_of(body.begin(), body.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
    return false;
  const std::size_t octets = body.size() / 2;
  const std::size_t expected = std::stoul(std::string(count));
  const std::size_t scaLength = std::stoul(std::string(body.substr(0, 2)), nullptr, 16);
  // The first octet gives the length of the service-centre field without itself. With a count of
  // 20 and a body beginning "07", 20 octets pass, and so do 20 + 7 + 1 = 28.
  return octets == expected || octets == expected + scaLength + 1;
}

// True for empty text, unlike isDigits(), so an empty UCS2 body reads as an empty text.
bool isHex(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// Puts six bits in each byte after the first: 0x20AC becomes E2 82 AC.
void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// A text-mode body in UCS2: hex digits, four a UTF-16 unit, as UTF-8; nothing when it is not one.
std::optional<std::string> readUcs2(std::string_view body) {
  if (body.size() % 4 != 0 || !isHex(body)) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < body.size(); i += 4) {
    const auto unit = static_cast<char32_t>(std::stoul(std::string(body.substr(i, 4)), nullptr, 16));
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 8 <= body.size()) {
      const auto low = static_cast<char32_t>(std::stoul(std::string(body.substr(i + 4, 4)), nullptr, 16));
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
        // extra step of 4 passes over the low unit, which is used up here.
        appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        i += 4;
        continue;
      }
    }
    // A surrogate that found no partner above stands for no character, so the whole body is
    // refused.
    if (unit >= 0xD800 && unit <= 0xDFFF) return std::nullopt;
    appendUtf8(out, unit);
  }
  return out;
}

// Splits at the first blank only; the rest keeps its further blanks, and is empty when there is
// none.
std::pair<std::string_view, std::string_view> splitWord(std::string_view line) {
  const std::size_t blank = line.find(' ');
  if (blank == std::string_view::npos) return {line, {}};
  return {line.substr(0, blank), line.substr(blank + 1)};
}

}  // namespace

std::string MobileTerminal::take(std::string_view bytes) {
  for (const char c : bytes) {
    // The echo comes before the byte is acted on, so the CR that ends ATE0 is still echoed.
    if (echo_) out_ += c;
    // Tested before the body, or the LF of a CR LF after AT+CMGS would become the first character
    // of the message.
    if (std::exchange(swallowLf_, false) && c == '\n') continue;
    if (inBody_) {
      if (c == kSub) endBody();
      else if (c == kEsc) cancelBody();
      else pending_.body += c;
      continue;
    }
    if (c == '\r') {
      const std::string line = std::move(line_);
      line_.clear();
      swallowLf_ = true;
      runLine(line);
    } else if (c != '\n') {
      line_ += c;
    }
  }
  return std::exchange(out_, {});
}

void MobileTerminal::serve(PtyPeer& peer) {
  const std::string& got = peer.received();
  // served_ counts the bytes of the record already handled. A record shorter than that has begun
  // anew and is read from its start.
  if (got.size() < served_) served_ = 0;  // the peer's record was cleared
  const std::string answer = take(std::string_view(got).substr(served_));
  served_ = got.size();
  if (answer.empty()) return;
  std::vector<std::string> chunks;
  const std::size_t chunk = chunkBytes_ == 0 ? answer.size() : chunkBytes_;
  for (std::size_t at = 0; at < answer.size(); at += chunk) chunks.push_back(answer.substr(at, chunk));
  peer.send(std::move(chunks));
}

// Keeps store_ sorted by index and fills the lowest gap: with 1, 2 and 4 taken, the new message
// gets 3 and goes in before 4. A message due after more listings than were made so far waits in
// arriving_.
void MobileTerminal::receive(std::string unit, int afterListings) {
  if (afterListings > listings_) {
    arriving_.emplace_back(afterListings, std::move(unit));
    return;
  }
  int index = 1;
  while (std::any_of(store_.begin(), store_.end(), [&](const StoredMessage& m) { return m.index == index; })) ++index;
  if (index > kStoreSize) return;  // the store is full: the network keeps it
  const auto at = std::find_if(store_.begin(), store_.end(), [&](const StoredMessage& m) { return m.index > index; });
  store_.insert(at, StoredMessage{index, 0, std::move(unit)});
}

std::string MobileTerminal::listing(int status) {
  std::string out = "\r\n";
  for (StoredMessage& m : store_) {
    // Status 4 asks for every message, whatever its own status.
    if (status != 4 && m.status != status) continue;
    std::size_t octets = m.unit.size() / 2;
    // The length reported leaves out the service-centre field: a unit of 60 digits beginning "07"
    // has 30 octets and is listed with 30 - 8 = 22. std::min keeps a unit shorter than its field
    // says from going below zero.
    if (serviceCentreInListing_ && m.unit.size() >= 2 && isHex(m.unit.substr(0, 2)))
      octets -= std::min(octets, 1 + std::stoul(m.unit.substr(0, 2), nullptr, 16));
    out += "+CMGL: " + std::to_string(m.index) + "," + std::to_string(m.status) + ",," + std::to_string(octets) +
           "\r\n" + m.unit + "\r\n";
    // A message listed once is no longer new, so a second listing of status 0 leaves it out.
    if (m.status == 0) m.status = 1;
  }
  // Counted and handed on after the answer is built: a message that was waiting for this listing
  // is not in it, but can be in the next.
  ++listings_;
  std::vector<std::pair<int, std::string>> later;
  for (auto& [after, unit] : arriving_) {
    if (after <= listings_) receive(std::move(unit));
    else later.emplace_back(after, std::move(unit));
  }
  arriving_ = std::move(later);
  return out + std::string(kOk);
}

std::string MobileTerminal::storeAnswer(std::string_view command) {
  const std::string c = upper(command);
  if (c.starts_with("AT+CPMS=")) {
    const std::string used = std::to_string(store_.size()) + "," + std::to_string(kStoreSize);
    return "\r\n+CPMS: " + used + "," + used + "," + used + "\r\n" + std::string(kOk);
  }
  if (c.starts_with("AT+CMGL")) {
    // The value starts behind "AT+CMGL=", eight characters; a command without one lists status 0.
    const std::string status = c.size() > 8 ? c.substr(8) : "0";
    if (messageFormat_ != 0 || status.size() != 1 || status[0] < '0' || status[0] > '4') return std::string(kError);
    return listing(status[0] - '0');
  }
  const std::string index = c.substr(8);
  // The index must be written just as it was listed: "03" or "1,4" finds nothing and gets the
  // index error. A deleted index is free for receive() again.
  const auto it = std::find_if(store_.begin(), store_.end(),
                               [&](const StoredMessage& m) { return isDigits(index) && std::to_string(m.index) == index; });
  if (it == store_.end()) return std::string(kIndexError);
  store_.erase(it);
  return std::string(kOk);
}

void MobileTerminal::runLine(std::string_view line) {
  const auto start = commandStart(line);
  // Characters before the AT are skipped, and a line without one is neither recorded nor answered.
  if (!start) return;
  const std::string command(line.substr(*start));
  commands_.push_back(command);
  std::string reply;
  // A scripted answer replaces the command's effect as well as its reply: a scripted AT+CMGS opens
  // no body, a scripted AT+CMGF leaves the format as it was.
  if (scripted(command, reply)) {
    out_ += reply;
    return;
  }
  out_ += answerFor(command);
}

std::string MobileTerminal::answerFor(std::string_view command) {
  const std::string c = upper(command);
  const bool gsm = kind_ == Kind::Gsm;
  if (c == "ATE0" || c == "ATE1" || c == "ATE") {
    echo_ = c != "ATE0";
    return std::string(kOk);
  }
  if (c.starts_with("AT+CMGS=")) {
    // Cut from the command as typed, not from its upper-case copy. In PDU mode this is the octet
    // count, which endBody() checks the body against.
    const std::string argument(command.substr(8));
    if (gsm && messageFormat_ == 0 && !isDigits(argument)) return std::string(kPduError);
    pending_ = Message{argument, {}, false};
    inBody_ = true;
    return "\r\n> ";
  }
  if (gsm && (c.starts_with("AT+CPMS=") || c.starts_with("AT+CMGL") || c.starts_with("AT+CMGD=")))
    return storeAnswer(command);
  if (c == "AT+CSQ") return "\r\n+CSQ: " + signal_ + "\r\n" + std::string(kOk);
  if (c.starts_with("AT+CSCS=")) {
    std::string set = c.substr(8);
    // The size is tested because a single quote mark would be both front and back.
    if (set.size() < 2 || set.front() != '"' || set.back() != '"') return std::string(kError);
    charSet_ = set.substr(1, set.size() - 2);
    return std::string(kOk);
  }
  if (c.starts_with("AT+CMGF=")) {
    const std::string mode = c.substr(8);
    if (!isDigits(mode) || (gsm && mode != "0" && mode != "1")) return std::string(kError);
    messageFormat_ = std::stoi(mode);
    return std::string(kOk);
  }
  if (gsm && c.starts_with("AT+CT")) return std::string(kError);
  // Must stay ahead of the AT+CSMS= answer below, which is thus given by a GSM terminal only.
  // Commands that no test here names are answered OK.
  if (!gsm && (c.starts_with("AT+CSCA") || c.starts_with("AT+CSMS") || c.starts_with("AT+CSMP")))
    return std::string(kError);
  if (c.starts_with("AT+CSMS=")) return "\r\n+CSMS: 1,1,1\r\n" + std::string(kOk);
  return std::string(kOk);
}

void MobileTerminal::endBody() {
  inBody_ = false;
  std::string reply;
  // With a scripted reply the body is not checked, and the message is recorded as not taken even
  // when that reply reports success.
  if (!scripted(kBody, reply)) {
    std::optional<std::string> text = pending_.body;
    if (messageFormat_ == 1 && charSet_ == "UCS2") text = readUcs2(pending_.body);
    if (kind_ == Kind::Gsm && messageFormat_ == 0 && !validPdu(pending_.destination, pending_.body)) {
      reply = kPduError;
    } else if (kind_ == Kind::Gsm && !text) {
      reply = kTextError;
    } else {
      if (messageFormat_ == 1) pending_.text = *text;
      pending_.taken = true;
      // Only an accepted message uses up a reference number; a refused one is recorded below all
      // the same, with taken false.
      reply = "\r\n+CMGS: " + std::to_string(nextReference_++) + "\r\n" + std::string(kOk);
    }
  }
  out_ += reply;
  messages_.push_back(std::move(pending_));
  pending_ = {};
}

// The abandoned message is only counted, not put in messages_, and a scripted body answer stays
// for the next body.
void MobileTerminal::cancelBody() {
  inBody_ = false;
  pending_ = {};
  ++cancelled_;
  out_ += kOk;
}

// Takes the first answer that fits and removes it, so answers with the same prefix are used one by
// one. Commands are compared by prefix as typed, case included; the entry "body" fits message
// bodies alone.
bool MobileTerminal::scripted(std::string_view what, std::string& out) {
  const bool body = what == kBody;
  for (auto it = answers_.begin(); it != answers_.end(); ++it) {
    const bool match = body ? it->first == kBody : it->first != kBody && what.starts_with(it->first);
    if (!match) continue;
    out = std::move(it->second);
    answers_.erase(it);
    return true;
  }
  return false;
}

Result<MobileTerminal> parseTerminal(std::string_view text) {
  std::optional<MobileTerminal> terminal;
  int lineNo = 0;
  while (!text.empty()) {
    const std::size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    // Blank lines and remarks are counted too, so an error names the line as an editor shows it.
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    const auto [word, field] = splitWord(line);
    const auto bad = [&](const std::string& why) {
      return Error{EINVAL, "terminal line " + std::to_string(lineNo) + ": " + why};
    };
    if (!terminal) {
      if (word != "terminal" || (field != "gsm" && field != "tetra")) return bad("begin with terminal gsm or terminal tetra");
      terminal.emplace(field == "gsm" ? MobileTerminal::Kind::Gsm : MobileTerminal::Kind::Tetra);
    } else if (word == "echo" && (field == "on" || field == "off")) {
      terminal->setEcho(field == "on");
    } else if (word == "sms" && !field.empty()) {
      const auto [first, rest] = splitWord(field);
      if (first == "after") {
        const auto [count, unit] = splitWord(rest);
        if (!isDigits(count) || unit.empty()) return bad("sms after N HEX");
        terminal->receive(std::string(unit), std::stoi(std::string(count)));
      } else {
        terminal->receive(std::string(field));
      }
    } else if (word == "sca" && field == "off") {
      terminal->setServiceCentreInListing(false);
    } else if (word == "line" && field == "burst") {
      terminal->setChunkBytes(0);
    } else if (word == "line" && isDigits(field) && std::stoul(std::string(field)) >= 10 * kTurnsPerSecond) {
      // Ten bits a character (start, eight data bits, stop).
      terminal->setChunkBytes(std::stoul(std::string(field)) / 10 / kTurnsPerSecond);
    } else if (word == "csq" && !field.empty()) {
      terminal->setSignal(std::string(field));
    } else if (word == "answer" && !field.empty()) {
      const auto [prefix, replyField] = splitWord(field);
      auto chunks = unescapeChunks(replyField);
      if (!chunks.ok()) return bad(chunks.error().description);
      std::string reply;
      // The chunks are joined, as serve() divides answers by the line speed and not by the script.
      for (const auto& c : *chunks) reply += c;
      auto prefixChunks = unescapeChunks(prefix);
      if (!prefixChunks.ok()) return bad(prefixChunks.error().description);
      std::string prefixText;
      for (const auto& c : *prefixChunks) prefixText += c;
      terminal->answerNext(std::move(prefixText), std::move(reply));
    } else {
      return bad("unknown setting \"" + std::string(line) + "\"");
    }
  }
  if (!terminal) return Error{EINVAL, "terminal: empty script"};
  // The optional's content is an lvalue, so without std::move it would not be moved out.
  return std::move(*terminal);
}

// Decides by the first line that is neither blank nor a remark; whether the rest is valid is left
// to parseTerminal().
bool isTerminalScript(std::string_view text) {
  while (!text.empty()) {
    const std::size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    return splitWord(line).first == "terminal";
  }
  return false;
}

}  // namespace kestrova::sim

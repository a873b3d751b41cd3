#include "tools/sim/mobile_terminal.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <optional>

#include "tools/sim/script.h"

namespace kestrova::sim {
namespace {

constexpr char kSub = 0x1A;
constexpr std::string_view kBody = "body";
constexpr std::string_view kOk = "\r\nOK\r\n";
constexpr std::string_view kError = "\r\nERROR\r\n";
constexpr std::string_view kPduError = "\r\n+CMS ERROR: 304\r\n";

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
  if (body.empty() || body.size() % 2 != 0 || !isDigits(count)) return false;
  if (!std::all_of(body.begin(), body.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
    return false;
  const std::size_t octets = body.size() / 2;
  const std::size_t expected = std::stoul(std::string(count));
  const std::size_t scaLength = std::stoul(std::string(body.substr(0, 2)), nullptr, 16);
  return octets == expected || octets == expected + scaLength + 1;
}

std::pair<std::string_view, std::string_view> splitWord(std::string_view line) {
  const std::size_t blank = line.find(' ');
  if (blank == std::string_view::npos) return {line, {}};
  return {line.substr(0, blank), line.substr(blank + 1)};
}

}  // namespace

std::string MobileTerminal::take(std::string_view bytes) {
  for (const char c : bytes) {
    if (echo_) out_ += c;
    if (std::exchange(swallowLf_, false) && c == '\n') continue;
    if (inBody_) {
      if (c == kSub) endBody();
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
  if (got.size() < served_) served_ = 0;  // the peer's record was cleared
  const std::string answer = take(std::string_view(got).substr(served_));
  served_ = got.size();
  if (!answer.empty()) peer.send(answer);
}

void MobileTerminal::runLine(std::string_view line) {
  const auto start = commandStart(line);
  if (!start) return;
  const std::string command(line.substr(*start));
  commands_.push_back(command);
  std::string reply;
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
    const std::string argument(command.substr(8));
    if (gsm && messageFormat_ == 0 && !isDigits(argument)) return std::string(kPduError);
    pending_ = Message{argument, {}, false};
    inBody_ = true;
    return "\r\n> ";
  }
  if (c == "AT+CSQ") return "\r\n+CSQ: " + signal_ + "\r\n" + std::string(kOk);
  if (c.starts_with("AT+CMGF=")) {
    const std::string mode = c.substr(8);
    if (!isDigits(mode) || (gsm && mode != "0" && mode != "1")) return std::string(kError);
    messageFormat_ = std::stoi(mode);
    return std::string(kOk);
  }
  if (gsm && c.starts_with("AT+CT")) return std::string(kError);
  if (!gsm && (c.starts_with("AT+CSCA") || c.starts_with("AT+CSMS") || c.starts_with("AT+CSMP")))
    return std::string(kError);
  if (c.starts_with("AT+CSMS=")) return "\r\n+CSMS: 1,1,1\r\n" + std::string(kOk);
  return std::string(kOk);
}

void MobileTerminal::endBody() {
  inBody_ = false;
  std::string reply;
  if (!scripted(kBody, reply)) {
    if (kind_ == Kind::Gsm && messageFormat_ == 0 && !validPdu(pending_.destination, pending_.body)) {
      reply = kPduError;
    } else {
      pending_.taken = true;
      reply = "\r\n+CMGS: " + std::to_string(nextReference_++) + "\r\n" + std::string(kOk);
    }
  }
  out_ += reply;
  messages_.push_back(std::move(pending_));
  pending_ = {};
}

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
    } else if (word == "csq" && !field.empty()) {
      terminal->setSignal(std::string(field));
    } else if (word == "answer" && !field.empty()) {
      const auto [prefix, replyField] = splitWord(field);
      auto chunks = unescapeChunks(replyField);
      if (!chunks.ok()) return bad(chunks.error().description);
      std::string reply;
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
  return std::move(*terminal);
}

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

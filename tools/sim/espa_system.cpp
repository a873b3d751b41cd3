/*
 * Plays the receiving side of an ESPA 4.4.4 line as a small state machine. pump() adds what
 * arrived to pending_ and lets step() take transmissions from its head until one is incomplete;
 * the answers gather in out_ and are written at the end. Blocks are looked at only after EOT, poll
 * and select in that order; takeBlock() then judges one after another until the next EOT.
 */
#include "tools/sim/espa_system.h"

#include <algorithm>
#include <optional>

namespace kestrova::sim {
namespace {

constexpr char kSoh = '\x01';
constexpr char kStx = '\x02';
constexpr char kEtx = '\x03';
constexpr char kEot = '\x04';
constexpr char kEnq = '\x05';
constexpr char kAck = '\x06';
constexpr char kNak = '\x15';
constexpr char kRs = '\x1E';
constexpr char kUs = '\x1F';
// The control codes the protocol runs on, which no value of a record holds.
const std::string kFramingCodes = {'\x01', kStx, kEtx, kEot, kEnq, kAck, kNak, kRs, kUs};

// False for empty text, which turns away an ENQ with no address before it and a page with no call
// number.
bool allDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// For the three bytes "1" STX ETX it gives 0x31 ^ 0x02 ^ 0x03 = 0x30.
char espaBlockCheck(std::string_view afterSohToEtx) {
  unsigned char bcc = 0;
  for (const char c : afterSohToEtx) bcc ^= static_cast<unsigned char>(c);
  return static_cast<char>(bcc);
}

Result<EspaSystem> EspaSystem::open(Options options) {
  EspaSystem e;
  e.pty_ = TRY(openPtyPair());
  e.options_ = std::move(options);
  return e;
}

Result<void> EspaSystem::pump() {
  const std::string got = TRY(readAvailable(pty_));
  received_ += got;
  pending_ += got;
  while (!pending_.empty() && step()) {
  }
  if (!out_.empty()) TRY(writeSome(pty_, out_));
  return {};
}

void EspaSystem::answer(char c, std::string event) {
  // The event is recorded even when silent holds the answer back, and the state moves on as if it
  // had been sent.
  events_.push_back(std::move(event));
  if (!options_.silent) out_ += c;
}

bool EspaSystem::step() {
  if (pending_.front() == kEot) {
    pending_.erase(0, 1);
    events_.emplace_back("EOT");
    state_ = State::Reset;
    return true;
  }
  switch (state_) {
    case State::Idle:
      // Not addressed: whatever comes before an EOT is not for this system.
      pending_.erase(0, 1);
      return true;
    case State::Reset:
      // Past this line a leading "1" has a second byte, which the next test reads.
      if (pending_ == "1") return false;  // the ENQ is still to come
      if (pending_[0] == '1' && pending_[1] == kEnq) {
        pending_.erase(0, 2);
        events_.emplace_back("poll");
        state_ = State::Polled;
        return true;
      }
      pending_.erase(0, 1);
      answer(kNak, "out of sequence: NAK");
      // Idle drops the rest unanswered up to the next EOT, so a wrong sequence gets one NAK and
      // not one a byte.
      state_ = State::Idle;
      return true;
    case State::Polled: {
      const std::size_t enq = pending_.find(kEnq);
      if (enq == std::string::npos) {
        if (allDigits(pending_)) return false;
        pending_.clear();
        answer(kNak, "out of sequence: NAK");
        state_ = State::Idle;
        return true;
      }
      const std::string address = pending_.substr(0, enq);
      pending_.erase(0, enq + 1);
      if (!allDigits(address)) {
        answer(kNak, "out of sequence: NAK");
        state_ = State::Idle;
      } else if (address != options_.address) {
        events_.push_back("select " + address + ": not mine");
        state_ = State::Idle;
      } else {
        answer(kAck, "select " + address + ": ACK");
        state_ = State::Selected;
      }
      return true;
    }
    case State::Selected:
      if (pending_.front() != kSoh) {
        pending_.erase(0, 1);  // line noise between blocks
        return true;
      }
      return takeBlock();
  }
  return false;
}

bool EspaSystem::takeBlock() {
  const std::size_t etx = pending_.find(kEtx);
  if (etx == std::string::npos || etx + 1 >= pending_.size()) return false;  // the BCC is still to come
  // pending_[0] is SOH, so the index of ETX is also the number of bytes to check: with ETX at 9,
  // bytes 1 to 9 are checked, byte 10 is the BCC and 11 bytes are removed.
  const std::string checked = pending_.substr(1, etx);
  const char bcc = pending_[etx + 1];
  pending_.erase(0, etx + 2);
  if (espaBlockCheck(checked) != bcc) {
    // The state stays Selected after a refusal, so the sender can repeat the block without a new
    // select.
    answer(kNak, "block: NAK (block check character)");
    return true;
  }
  // "1" STX, then records separated by RS, each an identifier, US and its value, then ETX: exactly the
  // call number (record 1) and the message (record 2), no other record and no US inside a value.
  std::vector<std::string> records;
  const std::string head = std::string("1") + kStx;
  if (checked.rfind(head, 0) == 0) {
    const std::string data = checked.substr(head.size(), checked.size() - 1 - head.size());
    for (std::size_t at = 0;;) {
      const std::size_t rs = data.find(kRs, at);
      records.push_back(data.substr(at, rs == std::string::npos ? std::string::npos : rs - at));
      if (rs == std::string::npos) break;
      at = rs + 1;
    }
  }
  const auto value = [&](std::size_t i, const char* id) -> std::optional<std::string> {
    const std::string field = std::string(id) + kUs;
    if (i >= records.size() || records[i].rfind(field, 0) != 0) return std::nullopt;
    std::string v = records[i].substr(field.size());
    if (v.find_first_of(kFramingCodes) != std::string::npos) return std::nullopt;
    return v;
  };
  const auto callNumber = value(0, "1"), message = value(1, "2");
  // The count is tested too, since value() is asked for the first two records only and would pass
  // over a third.
  if (records.size() != 2 || !callNumber || !message) {
    answer(kNak, "block: NAK (layout)");
    return true;
  }
  Page page{*callNumber, *message};
  if (!allDigits(page.callNumber)) {
    answer(kNak, "block: NAK (call number)");
    return true;
  }
  // Counted down only by blocks that passed the checks above: with refuseBlocks 2, the third
  // correct block is the first to be kept.
  if (options_.refuseBlocks > 0) {
    --options_.refuseBlocks;
    answer(kNak, "block: NAK (refused)");
    return true;
  }
  pages_.push_back(std::move(page));
  answer(kAck, "block: ACK");
  return true;
}

}  // namespace kestrova::sim

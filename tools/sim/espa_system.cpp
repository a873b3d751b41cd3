#include "tools/sim/espa_system.h"

#include <algorithm>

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

bool allDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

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
      if (pending_ == "1") return false;  // the ENQ is still to come
      if (pending_[0] == '1' && pending_[1] == kEnq) {
        pending_.erase(0, 2);
        events_.emplace_back("poll");
        state_ = State::Polled;
        return true;
      }
      pending_.erase(0, 1);
      answer(kNak, "out of sequence: NAK");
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
  const std::string checked = pending_.substr(1, etx);
  const char bcc = pending_[etx + 1];
  pending_.erase(0, etx + 2);
  if (espaBlockCheck(checked) != bcc) {
    answer(kNak, "block: NAK (block check character)");
    return true;
  }
  // "1" STX "1" US call-number RS "2" US message ETX
  const std::string head = std::string("1") + kStx + "1" + kUs;
  const std::string middle = std::string(1, kRs) + "2" + kUs;
  const std::size_t rs = checked.find(middle);
  if (checked.rfind(head, 0) != 0 || rs == std::string::npos) {
    answer(kNak, "block: NAK (layout)");
    return true;
  }
  Page page{checked.substr(head.size(), rs - head.size()),
            checked.substr(rs + middle.size(), checked.size() - 1 - (rs + middle.size()))};
  if (!allDigits(page.callNumber)) {
    answer(kNak, "block: NAK (call number)");
    return true;
  }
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

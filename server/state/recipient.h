// A receiver with the text for it and the result of its delivery: what a send-list row and a buffered
// message hold and what the delivery routines take. Their text is shared between the rows of one check.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "db/vocabulary.h"

namespace kestrova {

// An alarm text that the rows of one check share: a group's text, and every send-list and buffer row
// made from it, hold the same characters. Reading never copies; assigning a new text or edit() gives
// this holder a text of its own and leaves the others as they were.
class SharedText {
 public:
  SharedText() = default;
  SharedText(std::string text)  // NOLINT(google-explicit-constructor): a text is assigned like a string
      : text_(text.empty() ? nullptr : std::make_shared<std::string>(std::move(text))) {}
  SharedText(const char* text) : SharedText(std::string(text)) {}  // NOLINT(google-explicit-constructor)

  const std::string& str() const { return text_ ? *text_ : noText(); }
  operator const std::string&() const { return str(); }  // NOLINT(google-explicit-constructor)
  operator std::string_view() const { return str(); }     // NOLINT(google-explicit-constructor)
  std::size_t size() const { return str().size(); }
  bool empty() const { return str().empty(); }
  bool starts_with(std::string_view prefix) const { return str().starts_with(prefix); }
  // The text to change in place: copied first when another row shares it.
  std::string& edit() {
    if (!text_) text_ = std::make_shared<std::string>();
    else if (text_.use_count() > 1) text_ = std::make_shared<std::string>(*text_);
    return *text_;
  }
  void erase(std::size_t pos, std::size_t n) { edit().erase(pos, n); }
  // The text as a routine rewrote it: one that came out as it was stays shared with the other holders.
  void rewrite(std::string text) {
    if (str() != text) *this = SharedText(std::move(text));
  }

  friend bool operator==(const SharedText& a, const SharedText& b) {
    return a.text_ == b.text_ || a.str() == b.str();
  }
  friend bool operator==(const SharedText& a, std::string_view b) { return a.str() == b; }
  friend bool operator==(const SharedText& a, const std::string& b) { return a.str() == b; }
  friend bool operator==(const SharedText& a, const char* b) { return a.str() == b; }
  friend std::ostream& operator<<(std::ostream& out, const SharedText& t) { return out << t.str(); }

 private:
  static const std::string& noText() {
    static const std::string none;
    return none;
  }
  std::shared_ptr<std::string> text_;
};

// A receiver with the text for it and, once delivered, the result: what a send-list row (Recv...) and
// a buffered message (BufferRecv...) both hold, so that one becomes the other by one assignment. The
// delivery routines take it as it is and set the result; a routine may rewrite the text as it goes out
// (the mail and popup routines turn ">>" into line breaks and cut it).
struct Recipient {
  std::string Name{};  // empty: no receiver
  std::string Type{};  // "PhoneDA", "PhoneMO", "PagerAlfa", "PagerNum", "MailSMTP" or "PopupNetSend"
  std::string Addr{};  // phone or pager number, mail address, user name or program
  std::string Oper{};  // operator profile; mail servers joined by ";"; empty for the others
  SharedText Mess{};
  bool PagerNumMoCall{};
  std::string PagerNumCode{};
  std::int16_t PagerNumDelay{};
  kestrova::SendStatus SendStatusInt{};  // qualified: the next member takes the type's name
  std::string SendStatus{};
};

}  // namespace kestrova

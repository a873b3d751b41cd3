/*
 * Builds a complete mail text from a MailContent and provides the encoding steps for it. Text
 * arrives as UTF-8: header values pass through blankControls and, when not plain ASCII, through a
 * Converter and base64 into encoded words; the body is converted whole and then wrapped by
 * quotedPrintable. composeMail checks addresses and character set first and prepares each value
 * that can fail before it joins the headers, so an error yields no partial message. Only the
 * counter behind messageId lives on between calls.
 */
#include "server/delivery/mail_message.h"

#include <errno.h>
#include <iconv.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "db/errors.h"
#include "platform/text.h"

namespace kestrova {
namespace {

// An iconv descriptor released on scope exit.
class Converter {
 public:
  explicit Converter(const std::string& charset) : cd_(iconv_open((charset + "//TRANSLIT").c_str(), "UTF-8")) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  // iconv_open reports failure as (iconv_t)-1, not as null; the destructor needs this test before
  // it closes.
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts the whole text and returns the converter to its initial state (a stateful set such as
  // ISO-2022-JP ends in ASCII).
  std::string convert(std::string_view in) {
    std::string out;
    char buffer[256];
    char* src = const_cast<char*>(in.data());
    std::size_t srcLeft = in.size();
    while (srcLeft > 0) {
      char* dst = buffer;
      std::size_t dstLeft = sizeof buffer;
      // iconv advances src and dst as it goes, so what it converted before an error is in the
      // buffer and is appended before rc is tested. E2BIG only means the 256 bytes are full; the
      // next round continues from src.
      const std::size_t rc = iconv(cd_, &src, &srcLeft, &dst, &dstLeft);
      out.append(buffer, static_cast<std::size_t>(dst - buffer));
      if (rc != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
      // A character the set cannot show, or a broken sequence: "?" in place of one character.
      flush(out);
      // The flush has put a stateful set back to ASCII; otherwise "?" could be read as part of a
      // multi-byte character.
      out += '?';
      std::size_t pos = static_cast<std::size_t>(src - in.data());
      nextChar(in, pos);
      // src stands at the start of the character that failed. With src at offset 5 and a two-byte
      // character there, pos becomes 7 and srcLeft drops by 2.
      srcLeft -= pos - static_cast<std::size_t>(src - in.data());
      src = const_cast<char*>(in.data()) + pos;
    }
    flush(out);
    return out;
  }

 private:
  void flush(std::string& out) {
    char buffer[16];
    char* dst = buffer;
    std::size_t dstLeft = sizeof buffer;
    // Null input makes iconv write the bytes that return to the initial state; a set without shift
    // states writes none.
    iconv(cd_, nullptr, nullptr, &dst, &dstLeft);
    out.append(buffer, static_cast<std::size_t>(dst - buffer));
  }
  iconv_t cd_;
};

std::string effectiveCharset(const std::string& charset) { return charset.empty() ? "ISO-8859-1" : charset; }

// A character-set name goes into headers: letters, digits and "-_.:" only.
bool isCharsetName(std::string_view name) {
  // The cap of 40 also bounds the overhead in encodeHeaderText: 7 + 40 = 47 leaves 28 of 75
  // characters, enough for 21 raw bytes.
  if (name.empty() || name.size() > 40) return false;
  for (const char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
          c == '.' || c == ':'))
      return false;
  return true;
}

Error unknownCharset(const std::string& set) { return Error{kErrInvalidCall, "Unknown character set " + set}; }

bool isPlainHeaderText(std::string_view s) {
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c > 0x7E) return false;
  }
  // A mail reader could take a literal "=?" for the start of an encoded word, so such text is
  // encoded even though it is ASCII.
  return s.find("=?") == std::string_view::npos;
}

// Control characters (C0, DEL and C1) as blanks: a header value never breaks its line.
std::string blankControls(std::string_view utf8) {
  std::string out;
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    const char32_t c = nextChar(utf8, pos);
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) out += ' ';
    else appendChar(out, c);
  }
  return out;
}

std::string quotedString(std::string_view ascii) {
  std::string out = "\"";
  for (const char c : ascii) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

std::string rfc5322Date(WallTime now) {
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  struct tm local {};
  localtime_r(&t, &local);
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // tm_gmtoff is in seconds east of UTC. For -12600 the offset is -210 minutes; sign and size are
  // printed apart, giving "-0330".
  const long offset = local.tm_gmtoff / 60;
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", kDays[local.tm_wday],
                local.tm_mday, kMonths[local.tm_mon], local.tm_year + 1900, local.tm_hour, local.tm_min,
                local.tm_sec, offset < 0 ? '-' : '+', (offset < 0 ? -offset : offset) / 60,
                (offset < 0 ? -offset : offset) % 60);
  return buffer;
}

std::string messageId(WallTime now) {
  // Tells apart two messages that this process dates to the same microsecond; atomic because
  // threads may compose at the same time.
  static std::atomic<unsigned> counter{0};
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
  char host[256] = "localhost";
  gethostname(host, sizeof host - 1);
  std::string domain;
  for (const char c : std::string_view(host))
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.') domain += c;
  if (domain.empty()) domain = "localhost";
  std::string id = "<";
  id += std::to_string(micros);
  id += '.';
  id += std::to_string(::getpid());
  id += '.';
  id += std::to_string(++counter);
  id += ".kestrova@";
  id += domain;
  id += '>';
  return id;
}

// The label X-Priority carries beside its code.
const char* priorityLabel(const std::string& code) {
  if (code == "1") return "Highest";
  if (code == "3") return "Normal";
  if (code == "4") return "Low";
  return nullptr;
}

const char* importanceWord(const std::string& code) {
  if (code == "1") return "High";
  if (code == "3") return "Normal";
  if (code == "4") return "Low";
  return nullptr;
}

}  // namespace

bool isSafeMailAddress(std::string_view address) {
  if (address.empty() || address.size() > 254) return false;
  const std::size_t at = address.rfind('@');
  if (at == 0 || at == std::string_view::npos || at + 1 == address.size()) return false;
  for (const char ch : address) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c >= 0x7F) return false;
    if (std::string_view("\"<>,;()\\[]:").find(ch) != std::string_view::npos) return false;
  }
  return true;
}

Result<std::string> convertCharset(std::string_view utf8, const std::string& charset) {
  const std::string set = effectiveCharset(charset);
  if (!isCharsetName(set)) return unknownCharset(set);
  Converter conv(set);
  if (!conv.ok()) return unknownCharset(set);
  return conv.convert(utf8);
}

std::string base64(std::string_view bytes) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    out += kDigits[(v >> 6) & 63];
    out += kDigits[v & 63];
  }
  if (i < bytes.size()) {
    // One or two bytes are left, the missing ones counting as zero bits. "M" gives v = 0x4D0000,
    // digits 19 and 16, hence "TQ=="; two bytes give three digits and one "=".
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kDigits[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

Result<std::string> encodeHeaderText(std::string_view utf8, const std::string& charset) {
  const std::string text = blankControls(utf8);
  // Plain text returns before the character-set name is looked at, so a bad name fails only when
  // encoding is needed.
  if (isPlainHeaderText(text)) return text;
  const std::string set = effectiveCharset(charset);
  if (!isCharsetName(set)) return unknownCharset(set);
  Converter conv(set);
  if (!conv.ok()) return unknownCharset(set);
  // Each word carries as many whole characters as fit in 75 characters of encoded form.
  const std::size_t overhead = 7 + set.size();
  // Base64 makes 4 characters of 3 bytes. For ISO-8859-1 the overhead is 17, leaving 58: 14
  // groups, so 42 raw bytes and a word of 73 characters.
  const std::size_t maxRaw = overhead < 75 ? (75 - overhead) / 4 * 3 : 3;
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = pos;
    std::string chunk;
    while (end < text.size()) {
      std::size_t next = end;
      nextChar(text, next);
      // Converted again from the word's start for each added character: shift sequences of a
      // stateful set count toward the size, and each word must begin and end in the initial state.
      std::string candidate = conv.convert(std::string_view(text).substr(pos, next - pos));
      if (candidate.size() > maxRaw && end > pos) break;
      chunk = std::move(candidate);
      end = next;
    }
    if (!out.empty()) out += "\r\n ";
    out += "=?" + set + "?B?" + base64(chunk) + "?=";
    pos = end;
  }
  return out;
}

std::string quotedPrintable(std::string_view bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  std::size_t pos = 0;
  bool firstLine = true;
  // The bound includes the size itself, so a final line break is kept: "a\n" gives "a", then CR LF
  // and an empty last line.
  while (pos <= bytes.size()) {
    std::size_t end = bytes.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = bytes.size();
    const std::string_view line = bytes.substr(pos, end - pos);
    if (!firstLine) out += "\r\n";
    firstLine = false;
    std::size_t width = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
      const auto c = static_cast<unsigned char>(line[i]);
      const bool last = i + 1 == line.size();
      std::string piece;
      // A blank at the end of a line may be stripped in transport, and a "." at its start has a
      // meaning in SMTP, so they become =20 and =2E.
      const bool literal = (c >= 33 && c <= 126 && c != '=' && !(c == '.' && width == 0)) ||
                           ((c == ' ' || c == '\t') && !last);
      if (literal) piece = static_cast<char>(c);
      else piece = {'=', kHex[c >> 4], kHex[c & 15]};
      // 75 keeps one column free for the "=" of a soft break. A piece is added whole, so no "=XX"
      // is split across lines.
      if (width + piece.size() > 75) {
        out += "=\r\n";
        width = 0;
        // This "." was judged literal at a later column but now starts a line.
        if (piece == ".") piece = "=2E";
      }
      out += piece;
      width += piece.size();
    }
    if (end >= bytes.size()) break;
    pos = end + ((bytes[end] == '\r' && end + 1 < bytes.size() && bytes[end + 1] == '\n') ? 2 : 1);
  }
  return out;
}

Result<std::string> composeMail(const MailContent& mail, WallTime now) {
  if (!isSafeMailAddress(mail.senderAddress)) return Error{kErrInvalidCall, "Invalid sender address"};
  if (!isSafeMailAddress(mail.recipientAddress)) return Error{kErrInvalidCall, "Invalid recipient address"};
  const std::string set = effectiveCharset(mail.charset);
  if (!isCharsetName(set)) return unknownCharset(set);

  std::string to;
  const std::string name = trim(blankControls(mail.recipientName));
  if (!name.empty()) {
    // An encoded word must not stand inside quotes, so only a plain name is quoted.
    if (isPlainHeaderText(name)) to = quotedString(name);
    else to = TRY(encodeHeaderText(name, set));
    to += ' ';
  }
  to += "<" + mail.recipientAddress + ">";
  const std::string subject = TRY(encodeHeaderText(mail.subject, set));
  const std::string body = TRY(convertCharset(mail.body, set));

  std::string m;
  m += "Date: " + rfc5322Date(now) + "\r\n";
  m += "From: <" + mail.senderAddress + ">\r\n";
  m += "To: " + to + "\r\n";
  m += "Subject: " + subject + "\r\n";
  m += "Message-ID: " + messageId(now) + "\r\n";
  // importanceWord and priorityLabel know the same three codes, so a code that passes here has a
  // label too. "1" gives "X-Priority: 1 (Highest)" and "Importance: High"; other codes write
  // neither header.
  if (const char* word = importanceWord(mail.importanceCode)) {
    m += "X-Priority: " + mail.importanceCode + " (" + priorityLabel(mail.importanceCode) + ")\r\n";
    m += std::string("Importance: ") + word + "\r\n";
  }
  m += "MIME-Version: 1.0\r\n";
  m += "Content-Type: text/plain; charset=" + set + "\r\n";
  m += "Content-Transfer-Encoding: quoted-printable\r\n";
  m += "X-Mailer: Kestrova\r\n";
  m += "\r\n";
  m += quotedPrintable(body);
  m += "\r\n";
  return m;
}

}  // namespace kestrova

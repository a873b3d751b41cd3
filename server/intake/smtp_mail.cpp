/*
 * Turns the data of one received mail into send requests or into an event. The work has two steps
 * that share the connection's record: extractSmtpMailContent fills Subject and Text from the mail
 * data, then convertSmtpMail checks the fields and writes the output, so extraction has to come
 * first. The sending system selects both the extraction rule and the output, which is "PhoneMO"
 * lines appended to the request file or an event text for the drop file. Failures travel back as
 * error values and end as the SmtpMailOutcome from which the listener picks its reply.
 */
#include "server/intake/smtp_mail.h"

#include <gmime/gmime.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/queuefile.h"
#include "platform/text.h"
#include "server/intake/smtp_events.h"
#include "server/intake/smtp_listener.h"
#include "server/runtime/errors.h"
#include "server/runtime/pending_lines.h"
#include "server/runtime/server.h"
#include "server/runtime/trace.h"

namespace kestrova {
namespace {

constexpr std::string_view kMailCrLf = "\r\n";
constexpr std::size_t kSmsLength = 160;

// Nothing is put in place of a break: "ab\r\ncd" becomes "abcd".
std::string removeLineBreaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text)
    if (c != '\r' && c != '\n') out += c;
  return out;
}

std::string removeChar(std::string_view text, char gone) {
  std::string out;
  for (const char c : text)
    if (c != gone) out += c;
  return out;
}

// The text between the end of `marker` and the first `end` after it, if both are found.
std::optional<std::string> between(std::string_view text, std::string_view marker, std::string_view end) {
  // `end` is searched only behind the marker, so an earlier one does not count. A marker directly
  // followed by `end` gives an empty string, which callers treat as found, unlike nullopt.
  const auto start = text.find(marker);
  if (start == std::string_view::npos) return std::nullopt;
  const auto from = start + marker.size();
  const auto stop = text.find(end, from);
  if (stop == std::string_view::npos) return std::nullopt;
  return std::string(text.substr(from, stop - from));
}

// The mail data without the terminating "." line, as a MIME decoder should see it.
std::string_view withoutTerminator(std::string_view block) {
  if (block == ".\r\n") return {};
  // Cuts only the last three characters, ".\r\n", so the last text line keeps its own line end:
  // "a\r\n.\r\n" becomes "a\r\n".
  if (block.size() >= 5 && block.substr(block.size() - 5) == "\r\n.\r\n") return block.substr(0, block.size() - 3);
  return block;
}

// ---- Extraction rules ----

void subjectRule(std::string_view text, SmtpConnection& rec) {
  // Takes the first "Subject:" in this exact case. Without one the record keeps its Subject, which
  // the MAIL FROM command had cleared.
  if (auto subject = between(text, "Subject:", kMailCrLf)) rec.Subject = trim(*subject);
}

// Returns the whole phrase for the trace and puts the short form into rec.Text. " your password:
// 1234" between marker and dot gives the phrase "your password: 1234" and the Text "OTP: 1234".
// maskOneTimePasswordText recognises that "OTP: " prefix and keeps its five characters, so the two
// must change together.
std::string oneTimePasswordRule(std::string_view text, SmtpConnection& rec) {
  auto found = between(text, "Mobile Access DynamicID", ".");
  if (!found) return {};
  // Line breaks go before the search, so "password:" is found even when the mail wraps inside it.
  const std::string phrase = removeLineBreaks(trim(*found));
  const auto pos = phrase.find("password:");
  // 9 is the length of "password:".
  rec.Text = pos == std::string::npos ? trim(phrase) : "OTP: " + trim(std::string_view(phrase).substr(pos + 9));
  return phrase;
}

// The last three characters of the line are not part of the text: "Testar 12345abc" gives "12345".
// Lengths are counted with charLength to match leftChars, and fewer than three characters give an
// empty text instead of a negative length.
void safeWordRule(std::string_view text, SmtpConnection& rec) {
  auto found = between(text, "Testar", kMailCrLf);
  if (!found) return;
  const std::size_t length = charLength(*found);
  rec.Text = trim(leftChars(*found, length >= 3 ? length - 3 : 0));
}

// The body runs from the first blank line to the terminating dot line. The terminator is searched
// from the body's start, so a dot line in the header part cannot end it.
void bodyRule(std::string_view text, SmtpConnection& rec) {
  const auto header = text.find("\r\n\r\n");
  if (header == std::string_view::npos) {
    if (rec.Text.empty()) rec.Text = "Missing Prefix <CRLF><CRLF>";
    return;
  }
  const auto start = header + 4;
  const auto end = text.find("\r\n.\r\n", start);
  rec.Text = end == std::string_view::npos ? "Missing Suffix <CRLF>.<CRLF>" : trim(text.substr(start, end - start));
}

// Blanks are trimmed before the cut, so they do not use up the 160 characters. Without both tags
// Text stays as it was; if it is empty, convertSmtpMail refuses the mail for its missing text.
void smsRule(std::string_view text, SmtpConnection& rec) {
  if (auto found = between(text, "<sms>", "</sms>")) rec.Text = leftChars(trim(*found), kSmsLength);
}

// ---- MIME ----

struct GObjectUnref {
  void operator()(void* p) const {
    if (p != nullptr) g_object_unref(p);
  }
};
// Only for objects whose reference this code owns. Pointers GMime merely lends, such as a
// message's top part or a multipart's children, must stay raw, or their reference would be dropped
// twice.
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

struct GFree {
  void operator()(char* p) const { g_free(p); }
};
// Takes over a string allocated by GLib and frees it on return, so the caller must not use `p`
// afterwards. Null gives an empty string.
std::string takeGString(char* p) {
  std::unique_ptr<char, GFree> owned(p);
  return owned ? decodeOutside(owned.get()) : std::string();
}

// Each function here that uses GMime first calls this; call_once makes repeated calls harmless.
void initGMime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

// Upper case, because MIME type names ignore case: "text/plain" and "Text/Plain" both compare as
// "TEXT/PLAIN". Parameters such as the charset are not included.
std::string mimeTypeOf(GMimeObject* part) {
  GMimeContentType* type = g_mime_object_get_content_type(part);
  return type != nullptr ? toUpper(takeGString(g_mime_content_type_get_mime_type(type))) : std::string();
}

// A part without a Content-Disposition header counts as inline text, not as an attachment.
bool isAttachment(GMimeObject* part) {
  GMimeContentDisposition* d = g_mime_object_get_content_disposition(part);
  return d != nullptr && g_mime_content_disposition_is_attachment(d);
}

std::string plainText(GMimeObject* part) {
  if (!GMIME_IS_TEXT_PART(part)) return {};
  return takeGString(g_mime_text_part_get_text(GMIME_TEXT_PART(part)));
}

// The parts in order, each multipart before the parts it holds: a multipart sets the notice, a plain
// text part (not an attachment) its text; the last one seen wins.
void visitParts(GMimeObject* part, std::string& result) {
  const std::string type = mimeTypeOf(part);
  if (type.find("MULTIPART") != std::string::npos) {
    // This notice remains the result when no plain-text part follows. With a multipart holding
    // plain "A", an HTML part and plain "B", the result goes from the notice to "A", is left alone
    // by the HTML, and ends as "B".
    result = std::string(kMultipartOnly);
    if (GMIME_IS_MULTIPART(part)) {
      GMimeMultipart* multi = GMIME_MULTIPART(part);
      for (int i = 0; i < g_mime_multipart_get_count(multi); ++i) visitParts(g_mime_multipart_get_part(multi, i), result);
    }
  } else if (type == "TEXT/PLAIN" && !isAttachment(part)) {
    result = plainText(part);
  }
}

// When `failure` is set, `result` holds the notice text, not mail text. `singlePlain` is set only
// together with `failure`: a mail of one plain part counts as not being multipart, yet its text is
// usable.
struct MimeText {
  std::string result;
  std::optional<Error> failure;           // the decoder's error
  std::optional<std::string> singlePlain;  // decoded text of a top level that is one plain-text part
};

MimeText decodeMimeMessage(std::string_view block) {
  initGMime();
  MimeText out;
  const std::string_view message = withoutTerminator(block);
  GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(message.data(), message.size()));
  GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  GPtr<GMimeMessage> parsed(g_mime_parser_construct_message(parser.get(), nullptr));
  // `top` is borrowed from `parsed` and valid only while that lives; everything needed from it is
  // copied into `out` before returning.
  GMimeObject* top = parsed ? g_mime_message_get_mime_part(parsed.get()) : nullptr;
  if (top == nullptr) {
    out.failure = Error{kNoMimeBoundaryError, std::string(kNoMimeBoundary)};
    out.result = std::string(kNoMimeBoundary);
    return out;
  }
  if (!GMIME_IS_MULTIPART(top)) {
    out.failure = Error{kNoMimeBoundaryError, std::string(kNoMimeBoundary)};
    out.result = std::string(kNoMimeBoundary);
    if (mimeTypeOf(top) == "TEXT/PLAIN" && !isAttachment(top)) out.singlePlain = plainText(top);
    return out;
  }
  visitParts(top, out.result);
  return out;
}

// The block is traced before decoding, through smtpTraceText so that passwords are masked. A
// single-part mail is logged as a failure too, even where mimeRule then finds its text.
MimeText decodeMimeReported(Server& s, std::string_view block, int n) {
  if (traceOn(s, Trace::EventSmtpMail)) {
    const std::string prefix = smtpTracePrefix(s, n);
    traceLines(s, Trace::EventSmtpMail,
               {prefix + " <-- MIME PART: BEGIN", smtpTraceText(s, block), prefix + " <-- MIME PART: END"});
  }
  MimeText decoded = decodeMimeMessage(block);
  if (decoded.failure) LogProcError(s, *decoded.failure, "DecodeMime");
  return decoded;
}

// Needs both forms of the mail: the raw `block` for the decoder, which undoes encodings itself,
// and the converted `text` for the fallback to the body. `work` receives the full text for the
// trace, rec.Text its first 160 characters.
void mimeRule(Server& s, int n, std::string_view block, std::string_view text, SmtpConnection& rec, std::string& work) {
  MimeText decoded = decodeMimeReported(s, block, n);
  std::string x = removeLineBreaks(decoded.result);
  const auto header = text.find("\r\n\r\n");
  // Fallback when decoding gave the notice or nothing. It needs the blank line that ends the
  // headers; without one the decoder's result stands.
  if ((containsNoCase(x, kNoMimeBoundary) || x.empty()) && header != std::string_view::npos) {
    // A single plain-text part: its decoded text (base64 and quoted-printable undone), else the body.
    x = removeLineBreaks(decoded.singlePlain ? *decoded.singlePlain
                                             : std::string(withoutTerminator(text.substr(header + 4))));
  }
  work = x;
  rec.Text = leftChars(trim(x), kSmsLength);
}

// ---- Conversion ----

std::string timeStamp(const Server& s) { return formatDateTime(localNow(s.clock)); }

// The mail's send requests, in one append. Its lock is only tried: while another program holds it the
// mail is refused (the client tries again later), said once while it lasts, with the error lockBusy
// tells.
Result<void> appendRequests(Server& s, const std::vector<Fields>& requests) {
  // No request means success without touching the file or its lock.
  if (requests.empty()) return {};
  std::vector<std::string> lines;
  lines.reserve(requests.size());
  for (const auto& fields : requests) lines.push_back(joinFields(fields));
  const QueueFile queue((s.AppPath / std::string(kSmtpMessFileName)).string());
  const HeldLock lock = TRY(tryLoopLock(
      s, queue, "mails for " + std::string(kSmtpMessFileName) + " are answered \"" + std::string(kSmtpFailedReply) +
                    "\" until it is free."));
  // A busy lock comes back as an empty HeldLock, not as an error, so it is turned into one here;
  // TRY has already passed on real failures.
  if (!lock) return Error{EWOULDBLOCK, queue.lockPath() + " is held by another program"};
  return queue.underLock(*lock).appendLines(lines);
}

// The receiver of a one-time password: the first recipient's local part without a leading "+".
std::string checkPointReceiver(std::string_view to) {
  // The list starts with ";" because each RCPT TO appends ";" and the address. ";+123@a;456@b"
  // gives "123"; an entry without "@" is taken whole.
  std::string_view r = to;
  if (!r.empty() && r.front() == ';') r.remove_prefix(1);
  r = r.substr(0, r.find(';'));
  if (!r.empty() && r.front() == '+') r.remove_prefix(1);
  const auto at = r.find('@');
  return at == std::string_view::npos ? std::string(r) : trim(r.substr(0, at));
}

// The part of `text` before its first "@" with every ";" removed; an error without "@".
Result<std::string> localPartSource(std::string_view text, std::string_view what) {
  // ";123@a;456@b" gives "123". The error number kMailNotUsable matters: convertSmtpMail turns it
  // into NotUsable, so the client is not asked to send the same mail again.
  const auto at = text.find('@');
  if (at == std::string_view::npos)
    return Error{kMailNotUsable, std::string(what) + " without \"@\": " + std::string(text)};
  return removeChar(text.substr(0, at), ';');
}

// "$F" and "$T" work for both gateway systems, "$S" only where the message comes from the body. A
// marker that does not apply is used literally, like any other fixed source.
Result<std::string> hardCodedSource(const Server& s, const SmtpConnection& rec) {
  if (s.smtp.HcodedSource == "$F") return localPartSource(rec.From, "Sender address");
  if (s.smtp.HcodedSource == "$T") return localPartSource(rec.To, "Recipient list");
  if (s.smtp.HcodedSource == "$S" && s.smtp.SendingSystem == kSmsGatewayBody) return decodeMailSubject(rec.Subject);
  if (s.smtp.HcodedSource == "$B" && s.smtp.SendingSystem == kSmsGatewaySubject) return leftChars(rec.Text, 100);
  return s.smtp.HcodedSource;
}

// An event for the drop file; its failure is reported under the writer's name.
Result<void> eventOutput(std::string_view& module, Server& s, std::string_view eventText) {
  // Set before the write, so convertSmtpMail has the right name when the write fails.
  module = "WriteSmtpMailEventsToEventLog";
  return writeSmtpMailEvent(s, eventText);
}

Result<void> gatewayOutput(std::string_view& module, Server& s, const SmtpConnection& rec, const std::string& message) {
  if (!s.smtp.UseEventFilter) {
    std::vector<Fields> requests;
    // Taken once, so all requests of one mail carry the same time.
    const std::string stamp = timeStamp(s);
    for (const auto& entry : SplitUpMailRecv(rec.To)) {
      if (entry.empty()) break;
      requests.push_back({stamp, "PhoneMO", s.smtp.PhoneMoOper, entry, rec.From, message});
    }
    return appendRequests(s, requests);
  }
  // Without a hard-coded source the message itself must supply source and severity, since the
  // event text is split into three arguments later.
  std::string eventText = message;
  if (s.smtp.UseHcodedSource) {
    // Only the leading digit of the priority is used: "5 - Normal" gives 5, so source "Door 1" and
    // message "Open" become "\"Door 1\" 5 Open". The quotes keep a source with blanks together as
    // one argument.
    const std::string severity = s.smtp.UseHcodedPriority ? leftChars(s.smtp.HcodedPriority, 1) : "1";
    // A quote inside the source would end its quoted stretch early.
    const std::string source = removeChar(TRY(hardCodedSource(s, rec)), '"');
    eventText = "\"" + source + "\" " + severity + " " + message;
  }
  return eventOutput(module, s, eventText);
}

Result<void> produceOutput(std::string_view& module, Server& s, const SmtpConnection& rec) {
  const std::string& system = s.smtp.SendingSystem;
  if (system == kCheckPointMobileAccess)
    return appendRequests(s, {{timeStamp(s), "PhoneMO", s.smtp.PhoneMoOper, checkPointReceiver(rec.To), rec.From, rec.Text}});
  // The sender becomes the source, with the fixed severity 1.
  if (system == kSkyTel) return eventOutput(module, s, rec.From + " 1 " + rec.Text);
  if (system == kSmsGatewayBody) return gatewayOutput(module, s, rec, rec.Text);
  if (system == kSmsGatewaySubject) return gatewayOutput(module, s, rec, rec.Subject);
  return {};  // SafeWord: complete, nothing to send
}

}  // namespace

// The results are in the record; the returned text serves only the trace and is empty for rules
// that produce none.
std::string extractSmtpMailContent(Server& s, int n, std::string_view block) {
  SmtpConnection& rec = s.smtp.record(n);
  const std::string& system = s.smtp.SendingSystem;
  const std::string text = decodeOutside(block);
  std::string work;
  if (system == kCheckPointMobileAccess) {
    subjectRule(text, rec);
    work = oneTimePasswordRule(text, rec);
  } else if (system == kSafeWord) {
    subjectRule(text, rec);
    safeWordRule(text, rec);
  } else if (system == kSkyTel) {
    bodyRule(text, rec);
  } else if (system == kSmsGatewayBody) {
    subjectRule(text, rec);
    // Both words may stand anywhere in the mail, in any case. Otherwise the message is expected
    // between the sms tags.
    if (containsNoCase(text, "MIME") && containsNoCase(text, "TEXT/PLAIN")) mimeRule(s, n, block, text, rec, work);
    else smsRule(text, rec);
  } else if (system == kSmsGatewaySubject) {
    // Cut to 160 characters because for this system the subject is the message itself.
    if (auto subject = between(text, "Subject:", kMailCrLf)) rec.Subject = leftChars(trim(*subject), kSmsLength);
  }
  return work;
}

namespace {

// A new sending system has to be added here as well as to the extraction, missingField and
// produceOutput; otherwise its mails are accepted and produce nothing.
bool knownSystem(std::string_view system) {
  return system == kCheckPointMobileAccess || system == kSafeWord || system == kSkyTel || system == kSmsGatewayBody ||
         system == kSmsGatewaySubject;
}

// The field a mail lacks that its sending system needs ("" when it has them all, or the system is
// none of the known ones).
std::string_view missingField(std::string_view system, const SmtpConnection& rec) {
  if (!knownSystem(system)) return {};
  // A mail sent with "MAIL FROM:<>" has an empty sender and is refused here. Only the first
  // missing field is named.
  if (rec.From.empty()) return "sender";
  if (rec.To.empty()) return "recipient";
  const bool needsSubject = system == kCheckPointMobileAccess || system == kSafeWord || system == kSmsGatewaySubject;
  if (needsSubject && rec.Subject.empty()) return "Subject";
  // The subject gateway is exempt because its extraction never fills Text.
  if (system != kSmsGatewaySubject && rec.Text.empty()) return "text";
  return {};
}

}  // namespace

SmtpMailOutcome convertSmtpMail(Server& s, int n) {
  SmtpConnection& rec = s.smtp.record(n);
  const std::string& system = s.smtp.SendingSystem;
  rec.OK = false;
  if (const std::string_view missing = missingField(system, rec); !missing.empty()) {
    // Answered as unusable, so the sender knows the mail produced nothing.
    LogProcError(s, kMailNotUsable,
                 "Mail without a " + std::string(missing) + ", which the sending system " + system + " needs",
                 "smtpServer_DataIn");
    return SmtpMailOutcome::NotUsable;
  }
  if (!knownSystem(system)) return SmtpMailOutcome::Done;
  // OK says that the mail had the fields it needs, not that its output was written.
  rec.OK = true;
  std::string_view module = "smtpServer_DataIn";
  auto produced = produceOutput(module, s, rec);
  if (produced.ok()) return SmtpMailOutcome::Done;
  // A lock another program holds was said once while it lasts; each mail meanwhile is only refused.
  if (!lockBusy(produced.error())) LogProcError(s, produced.error(), module);
  // NotUsable is answered with a permanent 554. Other failures, a busy lock among them, may pass,
  // so NotWritten is answered with 451 and the client can send the mail again.
  return produced.error().number == kMailNotUsable ? SmtpMailOutcome::NotUsable : SmtpMailOutcome::NotWritten;
}

// Gives the local parts in list order: ";a@x;b@y" fills the first two slots with "a" and "b".
// Slots beyond the list stay empty, and reading stops after fifty addresses.
std::array<std::string, 50> SplitUpMailRecv(std::string_view list) {
  std::array<std::string, 50> entries;
  std::size_t pos = !list.empty() && list.front() == ';' ? 1 : 0;
  for (std::size_t k = 0; k < entries.size() && pos < list.size(); ++k) {
    const auto end = list.find(';', pos);
    const std::string address = trim(list.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos));
    pos = end == std::string_view::npos ? list.size() : end + 1;
    const auto at = address.find('@');
    if (at != std::string::npos) entries[k] = trim(std::string_view(address).substr(0, at));
  }
  return entries;
}

std::string DecodeMime(Server& s, std::string_view block, int n) { return decodeMimeReported(s, block, n).result; }

// The 100 characters are counted before decoding. "=?" starts an encoded word, so a subject
// without it is returned as it is; "=?UTF-8?Q?a=20b?=" becomes "a b".
std::string decodeMailSubject(std::string_view subject) {
  const std::string first = leftChars(subject, 100);
  if (first.find("=?") == std::string::npos) return first;
  initGMime();
  return takeGString(g_mime_utils_header_decode_text(nullptr, first.c_str()));
}

}  // namespace kestrova

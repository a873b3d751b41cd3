// Received mail to events and send requests: by the configured sending system, the content extraction
// that finds a mail's subject and text, and the conversion of a complete mail into SMS send requests
// (lines of SmtpMess.log) or drop-file events. MIME bodies are decoded with GMime.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace kestrova {

struct Server;
struct SmtpConnection;

// The sending systems (Event_SMTP.SendingSystem); any other text extracts and produces nothing.
inline constexpr std::string_view kCheckPointMobileAccess = "Check Point Mobile Access";
inline constexpr std::string_view kSafeWord = "SafeWord";
inline constexpr std::string_view kSkyTel = "SkyTel";
inline constexpr std::string_view kSmsGatewayBody = "SMS Gateway - Body";
inline constexpr std::string_view kSmsGatewaySubject = "SMS Gateway - Subject";

// The queue file of mail send requests in the program folder.
inline constexpr std::string_view kSmtpMessFileName = "SmtpMess.log";

// DecodeMime's text for a message whose top level is not multipart, and its error number.
inline constexpr std::string_view kNoMimeBoundary = "No MIME boundary found";
inline constexpr long kNoMimeBoundaryError = 20283;
inline constexpr std::string_view kMultipartOnly = "This is a Multipart message. Only Plain text is supported.";
// Error number of a mail the conversion cannot use ("$F" sender or "$T" recipient without "@").
inline constexpr long kMailNotUsable = 5;

// Content extraction of one block of message data (bytes as received) into record n by SendingSystem:
// updates Subject and Text. Returns the intermediate text for the trace (decoded MIME text or the text
// after the one-time-password marker; otherwise empty).
std::string extractSmtpMailContent(Server& s, int n, std::string_view block);

// Conversion of record n's mail (its sender passed AccessListFrom): sets OK and, when the mail holds
// the fields its system needs, writes its send requests (all lines of the mail in one append) or its
// event. A failure is reported ("smtpServer_DataIn", or "WriteSmtpMailEventsToEventLog" for the drop
// file) and nothing of the mail is produced; so is a mail that lacks a field its system needs (sender,
// recipient, Subject or text), with the field named. While another program holds SmtpMess.log's lock
// the mail is not written (NotWritten, at once), said once while it lasts instead of at each mail; an
// event for the drop file goes to a copy of the server's own then (server/runtime/pending_lines.h), and
// the mail is taken once it is there.
enum class SmtpMailOutcome {
  Done,        // produced, or nothing to produce (SafeWord, or a sending system none of the known ones)
  NotUsable,   // a needed field missing, or "$F" sender or "$T" recipients without "@": never usable
  NotWritten,  // the queue file or the drop file could not be written
};
SmtpMailOutcome convertSmtpMail(Server& s, int n);

// The local parts of up to 50 recipients of a ";"-separated list; an address without "@" leaves its
// entry empty. Entries 1 to 50 as [0] to [49].
std::array<std::string, 50> SplitUpMailRecv(std::string_view list);

// The text of a MIME message: the decoded text of its last plain-text part, the multipart notice when
// the last part seen was a multipart, kNoMimeBoundary (reported as error 20283) when the top level is
// not multipart. Traces the block when the trace is on.
std::string DecodeMime(Server& s, std::string_view block, int n);

// A subject for the "$S" source: its first 100 characters with encoded words ("=?charset?Q?...?=",
// "=?charset?B?...?=") decoded.
std::string decodeMailSubject(std::string_view subject);

}  // namespace kestrova

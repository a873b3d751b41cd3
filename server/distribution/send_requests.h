// Send requests that other systems queue through the trap receiver (SnmpMess.log) and the SMTP listener
// (SmtpMess.log): each accepted line becomes a send-list row and an event, and is delivered at once to
// the receiver it names, without support-group matching.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/queue_take.h"
#include "server/runtime/server.h"

namespace kestrova {

// Rows of the send list a batch of requests uses (1 .. 50); rows 51 .. 100 are left alone.
inline constexpr int kRequestRows = 50;

// The fixed numeric-pager values of a request row.
inline constexpr std::string_view kRequestPagerNumCode = ",,,,111#";
inline constexpr std::int16_t kRequestPagerNumDelay = 20;

// The kinds under which request lines are reported: those beyond 50 wait in their queue file for the
// next check; a line with too few fields is dropped.
inline constexpr std::string_view kSmtpRequestBacklogKind = "Mail send requests beyond 50 a check (SmtpMess.log)";
inline constexpr std::string_view kSnmpRequestBacklogKind = "Trap send requests beyond 50 a check (SnmpMess.log)";
inline constexpr std::string_view kRequestLineDropKind = "Send-request line with too few fields";
// While more than a check counts waits (kRequestCheckBytes), the backlog is said in bytes.
inline constexpr std::string_view kSmtpRequestBacklogBytesKind = "Bytes of mail send requests beyond 50 a check (SmtpMess.log)";
inline constexpr std::string_view kSnmpRequestBacklogBytesKind = "Bytes of trap send requests beyond 50 a check (SnmpMess.log)";

// The bounds of what one check reads of a queue of requests: no line longer than kRequestMaxLineBytes
// (longer than any our writers make: a mail's data is at most 10 MiB, a trap's message one datagram), and
// no more than about kRequestCheckBytes; what follows waits in its copy for the next check. The queue is
// read only as the server's own file: a regular file of its user that others may not write (its group
// may: the line writer makes it 0660). Anything else in its place (a named pipe, a link, a folder, a
// file of another user) is moved unread to Backup/discarded-..., and a copy's part from a longer line
// on, each reported once (106).
inline constexpr std::size_t kRequestMaxLineBytes = std::size_t{16} << 20;  // 16 MiB
inline constexpr std::uint64_t kRequestCheckBytes = std::uint64_t{4} << 20;  // 4 MiB

// SmtpMess.log: six fields (time, type, operator, phone number, sender, text). The phone number is the
// receiver; the event is the sender's. While the mails carry one-time passwords ("Check Point Mobile
// Access") only the delivery sees the text in clear: event, alarm-log row and trace show it masked.
// Results are logged, never forwarded as traps. A request that a stop keeps from being made waits in its
// copy with those after it, for the checks after the next start.
void ProcessSmtpMessage(Server& s);

// The two queues of requests.
enum class RequestQueue { Mail, Trap };

// What a check makes of one request line: the event it logs (matched against no group) and the delivery
// it makes (none when its receiver is empty); nothing for a line with too few fields. A mail request's
// receiver is its phone number; its event is the sender's, with the text masked while the mails carry
// one-time passwords.
struct SendRequest {
  Event event;
  Recipient delivery;
};
std::optional<SendRequest> sendRequestOfLine(const Server& s, RequestQueue q, std::string_view line);
// Whether the mail requests carry one-time passwords ("Check Point Mobile Access"): only the SMS shows
// their text in clear.
bool mailRequestsMasked(const Server& s);
// SmtpMess.log or SnmpMess.log.
std::string_view requestQueueFile(RequestQueue q);
// The queue as it is taken (platform/queue_take.h): the server's own file, read a bounded part a check.
QueueSpec requestQueue(const Server& s, RequestQueue q);

// SnmpMess.log: eight fields (time, type, operator, receiver name, address, unused, priority digit,
// text). Results are logged and forwarded as result traps.
void ProcessSnmpMessage(Server& s);

}  // namespace kestrova

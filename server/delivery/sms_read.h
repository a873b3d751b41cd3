// Received SMS: once a minute the GSM terminal on the modem port is emptied with GSM 07.05 commands in
// PDU mode (list all, delete each message once taken), and every SMS-DELIVER unit becomes one line
// "sender TAB text" of the queue file SmsCmd.log, which the SMS commands consume.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/queue_take.h"
#include "platform/queuefile.h"
#include "server/runtime/server.h"

namespace kestrova {

inline constexpr std::string_view kSmsCmdFile = "SmsCmd.log";
// Messages taken from the terminal in one reading; the others stay stored for the next one.
inline constexpr std::size_t kSmsReadingMessages = 50;
// The sender field of a SmsCmd.log line holds at most this many digits.
inline constexpr std::size_t kSmsSenderChars = 25;

// SmsCmd.log in the program folder, with its lock.
QueueFile smsCmdFile(const Server& s);
// What one call of the SMS commands takes of SmsCmd.log: at most kSmsCommandLinesACheck lines (a line
// without a TAB, which makes nothing, counts too: the lines are read one by one) and about
// kSmsCommandCheckBytes; what follows waits in its copy for the next call.
inline constexpr std::size_t kSmsCommandLinesACheck = 50;
inline constexpr std::uint64_t kSmsCommandCheckBytes = std::uint64_t{1} << 20;  // 1 MiB
// SmsCmd.log as a queue taken one way (platform/queue_take.h): the server's own file, read a bounded
// part a call, no line longer than an SMS line can be.
QueueSpec smsCommandQueue(const Server& s);

// Reads the terminal's store (SmsStorage) and deletes every message it takes, at most 50 a reading, in
// listing order. Unless `discard`, each message is decoded into SmsCmd.log before it is deleted from the
// terminal (SmsProtocol "ETSI 07.05-PDU SCA": a service-centre field in front of each unit; "ETSI
// 07.05-PDU": none; any other protocol: nothing is decoded), so no message leaves the terminal before its
// line is on the disk (in the file, or in a copy of the server's own while another program holds its
// lock): a line that cannot be written (106 DecodePduIncom) ends the reading with that message stored. A
// message whose delete the terminal does not confirm stays stored with its line written; the next
// reading that lists it again only deletes it. A step without its "OK" after 1 + Retries attempts, a
// port that does not open, a listing of another shape or one that overran the port's input buffer (then
// nothing is deleted): event 106 with " (Module: ReadSms)" and the error counter; the messages not yet
// deleted stay stored and are read at the next reading.
void ReadSms(Server& s, bool discard);

// Appends the line of one SMS-DELIVER unit (hex, without a service-centre field) to SmsCmd.log: the
// originating address as its digits (at most 25; an alphanumeric address as its text, in double quotes
// when that text is all digits, so that it never passes for a number), TAB, the text decoded by the
// alphabet of the data coding scheme (GSM 7-bit default, 8-bit, UCS-2) to the length the user-data
// length gives, a user-data header skipped (the parts of a concatenated message stay lines of their
// own). A TAB, CR or LF inside the text becomes a blank. A unit that is no hex or too short for its fields: event 106
// with " (Module: DecodePduIncom)" and no line.
void DecodePduIncom(Server& s, std::string_view unit);

// The text of a unit as DecodePduIncom decodes it: sender and text, or an error naming what is wrong.
struct IncomingSms {
  std::string sender;
  std::string text;  // UTF-8
};
Result<IncomingSms> decodeDeliverUnit(std::string_view unit);

}  // namespace kestrova

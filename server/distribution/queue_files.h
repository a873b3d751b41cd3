// The two state files of the distribution: Hold_Queue.log (down events that correlating groups hold)
// and ReqAck.log (alarms waiting for an acknowledgement), their line formats, the alarm identifier
// that RegisterReqAck gives out, and the look-ups that search the hold queue. Every read, append and
// rewrite goes through the shared queue-file writer and its lock.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/queuefile.h"
#include "platform/result.h"
#include "server/distribution/lists.h"
#include "server/intake/event_list.h"
#include "server/runtime/server.h"

namespace kestrova {

inline constexpr std::string_view kHoldQueueFile = "Hold_Queue.log";
inline constexpr std::string_view kReqAckFile = "ReqAck.log";
inline constexpr std::size_t kHeldMessageChars = 400;

// The files in the program folder, with their locks.
QueueFile holdQueueFile(const Server& s);
QueueFile reqAckFile(const Server& s);

// ---- Hold_Queue.log: group, expiry, event date and time, priority, node, message, reminded ----

struct HeldLine {
  std::string group;
  std::string expiry;         // "YYYY-MM-DD HH:MM:SS" as written here
  std::string eventDateTime;
  std::string priority;
  std::string node;
  std::string message;        // the first 400 characters of the event's message
  std::string reminded;       // "True" or "False"; everything after the sixth TAB
};
// A line with at least six TABs; any other line is no held line.
std::optional<HeldLine> parseHeldLine(std::string_view line);
Fields heldLineFields(const HeldLine& line);

// Appends the held line of a down event: expiry = now + holdMinutes, message cut to 400, "False".
Result<void> appendHeldEvent(Server& s, std::string_view group, int holdMinutes, const Event& event);

// ---- ReqAck.log: group, alarm id, next reminder, reminders left, message ----

struct ReqAckEntry {
  std::string group;
  std::int16_t alarmId{};
  std::string nextReminder;   // "YYYY-MM-DD HH:MM:SS"
  std::int16_t remindersLeft{};
  std::string message;        // everything after the fourth TAB, the "<ID=nnn> " prefix first
};
// nullopt for a line with fewer than four TABs; an error when field 2 or 4 is no 16-bit number.
Result<std::optional<ReqAckEntry>> parseReqAckLine(std::string_view line);
Fields reqAckFields(const ReqAckEntry& entry);

// The alarm identifier prefix "<ID=nnn> " of nine characters.
std::string alarmIdPrefix(std::int16_t id);
// The prefix when `text` begins with "<ID=", three digits, ">" and a blank; empty otherwise.
std::string_view leadingAlarmIdPrefix(std::string_view text);

// Takes the next alarm identifier (901 .. 999, then 901 again), puts its prefix in front of `text`
// and appends the ReqAck.log line. The identifier is taken and the prefix set even when the append
// fails (the error is returned for the caller's error tail).
Result<void> RegisterReqAck(Server& s, std::string_view group, int waitMinutes, int maxReminders, std::string& text);
Result<void> RegisterReqAck(Server& s, std::string_view group, int waitMinutes, int maxReminders, SharedText& text);

// ---- Correlation look-ups. The answers are only ever set to true. ----

// Whether two messages agree by a comparison mode ("Whole String Equal", "First Part Equal",
// "Last Part Equal", "Any String Valid"; any other mode never agrees). k = half the new message's
// length in characters; the part modes never agree for an empty new message.
bool messagesAgree(std::string_view held, std::string_view newer, std::string_view mode);

// A held line of the group with the event's priority and node whose message agrees by `mode`.
void TestForDuplicate_Hq(Server& s, std::string_view group, std::string_view mode, std::string_view priority,
                         std::string_view node, std::string_view message, bool& found);
// A held line of the group and node.
void TestForName_Hq(Server& s, std::string_view group, std::string_view node, bool& found);
// An event's texts as a held line stores them: TAB, CR and LF as blanks, the message also cut to 400.
struct HeldEventTexts {
  std::string dateTime, priority, node, message, heldMessage;
};
HeldEventTexts heldTextsOf(std::string_view dateTime, std::string_view priority, std::string_view node,
                           std::string_view message);

// The hold queue as one check's matching sees it: the file read once, at the first look-up; the lines
// the check holds kept in memory, so that later look-ups see them as if they were in the file, and
// appended together by one locked write at the end. Look-ups answer as TestForDuplicate_Hq and
// TestForName_Hq do; when the file cannot be read, each look-up reports that error as they would.
// A held event's texts are referred to, not copied: they must stay in place until the last look-up.
class HeldLines {
 public:
  void testForDuplicate(Server& s, std::string_view group, std::string_view mode, const HeldEventTexts& event,
                        bool& found);
  void testForName(Server& s, std::string_view group, const HeldEventTexts& event, bool& found);
  // The held line of a down event: expiry = now + holdMinutes, "False".
  void hold(Server& s, std::string_view group, int holdMinutes, const HeldEventTexts& event);
  // Appends the lines held since the last write (nothing when there are none).
  Result<void> write(Server& s);

 private:
  // What a look-up compares of a held line.
  struct Held {
    const std::string* priority;
    const std::string* message;
  };
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view t) const { return std::hash<std::string_view>{}(t); }
  };
  // Keys refer to texts that stay in place: the lines read, the events' texts, groups_.
  using ByNode = std::unordered_map<std::string_view, std::vector<Held>, TextHash>;

  Result<void> load(Server& s);
  void add(std::string_view group, std::string_view node, Held held);
  const std::vector<Held>* find(std::string_view group, std::string_view node);
  // The held lines of a group by node; nullptr when it has none and `create` is false.
  ByNode* nodesOf(std::string_view group, bool create);
  const std::string& expiry(Server& s, int holdMinutes);

  bool loaded_{};
  std::optional<Error> readError_;
  std::deque<HeldLine> fromFile_;
  std::deque<std::string> groups_;  // groups held by this check, as the lines store them
  std::unordered_map<std::string_view, ByNode, TextHash> byGroup_;
  // The group of the last look-up, and its lines.
  std::string lastGroup_;
  ByNode* lastNodes_{};
  std::string unwritten_;  // whole lines, each ended by CR LF
  // The last expiry worked out: hold minutes, the second it was taken at, the text.
  int expiryMinutes_{};
  std::int64_t expirySecond_{-1};
  std::string expiryText_;
  std::string group_, sanitizedGroup_;  // the group of the last hold, as given and as the line stores it
};

// The up-event message test of the hold-queue processing: "Whole String Equal" leaves it unchanged.
void TestForMessage_Hq(std::string_view held, std::string_view newer, std::string_view mode, bool& result);

}  // namespace kestrova

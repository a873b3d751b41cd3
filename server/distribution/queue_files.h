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
#include "server/state/distribution_lists.h"
#include "server/intake/event_list.h"
#include "server/runtime/server.h"

namespace kestrova {

inline constexpr std::string_view kHoldQueueFile = "Hold_Queue.log";
inline constexpr std::string_view kReqAckFile = "ReqAck.log";
inline constexpr std::size_t kHeldMessageChars = 400;

// The files in the program folder, with their locks.
QueueFile holdQueueFile(const Server& s);
QueueFile reqAckFile(const Server& s);

// How the server reads the two files: as its own (its group may write them too: the line writer makes
// them 0660, and the console rewrites them), never through a link or from a named pipe, and within the
// bounds of platform/queuefile.h.
inline constexpr QueueReadBound kStateFileBound{FileOwner::ServerAndGroup, kStateFileMaxBytes, kStateFileMaxLineBytes};

// The lines of one of the two files, read for `procedure` within kStateFileBound (a missing file has
// none). Whatever lies in its place and is not taken (a folder, a named pipe, a link, a device, a file of
// another user or that others may write, one too large) is moved unread to Backup/discarded-... and
// reported once (106 "[75] Hold_Queue.log is a named pipe, not a file this server wrote: moved unread to
// Backup/discarded-... (Module: <procedure>)"); then nothing is read (`refused` is set) and the caller
// goes on without lines.
Result<QueueLines> readStateFile(Server& s, const QueueFile& file, std::string_view procedure);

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
// An event's texts as a held line stores them: TAB, CR and LF as blanks, the message also cut to 400;
// with the hash of the node, by which the held lines are looked up, and the end of the event's held
// line from the event's date and time on (the same in every group that holds it).
struct HeldEventTexts {
  std::string dateTime, priority, node, message, heldMessage;
  std::size_t nodeHash{};
  std::string lineEnd;
};
HeldEventTexts heldTextsOf(std::string_view dateTime, std::string_view priority, std::string_view node,
                           std::string_view message);

// The hold queue as one check's matching sees it: the file read once, at the first look-up; the lines
// the check holds kept in memory, so that later look-ups see them as if they were in the file, and
// appended together under one lock at the end. Look-ups answer as TestForDuplicate_Hq and
// TestForName_Hq do; when the file cannot be read, each look-up reports that error as they would.
// A held event's texts are referred to, not copied: they must stay in place until clear(). One object
// can serve check after check: clear() forgets the lines and keeps the storage.
class HeldLines {
 public:
  void testForDuplicate(Server& s, std::string_view group, std::string_view mode, const HeldEventTexts& event,
                        bool& found);
  void testForName(Server& s, std::string_view group, const HeldEventTexts& event, bool& found);
  // The held line of a down event: expiry = now + holdMinutes, "False".
  void hold(Server& s, std::string_view group, int holdMinutes, const HeldEventTexts& event);
  // Room for the lines a check may hold (an estimate from above), so that holding them does not grow
  // the storage step by step.
  void reserve(std::size_t lines);
  // Appends the lines held since the last write (nothing when there are none), made a piece at a
  // time and written under one lock hold.
  Result<void> write(Server& s);
  // Back to a file not yet read and nothing held (what is unwritten is dropped); the storage stays.
  void clear();

 private:
  static constexpr std::uint32_t kNone = 0xFFFFFFFF;
  static constexpr std::size_t kPieceBytes = std::size_t{256} << 10;
  // A line read from the file, as a look-up compares it; the lines of one group and node are chained.
  struct Held {
    const std::string* priority;
    const std::string* message;
    std::uint32_t next;
  };
  // Lines held one after another for one group with one expiry, from lines_[first] on.
  struct Run {
    std::uint32_t group;
    std::string start;  // group, TAB, expiry, TAB
    std::uint32_t first;
  };
  // An event of the held lines and its number; `event` is null in a free slot.
  struct EventSlot {
    const HeldEventTexts* event;
    std::uint32_t number;
  };
  // One node of an open-addressed table; `first` is kNone in a free slot.
  struct Slot {
    std::size_t hash;
    std::string_view node;
    std::uint32_t first;
  };
  // A power of two of slots, at most half of them in use.
  struct Nodes {
    std::vector<Slot> slots;
    std::size_t used{};
  };
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view t) const { return std::hash<std::string_view>{}(t); }
  };

  Result<void> load(Server& s, std::string_view procedure);
  // Keys refer to texts that stay in place: the lines read, groups_.
  void add(std::uint32_t group, std::string_view node, std::size_t nodeHash, Held held);
  // The first line read of the group and node, or kNone.
  std::uint32_t find(std::string_view group, std::string_view node, std::size_t nodeHash);
  // Whether a line of the group and node, read or held, passes `match`(priority, message).
  template <class Match>
  bool anyLine(std::string_view group, const HeldEventTexts& event, Match match);
  // The number of a group, or kNone when it has no line and `create` is false.
  std::uint32_t groupOf(std::string_view group, bool create);
  // The slot of the node: the one that has it, or the free one where it would go.
  static std::size_t slotOf(const Nodes& nodes, std::string_view node, std::size_t hash);
  // Room for one more node.
  static void grow(Nodes& nodes);
  // No node, the room kept.
  static void empty(Nodes& nodes);
  // The number of a held line's event, given at its first hold with the number of its node.
  std::uint32_t numberOf(const HeldEventTexts& event);
  // The slot of the event: the one that has it, or the free one where it would go.
  std::size_t eventSlotOf(const HeldEventTexts* event) const;
  // The number of a node of the held lines, or kNone.
  std::uint32_t heldNode(const HeldEventTexts& event) const;
  // Makes the group the one whose held lines heads_ chains, linking its earlier ones again when it
  // held lines before another group did.
  void enterGroup(std::uint32_t group);
  void link(std::uint32_t event);
  const std::string& expiry(Server& s, int holdMinutes);

  bool loaded_{};
  std::optional<Error> readError_;
  std::deque<HeldLine> fromFile_;
  std::deque<std::string> groups_;  // groups of the lines, as the lines store them
  std::unordered_map<std::string_view, std::uint32_t, TextHash> groupIds_;
  std::vector<Nodes> nodes_;  // the lines read, by group number; tables beyond the groups in use are empty
  std::vector<Held> held_;
  // The group of the last look-up, and its number.
  std::string lastGroup_;
  std::uint32_t lastGroupId_{kNone};
  // The lines held by this check, in order, by the number of their event; those from
  // lines_[written_] on are not written yet. A line's text is made only when it is written, so many
  // held lines take little room.
  std::vector<std::uint32_t> lines_;
  std::vector<Run> runs_;
  std::size_t written_{};
  // The events of the held lines by number (their texts make the ends of the lines and are what a
  // look-up compares), the number of each one's node, and the table that numbers them.
  std::vector<const HeldEventTexts*> events_;
  std::vector<std::uint32_t> eventNodes_;
  std::vector<EventSlot> eventSlots_;
  // The nodes of the held events, numbered. For chainedGroup_: per node number its last held event,
  // per event number the one held before it with the same node, and which events it held.
  Nodes heldNodes_;
  std::vector<std::uint32_t> heads_;
  std::vector<std::uint32_t> sameNode_;
  std::vector<char> inGroup_;
  std::uint32_t chainedGroup_{kNone};
  std::string piece_;  // the text being written
  // The last expiry worked out: hold minutes, the second it was taken at, the text.
  int expiryMinutes_{};
  std::int64_t expirySecond_{-1};
  std::string expiryText_;
  std::uint64_t expiryVersion_{};  // counts the expiries worked out
  // The group of the last hold, as given.
  std::string group_;
};

// The up-event message test of the hold-queue processing: "Whole String Equal" leaves it unchanged.
void TestForMessage_Hq(std::string_view held, std::string_view newer, std::string_view mode, bool& result);

}  // namespace kestrova

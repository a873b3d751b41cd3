// The one way a queue file is taken (the drop file, the queues of send requests, the SMS commands), at a
// check, a stop and a start alike. Under its writers' lock the file is renamed to a taken copy
// "<name>.taken-<n>-<bytes read>" whose number is above every copy's in the folder and every one this run
// made, so appends from then on start a new file and nothing is ever written back into it. A reading
// takes the copies oldest first from the bytes their names record, as far as its bound, then (while it
// has room) the file itself, taken away first; once what it read is handled, each copy is renamed to
// record how far it was read, and one read to its end goes. A copy of the server's own, which its writer
// begins while another program holds the lock, comes after the lines the file held then: the reading
// makes those first and the rest of the file after the copy, so the lines are made in the order they
// were accepted. A stop only renames; the next start keeps the copies, and the checks go on with them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/fd.h"
#include "platform/own_file.h"
#include "platform/queuefile.h"
#include "platform/result.h"

namespace kestrova {

// A taken copy: "<name>.taken-<n>-<bytes read>"; the bytes before <bytes read> are made. Both numbers
// are written in decimal without leading zeros; n runs from 1 to kMaxQueueCopyNumber.
struct QueueCopy {
  std::string name;  // the queue file's name as spelt ("Event.log", "EVENT.LOG", "SmtpMess.log")
  std::uint64_t seq{};
  std::uint64_t readTo{};
  std::string fileName() const;
};
// The highest number a copy is given: the numbering never goes past it, and a name with a higher one is
// no copy.
inline constexpr std::uint64_t kMaxQueueCopyNumber = 999'999'999'999'999'999;
// The copy of `name` that `fileName` names (of any spelling of `name` when `anyCase`): only a name as
// QueueCopy::fileName writes it. Nothing for any other, such as a number spelt with leading zeros or
// one beyond kMaxQueueCopyNumber.
std::optional<QueueCopy> parseQueueCopy(std::string_view fileName, std::string_view name, bool anyCase);

// A queue of the program folder and how it is read.
struct QueueSpec {
  std::string name;               // as our writers spell it
  bool anyCase{};                 // other spellings are the same queue (the drop file: EVENT.LOG)
  std::string lockPath;           // the writers' lock
  FileOwner owner{};              // whose files are taken
  std::size_t maxLine{};          // a longer line is no line of this queue
  std::uint64_t maxBytes{UINT64_MAX};  // about this many bytes a reading
  // Writers may hold the file open and write on into its copy (the drop file): a copy read to its end
  // goes only once it did not grow for a whole reading, and a last line without its end is read only
  // then.
  bool watched{};
};

// What lies in the folder of a queue.
struct QueueEntries {
  std::vector<std::string> files;       // the file under each spelling there is (of any type), ours first
  std::vector<QueueCopy> copies;        // its copies, oldest first
  std::vector<std::string> otherForms;  // names "<spelling>.taken..." that name no copy
  // Of those, the second names of a copy's number (a restore beside the copy the run went on with): of
  // the names of one number, the one that records the most read is the copy.
  std::vector<QueueCopy> twins;
};
Result<QueueEntries> listQueue(const std::filesystem::path& home, const QueueSpec& q);

// How the entries of a queue are renamed: a taken file to its copy, a copy to record how far it is read.
// No rename replaces an entry that is there. The run's own is `systemQueueRenames()`; a test puts in one
// that fails.
class QueueRenames {
 public:
  virtual ~QueueRenames() = default;
  virtual Result<void> rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
};
// renameat2 with RENAME_NOREPLACE (EEXIST where the new name is taken).
QueueRenames& systemQueueRenames();

// A queue file as a writer of the server's own found it (under the queue's own spelling): which file it
// was (device and inode, which its taken copy keeps) and how many bytes it held.
struct QueueFileMark {
  std::uint64_t device{}, inode{}, size{};
  bool operator==(const QueueFileMark&) const = default;
};

// The copy of the server's own that its writer appends to (appendQueueCopy): open, with the size of the
// whole lines it holds, all synced, the file it is (device and inode), so that an append finds out when
// its name no longer names it, and the queue file as it was when the copy began (nothing: none there),
// so that an append finds out when lines reached the file since.
struct AppendingCopy {
  QueueCopy copy;
  Fd fd;
  std::uint64_t size{};
  std::uint64_t device{}, inode{};
  std::optional<QueueFileMark> fileThen;
};

// How long a copy of the server's own waits for the lines its file held when it began
// (QueueTakeState::follows) while another program holds the file's lock: the lock found held by the
// reading that began the wait and by kQueuePatienceReadings readings after it, and never found free
// between (takeFollowedFile tries it meanwhile), for kQueuePatienceTime at least. Then the copies that
// wait are read before those lines, and each reading that makes lines of them says how many.
inline constexpr int kQueuePatienceReadings = 2;
inline constexpr std::chrono::seconds kQueuePatienceTime{10};

// What a run knows of a queue's copies: the last number it gave, and the sizes at which watched copies
// were read to their end.
struct QueueTakeState {
  std::uint64_t lastNumber{};
  std::map<std::uint64_t, std::uint64_t> sizeSeen;  // copy number -> its size then
  bool lockBusy{};  // the last reading that tried the writers' lock found it held (noted when it began)
  // Copies whose record failed: copy number -> the bytes made, which its name does not record. A reading
  // first renames such a copy to record them, and reads on from there; while that fails, nothing of the
  // copy nor of what follows it is read, so nothing made is made again in this run.
  std::map<std::uint64_t, std::uint64_t> unrecorded;
  bool recordFailing{};  // the last record tried failed (said when it began; a record that succeeds ends it)
  QueueRenames* renames{};  // nothing: systemQueueRenames()
  // The copy of the server's own its writer appends to, until a reading begins on it (or a stop or a
  // switch-on ends the appends): the next append then makes a new copy.
  std::optional<AppendingCopy> appending;
  // Copies whose last line without its end is no line but an append cut short, answered to nobody: the
  // copy a kill left while the server appended to it (settleQueueCopyLeftAppending), one whose failed
  // append could not be cut off. (In the queues only the server writes, every copy is read so.)
  std::set<std::uint64_t> cutShort;
  // Copies of the server's own begun while the queue file held lines: copy number -> that file and its
  // size then. Those lines were accepted before the copy's: a reading makes them first (the file taken
  // to a copy of its own under its lock, which keeps its inode, and read up to that size), then the copy,
  // and the rest of the file after it. Forgotten with the copy, and when the file is neither there nor
  // among the copies (set aside, say).
  std::map<std::uint64_t, QueueFileMark> follows;
  // A reading stopped at a copy that waits for the file while another program holds its lock (said by
  // the LockBusy note): until the file is taken (by a reading or takeFollowedFile) or the patience is
  // spent. Since when, by the monotonic time of `clock`, and how many readings found it held after the
  // first.
  bool waitHeld{};
  std::optional<MonoTime> waitHeldSince;
  int waitHeldReadings{};
  // Copies whose wait the patience ended: each reading counts the lines it makes of them (noted). And the
  // file whose lock was held past it: until the lock is found free, a copy that follows it goes first too.
  std::set<std::uint64_t> overtaking;
  std::optional<QueueFileMark> heldPast;
  const Clock* clock{};  // the patience's time; nothing: the machine's monotonic clock
};

// Under the writers' lock, renames the queue file under each spelling that is a regular file to a new
// copy (an entry of another type is left for the reading or the start to set aside). Waits for the
// lock until `deadline` at most (lockBusy tells that it was held past it). The copies made.
Result<std::vector<QueueCopy>> takeQueueFiles(const std::filesystem::path& home, const QueueSpec& q,
                                              QueueTakeState& state,
                                              std::chrono::steady_clock::time_point deadline);

// What a reading met that its caller reports.
struct QueueNote {
  enum class Kind {
    NotAFile,     // an entry of the queue's names that is no file to take: moved unread to `where`
    LineTooLong,  // a copy with a line longer than maxLine: from that line on moved to `where`
    ReadWhole,    // a copy whose name records more bytes read than it holds (`size`): read from its start
    Failed,       // a copy or the file that could not be read or taken: it stays for the next reading
    Unrecorded,   // a copy whose name cannot be made to record what is made (the error in `what`): it and
                  // what follows wait for a later reading (noted once while records fail)
    Twin,         // a second name of a copy's number: the lines after what it records read (`recorded`
                  // lines) moved unread to `where` (nothing there: it is deleted)
    CutShort,     // a copy that ends in a line without its end that an append cut short (a kill, a failed
                  // write; no sender was told it was taken): that part moved unread to `where` once the
                  // lines before it are handled
    LockBusy,     // the writers' lock (`where`) of the file `entry` is held by another, since this reading
                  // (noted once while it lasts): the file waits for a later reading
    CopiesFirst,  // the writers' lock (`where`) of the file `entry` held past the patience: `recorded`
                  // lines of copies of the server's own read ahead of lines that wait in the file
  };
  Kind kind{};
  std::string entry;  // its name
  std::string what;   // what it is (NotAFile), the error (Failed)
  std::string where;  // "Backup/discarded-..." or a name of its own
  std::uint64_t recorded{}, size{};  // ReadWhole (Twin, CopiesFirst: the lines)
  long number{};                     // Failed: the error's number
};

// One reading of a queue, to be recorded once what it read is handled.
struct QueueRead {
  struct Part {
    QueueCopy copy;            // the copy as it was named when read
    std::uint64_t from{};      // read from here
    std::uint64_t readTo{};    // read up to here (whole lines)
    std::uint64_t size{};      // its size when read
    bool toEnd{};              // read to its end, and (watched) quiet since the last reading
    bool restAside{};          // a line too long follows readTo: the rest is set aside when recorded
    bool restCutShort{};       // a line an append cut short follows readTo: set aside when recorded
  };
  // The parts in the order their lines are made. A copy that a copy of the server's own follows has a
  // part before that copy (up to where it follows) and one after it: a later part of a copy names it
  // as the parts before it leave it once recorded.
  std::vector<Part> parts;
  std::vector<QueueNote> notes;
  bool ended{};    // the reading stopped at its bound: more waits
  bool held{};     // the reading stopped at a copy whose record fails: more waits for a record that succeeds
  bool waiting{};  // the reading stopped at a copy that waits for the file, whose lock another program holds
  bool empty() const { return parts.empty(); }
};

// What the reader does with a line: uses it (it is read), or finds no room for it (the reading ends
// before it, and it waits for the next reading).
enum class LineUse { Used, NoRoom };

// Where a line of a reading ends: the part (QueueRead::parts) that holds it and the offset after it.
struct QueuePlace {
  std::size_t part{};
  std::uint64_t end{};
};

// Reads the queue: its copies oldest first, each from the bytes its name records (from its start when
// it holds fewer, noted), no further than the size it had when opened; once every copy is read to its
// end, the file itself, renamed under the lock to a new copy first. A reading that begins on the copy of
// the server's own that its writer appends to ends those appends first (endQueueCopyAppends), so it
// reads what it holds then, all of it whole. A last line without its end is read only in a watched
// queue, once the copy is quiet: in a queue only the server writes (whole lines, each ended), and in a
// copy of QueueTakeState::cutShort, it is an append cut short, no line, and is set aside when the
// reading is recorded (noted). `use` gets each whole line (bytes as
// stored) until it finds no room or about maxBytes are read. Entries of the queue's names that are no
// regular file the owner may have written are moved unread into Backup/`folderName` (made when first
// needed) and noted, and so are the second names of a copy's number (QueueEntries::twins); a read that fails is noted and the copy stays as it is. The writers' lock is only
// tried: a file whose lock another holds waits for a later reading (noted). Nothing waiting: nothing
// done.
// Order: a copy of the server's own that follows lines of the file (QueueTakeState::follows) is read
// only after them: before the copy, the reading takes the file (if it has not been taken yet) and reads
// its copy up to the size noted (whole lines that end there; one that ends past it follows the copy),
// and reads the rest of it in its own turn. While another program holds the lock of a file not yet
// taken, the reading stops before the copy (QueueRead::waiting, QueueTakeState::waitHeld), until the
// patience is spent (kQueuePatienceReadings): then the copies that wait on it are read first, from then
// on without their wait, and each reading that makes lines of them notes how many (CopiesFirst).
Result<QueueRead> readQueue(const std::filesystem::path& home, const QueueSpec& q, QueueTakeState& state,
                            std::string_view folderName, const std::function<LineUse(std::string&&)>& use);
// The same, telling `use` where each line ends, for a caller that records its progress line by line
// (recordQueueProgress).
Result<QueueRead> readQueue(const std::filesystem::path& home, const QueueSpec& q, QueueTakeState& state,
                            std::string_view folderName,
                            const std::function<LineUse(std::string&&, const QueuePlace&)>& use);

// Records that the lines of a reading up to `to` are made, before the reading is recorded whole: each
// copy of the parts before to.part is renamed to record how far it was read, and that part's copy to
// record to.end. The reading follows the new names. Copies gone or renamed since are left as they are.
// A kill from then on leaves those lines made. A rename that fails ends the reading at `to`
// (endQueueReadAt): its caller makes nothing after it.
Result<void> recordQueueProgress(const std::filesystem::path& home, QueueTakeState& state, QueueRead& read,
                                 const QueuePlace& to);

// Ends a reading at `at`: the lines after it are left out (they wait, not made), and a copy whose name
// does not record how far it is made is remembered with that place (QueueTakeState::unrecorded).
void endQueueReadAt(QueueTakeState& state, QueueRead& read, const QueuePlace& at);

// Records a reading: a copy read to its end is renamed to record that end and goes (returned, for the
// caller to delete where a slow disk cannot hold it up; a kill before the deletion leaves nothing of it to
// read again), any other is renamed to record how far it is read; the part of a copy after a line
// too long, or the line an append cut short at its end, is moved into Backup/`folderName` (noted). Copies renamed since the reading are left as they
// are. A copy that cannot be renamed is remembered with how far it is read (QueueTakeState::unrecorded),
// so that no later reading of the run reads that part again.
struct QueueRecord {
  std::vector<std::filesystem::path> done;
  std::vector<QueueNote> notes;
};
Result<QueueRecord> recordQueueRead(const std::filesystem::path& home, const QueueSpec& q, QueueTakeState& state,
                                    std::string_view folderName, const QueueRead& read);

// While a reading waits for the file that a copy of the server's own follows (QueueTakeState::waitHeld):
// tries the writers' lock without waiting and, once it is free, takes the file (under the queue's own
// spelling) to a new copy as a reading would, so that the next reading finds what the copy waits for.
// Whether the wait is over (nothing waited: true). For the loop, between the readings.
Result<bool> takeFollowedFile(const std::filesystem::path& home, const QueueSpec& q, QueueTakeState& state);

// ---- The server's own copies ----

// The name a copy of the server's own is written under before it takes its copy's name, and then its
// second name for as long as its writer appends to it (appendQueueCopy): "<name>.copying". No reading
// takes it for a copy or a name of another form of the queue.
std::string queueCopyTempName(std::string_view name);

// Appends `text` (whole lines, each ended by CR LF) for a writer that cannot append to the file now
// (another program holds its writers' lock) to the copy of the server's own it appends to
// (QueueTakeState::appending), synced (fdatasync) before it returns: the lines are on the disk then. No
// lock is needed, as no other writer appends to a copy, and the folder is not listed. A new copy is made
// as writeQueueCopy makes one (the next number, synced before it has its name), and kept open, its
// second name "<name>.copying" telling a start after a kill that it was appended to, when there is none
// to append to: at the first append, once a reading began on the last one, when its name no longer
// names it (a switch-on set it aside), after an append that failed, and once the queue file (under the
// queue's own spelling) is no longer as it was when the copy began (lines reached it since, or it was
// taken): a copy holds only lines accepted while the file stood still. So the copies count the holds of
// the lock and the readings, not the lines. A copy begun while the file held lines follows them
// (QueueTakeState::follows), which the readings make first. Only the file's name is looked at, never
// the folder. An append that fails leaves nothing of it in the copy (cut off;
// where that fails too the copy is noted in QueueTakeState::cutShort) and is returned: whoever brought
// the lines is not told they are taken. Where the second name cannot be made (a file system without
// hard links) each append makes a copy of its own. The copy the text is in.
Result<QueueCopy> appendQueueCopy(const std::filesystem::path& home, const QueueSpec& q, QueueTakeState& state,
                                  std::string_view text);
// Ends the appends to the copy of the server's own (its second name removed, the file closed): the next
// append makes a new copy. A reading that begins on the copy does so; a stop and a switch-on too.
void endQueueCopyAppends(const std::filesystem::path& home, QueueTakeState& state);
// At a start, before anything is set aside: "<name>.copying" that is a second name of a copy (a kill
// ended the run that appended to it) is removed, and the copy noted in QueueTakeState::cutShort, so that
// a last line the kill cut short (answered to nobody) is set aside, not read as a line. Whether it was
// one; otherwise "<name>.copying" is what a kill left before a copy had its name, for the start to set
// aside.
Result<bool> settleQueueCopyLeftAppending(const std::filesystem::path& home, const QueueSpec& q,
                                          QueueTakeState& state);

// The steps of setAsideLineLeftCutShort, each done and on the disk when `at` is called with it.
enum class CutLineStep {
  SetAside,  // the line written to its file under Backup and synced
  CutOff,    // the copy cut back to its whole lines and synced
};
// At a start that keeps the copies for its checks, before settleQueueCopyLeftAppending: the copy that
// "<name>.copying" is a second name of (a kill ended the run that appended to it) may end in a line the
// kill cut short, which no sender was told is taken. That part, after the copy's last line end, is
// written unread to `aside`'s folder (Backup/`folderName`, made when it is the first) under the copy's
// name and synced, then cut off the copy, which is synced too; the second name is left for
// settleQueueCopyLeftAppending. So the mark stays on the disk until the line is set aside, and no run
// reads that line as a line: a start that ends before the cut leaves the line and its mark, and the next
// start sets it aside again (into a folder of its own); one that ends after it leaves a copy of whole
// lines. What was set aside (QueueNote::Kind::CutShort: the copy, where, the bytes of whole lines and the
// size the copy had); nothing when no copy has that second name or its last line is whole, nor when its
// name records more read than its whole lines hold (then the check that reads it sets that part aside,
// as settleQueueCopyLeftAppending notes it). An error leaves the copy and its second name as they were.
Result<std::optional<QueueNote>> setAsideLineLeftCutShort(const std::filesystem::path& home, const QueueSpec& q,
                                                          std::string_view folderName, SetAside& aside,
                                                          const std::function<void(CutLineStep)>& at = {});

// Writes `text` (whole lines, each ended by CR LF) as a new copy "<name>.taken-<n>-0" of the queue, whole,
// for a writer that cannot append to the file now (another program holds its writers' lock; the lines of a
// state file that a stop sets aside with it; the first lines of a copy appendQueueCopy appends to): no lock
// is needed, as no other writer appends to a copy. The number is the next the take gives (above every copy in
// the folder and every number this run gave). The text goes to queueCopyTempName(q.name), made anew (whatever
// lay there is removed first, never written through), is synced, and is renamed to the copy's name without
// replacing an entry (a name taken meanwhile: the next number). A kill before the rename leaves the temporary
// file and no copy; after it, the copy whole. The copy made; on an error no copy is made and no temporary
// file left.
Result<QueueCopy> writeQueueCopy(const std::filesystem::path& home, const QueueSpec& q, QueueTakeState& state,
                                 std::string_view text);

// Writes `lines` (without their ends) to the file `fileName` of `aside`'s folder (made in `home`/Backup,
// named `folderName`, when it is the first), after what it holds, and counts them among what was set
// aside under that name: for lines set aside that have no file of their own (the records of a stop's
// file).
Result<void> setAsideLinesAs(const std::filesystem::path& home, std::string_view folderName, std::string_view fileName,
                             const std::vector<std::string>& lines, SetAside& aside);

}  // namespace kestrova

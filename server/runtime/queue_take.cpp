#include "server/runtime/queue_take.h"

#include <sys/stat.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <system_error>
#include <vector>

#include "db/errors.h"
#include "platform/background.h"
#include "platform/clock.h"
#include "platform/own_file.h"
#include "server/runtime/errors.h"
#include "server/runtime/pending_lines.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

// How a report names what lies in the place of a queue's file: the server's own queues only it writes.
std::string_view isNot(const ServerQueue& q) {
  return q.file.owner == FileOwner::Anyone ? "not a file of waiting lines" : "not a file this server wrote";
}

void report(Server& s, const ServerQueue& q, const QueueNote& note) {
  switch (note.kind) {
    case QueueNote::Kind::NotAFile:
      LogProcError(s, kErrFileAccess,
                   note.entry + " is " + note.what + ", " + std::string(isNot(q)) + ": moved unread to " + note.where,
                   q.procedure);
      break;
    case QueueNote::Kind::LineTooLong:
      LogProcError(s, kErrFileAccess,
                   note.entry + " has a line of more than " + std::to_string(q.file.maxLine) + " bytes, which no " +
                       std::string(q.kind) + " holds: it and the lines after it are moved unread to " + note.where,
                   q.procedure);
      break;
    case QueueNote::Kind::CutShort:
      LogProcError(s, kErrFileAccess,
                   note.entry + " ends in a line without its end, which an append cut short (a kill, a failed write) "
                   "and no sender was told is taken: it is moved unread to " + note.where,
                   q.procedure);
      break;
    case QueueNote::Kind::ReadWhole:
      logWarning(s, "Check: " + note.entry + " records " + std::to_string(note.recorded) + " bytes read and holds " +
                        std::to_string(note.size) + ": it is read from its start.");
      break;
    case QueueNote::Kind::Failed:
      LogProcError(s, note.number, note.what, q.procedure);
      break;
    case QueueNote::Kind::Unrecorded:
      LogProcError(s, note.number,
                   note.what + ": what follows the lines made of " + note.entry + " waits until it can be renamed",
                   q.procedure);
      break;
    case QueueNote::Kind::Twin:
      logWarning(s, "Check: " + note.entry + " is a second name of a copy of " + q.file.name +
                        (note.where.empty() ? ", with no line after what it records read: it is deleted."
                                            : ": its " + std::to_string(note.recorded) +
                                                  " lines after what it records read are moved unread to " +
                                                  note.where + "."));
      break;
    case QueueNote::Kind::LockBusy:
      logWarning(s, "Check: " + fs::path(note.where).filename().string() + " is held by another program: the lines waiting in " +
                        note.entry + " are taken at a later check, once it is free.");
      break;
    case QueueNote::Kind::CopiesFirst:
      logWarning(s, "Check: " + fs::path(note.where).filename().string() +
                        " is held by another program longer than two checks and " +
                        std::to_string(kQueuePatienceTime.count()) + " s: " + std::to_string(note.recorded) +
                        (note.recorded == 1 ? " line" : " lines") + " of copies of the server's own (" + note.entry +
                        ".taken-...) " + (note.recorded == 1 ? "is" : "are") +
                        " made ahead of lines accepted before them, which wait in " + note.entry + ".");
      break;
  }
}

// A reading of the queue as the run reads it: on the server's clock, and with the loop trying the lock
// of a file that it stopped to wait for.
Result<QueueRead> readServerQueue(Server& s, const ServerQueue& q,
                                  const std::function<LineUse(std::string&&, const QueuePlace&)>& use) {
  q.state.clock = &s.clock;
  QueueRead read = TRY(readQueue(s.AppPath, q.file, q.state, setAsideFolderName(s), use));
  if (read.waiting) watchFollowedFiles(s);
  for (const QueueNote& note : read.notes) report(s, q, note);
  return read;
}

// What a record that fails leaves: said with its error once while records of the queue fail.
std::string unrecordedText(const ServerQueue& q, const Error& e) {
  return e.description + ": nothing more of " + q.file.name +
         " is made until it can be renamed, and a restart before then makes again its lines made since its "
         "last record";
}

}  // namespace

std::string setAsideFolderName(const Server& s) { return setAsideFolderName(localNow(s.clock)); }

Result<bool> queueWaiting(const Server& s, const QueueSpec& q) {
  const auto entries = listQueue(s.AppPath, q);
  if (entries) return !entries->files.empty() || !entries->copies.empty();
  // A folder that cannot be listed now (no descriptor left): the file under our writers' spelling is
  // looked at without one; its copies wait on the disk for a check that can list it.
  struct stat st{};
  if (::lstat((s.AppPath / q.name).c_str(), &st) == 0) return true;
  if (errno == ENOENT) return false;
  return entries.error();
}

Result<QueueRead> takeQueue(Server& s, const ServerQueue& q, const std::function<LineUse(std::string&&)>& use) {
  return readServerQueue(s, q,
                         std::function<LineUse(std::string&&, const QueuePlace&)>(
                             [&use](std::string&& line, const QueuePlace&) { return use(std::move(line)); }));
}

Result<QueueRead> takeQueue(Server& s, const ServerQueue& q,
                            const std::function<LineUse(std::string&&, const QueuePlace&)>& use) {
  return readServerQueue(s, q, use);
}

bool recordQueueProgress(Server& s, const ServerQueue& q, QueueRead& read, const QueuePlace& to) {
  const bool failing = q.state.recordFailing;
  const auto recorded = recordQueueProgress(s.AppPath, q.state, read, to);
  if (!recorded && !failing)
    LogProcError(s, recorded.error().number, unrecordedText(q, recorded.error()), q.procedure);
  return recorded.ok();
}

Result<void> recordQueue(Server& s, const ServerQueue& q, const QueueRead& read) {
  if (read.empty()) return {};
  const bool failing = q.state.recordFailing;
  auto record = recordQueueRead(s.AppPath, q.file, q.state, setAsideFolderName(s), read);
  if (!record && failing && q.state.recordFailing) return {};  // said when records began to fail
  if (!record && q.state.recordFailing) return Error{record.error().number, unrecordedText(q, record.error())};
  const QueueRecord recorded = TRY(std::move(record));
  for (const QueueNote& note : recorded.notes) report(s, q, note);
  if (recorded.done.empty()) return {};
  // Deleted beside the loop; one that fails stays and is read again from where its name says.
  const auto remove = [done = recorded.done] {
    std::optional<Error> failure;
    for (const fs::path& copy : done) {
      std::error_code ec;
      if (!fs::remove(copy, ec) && ec && !failure)
        failure = Error{ec.value(), "delete " + copy.string() + ": " + ec.message()};
    }
    return failure;
  };
  if (const std::optional<Error> failure = computeBesideLoop(s.loop, remove)) return *failure;
  return {};
}

namespace {

// The bytes of a queue's parts from the offset of each (copies from what is made of them, files whole),
// and their lines while no more than `countUpTo` bytes wait.
struct RestPart {
  fs::path path;
  std::uint64_t from;
};
Result<QueueRest> restOf(const QueueSpec& q, const std::vector<RestPart>& parts, std::uint64_t countUpTo) {
  QueueRest rest;
  std::vector<RestPart> there;
  for (RestPart part : parts) {
    struct stat st{};
    if (::lstat(part.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (part.from > size) part.from = 0;
    rest.bytes += size - part.from;
    there.push_back(std::move(part));
  }
  if (rest.bytes > countUpTo) return rest;
  std::uint64_t lines = 0;
  for (const RestPart& part : there) {
    OwnFileLines file = TRY(OwnFileLines::open(part.path, q.owner, SIZE_MAX));
    TRY(file.seek(part.from));
    lines += TRY(file.countRest(true));
  }
  rest.lines = lines;
  return rest;
}

}  // namespace

Result<QueueRest> restOfQueue(const Server& s, const QueueSpec& q, std::uint64_t countUpTo) {
  const QueueEntries entries = TRY(listQueue(s.AppPath, q));
  std::vector<RestPart> parts;
  for (const QueueCopy& c : entries.copies) parts.push_back(RestPart{s.AppPath / c.fileName(), c.readTo});
  for (const std::string& file : entries.files) parts.push_back(RestPart{s.AppPath / file, 0});
  return restOf(q, parts, countUpTo);
}

Result<bool> noteHeldBack(Server& s, const ServerQueue& q, std::string_view lines, std::string_view bytes,
                          std::uint64_t countUpTo) {
  if (!q.state.recordFailing && q.state.unrecorded.empty()) return false;
  const QueueEntries entries = TRY(listQueue(s.AppPath, q.file));
  if (entries.copies.empty()) return false;
  // The first copy that records less than is made of it (its rename failed), and what follows it; or,
  // where every name records what is made and the next record fails (the copy is read from there and
  // its first line's record fails again), the oldest copy from what its name records.
  auto first = std::find_if(entries.copies.begin(), entries.copies.end(),
                            [&q](const QueueCopy& c) { return q.state.unrecorded.contains(c.seq); });
  std::uint64_t made = 0;
  if (first != entries.copies.end()) {
    made = q.state.unrecorded.at(first->seq);
  } else {
    if (!q.state.recordFailing) return false;
    first = entries.copies.begin();
    made = first->readTo;
  }
  const std::string behind = first->fileName();
  std::vector<RestPart> parts{RestPart{s.AppPath / behind, made}};
  for (auto c = std::next(first); c != entries.copies.end(); ++c)
    parts.push_back(RestPart{s.AppPath / c->fileName(), c->readTo});
  for (const std::string& file : entries.files) parts.push_back(RestPart{s.AppPath / file, 0});
  const QueueRest rest = TRY(restOf(q.file, parts, countUpTo));
  // Lines of the copy made past what its name records are known as made only to this run: a restart
  // makes them again.
  const bool madeUnrecorded = made > first->readTo;
  const std::string kind = " held back behind " + behind + ", which cannot be renamed to record what is made (" +
                           q.file.name +
                           (madeUnrecorded ? "; a restart before then makes its lines since its last record again" : "") +
                           ")";
  if (rest.lines) noteWaiting(s, std::string(lines) + kind, *rest.lines);
  else noteWaiting(s, std::string(bytes) + kind, rest.bytes);
  return true;
}

}  // namespace kestrova

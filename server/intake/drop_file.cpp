#include "server/intake/drop_file.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/background.h"
#include "platform/clock.h"
#include "platform/own_file.h"
#include "platform/text.h"
#include "server/runtime/errors.h"
#include "server/runtime/server.h"
#include "server/runtime/trace.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTakenSuffix = ".taken";

// A taken copy of a drop file: "<spelling>.taken-<number>-<bytes read>", or "<spelling>.taken" (a take
// that never finished: nothing of it read).
struct CopyName {
  std::string spelling;
  std::uint64_t seq{};
  std::uint64_t readTo{};
};

bool allDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<CopyName> parseCopyName(const std::string& name) {
  const std::size_t stem = kDropFileName.size();
  if (name.size() < stem + kTakenSuffix.size()) return std::nullopt;
  if (toLower(name.substr(0, stem)) != toLower(kDropFileName)) return std::nullopt;
  std::string_view rest = std::string_view(name).substr(stem);
  if (rest.substr(0, kTakenSuffix.size()) != kTakenSuffix) return std::nullopt;
  rest.remove_prefix(kTakenSuffix.size());
  if (rest.empty()) return CopyName{name.substr(0, stem), 0, 0};
  if (rest.front() != '-') return std::nullopt;
  rest.remove_prefix(1);
  const auto dash = rest.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view seq = rest.substr(0, dash), readTo = rest.substr(dash + 1);
  if (!allDigits(seq) || !allDigits(readTo) || seq.size() > 18 || readTo.size() > 18) return std::nullopt;
  return CopyName{name.substr(0, stem), std::stoull(std::string(seq)), std::stoull(std::string(readTo))};
}

std::string copyFileName(const std::string& spelling, std::uint64_t seq, std::uint64_t readTo) {
  return spelling + std::string(kTakenSuffix) + "-" + std::to_string(seq) + "-" + std::to_string(readTo);
}

// The names under which the drop file (or its taken copies) lies in the folder: every spelling of
// "Event.log", ours first, the others in name order.
std::vector<std::string> dropFileSpellings(const std::filesystem::path& home) {
  const std::string canonical(kDropFileName);
  const std::string folded = toLower(canonical);
  std::set<std::string> others;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(home, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::string stem;
    if (toLower(name) == folded) stem = name;
    else if (auto copy = parseCopyName(name)) stem = copy->spelling;
    if (!stem.empty() && stem != canonical) others.insert(stem);
  }
  std::vector<std::string> names{canonical};
  names.insert(names.end(), others.begin(), others.end());
  return names;
}

// The taken copies of every spelling, in the order their lines came: by spelling, then the copy left by
// an unfinished take, then by number.
std::vector<CopyName> takenCopies(const std::filesystem::path& home) {
  std::vector<CopyName> copies;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(home, ec), end; !ec && it != end; it.increment(ec))
    if (auto copy = parseCopyName(it->path().filename().string())) copies.push_back(std::move(*copy));
  std::sort(copies.begin(), copies.end(), [](const CopyName& a, const CopyName& b) {
    return std::tie(a.spelling, a.seq) < std::tie(b.spelling, b.seq);
  });
  return copies;
}

std::string copyPathName(const CopyName& c) {
  return c.seq == 0 ? c.spelling + std::string(kTakenSuffix) : copyFileName(c.spelling, c.seq, c.readTo);
}

// The key by which repeated drop-file events are recognised: priority, node name and message.
std::string repeatKey(const Event& e) {
  std::string key;
  key.reserve(e.InEventsPriority.size() + e.InEventsName.size() + e.InEventsMessage.size() + 2);
  key += e.InEventsPriority;
  key += '\0';
  key += e.InEventsName;
  key += '\0';
  key += e.InEventsMessage;
  return key;
}

void traceDropFileEvents(Server& s) { traceEventList(s, "Event.log", kSourceLogFile); }

}  // namespace

std::optional<Event> parseDropFileLine(std::string_view line) {
  const auto tab1 = line.find('\t');
  if (tab1 == std::string_view::npos) return std::nullopt;
  const auto tab2 = line.find('\t', tab1 + 1);
  if (tab2 == std::string_view::npos) return std::nullopt;
  const auto tab3 = line.find('\t', tab2 + 1);
  if (tab3 == std::string_view::npos) return std::nullopt;
  const auto field = [](std::string_view text) {
    std::string out(text);
    std::replace(out.begin(), out.end(), '\0', ' ');
    return out;
  };
  Event e;
  e.InEventsPriority = field(line.substr(tab1 + 1, tab2 - tab1 - 1));
  e.InEventsDateAndTime = field(line.substr(0, tab1));
  e.InEventsName = field(line.substr(tab2 + 1, tab3 - tab2 - 1));
  e.InEventsMessage = field(line.substr(tab3 + 1));
  std::replace(e.InEventsMessage.begin(), e.InEventsMessage.end(), '\t', ' ');
  e.InEventsEventSource = std::string(kSourceLogFile);
  return e;
}

bool dropFileWaiting(const Server& s) {
  std::error_code ec;
  for (const auto& name : dropFileSpellings(s.AppPath))
    if (std::filesystem::exists(s.AppPath / name, ec)) return true;
  return !takenCopies(s.AppPath).empty();
}

namespace {

// What one check reads of one taken copy: its whole lines after what earlier checks read, and, once it
// has not grown since the last check, also a last line without its end (no writer is finishing it).
struct CopyText {
  std::vector<std::string> lines;
  DropFileRead read;
};

Result<CopyText> readCopy(const Server& s, const CopyName& c) {
  const std::string name = copyPathName(c);
  bool exists = false;
  const std::string text = TRY(readWhole((s.AppPath / name).string(), exists));
  CopyText out;
  out.read = DropFileRead{c.spelling, name, c.seq, c.readTo, text.size(), false};
  const std::uint64_t from = c.readTo <= text.size() ? c.readTo : 0;  // a copy rewritten by hand: read it again
  const auto seen = s.dropTakes.sizeSeen.find(c.seq);
  const bool quiet = c.seq != 0 && seen != s.dropTakes.sizeSeen.end() && seen->second == text.size();
  std::string_view rest = std::string_view(text).substr(from);
  if (!quiet) {
    const auto lastEnd = rest.rfind('\n');
    rest = lastEnd == std::string_view::npos ? std::string_view() : rest.substr(0, lastEnd + 1);
  }
  out.lines = splitLines(rest);
  out.read.readTo = from + rest.size();
  out.read.remove = quiet;
  return out;
}

// Renames the drop file of one spelling to a new taken copy, numbered after every copy there is.
Result<std::optional<CopyName>> takeDropFile(const Server& s, const std::string& spelling, std::uint64_t seq) {
  const fs::path file = s.AppPath / spelling;
  std::error_code ec;
  const auto status = fs::status(file, ec);
  if (ec || !fs::exists(status)) return std::optional<CopyName>{};
  if (!fs::is_regular_file(status)) return Error{21, "Is no file: " + file.string()};
  const CopyName c{spelling, seq, 0};
  const fs::path copy = s.AppPath / copyPathName(c);
  fs::rename(file, copy, ec);
  if (ec) return Error{ec.value(), "rename " + file.string() + ": " + ec.message()};
  return std::optional<CopyName>(c);
}

}  // namespace

void WriteEventLogEventsToEventList(Server& s) {
  guarded(s, "WriteEventLogEventsToEventList", [&]() -> Result<void> {
    if (!dropFileWaiting(s)) return {};
    DropFileTakes& takes = s.dropTakes;
    // Reads that were never settled (the check stopped before) are read again from where they were.
    takes.reads.clear();
    takes.unread.clear();

    // Under the writers' lock: every spelling taken away to a new copy (our writers start a fresh file,
    // an outside writer that holds the old one open writes on into the copy), and every copy read.
    std::vector<CopyText> texts;
    std::optional<Error> failure;
    std::vector<std::pair<fs::path, std::uint64_t>> done;  // copies read to their end, and their numbers
    {
      auto lock = TRY(FileLock::acquire(dropFileLockPath(s.AppPath)));
      std::vector<CopyName> copies = takenCopies(s.AppPath);
      std::uint64_t nextSeq = 1;
      for (const auto& c : copies) nextSeq = std::max(nextSeq, c.seq + 1);
      for (auto& c : copies) {
        if (c.seq != 0) continue;
        // The copy of a take that never finished gets its number, so it is watched like the others.
        const CopyName numbered{c.spelling, nextSeq, 0};
        std::error_code ec;
        fs::rename(s.AppPath / copyPathName(c), s.AppPath / copyPathName(numbered), ec);
        if (ec) return Error{ec.value(), "rename " + copyPathName(c) + ": " + ec.message()};
        c = numbered;
        ++nextSeq;
      }
      for (const auto& spelling : dropFileSpellings(s.AppPath)) {
        auto taken = takeDropFile(s, spelling, nextSeq);
        if (!taken) {
          if (!failure) failure = taken.error();  // this spelling stays for the next check
        } else if (*taken) {
          copies.push_back(**taken);
          ++nextSeq;
        }
        for (const auto& c : copies) {
          if (c.spelling != spelling) continue;
          auto text = readCopy(s, c);
          if (!text) {
            if (!failure) failure = text.error();  // this copy stays as it is for the next check
            continue;
          }
          texts.push_back(std::move(*text));
        }
      }
    }

    std::unordered_set<std::string> seen;
    for (const Event& e : s.events.current())
      if (e.InEventsEventSource == kSourceLogFile) seen.insert(repeatKey(e));

    std::vector<std::string> handled;
    std::uint64_t malformed = 0;
    for (auto& text : texts) {
      for (auto& raw : text.lines) {
        std::string decoded = decodeOutside(raw);
        auto event = parseDropFileLine(decoded);
        if (!event) {  // fewer than three TABs
          if (!trim(decoded).empty()) ++malformed;
          handled.push_back(std::move(decoded));
          continue;
        }
        std::string key = repeatKey(*event);
        if (seen.contains(key)) {  // a repeat of this check's events, used up even with the list full
          handled.push_back(std::move(decoded));
          continue;
        }
        if (s.events.full()) {  // waits for the next check, back in the drop file
          takes.unread[text.read.spelling].push_back(std::move(raw));
          continue;
        }
        handled.push_back(std::move(decoded));
        seen.insert(std::move(key));
        s.events.append(std::move(*event));
      }
      takes.reads.push_back(std::move(text.read));
    }
    if (malformed > 0) countDrop(s, kDropFileMalformedKind, malformed);
    traceLines(s, Trace::EventLogFile, handled);
    traceDropFileEvents(s);
    if (failure) return *failure;
    return {};
  });
}

void FinishDropFileTake(Server& s) {
  guarded(s, "FinishDropFileTake", [&]() -> Result<void> {
    DropFileTakes& takes = s.dropTakes;
    std::vector<DropFileRead> reads = std::move(takes.reads);
    std::map<std::string, std::vector<std::string>> unread = std::move(takes.unread);
    takes.reads.clear();
    takes.unread.clear();
    if (reads.empty() && unread.empty()) return {};
    std::optional<Error> failure;
    std::vector<std::pair<fs::path, std::uint64_t>> done;  // copies read to their end, and their numbers
    {
      auto lock = TRY(FileLock::acquire(dropFileLockPath(s.AppPath)));
      for (const auto& r : reads) {
        const fs::path copy = s.AppPath / r.copy;
        std::error_code ec;
        const auto size = fs::file_size(copy, ec);
        if (ec) {
          if (!failure) failure = Error{ec.value(), "size of " + copy.string() + ": " + ec.message()};
          continue;
        }
        if (r.remove && size == r.size) {  // read to its end, and still no writer: done with it
          done.emplace_back(copy, r.seq);
          continue;
        }
        // Watched for one more check: its name records how far it is read.
        const CopyName next{r.spelling, r.seq, r.readTo};
        const fs::path renamed = s.AppPath / copyPathName(next);
        if (renamed != copy) {
          fs::rename(copy, renamed, ec);
          if (ec) {
            if (!failure) failure = Error{ec.value(), "rename " + copy.string() + ": " + ec.message()};
            continue;
          }
        }
        takes.sizeSeen[next.seq] = r.size;
      }
    }
    // Deleted once the lock is free, beside the loop (a delete can wait on a loaded disk for most of a
    // second); one that fails stays, and is read again and deleted at the next check.
    const auto remove = [done] {
      std::vector<std::optional<Error>> out;
      for (const auto& item : done) {
        const fs::path& copy = item.first;
        std::error_code ec;
        if (!fs::remove(copy, ec) && ec) out.emplace_back(Error{ec.value(), "delete " + copy.string() + ": " + ec.message()});
        else out.emplace_back();
      }
      return out;
    };
    const std::vector<std::optional<Error>> removed =
        done.empty() ? std::vector<std::optional<Error>>{} : computeBesideLoop(s.loop, remove);
    for (std::size_t i = 0; i < done.size(); ++i) {
      if (!removed[i]) takes.sizeSeen.erase(done[i].second);
      else if (!failure) failure = removed[i];
    }
    // Lines that found no room go back ahead of the lines written since (under the file's own lock).
    for (const auto& [spelling, lines] : unread) {
      QueueFile file((s.AppPath / spelling).string(), dropFileLockPath(s.AppPath));
      auto back = file.update([&waiting = lines](std::vector<std::string> newer) {
        std::vector<std::string> all = waiting;
        all.insert(all.end(), std::make_move_iterator(newer.begin()), std::make_move_iterator(newer.end()));
        return all;
      });
      if (!back && !failure) failure = back.error();
    }
    if (failure) return *failure;
    return {};
  });
}

Result<DropFileAtStop> DropFileAtStop::hold(Server& s) {
  DropFileAtStop held(TRY(FileLock::acquire(dropFileLockPath(s.AppPath))));
  std::vector<CopyName> copies = takenCopies(s.AppPath);
  for (const auto& c : copies) held.nextSeq_ = std::max(held.nextSeq_, c.seq + 1);
  // The order of a check: by spelling, its copies (the oldest first), then the drop file itself. What is
  // not a regular file is left alone: the start sets it aside.
  const auto read = [&s](const std::string& name) -> Result<std::optional<std::string>> {
    OwnFileText file = TRY(readOwnFile(s.AppPath / name, SIZE_MAX, SIZE_MAX, FileOwner::Anyone));
    if (!file.exists || !file.refused.empty()) return std::optional<std::string>{};
    return std::optional<std::string>(std::move(file.text));
  };
  for (const auto& spelling : dropFileSpellings(s.AppPath)) {
    for (const auto& c : copies) {
      if (c.spelling != spelling) continue;
      auto text = TRY(read(copyPathName(c)));
      if (!text) continue;
      const std::uint64_t readTo = c.readTo <= text->size() ? c.readTo : 0;  // rewritten by hand: read again
      held.sources_.push_back(Source{copyPathName(c), c.spelling, c.seq, readTo, 0, std::move(*text)});
    }
    if (auto text = TRY(read(spelling))) held.sources_.push_back(Source{spelling, spelling, 0, 0, 0, std::move(*text)});
  }
  return held;
}

std::vector<Event> DropFileAtStop::events(Server& s, const std::function<bool(const Event&)>& fits) {
  std::vector<Event> out;
  std::unordered_set<std::string> seen;
  std::vector<std::string> handled;
  std::uint64_t malformed = 0;
  bool full = false;
  for (Source& source : sources_) {
    // Whole lines only: a line without its end may still be written, and stays with the rest.
    std::string_view rest = std::string_view(source.text).substr(source.readTo);
    while (!full) {
      const auto end = rest.find('\n');
      if (end == std::string_view::npos) break;
      std::string raw(rest.substr(0, end));
      if (!raw.empty() && raw.back() == '\r') raw.pop_back();
      std::string decoded = decodeOutside(raw);
      auto event = parseDropFileLine(decoded);
      if (event) {
        std::string key = repeatKey(*event);
        if (!seen.contains(key)) {
          if (!fits(*event)) {
            full = true;
            break;
          }
          seen.insert(std::move(key));
          out.push_back(std::move(*event));
        }
      } else if (!trim(decoded).empty()) {
        ++malformed;
      }
      handled.push_back(std::move(decoded));
      source.taken += end + 1;
      rest.remove_prefix(end + 1);
    }
  }
  if (malformed > 0) countDrop(s, kDropFileMalformedKind, malformed);
  traceLines(s, Trace::EventLogFile, handled);
  return out;
}

Result<void> DropFileAtStop::settle(Server& s) {
  for (Source& source : sources_) {
    if (source.taken == 0) continue;
    if (source.seq == 0) source.seq = nextSeq_++;
    const std::string copy = copyFileName(source.spelling, source.seq, source.readTo + source.taken);
    std::error_code ec;
    fs::rename(s.AppPath / source.file, s.AppPath / copy, ec);
    if (ec) return Error{ec.value(), "rename " + source.file + ": " + ec.message()};
    source.file = copy;
  }
  return {};
}

}  // namespace kestrova

#include "server/runtime/errors.h"

#include <limits>
#include <utility>

#include "db/database.h"
#include "platform/background.h"
#include "platform/text.h"
#include "server/runtime/server_db.h"

namespace kestrova {

std::string lastInternalErrorText(const Server& s, std::string_view description) {
  std::string text = formatDateAs(localNow(s.clock), s.settings.DateFormat);
  text += ": ";
  text += leftChars(description, 240);
  return text;
}

void LogProcError(Server& s, const Error& error, std::string_view procedure, CountError count) {
  LogProcError(s, error.number, error.description, procedure, count);
}

void LogProcError(Server& s, long number, std::string_view description, std::string_view procedure,
                  CountError count) {
  std::string text = "[";
  text += std::to_string(number);
  text += "] ";
  text += description;
  text += " (Module: ";
  text += procedure;
  text += ")";
  s.eventLog.write(EventType::Error, EventId::ProcError, text);
  if (isDatabaseError(number)) reopenServerDb(s);
  if (count == CountError::Yes) countInternalError(s, description);
}

void countInternalError(Server& s, std::string_view description) {
  if (s.errors.InternalErrorCount < std::numeric_limits<std::int16_t>::max()) ++s.errors.InternalErrorCount;
  s.errors.LastInternalError = lastInternalErrorText(s, description);
}

void resetInternalErrors(Server& s) {
  s.errors.InternalErrorCount = 0;
  s.errors.LastInternalError = "No internal execution error.";
}

void logServiceStarted(Server& s) { s.eventLog.write(EventType::Information, EventId::ServiceStarted, {}); }
void logServiceStopped(Server& s) { s.eventLog.write(EventType::Information, EventId::ServiceStopped, {}); }
void logInformation(Server& s, std::string_view text) { s.eventLog.write(EventType::Information, EventId::Notice, text); }
void logWarning(Server& s, std::string_view text) { s.eventLog.write(EventType::Warning, EventId::Notice, text); }

void countDrop(Server& s, std::string_view kind, std::uint64_t n) {
  if (n == 0) return;
  auto it = s.drops.counts.find(kind);
  if (it == s.drops.counts.end()) it = s.drops.counts.emplace(std::string(kind), 0).first;
  it->second += n;
}

void countDropOf(Server& s, std::string_view kind, std::string_view one, std::string_view many) {
  countDrop(s, kind);
  auto it = s.drops.parts.find(kind);
  if (it == s.drops.parts.end())
    it = s.drops.parts.emplace(std::string(kind), DropPart{std::string(one), std::string(many), 0}).first;
  ++it->second.count;
}

void noteWaiting(Server& s, std::string_view kind, std::uint64_t n) {
  if (n == 0) return;
  auto it = s.drops.waiting.find(kind);
  if (it == s.drops.waiting.end()) it = s.drops.waiting.emplace(std::string(kind), 0).first;
  it->second = n;
}

void LogProcErrorOnceACheck(Server& s, const Error& error, std::string_view procedure) {
  auto it = s.drops.errors.find(procedure);
  if (it == s.drops.errors.end()) it = s.drops.errors.emplace(std::string(procedure), std::pair(error, 0)).first;
  ++it->second.second;
}

namespace {

void reportRepeatedErrors(Server& s) {
  // Taken first: a report that fails may keep another error for the next check.
  const auto errors = std::exchange(s.drops.errors, {});
  for (const auto& [procedure, kept] : errors) {
    const auto& [first, n] = kept;
    std::string text = first.description;
    if (n > 1) text += " (" + std::to_string(n) + " times since the last check)";
    LogProcError(s, first.number, text, procedure);
  }
}

void reportBusyLookups(Server& s, NameLookups& pool, std::string_view what) {
  const std::uint64_t refused = pool.takeRefused();
  if (refused == 0) return;
  logWarning(s, std::string(what) + ": " + std::to_string(refused) + " refused since the last check, all " +
                    std::to_string(pool.limit()) + " being busy.");
}

// Work off the loop's thread that threw with nobody waiting for it (a name look-up, a transfer, work a
// stop left alone): reported by the error convention as the guard reports what a procedure throws, under
// the name the work was started with, once a check.
void reportDetachedFailures(Server& s) {
  const DetachedFailures failed = takeDetachedFailures();
  if (failed.count == 0) return;
  std::string text = "Internal error: " + failed.what;
  if (failed.count > 1) text += " (" + std::to_string(failed.count) + " times since the last check)";
  LogProcError(s, 51, text, failed.name);
}

}  // namespace

void reportDrops(Server& s) {
  const auto report = [&s](const auto& counts, std::string_view what) {
    for (const auto& [kind, n] : counts) {
      std::string text = kind;
      text += ": ";
      text += std::to_string(n);
      text += what;
      if (const auto part = s.drops.parts.find(kind); part != s.drops.parts.end() && part->second.count > 0) {
        const DropPart& p = part->second;
        text += " " + std::to_string(p.count) + (p.count == 1 ? " of them was " + p.one : " of them were " + p.many);
        text += ".";
      }
      logWarning(s, text);
    }
  };
  report(s.drops.counts, " dropped since the last check.");
  report(s.drops.waiting, " wait for the next check.");
  s.drops.counts.clear();
  s.drops.parts.clear();
  s.drops.waiting.clear();
  reportRepeatedErrors(s);
  reportBusyLookups(s, s.lookups, "Name look-ups of peers");
  reportBusyLookups(s, s.traps.reverseLookups, "Reverse name look-ups of trap senders");
  reportDatabaseSyncs(s);
  reportDetachedFailures(s);
}

}  // namespace kestrova

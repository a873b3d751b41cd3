// The server's error convention (event 106, error counter, last-error text), the guard that applies
// it at the edge of each procedure, the information/warning entries, and the report of bounded drops.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "platform/eventlog.h"
#include "platform/result.h"
#include "server/runtime/server.h"

namespace kestrova {

// Whether a reported error counts in InternalErrorCount / LastInternalError (the program start does not).
enum class CountError { Yes, No };

// Error report: event 106 "[" number "] " description " (Module: " procedure ")"; then, when counted,
// InternalErrorCount + 1 (stops at 32767) and LastInternalError := today in DateFormat, ": " and the
// first 240 characters of the description. A database error (3000..3999) may have left the server's
// connection unusable: its next use with no transaction open opens the file again.
void LogProcError(Server& s, const Error& error, std::string_view procedure, CountError count = CountError::Yes);
void LogProcError(Server& s, long number, std::string_view description, std::string_view procedure,
                  CountError count = CountError::Yes);

// The counting half of the error report alone, for failures that are counted and shown as the last
// error without an event-log entry: InternalErrorCount + 1 and LastInternalError as above.
void countInternalError(Server& s, std::string_view description);

// Start sequence and the console's reset: InternalErrorCount 0, "No internal execution error.".
void resetInternalErrors(Server& s);

// The text LastInternalError takes for a description at the current time (exposed for the agent's tests).
std::string lastInternalErrorText(const Server& s, std::string_view description);

// Runs fn (returning Result<void>) and applies the error convention with `procedure` when it fails or
// throws, whatever it throws (number 51, "Internal error", with the text of a standard exception). Always
// returns normally: true when fn succeeded, false when the error was reported.
template <class F>
bool guarded(Server& s, std::string_view procedure, F&& fn);
// The same for a procedure whose error may come once for each of many items: kept for the once-a-check
// report (LogProcErrorOnceACheck below) instead of reported at once.
template <class F>
bool guardedOnceACheck(Server& s, std::string_view procedure, F&& fn);

// Event-log entries without the error convention.
void logServiceStarted(Server& s);                        // 101
void logServiceStopped(Server& s);                        // 102
void logInformation(Server& s, std::string_view text);    // 107, type information
void logWarning(Server& s, std::string_view text);        // 107, type warning

// Bounds are never silent: a fixed bound that drops input counts it here under its kind, and the
// check calls reportDrops once, which writes one 107 warning per kind that dropped anything
// ("<kind>: <n> dropped since the last check.") and clears the counts. Input held back for the next
// check (a bound, a locked database) is noted with noteWaiting (the latest count of its kind) and
// reported by the same call as "<kind>: <n> wait for the next check.".
void countDrop(Server& s, std::string_view kind, std::uint64_t n = 1);
// One drop of `kind` (counted as countDrop counts it) that is of a sort worth naming: the kind's report
// goes on with how many of them were (" 5 of them were send requests.", " 1 of them was a send
// request."), `one` and `many` being the sort said of one and of many.
void countDropOf(Server& s, std::string_view kind, std::string_view one, std::string_view many);
void noteWaiting(Server& s, std::string_view kind, std::uint64_t n);
// An error that may come once for each of many items (each forwarded syslog message): kept, the first
// of its procedure with a count, for reportDrops, which reports it by the error convention once: the
// first error's number and description, with " (<n> times since the last check)" when it came more
// than once.
void LogProcErrorOnceACheck(Server& s, const Error& error, std::string_view procedure);
// The once-a-check report: the drops and waiting input above, the errors kept for it, the name
// look-ups that a full pool refused (107, "<pool>: <n> refused since the last check, all <m> being
// busy."), the syncs of the database log (server_db.h, reportDatabaseSyncs), and the work off the loop's
// thread that threw with nobody waiting for it (platform/background.h): the first by the error
// convention as a guard reports it ("[51] Internal error: <what>", with " (<n> times since the last
// check)" when more came, and the name the work was started with as the procedure).
void reportDrops(Server& s);

// ---------------------------------------------------------------------------------------------------

namespace detail {
// Runs fn and hands its error, or what it threw, to `report`; whether fn succeeded.
template <class F, class Report>
bool runGuarded(F&& fn, const Report& report) {
  try {
    Result<void> r = std::forward<F>(fn)();
    if (r.ok()) return true;
    report(r.error());
  } catch (const std::exception& e) {
    report(Error{51, std::string("Internal error: ") + e.what()});
  } catch (...) {
    report(Error{51, "Internal error"});
  }
  return false;
}
}  // namespace detail

template <class F>
bool guarded(Server& s, std::string_view procedure, F&& fn) {
  return detail::runGuarded(std::forward<F>(fn), [&](const Error& e) { LogProcError(s, e, procedure); });
}

template <class F>
bool guardedOnceACheck(Server& s, std::string_view procedure, F&& fn) {
  return detail::runGuarded(std::forward<F>(fn), [&](const Error& e) { LogProcErrorOnceACheck(s, e, procedure); });
}

}  // namespace kestrova

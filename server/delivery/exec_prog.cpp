#include "server/delivery/exec_prog.h"

#include <sys/stat.h>

#include <filesystem>
#include <limits>
#include <system_error>

#include "platform/paths.h"
#include "server/delivery/delivery.h"
#include "server/delivery/delivery_runner.h"
#include "server/runtime/errors.h"

namespace kestrova {
namespace {

constexpr int kTests = 10;  // once a second

// One failure note: event 106 "[0] " and the text, the error counter, the last-error text.
void note(Server& s, const std::string& eventText, const std::string& lastError) {
  s.eventLog.write(EventType::Error, EventId::ProcError, "[0] " + eventText);
  if (s.errors.InternalErrorCount < std::numeric_limits<std::int16_t>::max()) ++s.errors.InternalErrorCount;
  s.errors.LastInternalError = lastInternalErrorText(s, lastError);
}

struct Location {
  std::string folder;  // with its final "/"
  std::string file;
};

// The folder and file of a program; nothing when the name is not allowed for its origin.
std::optional<Location> locate(const Server& s, const std::string& program, ProgramOrigin origin) {
  const std::string execProg = (s.AppPath / "ExecProg").string() + "/";
  if (origin == ProgramOrigin::Outside) {
    if (!isBareFileName(program)) return std::nullopt;
    return Location{execProg, program};
  }
  std::string path = program;
  for (char& c : path)
    if (c == '\\') c = '/';
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return Location{execProg, path};
  std::string folder = path.substr(0, slash + 1);
  if (folder.front() != '/') folder = (s.AppPath / folder).string();
  return Location{folder, path.substr(slash + 1)};
}

// An ordinary file that is not hidden.
bool isOrdinaryFile(const Location& at) {
  if (at.file.empty() || at.file.front() == '.') return false;
  struct stat st {};
  return ::stat((at.folder + at.file).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A program still running when a stop is requested is not waited for: it is ended as at its time-out
// (SIGTERM to its group, SIGKILL after the runner's grace), which a warning says, and the delivery
// that started it counts as cut short.
void endAtStop(Server& s, ProcessRunner& runner, Pid pid, const std::string& program) {
  if (!KillTask(runner, pid)) return;  // it ended on its own meanwhile
  (void)stopCutsDelivery(s);
  logWarning(s, "RunExecProg: " + program + " was ended by the stop of the server.");
}

std::string joined(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) {
    if (!out.empty()) out += ' ';
    out += a;
  }
  return out;
}

}  // namespace

std::vector<std::string> splitAtBlanks(std::string_view text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = text.find_first_not_of(" \t", pos);
    if (start == std::string_view::npos) break;
    std::size_t end = text.find_first_of(" \t", start);
    if (end == std::string_view::npos) end = text.size();
    out.emplace_back(text.substr(start, end - start));
    pos = end;
  }
  return out;
}

void RunExecProg(Server& s, const std::string& program, const std::string& arguments, std::int32_t& result,
                 ProgramOrigin origin, const ProgramResultKnown& known) {
  RunExecProg(s, program, splitAtBlanks(arguments), result, origin, known);
}

void RunExecProg(Server& s, const std::string& program, const std::vector<std::string>& args, std::int32_t& result,
                 ProgramOrigin origin, const ProgramResultKnown& known) {
  guarded(s, "RunExecProg", [&]() -> Result<void> {
    const std::string argumentsText = joined(args);
    const std::string module = " (Module: RunExecProg: " + program + " " + argumentsText + ")";
    const std::optional<Location> at = locate(s, program, origin);
    if (!at || !isOrdinaryFile(*at)) {
      note(s, "(Module: RunExecProg: " + program + " could not be found)", "Error running " + program);
      result = 0;
      return {};
    }

    ProcessRunner& runner = deliveryRunner(s);
    SpawnRequest request;
    request.program = at->folder + at->file;
    request.args = args;
    request.workDir = at->folder;
    Result<Pid> started = runner.start(request);
    std::optional<Pid> pid;
    if (started.ok()) {
      pid = *started;
      result = 1;
      for (int i = 0; i < kTests; ++i) {
        const bool waited = WaitMsUnlessStopping(s.loop, 1000);
        Result<std::optional<ExitStatus>> state = runner.poll(*pid);
        if (!state.ok() || state->has_value()) return {};  // ended (or no longer ours): done
        if (!waited) {
          endAtStop(s, runner, *pid, program);
          return {};
        }
      }
      if (known) known(result);  // it ran its ten seconds: started, whatever the end does
      WaitMs(s.loop, 1000);
    } else {
      result = 0;
      if (known) known(result);
      note(s, module.substr(1), "Error running " + program);
      WaitMs(s.loop, 100);
    }

    if (pid && KillTask(runner, *pid)) {
      note(s, program + " killed." + module, program + " killed.");
    } else {
      note(s, "Error when trying to kill " + program + "." + module, "Error when trying to kill " + program + ".");
    }
    return {};
  });
}

}  // namespace kestrova

// Program start: RunExecProg starts a program without a shell, in its folder, tests it once a second
// for ten seconds and ends it at about eleven; trouble goes to the event log and the error counter.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "server/runtime/server.h"

namespace kestrova {

// Who named the program. A program named by outside input (a send request, a receiver address that a
// request can carry, an SMS) must be a bare file name inside ExecProg/.
enum class ProgramOrigin { Configured, Outside };

// Told the result once it is certain, before the waits that can follow it (the second before a program
// that ran its ten seconds is ended, the 100 ms after a refused start).
using ProgramResultKnown = std::function<void(std::int32_t result)>;

// Starts `program` with `args`. A program without a folder is looked for in <AppPath>/ExecProg/;
// a configured one may name a folder ("\" or "/"; a relative folder is taken from the program folder).
// result: 1 when the program was started (also when it was later ended for running too long), 0 when
// it does not exist or could not be started; left as it was after an unexpected error. A stop request
// ends the wait: a program still running is ended then (stopCutsDelivery counts it as cut short).
// `known`, when given, is called with the result where a wait follows it; otherwise the result is known
// when the call returns.
void RunExecProg(Server& s, const std::string& program, const std::vector<std::string>& args, std::int32_t& result,
                 ProgramOrigin origin, const ProgramResultKnown& known = {});

// The same with an arguments text: split at blanks (spaces and TABs), every other character kept as
// it is (quotes, semicolons, "$" and line breaks reach the program literally).
void RunExecProg(Server& s, const std::string& program, const std::string& arguments, std::int32_t& result,
                 ProgramOrigin origin, const ProgramResultKnown& known = {});

// The arguments text split at blanks, nothing else interpreted.
std::vector<std::string> splitAtBlanks(std::string_view text);

}  // namespace kestrova

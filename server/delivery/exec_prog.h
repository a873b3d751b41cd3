// Program start: RunExecProg starts a program without a shell, in its folder, tests it once a second
// for ten seconds and ends it at about eleven; trouble goes to the event log and the error counter.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "server/runtime/server.h"

namespace kestrova {

// Who named the program. A program named by outside input (a send request, a receiver address that a
// request can carry, an SMS) must be a bare file name inside ExecProg/.
enum class ProgramOrigin { Configured, Outside };

// Starts `program` with `args`. A program without a folder is looked for in <AppPath>/ExecProg/;
// a configured one may name a folder ("\" or "/"; a relative folder is taken from the program folder).
// result: 1 when the program was started (also when it was later ended for running too long), 0 when
// it does not exist or could not be started; left as it was after an unexpected error. A stop request
// ends the wait: a program still running is ended then (stopCutsDelivery counts it as cut short).
void RunExecProg(Server& s, const std::string& program, const std::vector<std::string>& args, std::int32_t& result,
                 ProgramOrigin origin);

// The same with an arguments text: split at blanks (spaces and TABs), every other character kept as
// it is (quotes, semicolons, "$" and line breaks reach the program literally).
void RunExecProg(Server& s, const std::string& program, const std::string& arguments, std::int32_t& result,
                 ProgramOrigin origin);

// The arguments text split at blanks, nothing else interpreted.
std::vector<std::string> splitAtBlanks(std::string_view text);

}  // namespace kestrova

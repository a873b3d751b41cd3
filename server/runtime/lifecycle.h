// The service's start sequence (database settings, clearing, inputs, initial values, timer1 on) and
// its stop sequence (inputs closed, timer1 off).
#pragma once

#include <array>
#include <initializer_list>
#include <string_view>

#include "server/runtime/server.h"

namespace kestrova {

// The inputs, in the order the start sequence opens them.
inline constexpr std::array<std::string_view, 8> kListenersOpenOrder{
    "snmpAgent", "snmpManager", "commPort", "sysLog1", "sysLog2", "smtpServer", "smsServer", "backupServer"};
// The inputs the stop sequence closes first, each followed by a 200 ms wait; the agent goes last.
inline constexpr std::array<std::string_view, 7> kListenersCloseOrder{
    "backupServer", "smsServer", "smtpServer", "sysLog1", "sysLog2", "commPort", "snmpManager"};

// Runs the start sequence once per process (a second call does nothing and returns true). An error
// ends it at once, reported " (Module: dartSvc_State)"; timer1 then stays off and false is returned,
// so the process can end with a failure instead of idling.
bool StartSequence(Server& s);

// Closes the inputs (the agent last), turns timer1 off, waits 200 ms and writes entry 102. It runs
// whether or not the start sequence ran, and does not end the process.
void StopSequence(Server& s);

// Deletes the queue files of the program folder that exist, in every spelling of their names, with the
// lines of an unfinished take of each ("<name>.taken"): the start sequence and the switch-on.
Result<void> deleteQueueFiles(const Server& s, std::initializer_list<std::string_view> names);

}  // namespace kestrova

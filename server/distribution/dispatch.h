// Send-list dispatch: every row in use goes to the delivery routine of its receiver type (the delivery table),
// is logged in the alarm log and forwarded as a result trap; joined texts can go out one event per
// message, up to MaxMessages (0 or less: no limit), the parts beyond it counted as drops.
#pragma once

#include <string_view>

#include "server/delivery/delivery.h"
#include "server/state/distribution_lists.h"
#include "server/runtime/server.h"

namespace kestrova {

// Delivers one send-list row (one buffered message) through the delivery table and puts the message as
// it went out and the result back in the row; a type word outside the six leaves the row as it is.
// `answered`, when given, is told the result at the receiver's answer (deliver()).
void deliverSendRow(Server& s, SendRow& row, const DeliveryAnswered& answered = {});
void deliverBufferRow(Server& s, BufferRow& row);

// Delivers, logs and forwards every row of the send list, round by round while rows beyond its first
// 100 wait (NextSendRound); the alarm-log rows of all its rounds are written together after the last.
// An error of one round (" (Module: ProcessSendList)") leaves that round's later rows undelivered and
// goes on with the next round. In split mode the events of a text beyond MaxMessages are neither sent nor
// logged; their number goes into the check's report of drops ("Send one Message for each Event, messages
// beyond Max Messages (<n>): <m> dropped since the last check."). Once a stop is requested no delivery begins (deliver()): the rows and
// parts not yet delivered are logged and forwarded as not sent, and kept for the next start.
void ProcessSendList(Server& s);

}  // namespace kestrova

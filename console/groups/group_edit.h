// Adding and removing support groups and the server's waiting lines of a group, without widgets: the
// limit and the name rules of Add, the 48 columns of a new group, the deletion of a group's row with its
// duty-list rows, and the reading and clearing of a group's lines of Hold_Queue.log and ReqAck.log
// through the queue-file layer the server writes them with (same lock, atomic rewrite).
#pragma once

#include <QList>
#include <QString>
#include <string_view>
#include <utility>
#include <vector>

#include "db/database.h"
#include "db/vocabulary.h"
#include "platform/result.h"

namespace kestrova {

class BoundTable;

// ---- Add and Remove ----

inline constexpr const char* kGroupLimitText =
    "Could not add more Support Groups.\r\nThe limit of 255 Support Groups is achieved.";
// The server writes a TAB, CR or LF in a queue-file field as a blank, so a group so named could never
// find or clear its own lines; such a name is refused before anything is stored.
inline constexpr const char* kGroupNameControlText =
    "The name may not contain a TAB, a line break or any other control character.";

// A control character (C0, DEL, C1) or a line or paragraph separator in the name.
bool hasControlCharacter(const QString& name);

// The 48 columns of a new group, in the order they are written.
std::vector<std::pair<std::string_view, Value>> newGroupRow(const QString& name);

// Deletes the current row of `groups` (the group `name`) and every SuppGrp_Jour row whose SupportGroup
// equals `name` exactly, in one transaction on `db`: on a failure nothing is deleted.
Result<void> deleteGroupRows(Db& db, BoundTable& groups, const QString& name);

// ---- The queue files ----

inline constexpr const char* kHoldQueueName = "Hold_Queue.log";
inline constexpr const char* kReqAckName = "ReqAck.log";

// Drops the lines of `group` (text before the first TAB equal to it, exactly) and every line without a
// TAB from the queue file `fileName` in `folder`, under the file's lock, rewriting it atomically. An
// existing file stays, also when it is left empty; a missing file stays missing. The files are read
// without following a link or waiting on a named pipe: an entry that is no regular file (or one too large)
// is an error that says what it is in the words the server reports it with when it meets it ("Hold_Queue.log
// is a named pipe, not a file this server wrote"), and it is left as it is.
Result<void> RemoveSuppGrpQueueLines(const QString& folder, const QString& fileName, const QString& group);

// A date and time of a queue line ("YYYY-MM-DD HH:MM:SS", or the desktop's own date-and-time text) as
// its time of day "HH:MM:SS"; a text that holds no date or time is shown as it is.
QString timeOfDayText(const QString& field);

// One waiting line of a group as the dialogs list it: four columns.
using QueueRow = QList<QString>;
// Hold_Queue.log: lines of the group with at least six TABs; expiry (time of day), severity, source,
// message. A missing file has none.
Result<QList<QueueRow>> holdQueueRows(const QString& folder, const QString& group);
// ReqAck.log: lines of the group with at least four TABs; alarm id, next reminder (time of day),
// reminders left, everything after the fourth TAB.
Result<QList<QueueRow>> reqAckRows(const QString& folder, const QString& group);

}  // namespace kestrova

// Adding and removing receivers and asking the server for a test message, without widgets: the limit
// and the name check of Add, the columns of a new receiver of each type, the removal of a receiver
// from every support-group slot that names it, and the Receiver_Test request of each type.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "console/core/list_rules.h"
#include "db/database.h"
#include "platform/result.h"

namespace kestrova {

class Console;

// ---- Add and Remove ----

inline constexpr int kMaxReceivers = 100;  // of each type
inline constexpr const char* kReceiverLimitText =
    "Could not add more Receivers.\r\nThe limit of 100 Receivers is achieved.";

// The columns of a new receiver of the type, in the order they are written: the name as typed,
// duty hours 6 to 17 on working days, enabled, and the type's own defaults. `moOperator` is the
// operator a mobile-phone receiver copies from the receiver shown before (empty for the others).
std::vector<std::pair<std::string_view, Value>> newReceiverRow(std::string_view typeWord, const QString& name,
                                                               const QString& moOperator);

// RemoveFromSuppGrp: empties every support-group slot whose name and type equal the receiver's,
// letter case ignored (a Null column never matches); the other slots stay where they are. It works in
// a transaction on the console's connection that it hands back uncommitted, so that the caller
// deletes the receiver's row in the same transaction and commits both. On a failure it shows the
// error box "modGeneral_RemoveFromSuppGrp", changes nothing and returns nothing.
std::optional<Transaction> RemoveFromSuppGrp(Console& c, const QString& name, const QString& typeWord);

// ---- The test message ----

inline constexpr const char* kTestQueuedText = "The message will be sent at next check.";
inline constexpr const char* kTestMessageText = "Test from Kestrova";

// The row a test request writes into Receiver_Test.
struct TestMessageRow {
  QString Name, Type, Address, Operator;
  QString Message{QString::fromLatin1(kTestMessageText)};
  bool PagerNumMoCall{};
  QString PagerNumCode;
  int PagerNumDelay{};
};

// What a pane shows, by control name: a text box's or list box's text, a check box's state.
struct ShownControls {
  std::function<QString(std::string_view control)> text;
  std::function<bool(std::string_view control)> checked;
};

// The message for the first required box of the type that is empty ("The Phone Number is missing."
// ...); nothing when the request can go.
std::optional<QString> testMessageMissing(std::string_view typeWord, const ShownControls& shown);
// The request for the receiver `name` as the pane shows it.
TestMessageRow testMessageRow(std::string_view typeWord, const QString& name, const ShownControls& shown);
// Replaces the receiver's earlier request (same name and type, compared exactly) by this one, in one
// transaction: on a failure the earlier row stays.
Result<void> queueTestMessage(Db& db, const TestMessageRow& row);

}  // namespace kestrova

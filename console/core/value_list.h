// The value lists of the combined filters (a support group's source and message filters, the syslog
// filter, the node-status pane), without widgets: the joiner each operator takes, the joiner
// conversion when the operator changes, and a filter text split into the ten boxes of the value-list
// dialog and joined again within the 250 characters of its column.
#pragma once

#include <QString>
#include <QStringView>
#include <array>

namespace kestrova {

// The joiner of a list: "<OR>" under the operator "=", "<AND>" under any other ("!=").
enum class ValueListJoin { Or, And };

inline constexpr int kValueListBoxCount = 10;
using ValueListBoxes = std::array<QString, kValueListBoxCount>;

// The field words the group pane hands the dialog, and the box each names.
inline constexpr const char* kFieldSource = "Source";
inline constexpr const char* kFieldMessage = "Message";

inline constexpr const char* kValueListTooLongText = "The total length of 250 characters is exceeded.";

// The joiner of an operator, compared exactly.
ValueListJoin joinOfOperator(QStringView op);
// "<OR>" or "<AND>".
QString joinerText(ValueListJoin join);
// The dialog's caption: "Equal (Source)", "Not Equal (Message)".
QString valueListCaption(ValueListJoin join, const QString& fieldWord);

// The joiner conversion after the operator was chosen: under "=" every "<AND>" becomes "<OR>", under
// any other operator every "<OR>" becomes "<AND>" (exact, letter case counts).
QString convertJoiners(const QString& text, QStringView op);

// Splits a filter into the ten boxes: the joiner written small ("<or>", "<and>") counts as the joiner,
// any other mixture of letter case is part of a value; one joiner at the end is dropped; two joiners
// side by side leave an empty box; the tenth box takes the tenth value and every later one with the
// joiners between them.
ValueListBoxes splitValueList(QString text, ValueListJoin join);
// Joins the boxes that are not empty, as typed (blanks count), with the joiner between them; every
// box empty gives the empty text.
QString joinValueList(const ValueListBoxes& boxes, ValueListJoin join);

// Characters of a text as the database counts them (a character outside the basic plane is one).
int characterCount(QStringView text);
// A joined list fits its column: at most 250 characters.
bool valueListFits(QStringView joined);

}  // namespace kestrova

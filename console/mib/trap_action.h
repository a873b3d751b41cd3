// What the trap action dialog reads without widgets: the variable rows of a trap definition (its
// Var01..Var20 columns) and a variable's description block in variables.txt.
#pragma once

#include <QString>
#include <QStringList>
#include <array>
#include <optional>
#include <vector>

namespace kestrova {

inline constexpr int kTrapVariables = 20;
// The grid's rows below its header before the variables are inserted.
inline constexpr int kVarGridEmptyRows = 19;

// One column Var01..Var20 as read: nothing for Null.
using VarColumn = std::optional<QString>;

// The rows of the variable grid below its header, each {name, "$n"} or empty: 19 empty rows, into
// which variable n (text between the first and second blank of its column) is inserted at row n.
// Reading stops at the first "" or Null column within Var01..Var09 and within Var10..Var20.
std::vector<std::array<QString, 2>> varGridRows(const std::array<VarColumn, kTrapVariables>& columns);

// The block of `name` in the lines of variables.txt: the line "NAME", two tabs and exactly the name,
// then each following line up to the line "--", joined by CR LF. Empty when the file has no such block.
QString variableDescription(const QStringList& lines, const QString& name);

}  // namespace kestrova

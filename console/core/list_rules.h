// What every list editor of the console says and checks (receivers, support groups, operators, mail
// servers, collections): the refusal of a name that is listed already and the question before Remove.
#pragma once

#include <QString>
#include <QStringList>

namespace kestrova {

inline constexpr const char* kNameExistsText = "The name already exists in the database.";
inline constexpr const char* kRemoveQuestionText = "Are you sure you want to remove this record?";

// Whether `name` is one of the listed names, letter case ignored (Unicode case folding, so "ÅSA"
// equals "åsa"); blanks count, so "Mike " is not "Mike".
inline bool nameListed(const QStringList& listed, const QString& name) {
  for (const QString& n : listed)
    if (n.compare(name, Qt::CaseInsensitive) == 0) return true;
  return false;
}

}  // namespace kestrova

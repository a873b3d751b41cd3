#include "console/core/value_list.h"

#include <QList>

#include "console/core/qtext.h"
#include "db/vocabulary.h"

namespace kestrova {

ValueListJoin joinOfOperator(QStringView op) {
  return op == toQString(kOpEqual) ? ValueListJoin::Or : ValueListJoin::And;
}

QString joinerText(ValueListJoin join) { return toQString(join == ValueListJoin::Or ? kJoinOr : kJoinAnd); }

QString valueListCaption(ValueListJoin join, const QString& fieldWord) {
  return (join == ValueListJoin::Or ? QStringLiteral("Equal (") : QStringLiteral("Not Equal (")) + fieldWord +
         QStringLiteral(")");
}

QString convertJoiners(const QString& text, QStringView op) {
  QString out = text;
  if (joinOfOperator(op) == ValueListJoin::Or)
    out.replace(toQString(kJoinAnd), toQString(kJoinOr));
  else
    out.replace(toQString(kJoinOr), toQString(kJoinAnd));
  return out;
}

ValueListBoxes splitValueList(QString text, ValueListJoin join) {
  const QString joiner = joinerText(join);
  text.replace(joiner.toLower(), joiner);
  if (text.endsWith(joiner)) text.chop(joiner.size());
  // At most nine joiners are looked for: the tenth box takes the rest.
  QList<qsizetype> at;
  for (qsizetype from = 0; at.size() < kValueListBoxCount - 1;) {
    const qsizetype found = text.indexOf(joiner, from);
    if (found < 0) break;
    at.append(found);
    from = found + joiner.size();
  }
  ValueListBoxes boxes;
  if (at.isEmpty()) {
    boxes[0] = text;
    return boxes;
  }
  boxes[0] = text.left(at[0]);
  for (qsizetype k = 1; k < kValueListBoxCount; ++k) {
    const qsizetype start = at[k - 1] + joiner.size();
    if (k < at.size()) {
      boxes[static_cast<std::size_t>(k)] = text.mid(start, at[k] - start);
    } else {
      boxes[static_cast<std::size_t>(k)] = text.mid(start);
      break;
    }
  }
  return boxes;
}

QString joinValueList(const ValueListBoxes& boxes, ValueListJoin join) {
  const QString joiner = joinerText(join);
  QString out;
  for (const QString& box : boxes)
    if (!box.isEmpty()) out += box + joiner;
  if (out.endsWith(joiner)) out.chop(joiner.size());
  return out;
}

int characterCount(QStringView text) {
  int count = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ++i;
    ++count;
  }
  return count;
}

bool valueListFits(QStringView joined) { return characterCount(joined) <= kValueListMaxChars; }

}  // namespace kestrova

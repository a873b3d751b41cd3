#include "console/mib/trap_action.h"

namespace kestrova {

std::vector<std::array<QString, 2>> varGridRows(const std::array<VarColumn, kTrapVariables>& columns) {
  std::vector<std::array<QString, 2>> rows(kVarGridEmptyRows);
  auto readGroup = [&](int first, int last) {
    for (int n = first; n <= last; ++n) {
      const VarColumn& v = columns[static_cast<std::size_t>(n - 1)];
      if (!v || v->isEmpty()) return;
      const qsizetype blank = v->indexOf(u' ');
      const qsizetype next = blank < 0 ? -1 : v->indexOf(u' ', blank + 1);
      if (next < 0) continue;
      const auto at = std::min<std::size_t>(static_cast<std::size_t>(n - 1), rows.size());
      rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(at),
                  {v->mid(blank + 1, next - blank - 1), QStringLiteral("$%1").arg(n)});
    }
  };
  readGroup(1, 9);
  readGroup(10, kTrapVariables);
  return rows;
}

QString variableDescription(const QStringList& lines, const QString& name) {
  const QString head = QStringLiteral("NAME\t\t") + name;
  for (qsizetype i = 0; i < lines.size(); ++i) {
    if (lines[i] != head) continue;
    QString text = lines[i];
    for (++i; i < lines.size() && lines[i] != u"--"; ++i) text += QStringLiteral("\r\n") + lines[i];
    return text;
  }
  return {};
}

}  // namespace kestrova

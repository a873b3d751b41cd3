/*
 * Runs the strip of drop-down lists above a log grid and turns their choices into a LogFilter and
 * back. The boxes are kept by grid column, with null where a column has none, so the loops skip
 * those gaps. Each item carries its origin as item data: fill() and chooseSearched() store it,
 * filter() and show() read it to tell a literal value from a pattern with the same text. An
 * operator's choice goes out through the chosen callback, while show() and chooseSearched() block
 * the signal behind it.
 */
#include "console/logs/log_filter_lists.h"

#include <QComboBox>
#include <QKeyEvent>
#include <algorithm>
#include <utility>
#include <vector>

#include "console/core/layout.h"
#include "console/core/qtext.h"

namespace kestrova {
namespace {

// The keys that move the choice of a closed list without opening it.
bool movesClosedList(const QKeyEvent* key) {
  // Keys with Alt pass through, or the list could not be opened by Alt+Down.
  if (key->modifiers() & Qt::AltModifier) return false;
  switch (key->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End: return true;
    default: return false;
  }
}

}  // namespace

// The lists stand each over its column (placed by the view); a narrow pane cuts the last ones off.
LogFilterLists::LogFilterLists(const LogViewDef& view, QWidget* parent) : QWidget(parent), view_(view) {
  // The ignored width hint lets the pane become narrower than the lists need.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  QWidget* previous = nullptr;
  for (int i = 0; i < kLogColumns; ++i) {
    const LogColumnDef& col = view_.columns[static_cast<std::size_t>(i)];
    if (col.combo.empty()) continue;
    auto* cbo = new QComboBox(this);
    cbo->setObjectName(toQString(col.combo));
    // The design height, or more where the font on screen needs it.
    cbo->setFixedHeight(std::max(toPixels(kFilterListHeight), cbo->sizeHint().height()));
    // With the minimum length of 1 below, the size hint does not grow with long entries; place()
    // sets the real width.
    cbo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    cbo->setMinimumContentsLength(1);
    cbo->installEventFilter(this);
    combos[static_cast<std::size_t>(i)] = cbo;
    connect(cbo, &QComboBox::currentIndexChanged, this, [this, i] {
      // The callback may be unset, and calling an empty std::function throws.
      if (chosen) chosen(i);
    });
    if (previous != nullptr) setTabOrder(previous, cbo);
    previous = cbo;
  }
  // Column 0 must have a list in the view definition, as its height sets that of the strip.
  setFixedHeight(combos[0]->height());
}

void LogFilterLists::fill(const QStringList& collected) {
  for (int i = 0; i < kLogColumns; ++i) {
    QComboBox* cbo = combos[static_cast<std::size_t>(i)];
    if (cbo == nullptr) continue;
    std::vector<std::pair<QString, FilterOrigin>> entries;
    for (const QString& e : fixedFilterEntries(view_, i)) entries.emplace_back(e, FilterOrigin::Fixed);
    if (view_.columns[static_cast<std::size_t>(i)].collected)
      for (const QString& v : collected) entries.emplace_back(v, FilterOrigin::Collected);
    // The stable sort leaves entries that compare equal in the order added, a fixed one before a
    // collected one.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return filterEntryBefore(a.first, b.first); });
    cbo->clear();
    for (const auto& [text, origin] : entries) cbo->addItem(text, static_cast<int>(origin));
    cbo->setCurrentIndex(cbo->findText(kAllEntry));
  }
}

LogFilter LogFilterLists::filter() const {
  LogFilter f{};
  for (int i = 0; i < kLogColumns; ++i) {
    const QComboBox* cbo = combos[static_cast<std::size_t>(i)];
    // A column without a list or without a choice keeps its default filter.
    if (cbo == nullptr || cbo->currentIndex() < 0) continue;
    ColumnFilter& cf = f[static_cast<std::size_t>(i)];
    cf.text = cbo->currentText();
    const bool literal = cbo->currentData().toInt() == static_cast<int>(FilterOrigin::Collected);
    // The test for the all entry comes first and ignores case, so it wins over the origin. After
    // it, a collected \"Pump*\" selects that exact text, while a searched \"Pump*\" is a pattern.
    cf.kind = QString::compare(cf.text, QLatin1String(kAllEntry), Qt::CaseInsensitive) == 0 ? ColumnFilter::Kind::All
              : literal                                                                   ? ColumnFilter::Kind::Literal
                                                                                          : ColumnFilter::Kind::Pattern;
  }
  return f;
}

void LogFilterLists::show(const LogFilter& filter) {
  for (int i = 0; i < kLogColumns; ++i) {
    QComboBox* cbo = combos[static_cast<std::size_t>(i)];
    if (cbo == nullptr) continue;
    const ColumnFilter& f = filter[static_cast<std::size_t>(i)];
    // The fallback when the list no longer holds the filter's entry.
    int at = cbo->findText(kAllEntry);
    if (f.kind != ColumnFilter::Kind::All) {
      for (int e = 0; e < cbo->count(); ++e) {
        const bool collected = cbo->itemData(e).toInt() == static_cast<int>(FilterOrigin::Collected);
        // Text and origin must both agree, since a collected and a searched entry can read the
        // same.
        if (cbo->itemText(e) == f.text && collected == (f.kind == ColumnFilter::Kind::Literal)) {
          at = e;
          break;
        }
      }
    }
    const QSignalBlocker quiet(cbo);
    cbo->setCurrentIndex(at);
  }
}

void LogFilterLists::chooseSearched(int column, const QString& pattern) {
  // The column must have a list; unlike place(), this does not test for null.
  QComboBox* cbo = combos[static_cast<std::size_t>(column)];
  const QSignalBlocker quiet(cbo);
  if (pattern == QLatin1String(kAllEntry)) {
    cbo->setCurrentIndex(cbo->findText(kAllEntry));
    return;
  }
  // Stops at the first entry that sorts after the pattern, so it relies on the order fill() made.
  // In a list A, C, D a searched C goes in at 2, behind the equal entry.
  int at = 0;
  while (at < cbo->count() && !filterEntryBefore(pattern, cbo->itemText(at))) ++at;
  cbo->insertItem(at, pattern, static_cast<int>(FilterOrigin::Searched));
  cbo->setCurrentIndex(at);
}

void LogFilterLists::place(int column, int left, int width) {
  if (QComboBox* cbo = combos[static_cast<std::size_t>(column)]) cbo->setGeometry(left, 0, width, height());
}

QComboBox* LogFilterLists::last() const {
  // Walks backwards, so gaps at the end are passed over; null means no column has a list.
  for (auto cbo = combos.rbegin(); cbo != combos.rend(); ++cbo)
    if (*cbo != nullptr) return *cbo;
  return nullptr;
}

bool LogFilterLists::eventFilter(QObject* watched, QEvent* event) {
  // Returning true keeps the key from the closed box. An open list takes its keys in its own
  // popup, which has no filter installed here.
  if (event->type() == QEvent::KeyPress && qobject_cast<QComboBox*>(watched) != nullptr &&
      movesClosedList(static_cast<QKeyEvent*>(event)))
    return true;
  return QWidget::eventFilter(watched, event);
}

}  // namespace kestrova

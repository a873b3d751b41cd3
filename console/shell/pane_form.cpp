#include "console/shell/pane_form.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QComboBox>
#include <QLabel>
#include <QRegularExpression>
#include <QLayout>
#include <QLineEdit>
#include <algorithm>

#include "console/core/layout.h"

namespace kestrova {

PaneForm::PaneForm(Console& c, const PaneDef& def, QWidget* parent) : QWidget(parent), c_(c), def_(def) {
  setObjectName(def.qName());
  setFocusPolicy(Qt::ClickFocus);
  c_.forms.add(def, *this);
  if (def.isLower()) return;
  txtHeader = new QLineEdit(def.qTitle(), this);
  txtHeader->setObjectName("txtHeader");
  txtHeader->setReadOnly(true);
  txtHeader->setFocusPolicy(Qt::NoFocus);
  txtHeader->setFrame(false);
  QFont font(QStringLiteral("Arial"));
  font.setPointSize(12);
  font.setBold(true);
  txtHeader->setFont(font);
  QPalette pal = txtHeader->palette();
  const QColor text = palette().color(QPalette::Base);
  pal.setColor(QPalette::Base, QColor(128, 128, 128));
  pal.setColor(QPalette::Text, text);
  txtHeader->setPalette(pal);
  txtHeader->setGeometry(pixelRect({-25, -25, kHeaderWidth, kHeaderHeight}));
}

PaneForm::~PaneForm() { c_.forms.remove(def_, *this); }

void PaneForm::setFormHeight(int twips) {
  formHeight_ = std::max(0, twips);
  emit formHeightChanged();
}

void PaneForm::setPaneLayout(QLayout* layout, TwipPoint topLeft) {
  const int top = std::max(toPixels(topLeft.y), def_.isLower() ? 0 : toPixels(kHeaderHeight - 25) + 2);
  layout->setContentsMargins(toPixels(topLeft.x), top, toPixels(240), toPixels(120));
  setLayout(layout);
}

void PaneForm::focusInEvent(QFocusEvent* event) {
  SetUndoUpdateEnabled(c_, false);
  QWidget::focusInEvent(event);
}

void fitButton(QAbstractButton* button, int twips) {
  QString caption = button->text();
  caption.remove(QRegularExpression(QStringLiteral("&(?!&)")));
  const int text = button->fontMetrics().horizontalAdvance(caption) + 2 * button->fontMetrics().averageCharWidth();
  button->setFixedWidth(std::max(toPixels(twips), text));
}

QHBoxLayout* sideBySide(QBoxLayout* main, QBoxLayout* side, int gap, int sideStretch) {
  auto* columns = new QHBoxLayout;
  columns->setSpacing(toPixels(gap));
  columns->addLayout(main);
  columns->addLayout(side, sideStretch);
  if (sideStretch == 0) columns->addStretch(1);
  return columns;
}

void fitList(QComboBox* list, int twips) {
  // The hint measured from the items as they are now, in the list's own font and style (a list keeps
  // the hint it first worked out, before its items came, unless it adjusts to them).
  list->ensurePolished();
  const QComboBox::SizeAdjustPolicy policy = list->sizeAdjustPolicy();
  list->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  const int needed = list->sizeHint().width();
  list->setSizeAdjustPolicy(policy);
  list->setFixedWidth(std::max(toPixels(twips), needed));
}

void nameByLabel(QLabel* label, QWidget* box) {
  label->setBuddy(box);
  QString caption = label->text();
  caption.remove(QRegularExpression(QStringLiteral("&(?!&)")));
  box->setAccessibleName(caption);
}

bool bindToolTip(Console& c, std::span<const FieldTip> tips, const QString& field, QWidget* widget) {
  return c.toolTips.bindField(tips, field, widget, [widget](const QString& text) { widget->setToolTip(text); });
}

}  // namespace kestrova

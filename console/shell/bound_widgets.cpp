#include "console/shell/bound_widgets.h"

#include <QAbstractSlider>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSignalBlocker>
#include <QValidator>

#include "console/core/qtext.h"

namespace kestrova {
namespace {

// What the operator types into a box is refused once it has more characters (not UTF-16 units) than
// the column holds; a validator the box had already still has its say. A value the pane sets is not
// typed, and is never cut.
class ColumnWidth final : public QValidator {
 public:
  ColumnWidth(int characters, const QValidator* before, QObject* parent)
      : QValidator(parent), characters_(characters), before_(before) {}
  State validate(QString& input, int& pos) const override {
    if (input.toUcs4().size() > characters_) return Invalid;
    return before_ ? before_->validate(input, pos) : Acceptable;
  }
  void fixup(QString& input) const override {
    if (before_) before_->fixup(input);
  }

 private:
  qsizetype characters_;
  QPointer<const QValidator> before_;
};

void limitBox(QLineEdit& box, int characters) {
  box.setValidator(new ColumnWidth(characters, box.validator(), &box));
}

}  // namespace

LineEditField::LineEditField(const QString& column, QLineEdit& box) : BoundField(column, &box), box_(box) {
  connect(&box_, &QLineEdit::textChanged, this, &LineEditField::markChanged);
}
Value LineEditField::value() const { return Value{toStdString(box_.text())}; }
void LineEditField::setValue(const Value& value) { box_.setText(valueText(value)); }
void LineEditField::limitLength(int characters) { limitBox(box_, characters); }
void LineEditField::display(const Value& stored) {
  const QSignalBlocker quiet(box_);
  box_.setText(valueText(stored));
}

PlainTextField::PlainTextField(const QString& column, QPlainTextEdit& box) : BoundField(column, &box), box_(box) {
  connect(&box_, &QPlainTextEdit::textChanged, this, &PlainTextField::markChanged);
}
Value PlainTextField::value() const { return Value{toStdString(box_.toPlainText())}; }
void PlainTextField::setValue(const Value& value) {
  if (box_.toPlainText() != valueText(value)) box_.setPlainText(valueText(value));
}
void PlainTextField::display(const Value& stored) {
  const QSignalBlocker quiet(box_);
  box_.setPlainText(valueText(stored));
}

CheckBoxField::CheckBoxField(const QString& column, QCheckBox& box) : BoundField(column, &box), box_(box) {
  connect(&box_, &QCheckBox::stateChanged, this, &CheckBoxField::markChanged);
}
Value CheckBoxField::value() const { return Value{std::int64_t{box_.isChecked() ? 1 : 0}}; }
void CheckBoxField::setValue(const Value& value) { box_.setChecked(valueChecked(value)); }
void CheckBoxField::display(const Value& stored) {
  const QSignalBlocker quiet(box_);
  box_.setChecked(valueChecked(stored));
}

ComboBoxField::ComboBoxField(const QString& column, QComboBox& box) : BoundField(column, &box), box_(box) {
  connect(&box_, &QComboBox::currentTextChanged, this, &ComboBoxField::markChanged);
}

Value ComboBoxField::value() const {
  if (!box_.isEditable() && box_.currentIndex() < 0) return Value{toStdString(unlisted_)};
  return Value{toStdString(box_.currentText())};
}

void ComboBoxField::showText(const QString& text) {
  const int index = box_.findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
  if (box_.isEditable()) {
    box_.setCurrentIndex(index);
    box_.setEditText(text);
    return;
  }
  unlisted_ = index < 0 ? text : QString();
  box_.setPlaceholderText(unlisted_);
  box_.setCurrentIndex(index);
}

// A change between two texts that are none of the items moves no item, so the box says nothing: the
// field then notes the edit itself.
void ComboBoxField::setValue(const Value& value) {
  const QString before = valueText(this->value());
  bool notified = false;
  const auto heard = connect(&box_, &QComboBox::currentTextChanged, this, [&notified] { notified = true; });
  showText(valueText(value));
  disconnect(heard);
  if (!notified && valueText(this->value()) != before) markChanged();
}

void ComboBoxField::limitLength(int characters) {
  if (QLineEdit* typed = box_.lineEdit()) limitBox(*typed, characters);
}

void ComboBoxField::display(const Value& stored) {
  const QSignalBlocker quiet(box_);
  showText(valueText(stored));
}

SliderField::SliderField(const QString& column, QAbstractSlider& slider) : BoundField(column, &slider), slider_(slider) {
  connect(&slider_, &QAbstractSlider::valueChanged, this, &SliderField::markChanged);
}
Value SliderField::value() const { return Value{std::int64_t{slider_.value()}}; }
void SliderField::setValue(const Value& value) { slider_.setValue(valueText(value).toInt()); }
void SliderField::display(const Value& stored) {
  const QSignalBlocker quiet(slider_);
  slider_.setValue(valueText(stored).toInt());
}

}  // namespace kestrova

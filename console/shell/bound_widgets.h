// The widgets of the editor panes as bound fields (console/core/binding.h): text boxes, check boxes,
// combo boxes and sliders. Each field follows its widget's change notification, which the pane's own
// handlers hear as well; a load shows the stored value with the widget's notifications blocked, so it
// is no edit. Each field is a child of its widget and goes with it.
#pragma once

#include "console/core/binding.h"

class QAbstractSlider;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;

namespace kestrova {

// A text box: its text.
class LineEditField final : public BoundField {
 public:
  LineEditField(const QString& column, QLineEdit& box);
  Value value() const override;
  void setValue(const Value& value) override;
  void limitLength(int characters) override;

 protected:
  void display(const Value& stored) override;

 private:
  QLineEdit& box_;
};

// A text box of several lines: its text.
class PlainTextField final : public BoundField {
 public:
  PlainTextField(const QString& column, QPlainTextEdit& box);
  Value value() const override;
  void setValue(const Value& value) override;

 protected:
  void display(const Value& stored) override;

 private:
  QPlainTextEdit& box_;
};

// A check box: 1 checked, 0 unchecked (a Bit column stores True and False); any non-zero stored
// number shows checked, Null unchecked.
class CheckBoxField final : public BoundField {
 public:
  CheckBoxField(const QString& column, QCheckBox& box);
  Value value() const override;
  void setValue(const Value& value) override;

 protected:
  void display(const Value& stored) override;

 private:
  QCheckBox& box_;
};

// A combo box: its text. An editable box shows any stored text. A box that offers only its list shows
// a stored text that is none of its items as its placeholder, with no item chosen, and keeps it as its
// value until the operator chooses an item, so the text is written back unchanged.
class ComboBoxField final : public BoundField {
 public:
  ComboBoxField(const QString& column, QComboBox& box);
  Value value() const override;
  void setValue(const Value& value) override;
  // An editable box: its typed text.
  void limitLength(int characters) override;

 protected:
  void display(const Value& stored) override;

 private:
  void showText(const QString& text);
  QComboBox& box_;
  QString unlisted_;  // a stored text that is none of the items, while no item is chosen
};

// A slider: its position as a number.
class SliderField final : public BoundField {
 public:
  SliderField(const QString& column, QAbstractSlider& slider);
  Value value() const override;
  void setValue(const Value& value) override;

 protected:
  void display(const Value& stored) override;

 private:
  QAbstractSlider& slider_;
};

}  // namespace kestrova

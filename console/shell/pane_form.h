// Pane forms: the widgets the navigation bar shows in its result pane. Every upper pane carries the grey
// header with its title and keeps the pane frame's contract (console/core/pane_display.h): a loaded
// form is known to the console by its descriptor (console/core/panes.h), whose factory builds it, and
// an editor overrides its start-up, its Undo and its commit.
#pragma once

#include <QWidget>
#include <span>

#include "console/core/console.h"
#include "console/core/panes.h"

class QAbstractButton;
class QBoxLayout;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QLayout;
class QLineEdit;

namespace kestrova {

// The header box of the upper panes, in twips: left and top -25, height 405; its width until the main
// window sets it.
inline constexpr int kHeaderHeight = 405;
inline constexpr int kHeaderWidth = 7500;
// The room between the controls of a pane's column, and between the controls of one row, in pixels.
inline constexpr int kColumnSpacing = 4;
inline constexpr int kRowSpacing = 6;

class PaneForm : public QWidget, public PaneContract {
  Q_OBJECT
 public:
  PaneForm(Console& c, const PaneDef& def, QWidget* parent = nullptr);
  ~PaneForm() override;

  const PaneDef& def() const { return def_; }
  Console& console() const { return c_; }
  QString name() const { return def_.qName(); }

  // FormStartUp runs each time the pane is displayed (not when the folder on display is chosen again).
  // The editors read their data again there.

  // Upper panes only: the locked grey header with the title.
  QLineEdit* txtHeader{};

  // The form's own height in twips, which the navigation bar gives the upper pane while this form is
  // shown there (the lower pane takes the rest); 0 (the default) shares the room by the bar's ratio.
  void setFormHeight(int twips);
  int formHeight() const { return formHeight_; }

 signals:
  void formHeightChanged();

 protected:
  // Lays the pane out with `layout`, its first widget at `topLeft` (twips), under the header; the
  // widgets keep their order and grouping at the window's default size and grow with a larger one.
  void setPaneLayout(QLayout* layout, TwipPoint topLeft);

  // Form_GotFocus: the pane itself taking the focus turns Undo and Update off.
  void focusInEvent(QFocusEvent* event) override;

  Console& c_;

 private:
  const PaneDef& def_;
  int formHeight_{};
};

// The factory of a pane form class built as Pane(c, def, parent).
template <class Pane>
PaneForm* makePane(Console& c, const PaneDef& def, QWidget* parent) {
  return new Pane(c, def, parent);
}

// Gives a button the width the design sets (twips), or its caption's width where that needs more.
void fitButton(QAbstractButton* button, int twips);
// Gives a list the width the design sets (twips), or the width its longest item needs where that is
// more, so every item shows whole.
void fitList(QComboBox* list, int twips);

// Two columns side by side, `gap` twips apart; the side column takes `sideStretch` of the room a wider
// pane gives (0: both keep their width, and the room stays to their right).
QHBoxLayout* sideBySide(QBoxLayout* main, QBoxLayout* side, int gap, int sideStretch = 0);

// Makes `label` the label of `box`: its buddy, and its caption (without access-key marks) the box's
// accessible name, so that a screen reader names the box as the window shows it.
void nameByLabel(QLabel* label, QWidget* box);

// Binds a widget's tool tip to its field's tip among a form's tips (see console/core/tooltips.h).
bool bindToolTip(Console& c, std::span<const FieldTip> tips, const QString& field, QWidget* widget);

}  // namespace kestrova

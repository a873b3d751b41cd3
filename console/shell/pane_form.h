// Pane forms: the widgets the navigation bar shows in its result pane. Every upper pane carries the grey
// header with its title and keeps the pane frame's contract (console/core/pane_display.h): a loaded
// form is known to the console by its name, and an editor overrides its start-up, its Undo and the
// data controls and list boxes the commit reads. The editors and viewers register their pane here; a
// pane nobody has registered yet is a stub that names what will fill it.
#pragma once

#include <QHash>
#include <QWidget>
#include <functional>

#include "console/core/console.h"
#include "console/core/panes.h"

class QAbstractButton;
class QComboBox;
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
  // The editors read their data again there; a stub has nothing to read.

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

// A pane whose editor or viewer is not built yet.
class StubPane final : public PaneForm {
  Q_OBJECT
 public:
  StubPane(Console& c, const PaneDef& def, QWidget* parent = nullptr);
  QLabel* lblNote{};
};

using PaneFactory = std::function<PaneForm*(Console& c, const PaneDef& def, QWidget* parent)>;

// The pane table's forms: start-up, Undo and commit come with the form each factory makes (help id and
// folder caption are the pane table's, console/core/panes.h).
class PaneRegistry {
 public:
  // An editor or viewer takes the place of the stub of its pane form.
  void add(const QString& name, PaneFactory factory) { factories_.insert(name, std::move(factory)); }
  // Loads the pane form: the registered one, else a stub.
  PaneForm* load(Console& c, const PaneDef& def, QWidget* parent) const;

 private:
  QHash<QString, PaneFactory> factories_;
};

// Gives a button the width the design sets (twips), or its caption's width where that needs more.
void fitButton(QAbstractButton* button, int twips);
// Gives a list the width the design sets (twips), or the width its longest item needs where that is
// more, so every item shows whole.
void fitList(QComboBox* list, int twips);

// Binds a widget's tool tip to its row of the tool-tip table (see console/core/tooltips.h).
bool bindToolTip(Console& c, const QString& form, const QString& field, QWidget* widget);

}  // namespace kestrova

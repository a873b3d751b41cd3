// The example tool tips of 25 input fields on the editor panes and the two Add dialogs, switched on
// and off together by the general setting. Panes bind their fields here when they are built; a field
// bound later gets the text of the current setting at once.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

namespace kestrova {

struct FieldTip;

// The text of a field's tip: its own, or "ex. " and its example.
QString toolTipText(const FieldTip& tip);

class ToolTips : public QObject {
 public:
  using Setter = std::function<void(const QString&)>;

  // Binds a field of a form's tips (its descriptor's) to the setter of its widget's tool tip, for as
  // long as `owner` lives, and sets it from the current setting. False (and nothing bound) for a field
  // the tips do not name.
  bool bindField(std::span<const FieldTip> tips, QStringView field, QObject* owner, Setter set);

  // SetToolTipTexts: on sets the 25 texts, off empties them; no other field is touched.
  void SetToolTipTexts(bool on);
  bool on() const { return on_; }

 private:
  struct Binding {
    const FieldTip* tip;
    QObject* owner;
    Setter set;
  };
  std::vector<Binding> bindings_;
  bool on_{};
};

}  // namespace kestrova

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

struct ToolTipRow {
  std::string_view form, field;
  QString text;
};

// The 25 fields and their texts.
std::span<const ToolTipRow> toolTipRows();

class ToolTips : public QObject {
  Q_OBJECT
 public:
  using Setter = std::function<void(const QString&)>;

  // Binds a field of the table to the setter of its widget's tool tip, for as long as `owner` lives, and
  // sets it from the current setting. False (and nothing bound) for a field the table does not name.
  bool bindField(QStringView form, QStringView field, QObject* owner, Setter set);

  // SetToolTipTexts: on sets the 25 texts, off empties them; no other field is touched.
  void SetToolTipTexts(bool on);
  bool on() const { return on_; }

 private:
  struct Binding {
    const ToolTipRow* row;
    QObject* owner;
    Setter set;
  };
  std::vector<Binding> bindings_;
  bool on_{};
};

}  // namespace kestrova

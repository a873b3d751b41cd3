// Return on a menu in which nothing can be chosen (every entry off, as the Edit menu with Undo and
// Update off, or a list's own menu over an empty list) closes it, as choosing an entry would, and the
// keys go back where they went before the menu: the menu's own Escape, then that of the menu bar it
// was opened from. One filter on the application serves every menu of the console.
#pragma once

#include <QObject>

namespace kestrova {

class MenuReturn final : public QObject {
 public:
  // Watches the key presses of every menu of the application while it lives.
  explicit MenuReturn(QObject* parent);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace kestrova

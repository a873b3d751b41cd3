// The real dialog service of the window programs: QMessageBox, QFileDialog and the desktop's opener.
#pragma once

#include <QString>

#include "platform/desktop/dialogs.h"

class QWidget;

namespace kestrova {

// The width a window needs for its title bar to show the whole title: the title in a bold face and
// room for the bar's icon and buttons. A window manager shows no title on a narrower window.
int titleBarWidth(const QWidget& window);

// The boxes open over `parent` when one is given; each is at least as wide as its title bar needs.
class DesktopDialogs final : public DialogService {
 public:
  explicit DesktopDialogs(QWidget* parent = nullptr) : parent_(parent) {}
  void setParent(QWidget* parent) { parent_ = parent; }
  // The folder a save dialog opens in, and a relative proposed name lies in (empty: the working folder).
  void setStartFolder(const QString& folder) { startFolder_ = folder; }

  void message(Icon icon, const QString& title, const QString& text) override;
  void notice(Icon icon, const QString& title, const QString& text, std::function<void()> closed) override;
  Answer ask(Icon icon, const QString& title, const QString& text, Buttons buttons, Answer preset) override;
  QString saveFileName(const QString& caption, const QString& proposed, const QString& filter) override;
  void openExternally(const QString& pathOrAddress) override;
  int showModal(QObject& dialog) override;

 private:
  QWidget* parent_;
  QString startFolder_;
};

}  // namespace kestrova

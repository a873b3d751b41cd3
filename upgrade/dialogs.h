// Message boxes of the window programs behind one injectable service, so tests answer them instead of
// blocking in exec().
#pragma once

#include <QString>

class QWidget;

namespace kestrova {

class DialogService {
 public:
  enum class Icon { Information, Warning, Critical };
  virtual ~DialogService() = default;
  // A message box with one OK button; returns once it is closed.
  virtual void message(Icon icon, const QString& title, const QString& text) = 0;
};

// The real boxes (QMessageBox), over `parent` when one is given.
class MessageBoxService final : public DialogService {
 public:
  explicit MessageBoxService(QWidget* parent = nullptr) : parent_(parent) {}
  void message(Icon icon, const QString& title, const QString& text) override;

 private:
  QWidget* parent_;
};

}  // namespace kestrova

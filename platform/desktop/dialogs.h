// What the window programs ask of the desktop, behind one injectable service: message boxes, Yes/No
// questions, the save-file dialog, the program's own modal dialogs and handing a file or web address to the desktop's default
// application. Tests answer it instead of blocking in exec(). Qt Core only, so the console's core
// library can report through it.
#pragma once

#include <QObject>
#include <QString>
#include <functional>

namespace kestrova {

class DialogService {
 public:
  enum class Icon { None, Information, Warning, Critical, Question };
  enum class Buttons { YesNo, YesNoCancel };
  enum class Answer { Yes, No, Cancel };

  virtual ~DialogService() = default;

  // A message box with one OK button; returns once it is closed.
  virtual void message(Icon icon, const QString& title, const QString& text) = 0;
  // A message box with one OK button that leaves the window usable while it is open (the outcome of
  // work that runs beside the window and goes on once the box is closed): returns at once; `closed`
  // runs once the box is closed, or is let go unrun when the box goes with its window. A service that
  // cannot show such a box shows a message() and then runs `closed`.
  virtual void notice(Icon icon, const QString& title, const QString& text, std::function<void()> closed) {
    message(icon, title, text);
    closed();
  }
  // A question with Yes and No (and Cancel); returns the button pressed. Closing the box without a
  // button answers Cancel where it is offered, else No. `preset` is the button Enter presses.
  virtual Answer ask(Icon icon, const QString& title, const QString& text, Buttons buttons = Buttons::YesNo,
                     Answer preset = Answer::Yes) = 0;
  // The save-file dialog: `proposed` is the file (or folder) it starts with, `filter` the file types
  // as Qt writes them ("Text files (*.txt)"). The chosen path, or empty when cancelled.
  virtual QString saveFileName(const QString& caption, const QString& proposed, const QString& filter) = 0;
  // Opens a file or web address with the desktop's default application (xdg-open) and returns at once.
  // Whether it opens is the desktop's business: a missing file or viewer is not reported.
  virtual void openExternally(const QString& pathOrAddress) = 0;
  // Shows one of the program's own dialogs (a QDialog; taken as a QObject so this service stays Qt
  // Core) modally and returns its result code (QDialog::Accepted 1, Rejected 0) once it has closed.
  virtual int showModal(QObject& dialog) = 0;
};

// Starts the desktop's opener for a file or web address, detached and without a shell. False when the
// opener itself cannot be started; what it does with the file is not waited for.
bool openWithDesktop(const QString& pathOrAddress);

}  // namespace kestrova

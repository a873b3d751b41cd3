// The dialog service of the window tests: records every box, question, file dialog, modal dialog and
// opened file; answers questions, file dialogs and modal dialogs from queues the test fills, and fails
// the test on one nobody expected (or an answer left over at the end). Nothing runs a real exec().
#pragma once

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtTest>
#include <functional>

#include "platform/desktop/dialogs.h"

namespace kestrova {

class ScriptedDialogs final : public DialogService {
 public:
  enum class Kind { Message, Question, SaveFile };
  struct Shown {
    Kind kind;
    Icon icon;
    QString title, text;
  };

  ~ScriptedDialogs() override {
    if (!answers_.isEmpty() || !fileNames_.isEmpty() || !modalActs_.isEmpty())
      QTest::qFail("a queued answer was never asked for", __FILE__, __LINE__);
  }

  // Queues the answer to the next question, or the path of the next save-file dialog ("" cancels).
  void answer(Answer a) { answers_.append(a); }
  void chooseFile(const QString& path) { fileNames_.append(path); }
  // Queues what the operator does in the next modal dialog: `act` gets it shown, acts on it and returns
  // its result.
  void answerModal(std::function<int(QDialog&)> act) { modalActs_.append(std::move(act)); }

  void message(Icon icon, const QString& title, const QString& text) override {
    shown.append({Kind::Message, icon, title, text});
  }
  // Recorded as a message box; closed at once, or, while the test holds the boxes open, when it says.
  void notice(Icon icon, const QString& title, const QString& text, std::function<void()> closed) override {
    shown.append({Kind::Message, icon, title, text});
    if (holdNotices) openNotices_.append(std::move(closed));
    else closed();
  }
  // The boxes held open so far, as many as are open now.
  qsizetype noticesOpen() const { return openNotices_.size(); }
  // Closes the box opened first among those held open.
  void closeNotice() {
    if (!openNotices_.isEmpty()) openNotices_.takeFirst()();
  }
  Answer ask(Icon icon, const QString& title, const QString& text, Buttons buttons, Answer) override {
    shown.append({Kind::Question, icon, title, text});
    if (answers_.isEmpty()) {
      QTest::qFail(qPrintable("unexpected question: " + text), __FILE__, __LINE__);
      return buttons == Buttons::YesNoCancel ? Answer::Cancel : Answer::No;
    }
    return answers_.takeFirst();
  }
  QString saveFileName(const QString& caption, const QString& proposed, const QString&) override {
    shown.append({Kind::SaveFile, Icon::None, caption, proposed});
    if (fileNames_.isEmpty()) {
      QTest::qFail(qPrintable("unexpected save-file dialog: " + caption), __FILE__, __LINE__);
      return {};
    }
    return fileNames_.takeFirst();
  }
  void openExternally(const QString& pathOrAddress) override { opened.append(pathOrAddress); }
  // A modal dialog (its object name recorded in `modals`) is shown and goes to the next act queued by
  // answerModal, else to `modal` while the test has set it (every dialog until it is cleared); it
  // returns what the act returns. With neither, the test fails at once and the dialog is rejected
  // unshown.
  int showModal(QObject& dialog) override {
    modals.append(dialog.objectName());
    auto* d = qobject_cast<QDialog*>(&dialog);
    if (d == nullptr) return QDialog::Rejected;
    const std::function<int(QDialog&)> act = !modalActs_.isEmpty() ? modalActs_.takeFirst() : modal;
    if (!act) {
      QTest::qFail(qPrintable("unexpected modal dialog: " + dialog.objectName()), __FILE__, __LINE__);
      return QDialog::Rejected;
    }
    d->show();
    const int result = act(*d);
    d->hide();
    return result;
  }

  // The texts of the message boxes, in order.
  QStringList messageTexts() const {
    QStringList out;
    for (const Shown& s : shown)
      if (s.kind == Kind::Message) out.append(s.text);
    return out;
  }

  QList<Shown> shown;
  QStringList opened;
  QStringList modals;  // the object names of the modal dialogs shown, in order
  std::function<int(QDialog&)> modal;
  bool holdNotices{};  // notice() boxes stay open until closeNotice()

 private:
  QList<std::function<void()>> openNotices_;
  QList<Answer> answers_;
  QStringList fileNames_;
  QList<std::function<int(QDialog&)>> modalActs_;
};

}  // namespace kestrova
